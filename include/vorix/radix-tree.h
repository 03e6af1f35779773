// The radix-tree interface: index-to-pointer maps on the XArray's root and
// nodes, with tags (the XArray's marks), per-CPU preloading of nodes and a
// chunk iterator over runs of slots.
//
// The caller does all locking; lookups, tag_get and gang lookups may run
// under RCU. Root flags: bits 4-25 hold the allocation flags used for nodes,
// bit 2 marks an IDR root, bits 26-28 roll tags 0-2 up.
//
// Preloading: radix_tree_preload fills this CPU's pool (11 nodes, the worst
// case of one insertion) with preemption left disabled, so an insertion
// under the caller's spin lock can draw on it; radix_tree_preload_end ends it.
#pragma once
#include <vorix/preempt.h>
#include <vorix/xarray.h>

#define RADIX_TREE_MAP_SHIFT XA_CHUNK_SHIFT
#define RADIX_TREE_MAP_SIZE XA_CHUNK_SIZE
#define RADIX_TREE_MAP_MASK XA_CHUNK_MASK
#define RADIX_TREE_MAX_TAGS XA_MAX_MARKS
#define RADIX_TREE_PRELOAD_SIZE 11
#define ROOT_IS_IDR XAF_TRACK_FREE
#define ROOT_TAG_SHIFT 26
#define RADIX_TREE_GFP_MASK 0x03FFFFF0u
#define RADIX_TREE_RETRY XA_RETRY_ENTRY

#define RADIX_TREE_ITER_TAG_MASK 0x0Fu
#define RADIX_TREE_ITER_TAGGED 0x10u
#define RADIX_TREE_ITER_CONTIG 0x20u

namespace vorix {
using radix_tree_root = xarray;

inline void INIT_RADIX_TREE(radix_tree_root *root, gfp_t gfp)
{
	xa_init_flags(root, gfp & RADIX_TREE_GFP_MASK);
}

struct radix_tree_preload_pool {
	unsigned int count;
	radix_tree_node *nodes;
};

struct radix_tree_chunk_iter {
	unsigned long index;
	unsigned long next_index;
	unsigned long tag_bits;
	radix_tree_node *leaf;
};

int radix_tree_preload(gfp_t gfp);
int radix_tree_maybe_preload(gfp_t gfp);
inline void radix_tree_preload_end() { preempt_enable(); }
int radix_tree_preload_drain(unsigned int cpu);
int radix_tree_insert(radix_tree_root *root, unsigned long index, void *item);
void *__radix_tree_lookup(const radix_tree_root *root, unsigned long index, radix_tree_node **nodep,
			  void ***slotp);
void *radix_tree_lookup(const radix_tree_root *root, unsigned long index);
void **radix_tree_lookup_slot(const radix_tree_root *root, unsigned long index);
void __radix_tree_replace(radix_tree_root *root, radix_tree_node *node, void **slot, void *item);
void radix_tree_replace_slot(radix_tree_root *root, void **slot, void *item);
void radix_tree_chunk_replace(radix_tree_root *root, const radix_tree_chunk_iter *iter, void **slot,
			      void *item);
void *radix_tree_delete_item(radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_delete(radix_tree_root *root, unsigned long index);
void *radix_tree_tag_set(radix_tree_root *root, unsigned long index, unsigned int tag);
void *radix_tree_tag_clear(radix_tree_root *root, unsigned long index, unsigned int tag);
void radix_tree_chunk_tag_clear(radix_tree_root *root, const radix_tree_chunk_iter *iter, unsigned int tag);
int radix_tree_tag_get(const radix_tree_root *root, unsigned long index, unsigned int tag);
inline bool radix_tree_tagged(const radix_tree_root *root, unsigned int tag)
{
	return READ_ONCE(root->flags) & (1u << (ROOT_TAG_SHIFT + tag));
}
void **radix_tree_next_chunk(const radix_tree_root *root, radix_tree_chunk_iter *iter, unsigned int flags);
void **radix_tree_iter_resume(void **slot, radix_tree_chunk_iter *iter);
void radix_tree_iter_delete(radix_tree_root *root, radix_tree_chunk_iter *iter, void **slot);
unsigned int radix_tree_gang_lookup(const radix_tree_root *root, void **results, unsigned long first_index,
				    unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(const radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(const radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag);
// Used by the IDR.
void **idr_find_free_slot(radix_tree_root *root, radix_tree_chunk_iter *iter, gfp_t gfp, unsigned long max);
void radix_tree_free_nodes(radix_tree_node *top);

// ---- Stepping through a chunk (inline) ------------------------------------
inline void **radix_tree_iter_init(radix_tree_chunk_iter *iter, unsigned long start)
{
	iter->index = 0;
	iter->next_index = start;
	return nullptr;
}
// Makes the next radix_tree_next_chunk repeat the current slot.
inline void **radix_tree_iter_retry(radix_tree_chunk_iter *iter)
{
	iter->next_index = iter->index;
	iter->tag_bits = 0;
	return nullptr;
}

inline void **radix_tree_next_slot(void **slot, radix_tree_chunk_iter *iter, unsigned int flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED) {
		iter->tag_bits >>= 1;
		if (unlikely(!iter->tag_bits))
			return nullptr;
		if (likely(iter->tag_bits & 1)) {
			iter->index++;
			return slot + 1;
		}
		if (!(flags & RADIX_TREE_ITER_CONTIG)) {
			unsigned long offset = __ffs(iter->tag_bits);
			iter->tag_bits >>= offset++;
			iter->index += offset;
			return slot + offset;
		}
	} else {
		long count = (long)(iter->next_index - iter->index);
		while (--count > 0) {
			slot++;
			iter->index++;
			if (likely(__atomic_load_n(slot, __ATOMIC_ACQUIRE)))
				return slot;
			if (flags & RADIX_TREE_ITER_CONTIG) {
				iter->next_index = 0;
				break;
			}
		}
	}
	return nullptr;
}

#define radix_tree_for_each_slot(slot, root, iter, start)                            \
	for (slot = ::vorix::radix_tree_iter_init(iter, start);                      \
	     slot || (slot = ::vorix::radix_tree_next_chunk(root, iter, 0));          \
	     slot = ::vorix::radix_tree_next_slot(slot, iter, 0))
#define radix_tree_for_each_contig(slot, root, iter, start)                                      \
	for (slot = ::vorix::radix_tree_iter_init(iter, start);                                  \
	     slot || (slot = ::vorix::radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_CONTIG)); \
	     slot = ::vorix::radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_CONTIG))
#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                                       \
	for (slot = ::vorix::radix_tree_iter_init(iter, start);                                        \
	     slot || (slot = ::vorix::radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_TAGGED | (tag))); \
	     slot = ::vorix::radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED))
} // namespace vorix
