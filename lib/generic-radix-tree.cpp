// Generic radix tree over whole pages.
//
// Pages come zeroed from the page allocator one at a time. Growth installs
// a new top (holding the old one as child 0) with compare-and-exchange on
// the root; a missing child is installed the same way on its slot. A page
// that lost such a race is kept as the spare for the next step and freed at
// the end if unused. Offsets are 32-bit; range sizes are computed in 64 bits
// (a depth-2 tree covers exactly 2^32 bytes).
#include <vorix/errno.h>
#include <vorix/generic-radix-tree.h>

namespace vorix {
namespace {
union genradix_node {
	genradix_node *children[GENRADIX_ARY];
	u8 data[GENRADIX_PAGE_SIZE];
};
static_assert(sizeof(genradix_node) == GENRADIX_PAGE_SIZE);

inline unsigned int depth_shift(unsigned int depth) { return GENRADIX_PAGE_SHIFT + GENRADIX_ARY_SHIFT * depth; }
inline u64 depth_size(unsigned int depth) { return 1ull << depth_shift(depth); }
inline genradix_node *root_node(unsigned long r) { return reinterpret_cast<genradix_node *>(r & ~3UL); }
inline unsigned int root_depth(unsigned long r) { return r & 3; }
inline bool fits(u32 offset, unsigned int depth) { return (u64)offset < depth_size(depth); }
inline unsigned long load_root(const __genradix *radix)
{
	return __atomic_load_n(&radix->genradix_top, __ATOMIC_ACQUIRE);
}
inline genradix_node *load_child(genradix_node *n, unsigned int i)
{
	return __atomic_load_n(&n->children[i], __ATOMIC_ACQUIRE);
}
inline genradix_node *alloc_node(gfp_t gfp)
{
	return reinterpret_cast<genradix_node *>(get_zeroed_page(gfp));
}
inline void free_node(genradix_node *n) { free_pages(reinterpret_cast<unsigned long>(n), 0); }

void free_recurse(genradix_node *n, unsigned int level)
{
	if (level)
		for (unsigned int i = 0; i < GENRADIX_ARY; i++)
			if (n->children[i])
				free_recurse(n->children[i], level - 1);
	free_node(n);
}
} // namespace

void *__genradix_ptr(__genradix *radix, u32 offset)
{
	unsigned long r = load_root(radix);
	genradix_node *n = root_node(r);
	unsigned int level = root_depth(r);
	if (!n || !fits(offset, level))
		return nullptr;
	while (level) {
		level--;
		n = load_child(n, (u32)((u64)offset >> depth_shift(level)) & (GENRADIX_ARY - 1));
		offset &= (u32)(depth_size(level) - 1);
		if (!n)
			return nullptr;
	}
	return &n->data[offset];
}

void *__genradix_ptr_alloc(__genradix *radix, u32 offset, gfp_t gfp)
{
	unsigned long v = load_root(radix);
	genradix_node *n, *spare = nullptr;
	unsigned int level;
	gfp |= __GFP_ZERO;

	for (;;) {
		unsigned long r = v;
		n = root_node(r);
		level = root_depth(r);
		if (n && fits(offset, level))
			break;
		if (!spare) {
			spare = alloc_node(gfp);
			if (!spare)
				return nullptr;
		}
		spare->children[0] = n;
		unsigned long new_root = reinterpret_cast<unsigned long>(spare) | (n ? level + 1 : 0);
		if (__atomic_compare_exchange_n(&radix->genradix_top, &v, new_root, false, __ATOMIC_RELEASE,
						__ATOMIC_ACQUIRE)) {
			v = new_root;
			spare = nullptr;
		} else {
			spare->children[0] = nullptr;
		}
	}
	while (level--) {
		genradix_node **p = &n->children[(u32)((u64)offset >> depth_shift(level)) & (GENRADIX_ARY - 1)];
		offset &= (u32)(depth_size(level) - 1);
		genradix_node *child = __atomic_load_n(p, __ATOMIC_ACQUIRE);
		if (!child) {
			if (!spare) {
				spare = alloc_node(gfp);
				if (!spare)
					return nullptr;
			}
			genradix_node *expected = nullptr;
			if (__atomic_compare_exchange_n(p, &expected, spare, false, __ATOMIC_RELEASE, __ATOMIC_ACQUIRE)) {
				child = spare;
				spare = nullptr;
			} else {
				child = expected;
			}
		}
		n = child;
	}
	if (spare)
		free_node(spare);
	return &n->data[offset];
}

int __genradix_prealloc(__genradix *radix, u64 size, gfp_t gfp)
{
	for (u64 offset = 0; offset < size && offset <= 0xFFFFFFFFull; offset += GENRADIX_PAGE_SIZE)
		if (!__genradix_ptr_alloc(radix, (u32)offset, gfp))
			return -ENOMEM;
	return 0;
}

void *__genradix_iter_peek(genradix_cursor *iter, __genradix *radix, u32 objs_per_page)
{
	if (iter->byte_pos == 0xFFFFFFFFu)
		return nullptr;
restart:
	unsigned long r = load_root(radix);
	genradix_node *n = root_node(r);
	unsigned int level = root_depth(r);
	if (!n || !fits(iter->byte_pos, level))
		return nullptr;
	while (level) {
		level--;
		unsigned int i = (u32)((u64)iter->byte_pos >> depth_shift(level)) & (GENRADIX_ARY - 1);
		while (!load_child(n, i)) {
			u64 step = depth_size(level);
			u64 next = ((u64)iter->byte_pos + step) & ~(step - 1);
			if (next > 0xFFFFFFFFull) {
				iter->byte_pos = iter->obj_pos = 0xFFFFFFFFu;
				return nullptr;
			}
			i++;
			iter->byte_pos = (u32)next;
			iter->obj_pos = (iter->byte_pos >> GENRADIX_PAGE_SHIFT) * objs_per_page;
			if (i == GENRADIX_ARY)
				goto restart;
		}
		n = load_child(n, i);
	}
	return &n->data[iter->byte_pos & (GENRADIX_PAGE_SIZE - 1)];
}

void __genradix_free(__genradix *radix)
{
	unsigned long r = __atomic_exchange_n(&radix->genradix_top, 0UL, __ATOMIC_ACQ_REL);
	if (root_node(r))
		free_recurse(root_node(r), root_depth(r));
}
} // namespace vorix
