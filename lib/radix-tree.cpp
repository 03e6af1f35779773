// The radix-tree interface over the XArray's nodes.
//
// Interface: include/vorix/radix-tree.h. Nodes are allocated with the
// root's own allocation flags; with flags that cannot sleep, outside
// interrupt context, a failed allocation falls back on this CPU's preload
// pool, which radix_tree_preload filled before the caller took its lock.
// Writers are serialised by the caller; nodes leave the tree through RCU,
// and a node removed by shrinking keeps the retry entry in slot 0 so that a
// lockless reader inside it restarts from the head.
//
// An IDR root (ROOT_IS_IDR) keeps tag 0 as "free": set on free slots and on
// node slots with a free index below, and never shrinks its last leaf, so
// that ID 0 always lives in a node.
#include <vorix/percpu.h>
#include <vorix/radix-tree.h>
#include <vorix/slab.h>

namespace vorix {
namespace {
DEFINE_PER_CPU(radix_tree_preload_pool, radix_tree_preloads);

constexpr unsigned int IDR_FREE = 0;
constexpr u64 INDEX_LIMIT = 0xFFFFFFFFull;

inline gfp_t root_gfp_mask(const radix_tree_root *root) { return root->flags & RADIX_TREE_GFP_MASK; }
inline bool is_idr(const radix_tree_root *root) { return root->flags & ROOT_IS_IDR; }
inline bool root_tag_get(const radix_tree_root *root, unsigned int tag)
{
	return root->flags & (1u << (ROOT_TAG_SHIFT + tag));
}
inline void root_tag_set(radix_tree_root *root, unsigned int tag) { root->flags |= 1u << (ROOT_TAG_SHIFT + tag); }
inline void root_tag_clear(radix_tree_root *root, unsigned int tag)
{
	root->flags &= ~(1u << (ROOT_TAG_SHIFT + tag));
}
inline void root_tag_clear_all(radix_tree_root *root) { root->flags &= (1u << ROOT_TAG_SHIFT) - 1; }
inline bool root_tags_get(const radix_tree_root *root) { return root->flags >> ROOT_TAG_SHIFT; }

inline bool tag_get(const radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	return (node->mark_bits[tag][offset / BITS_PER_LONG] >> (offset % BITS_PER_LONG)) & 1;
}
inline void tag_set(radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	__set_bit(offset, node->mark_bits[tag]);
}
inline void tag_clear(radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	__clear_bit(offset, node->mark_bits[tag]);
}
inline bool any_tag_set(const radix_tree_node *node, unsigned int tag)
{
	for (unsigned int i = 0; i < XA_MARK_LONGS; i++)
		if (node->mark_bits[tag][i])
			return true;
	return false;
}
inline void all_tag_set(radix_tree_node *node, unsigned int tag)
{
	for (unsigned int i = 0; i < XA_MARK_LONGS; i++)
		node->mark_bits[tag][i] = ~0UL;
}
inline unsigned int next_tagged(const radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	return find_next_bit(node->mark_bits[tag], RADIX_TREE_MAP_SIZE, offset);
}

// Last index a node (or a tree whose top has this shift) covers.
inline unsigned long shift_maxindex(unsigned int shift)
{
	u64 m = ((u64)RADIX_TREE_MAP_SIZE << shift) - 1;
	return m > INDEX_LIMIT ? (unsigned long)INDEX_LIMIT : (unsigned long)m;
}
inline unsigned long node_maxindex(const radix_tree_node *node) { return shift_maxindex(node->level_shift); }

inline void *head_entry(const radix_tree_root *root) { return __atomic_load_n(&root->head, __ATOMIC_ACQUIRE); }

unsigned int load_root(const radix_tree_root *root, void **nodep, unsigned long *maxindex)
{
	void *entry = head_entry(root);
	*nodep = entry;
	if (xa_is_node(entry)) {
		radix_tree_node *node = xa_to_node(entry);
		*maxindex = node_maxindex(node);
		return node->level_shift + RADIX_TREE_MAP_SHIFT;
	}
	*maxindex = 0;
	return 0;
}

inline unsigned int descend(const radix_tree_node *parent, void **nodep, unsigned long index)
{
	unsigned int offset = (index >> parent->level_shift) & RADIX_TREE_MAP_MASK;
	*nodep = __atomic_load_n(&parent->slots[offset], __ATOMIC_ACQUIRE);
	return offset;
}

inline unsigned int slot_offset(const radix_tree_node *node, void **slot)
{
	return (unsigned int)(slot - const_cast<void **>(node->slots));
}

radix_tree_node *node_get(gfp_t gfp, radix_tree_node *parent, radix_tree_root *root, unsigned int shift,
			  unsigned int offset, unsigned int count, unsigned int values)
{
	radix_tree_node *ret = nullptr;
	if (!gfpflags_allow_blocking(gfp) && !in_interrupt()) {
		ret = static_cast<radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp | __GFP_NOWARN));
		if (!ret) {
			radix_tree_preload_pool *rtp = this_cpu_ptr(&radix_tree_preloads);
			if (rtp->count) {
				ret = rtp->nodes;
				rtp->nodes = ret->parent;
				rtp->count--;
			}
		}
	} else {
		ret = static_cast<radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp));
	}
	BUG_ON(xa_is_internal(ret));
	if (ret) {
		ret->level_shift = shift;
		ret->parent_slot = offset;
		ret->used_slots = count;
		ret->value_slots = values;
		ret->parent = parent;
		ret->owner = root;
	}
	return ret;
}

int preload_fill(gfp_t gfp)
{
	gfp &= ~__GFP_ACCOUNT;
	preempt_disable();
	radix_tree_preload_pool *rtp = this_cpu_ptr(&radix_tree_preloads);
	while (rtp->count < RADIX_TREE_PRELOAD_SIZE) {
		preempt_enable();
		auto *node = static_cast<radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp));
		if (!node)
			return -ENOMEM;
		preempt_disable();
		rtp = this_cpu_ptr(&radix_tree_preloads);
		if (rtp->count < RADIX_TREE_PRELOAD_SIZE) {
			node->parent = rtp->nodes;
			rtp->nodes = node;
			rtp->count++;
		} else {
			kmem_cache_free(radix_tree_node_cachep, node);
		}
	}
	return 0;
}

// Adds levels on top until index is covered; returns the shift the
// descent starts at, or a negative error.
int grow(radix_tree_root *root, gfp_t gfp, unsigned long index, unsigned int shift)
{
	unsigned int maxshift = shift;
	while (index > shift_maxindex(maxshift))
		maxshift += RADIX_TREE_MAP_SHIFT;

	void *entry = root->head;
	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE)))
		return maxshift + RADIX_TREE_MAP_SHIFT;

	do {
		radix_tree_node *node = node_get(gfp, nullptr, root, shift, 0, 1, 0);
		if (!node)
			return -ENOMEM;
		if (is_idr(root)) {
			all_tag_set(node, IDR_FREE);
			if (!root_tag_get(root, IDR_FREE)) {
				tag_clear(node, IDR_FREE, 0);
				root_tag_set(root, IDR_FREE);
			}
		} else {
			for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
				if (root_tag_get(root, tag))
					tag_set(node, tag, 0);
		}
		BUG_ON(shift > 32);
		if (xa_is_node(entry))
			__atomic_store_n(&xa_to_node(entry)->parent, node, __ATOMIC_RELEASE);
		else if (xa_is_value(entry))
			node->value_slots = 1;
		node->slots[0] = entry;
		entry = xa_mk_node(node);
		__atomic_store_n(&root->head, entry, __ATOMIC_RELEASE);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);
	return maxshift + RADIX_TREE_MAP_SHIFT;
}

bool shrink(radix_tree_root *root)
{
	bool shrunk = false;
	for (;;) {
		void *entry = root->head;
		if (!xa_is_node(entry))
			break;
		radix_tree_node *node = xa_to_node(entry);
		if (node->used_slots != 1)
			break;
		void *child = node->slots[0];
		if (!child)
			break;
		// ID 0 of an IDR always stays in a node.
		if (!node->level_shift && is_idr(root))
			break;
		if (xa_is_node(child))
			xa_to_node(child)->parent = nullptr;
		root->head = child;
		if (is_idr(root) && !tag_get(node, IDR_FREE, 0))
			root_tag_clear(root, IDR_FREE);
		node->used_slots = 0;
		if (!xa_is_node(child))
			__atomic_store_n(&node->slots[0], XA_RETRY_ENTRY, __ATOMIC_RELEASE);
		radix_tree_node_free(node);
		shrunk = true;
	}
	return shrunk;
}

bool prune(radix_tree_root *root, radix_tree_node *node)
{
	bool deleted = false;
	do {
		if (node->used_slots) {
			if (xa_mk_node(node) == root->head)
				deleted |= shrink(root);
			return deleted;
		}
		radix_tree_node *parent = node->parent;
		if (parent) {
			__atomic_store_n(&parent->slots[node->parent_slot], nullptr, __ATOMIC_RELEASE);
			parent->used_slots--;
		} else {
			if (!is_idr(root))
				root_tag_clear_all(root);
			__atomic_store_n(&root->head, nullptr, __ATOMIC_RELEASE);
		}
		radix_tree_node_free(node);
		deleted = true;
		node = parent;
	} while (node);
	return deleted;
}

void node_tag_set(radix_tree_root *root, radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	while (node) {
		if (tag_get(node, tag, offset))
			return;
		tag_set(node, tag, offset);
		offset = node->parent_slot;
		node = node->parent;
	}
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

void tag_clear_upward(radix_tree_root *root, radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;
		offset = node->parent_slot;
		node = node->parent;
	}
	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

inline bool node_tag_get(const radix_tree_root *root, const radix_tree_node *node, unsigned int tag,
			 unsigned int offset)
{
	return node ? tag_get(node, tag, offset) : root_tag_get(root, tag);
}

bool slot_delete(radix_tree_root *root, radix_tree_node *node, void **slot)
{
	void *old = *slot;
	int values = xa_is_value(old) ? -1 : 0;
	unsigned int offset = node ? slot_offset(node, slot) : 0;
	if (is_idr(root))
		node_tag_set(root, node, IDR_FREE, offset);
	else
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			tag_clear_upward(root, node, tag, offset);
	if (node) {
		node->used_slots--;
		node->value_slots += values;
	}
	__atomic_store_n(slot, nullptr, __ATOMIC_RELEASE);
	return node && prune(root, node);
}

void set_chunk_tags(radix_tree_chunk_iter *iter, const radix_tree_node *node, unsigned int offset,
		    unsigned int tag)
{
	if (!node) {
		iter->tag_bits = 1;
		return;
	}
	unsigned int word = offset / BITS_PER_LONG, bit = offset % BITS_PER_LONG;
	iter->tag_bits = node->mark_bits[tag][word] >> bit;
	if (word < XA_MARK_LONGS - 1) {
		if (bit)
			iter->tag_bits |= node->mark_bits[tag][word + 1] << (BITS_PER_LONG - bit);
		// A chunk holds at most one word of tags.
		iter->next_index = iter->index + BITS_PER_LONG;
	}
}
} // namespace

int radix_tree_preload(gfp_t gfp)
{
	WARN_ON_ONCE(!gfpflags_allow_blocking(gfp));
	return preload_fill(gfp);
}

int radix_tree_maybe_preload(gfp_t gfp)
{
	if (gfpflags_allow_blocking(gfp))
		return preload_fill(gfp);
	preempt_disable();
	return 0;
}

int radix_tree_preload_drain(unsigned int cpu)
{
	radix_tree_preload_pool *rtp = per_cpu_ptr(&radix_tree_preloads, cpu);
	while (rtp->count) {
		radix_tree_node *node = rtp->nodes;
		rtp->nodes = node->parent;
		node->parent = nullptr;
		kmem_cache_free(radix_tree_node_cachep, node);
		rtp->count--;
	}
	return 0;
}

int radix_tree_insert(radix_tree_root *root, unsigned long index, void *item)
{
	BUG_ON(xa_is_internal(item));
	radix_tree_node *node = nullptr;
	void **slot = &root->head;
	unsigned long maxindex;
	unsigned int offset = 0;
	gfp_t gfp = root_gfp_mask(root);
	void *child;
	unsigned int shift = load_root(root, &child, &maxindex);

	if (index > maxindex) {
		int error = grow(root, gfp, index, shift);
		if (error < 0)
			return error;
		shift = error;
		child = root->head;
	}
	while (shift > 0) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (!child) {
			child = node_get(gfp, node, root, shift, offset, 0, 0);
			if (!child)
				return -ENOMEM;
			__atomic_store_n(slot, xa_mk_node(static_cast<radix_tree_node *>(child)), __ATOMIC_RELEASE);
			if (node)
				node->used_slots++;
			child = xa_mk_node(static_cast<radix_tree_node *>(child));
		} else if (!xa_is_node(child)) {
			break;
		}
		node = xa_to_node(child);
		offset = descend(node, &child, index);
		slot = &node->slots[offset];
	}
	if (*slot)
		return -EEXIST;
	__atomic_store_n(slot, item, __ATOMIC_RELEASE);
	if (node) {
		node->used_slots++;
		if (xa_is_value(item))
			node->value_slots++;
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			BUG_ON(tag_get(node, tag, offset));
	} else {
		BUG_ON(root_tags_get(root));
	}
	return 0;
}

void *__radix_tree_lookup(const radix_tree_root *root, unsigned long index, radix_tree_node **nodep,
			  void ***slotp)
{
	radix_tree_node *parent;
	unsigned long maxindex;
	void **slot;
	void *node;
restart:
	parent = nullptr;
	slot = const_cast<void **>(&root->head);
	load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;
	while (xa_is_node(node)) {
		parent = xa_to_node(node);
		unsigned int offset = descend(parent, &node, index);
		slot = parent->slots + offset;
		if (node == RADIX_TREE_RETRY)
			goto restart;
		if (parent->level_shift == 0)
			break;
	}
	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

void *radix_tree_lookup(const radix_tree_root *root, unsigned long index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

void **radix_tree_lookup_slot(const radix_tree_root *root, unsigned long index)
{
	void **slot;
	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

void __radix_tree_replace(radix_tree_root *root, radix_tree_node *node, void **slot, void *item)
{
	void *old = *slot;
	int values = (int)xa_is_value(item) - (int)xa_is_value(old);
	int count;
	if (is_idr(root) && !node_tag_get(root, node, IDR_FREE, node ? slot_offset(node, slot) : 0))
		count = 0;
	else if (is_idr(root) && !old)
		count = 1;
	else
		count = !!item - !!old;
	WARN_ON_ONCE(!node && slot != &root->head && (count || values));
	if (node) {
		node->used_slots += count;
		node->value_slots += values;
	}
	__atomic_store_n(slot, item, __ATOMIC_RELEASE);
	if (node)
		prune(root, node);
}

void radix_tree_replace_slot(radix_tree_root *root, void **slot, void *item)
{
	__radix_tree_replace(root, nullptr, slot, item);
}

void radix_tree_chunk_replace(radix_tree_root *root, const radix_tree_chunk_iter *iter, void **slot, void *item)
{
	__radix_tree_replace(root, iter->leaf, slot, item);
}

void *radix_tree_delete_item(radix_tree_root *root, unsigned long index, void *item)
{
	radix_tree_node *node = nullptr;
	void **slot = nullptr;
	void *entry = __radix_tree_lookup(root, index, &node, &slot);
	if (!slot)
		return nullptr;
	if (!entry && (!is_idr(root) || node_tag_get(root, node, IDR_FREE, node ? slot_offset(node, slot) : 0)))
		return nullptr;
	if (item && entry != item)
		return nullptr;
	slot_delete(root, node, slot);
	return entry;
}

void *radix_tree_delete(radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

void radix_tree_iter_delete(radix_tree_root *root, radix_tree_chunk_iter *iter, void **slot)
{
	if (slot_delete(root, iter->leaf, slot))
		iter->index = iter->next_index;
}

void *radix_tree_tag_set(radix_tree_root *root, unsigned long index, unsigned int tag)
{
	unsigned long maxindex;
	void *node;
	load_root(root, &node, &maxindex);
	BUG_ON(index > maxindex);
	while (xa_is_node(node)) {
		radix_tree_node *parent = xa_to_node(node);
		unsigned int offset = descend(parent, &node, index);
		BUG_ON(!node);
		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
	}
	// Tagging an absent index would leave a tag with no item.
	BUG_ON(!node);
	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
	return node;
}

void *radix_tree_tag_clear(radix_tree_root *root, unsigned long index, unsigned int tag)
{
	unsigned long maxindex;
	void *node;
	radix_tree_node *parent = nullptr;
	unsigned int offset = 0;
	load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;
	while (xa_is_node(node)) {
		parent = xa_to_node(node);
		offset = descend(parent, &node, index);
	}
	if (node)
		tag_clear_upward(root, parent, tag, offset);
	return node;
}

void radix_tree_chunk_tag_clear(radix_tree_root *root, const radix_tree_chunk_iter *iter, unsigned int tag)
{
	tag_clear_upward(root, iter->leaf, tag, iter->index & RADIX_TREE_MAP_MASK);
}

int radix_tree_tag_get(const radix_tree_root *root, unsigned long index, unsigned int tag)
{
	unsigned long maxindex;
	void *node;
	if (!root_tag_get(root, tag))
		return 0;
	load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;
	while (xa_is_node(node)) {
		radix_tree_node *parent = xa_to_node(node);
		unsigned int offset = descend(parent, &node, index);
		if (!tag_get(parent, tag, offset))
			return 0;
		if (node == RADIX_TREE_RETRY)
			break;
	}
	return 1;
}

void **radix_tree_next_chunk(const radix_tree_root *root, radix_tree_chunk_iter *iter, unsigned int flags)
{
	unsigned int tag = flags & RADIX_TREE_ITER_TAG_MASK;
	radix_tree_node *node;
	void *child;
	unsigned long index, offset, maxindex;

	if ((flags & RADIX_TREE_ITER_TAGGED) && !root_tag_get(root, tag))
		return nullptr;
	index = iter->next_index;
	if (!index && iter->index)
		return nullptr;
restart:
	load_root(root, &child, &maxindex);
	if (index > maxindex)
		return nullptr;
	if (!child)
		return nullptr;
	if (!xa_is_node(child)) {
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tag_bits = 1;
		iter->leaf = nullptr;
		return const_cast<void **>(&root->head);
	}
	do {
		node = xa_to_node(child);
		offset = descend(node, &child, index);
		if ((flags & RADIX_TREE_ITER_TAGGED) ? !tag_get(node, tag, offset) : !child) {
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;
			if (flags & RADIX_TREE_ITER_TAGGED) {
				offset = next_tagged(node, tag, offset + 1);
			} else {
				while (++offset < RADIX_TREE_MAP_SIZE)
					if (__atomic_load_n(&node->slots[offset], __ATOMIC_ACQUIRE))
						break;
			}
			u64 next = ((u64)index & ~(u64)node_maxindex(node)) + ((u64)offset << node->level_shift);
			if (next > INDEX_LIMIT)
				return nullptr;
			index = (unsigned long)next;
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
			child = __atomic_load_n(&node->slots[offset], __ATOMIC_ACQUIRE);
		}
		if (!child)
			goto restart;
		if (child == RADIX_TREE_RETRY)
			break;
	} while (node->level_shift && xa_is_node(child));

	iter->index = (index & ~node_maxindex(node)) | offset;
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->leaf = node;
	if (flags & RADIX_TREE_ITER_TAGGED)
		set_chunk_tags(iter, node, offset, tag);
	return node->slots + offset;
}

void **radix_tree_iter_resume(void **slot, radix_tree_chunk_iter *iter)
{
	iter->next_index = iter->index + 1;
	// Past the last index the walk ends rather than starting again at 0.
	if (iter->next_index)
		iter->index = iter->next_index;
	iter->tag_bits = 0;
	return nullptr;
}

unsigned int radix_tree_gang_lookup(const radix_tree_root *root, void **results, unsigned long first_index,
				    unsigned int max_items)
{
	radix_tree_chunk_iter iter;
	void **slot;
	unsigned int ret = 0;
	if (unlikely(!max_items))
		return 0;
	radix_tree_for_each_slot(slot, root, &iter, first_index) {
		results[ret] = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
		if (!results[ret])
			continue;
		if (xa_is_internal(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

unsigned int radix_tree_gang_lookup_tag(const radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	radix_tree_chunk_iter iter;
	void **slot;
	unsigned int ret = 0;
	if (unlikely(!max_items))
		return 0;
	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
		if (!results[ret])
			continue;
		if (xa_is_internal(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}
	return ret;
}

unsigned int radix_tree_gang_lookup_tag_slot(const radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag)
{
	radix_tree_chunk_iter iter;
	void **slot;
	unsigned int ret = 0;
	if (unlikely(!max_items))
		return 0;
	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}
	return ret;
}

void **idr_find_free_slot(radix_tree_root *root, radix_tree_chunk_iter *iter, gfp_t gfp, unsigned long max)
{
	radix_tree_node *node = nullptr;
	void *child;
	void **slot = &root->head;
	unsigned long maxindex, start = iter->next_index;
	unsigned int shift, offset = 0;
grow_tree:
	shift = load_root(root, &child, &maxindex);
	if (!radix_tree_tagged(root, IDR_FREE)) {
		// Nothing free inside the tree; a full tree of the whole index
		// space has nowhere to grow.
		if ((u64)maxindex + 1 > max)
			return ERR_PTR<void *>(-ENOSPC);
		if (start < maxindex + 1)
			start = maxindex + 1;
	}
	if (start > max)
		return ERR_PTR<void *>(-ENOSPC);
	if (start > maxindex) {
		int error = grow(root, gfp, start, shift);
		if (error < 0)
			return ERR_PTR<void *>(error);
		shift = error;
		child = root->head;
	}
	if (start == 0 && shift == 0)
		shift = RADIX_TREE_MAP_SHIFT;

	while (shift) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (!child) {
			radix_tree_node *n = node_get(gfp, node, root, shift, offset, 0, 0);
			if (!n)
				return ERR_PTR<void *>(-ENOMEM);
			all_tag_set(n, IDR_FREE);
			__atomic_store_n(slot, xa_mk_node(n), __ATOMIC_RELEASE);
			if (node)
				node->used_slots++;
			child = xa_mk_node(n);
		} else if (!xa_is_node(child)) {
			break;
		}
		node = xa_to_node(child);
		offset = descend(node, &child, start);
		if (!tag_get(node, IDR_FREE, offset)) {
			offset = next_tagged(node, IDR_FREE, offset + 1);
			u64 next = ((u64)start & ~(u64)node_maxindex(node)) + ((u64)offset << node->level_shift);
			if (next > max || next > INDEX_LIMIT)
				return ERR_PTR<void *>(-ENOSPC);
			start = (unsigned long)next;
			while (offset == RADIX_TREE_MAP_SIZE) {
				offset = node->parent_slot + 1;
				node = node->parent;
				if (!node)
					goto grow_tree;
				shift = node->level_shift;
			}
			child = __atomic_load_n(&node->slots[offset], __ATOMIC_ACQUIRE);
		}
		slot = &node->slots[offset];
	}
	iter->index = start;
	if (node) {
		unsigned long last = start | node_maxindex(node);
		iter->next_index = 1 + (max < last ? max : last);
	} else {
		iter->next_index = 1;
	}
	iter->leaf = node;
	set_chunk_tags(iter, node, offset, IDR_FREE);
	return slot;
}

void radix_tree_free_nodes(radix_tree_node *top)
{
	unsigned int offset = 0;
	radix_tree_node *child = top;
	for (;;) {
		void *entry = child->slots[offset];
		if (xa_is_node(entry) && child->level_shift) {
			child = xa_to_node(entry);
			offset = 0;
			continue;
		}
		offset++;
		while (offset == RADIX_TREE_MAP_SIZE) {
			radix_tree_node *old = child;
			offset = child->parent_slot + 1;
			child = child->parent;
			radix_tree_node_free(old);
			if (old == top)
				return;
		}
	}
}
} // namespace vorix
