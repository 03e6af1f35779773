// XArray: a sparse array mapping every 32-bit index to one word-sized entry.
//
// A radix tree of 64-slot nodes (radix_tree_node, shared with the radix-tree
// interface and the IDR). Readers run locklessly under RCU; writers hold
// xarray::lock, taken in the discipline of flag bits 0-1. Stores allocate
// nodes without sleeping under the lock and, when that fails, retry after an
// allocation made with the lock dropped (xas_nomem / the array operations).
//
// Entry words: 0 empty; bit 0 set: value entry (2v + 1); low bits 00: a
// pointer; low bits 10: internal entries of the array itself (siblings of a
// multi-index entry, retry, zero, node and error entries).
//
// Invariants: a node slot's mark bit is set exactly when the entry there, or
// some entry below it, carries the mark; flag bits 26-28 roll the top up; a
// node whose used_slots drops to 0 is freed (after a grace period); a top
// node holding only slot 0 is collapsed into head.
#pragma once
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/err.h>
#include <vorix/gfp.h>
#include <vorix/list.h>
#include <vorix/rcupdate.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

#define XA_CHUNK_SHIFT 6
#define XA_CHUNK_SIZE 64
#define XA_CHUNK_MASK 63
#define XA_MAX_MARKS 3
#define XA_MARK_LONGS (XA_CHUNK_SIZE / BITS_PER_LONG)

// Flag word of an xarray.
#define XA_FLAGS_LOCK_IRQ 1u
#define XA_FLAGS_LOCK_BH 2u
#define XAF_TRACK_FREE 4u
#define XAF_ZERO_BUSY 8u
#define XAF_ALLOC_WRAPPED 0x10u
#define XAF_ACCOUNT 0x20u
#define XA_FLAGS_MARK(mark) (1u << (26 + (mark)))
#define XA_FLAGS_MARK_MASK (XA_FLAGS_MARK(0) | XA_FLAGS_MARK(1) | XA_FLAGS_MARK(2))
// Arrays handing out IDs from 0 (everything free) or from 1.
#define XA_FLAGS_ALLOC (XAF_TRACK_FREE | XA_FLAGS_MARK(0))
#define XA_FLAGS_ALLOC1 (XAF_TRACK_FREE | XAF_ZERO_BUSY)

namespace vorix {
using xa_mark_t = unsigned int;
#define XA_MARK_0 0u
#define XA_MARK_1 1u
#define XA_MARK_2 2u
#define XA_MARK_MAX XA_MARK_2
#define XA_PRESENT 8u
#define XA_FREE_MARK XA_MARK_0

struct xarray {
	spinlock_t lock;
	unsigned int flags;
	void *head;
};

struct list_lru;

struct radix_tree_node {
	u8 level_shift;
	u8 parent_slot;
	u8 used_slots;
	u8 value_slots;
	radix_tree_node *parent;
	xarray *owner;
	union {
		list_head aux_list;
		rcu_head rcu;
	};
	void *slots[XA_CHUNK_SIZE];
	unsigned long mark_bits[XA_MAX_MARKS][XA_MARK_LONGS];
};

using xa_update_node_t = void (*)(radix_tree_node *node);

// The cursor of every advanced operation. node is a real node, or one of
// the states below, or an error entry.
struct xa_walk_state {
	xarray *array;
	unsigned long index;
	u8 entry_shift;
	u8 sibling_count;
	u8 slot;
	radix_tree_node *node;
	radix_tree_node *spare_nodes;
	xa_update_node_t node_update;
	list_lru *lru;
};

#define XAS_NODE_HEAD ((::vorix::radix_tree_node *)0UL)
#define XAS_NODE_OUT_OF_RANGE ((::vorix::radix_tree_node *)1UL)
#define XAS_NODE_UNWALKED ((::vorix::radix_tree_node *)3UL)

#define XA_STATE(name, arr, idx)                                                         \
	::vorix::xa_walk_state name = {(arr), (idx), 0, 0, 0, XAS_NODE_UNWALKED, nullptr, \
				       nullptr, nullptr}
#define XA_STATE_ORDER(name, arr, idx, order)            \
	XA_STATE(name, arr, idx);                        \
	::vorix::xas_set_order(&name, idx, order)

// An ID range for allocating arrays, both ends inclusive.
struct xa_id_range {
	u32 max;
	u32 min;
};
#define XA_LIMIT(lo, hi) (::vorix::xa_id_range{(hi), (lo)})
#define xa_limit_32b XA_LIMIT(0, 0xFFFFFFFFu)
#define xa_limit_31b XA_LIMIT(0, 0x7FFFFFFFu)

// ---- Entries -------------------------------------------------------------
inline void *xa_mk_value(unsigned long v) { return (void *)((v << 1) | 1); }
inline unsigned long xa_to_value(const void *entry) { return (unsigned long)entry >> 1; }
inline bool xa_is_value(const void *entry) { return (unsigned long)entry & 1; }
inline void *xa_mk_internal(unsigned long v) { return (void *)((v << 2) | 2); }
inline unsigned long xa_to_internal(const void *entry) { return (unsigned long)entry >> 2; }
inline bool xa_is_internal(const void *entry) { return ((unsigned long)entry & 3) == 2; }
inline bool xa_is_node(const void *entry) { return xa_is_internal(entry) && (unsigned long)entry > 4096; }
inline radix_tree_node *xa_to_node(const void *entry) { return (radix_tree_node *)((unsigned long)entry - 2); }
inline void *xa_mk_node(const radix_tree_node *node) { return (void *)((unsigned long)node | 2); }
inline void *xa_mk_sibling(unsigned int slot) { return xa_mk_internal(slot); }
inline unsigned long xa_to_sibling(const void *entry) { return xa_to_internal(entry); }
inline bool xa_is_sibling(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry < (unsigned long)xa_mk_sibling(XA_CHUNK_SIZE - 1);
}
#define XA_RETRY_ENTRY ::vorix::xa_mk_internal(256)
#define XA_ZERO_ENTRY ::vorix::xa_mk_internal(257)
inline bool xa_is_retry(const void *entry) { return entry == XA_RETRY_ENTRY; }
inline bool xa_is_zero(const void *entry) { return entry == XA_ZERO_ENTRY; }
inline bool xa_is_err(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry >= (unsigned long)xa_mk_internal(-MAX_ERRNO);
}
inline int xa_err(const void *entry) { return xa_is_err(entry) ? (long)entry >> 2 : 0; }
#define XA_ERROR(errno) ((::vorix::radix_tree_node *)(((unsigned long)(errno) << 2) | 2UL))
// Entries the normal store operations refuse: internal entries up to retry.
inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry <= (unsigned long)XA_RETRY_ENTRY;
}
inline bool xa_is_pointer_entry(const void *entry) { return !((unsigned long)entry & 3); }

// ---- The array -----------------------------------------------------------
inline void xa_init_flags(xarray *xa, unsigned int flags)
{
	spin_lock_init(&xa->lock);
	xa->flags = flags;
	xa->head = nullptr;
}
inline void xa_init(xarray *xa) { xa_init_flags(xa, 0); }
inline bool xa_empty(const xarray *xa) { return READ_ONCE(xa->head) == nullptr; }
inline bool xa_marked(const xarray *xa, xa_mark_t mark) { return READ_ONCE(xa->flags) & XA_FLAGS_MARK(mark); }
inline bool xa_track_free(const xarray *xa) { return xa->flags & XAF_TRACK_FREE; }
inline bool xa_zero_busy(const xarray *xa) { return xa->flags & XAF_ZERO_BUSY; }
inline void xa_lock(xarray *xa) { spin_lock(&xa->lock); }
inline void xa_unlock(xarray *xa) { spin_unlock(&xa->lock); }
inline void xa_lock_irq(xarray *xa) { spin_lock_irq(&xa->lock); }
inline void xa_unlock_irq(xarray *xa) { spin_unlock_irq(&xa->lock); }
#define xa_lock_irqsave(xa, flags) spin_lock_irqsave(&(xa)->lock, flags)
#define xa_unlock_irqrestore(xa, flags) ::vorix::spin_unlock_irqrestore(&(xa)->lock, flags)

void radix_tree_init();
void radix_tree_node_reclaim(rcu_head *head);
extern struct kmem_cache *radix_tree_node_cachep;

void *xa_load(xarray *xa, unsigned long index);
void *xa_store(xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *__xa_store(xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *xa_erase(xarray *xa, unsigned long index);
void *__xa_erase(xarray *xa, unsigned long index);
void *__xa_cmpxchg(xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp);
void *xa_cmpxchg(xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp);
int __xa_insert(xarray *xa, unsigned long index, void *entry, gfp_t gfp);
int xa_insert(xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *xa_store_range(xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp);
int xa_get_order(xarray *xa, unsigned long index);
bool xa_get_mark(xarray *xa, unsigned long index, xa_mark_t mark);
void xa_set_mark(xarray *xa, unsigned long index, xa_mark_t mark);
void xa_clear_mark(xarray *xa, unsigned long index, xa_mark_t mark);
void __xa_set_mark(xarray *xa, unsigned long index, xa_mark_t mark);
void __xa_clear_mark(xarray *xa, unsigned long index, xa_mark_t mark);
void *xa_find(xarray *xa, unsigned long *index, unsigned long max, xa_mark_t filter);
void *xa_find_after(xarray *xa, unsigned long *index, unsigned long max, xa_mark_t filter);
unsigned int xa_extract(xarray *xa, void **dst, unsigned long start, unsigned long max, unsigned int n,
			xa_mark_t filter);
void xa_destroy(xarray *xa);
void xa_delete_node(radix_tree_node *node, xa_update_node_t update);
int __xa_alloc(xarray *xa, u32 *id, void *entry, xa_id_range limit, gfp_t gfp);
int __xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_id_range limit, u32 *next, gfp_t gfp);
int xa_alloc(xarray *xa, u32 *id, void *entry, xa_id_range limit, gfp_t gfp);
int xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_id_range limit, u32 *next, gfp_t gfp);

// ---- The cursor ----------------------------------------------------------
void *xas_load(xa_walk_state *xas);
void *xas_store(xa_walk_state *xas, void *entry);
void *xas_find(xa_walk_state *xas, unsigned long max);
void *xas_find_marked(xa_walk_state *xas, unsigned long max, xa_mark_t mark);
void *xas_find_conflict(xa_walk_state *xas);
bool xas_get_mark(const xa_walk_state *xas, xa_mark_t mark);
void xas_set_mark(const xa_walk_state *xas, xa_mark_t mark);
void xas_clear_mark(const xa_walk_state *xas, xa_mark_t mark);
void xas_init_marks(const xa_walk_state *xas);
bool xas_nomem(xa_walk_state *xas, gfp_t gfp);
void xas_pause(xa_walk_state *xas);
void *__xas_next(xa_walk_state *xas);
void *__xas_prev(xa_walk_state *xas);
int xas_get_order(xa_walk_state *xas);
void xas_create_range(xa_walk_state *xas);
void xas_split_alloc(xa_walk_state *xas, void *entry, unsigned int order, gfp_t gfp);
void xas_split(xa_walk_state *xas, void *entry, unsigned int order);
void xas_free_subtree(xa_walk_state *xas, radix_tree_node *top);

inline int xas_error(const xa_walk_state *xas) { return xa_err(xas->node); }
inline void xas_set_err(xa_walk_state *xas, long err) { xas->node = XA_ERROR(err); }
// States 1 and 3 and errors: the cursor is not at the head or in a node.
inline bool xas_invalid(const xa_walk_state *xas) { return (unsigned long)xas->node & 3; }
inline bool xas_valid(const xa_walk_state *xas) { return !xas_invalid(xas); }
inline bool xas_is_node(const xa_walk_state *xas) { return xas_valid(xas) && xas->node; }
inline void xas_reset(xa_walk_state *xas) { xas->node = XAS_NODE_UNWALKED; }
inline void xas_set(xa_walk_state *xas, unsigned long index)
{
	xas->index = index;
	xas->node = XAS_NODE_UNWALKED;
}
// Targets the aligned block of 2^order indexes holding index.
inline void xas_set_order(xa_walk_state *xas, unsigned long index, unsigned int order)
{
	xas->index = order < BITS_PER_LONG ? (index >> order) << order : 0;
	xas->entry_shift = order - (order % XA_CHUNK_SHIFT);
	xas->sibling_count = (1u << (order % XA_CHUNK_SHIFT)) - 1;
	xas->node = XAS_NODE_UNWALKED;
}
// True (after resetting the cursor for a retry entry) when entry must be skipped.
inline bool xas_retry(xa_walk_state *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}

// Steps by one index; inline within a leaf.
inline void *xas_next(xa_walk_state *xas)
{
	radix_tree_node *node = xas->node;
	if (unlikely(!xas_is_node(xas) || node->level_shift || xas->slot == XA_CHUNK_MASK))
		return __xas_next(xas);
	xas->index++;
	xas->slot++;
	return __atomic_load_n(&node->slots[xas->slot], __ATOMIC_ACQUIRE);
}
inline void *xas_prev(xa_walk_state *xas)
{
	radix_tree_node *node = xas->node;
	if (unlikely(!xas_is_node(xas) || node->level_shift || xas->slot == 0))
		return __xas_prev(xas);
	xas->index--;
	xas->slot--;
	return __atomic_load_n(&node->slots[xas->slot], __ATOMIC_ACQUIRE);
}

inline void *xas_reload(xa_walk_state *xas)
{
	radix_tree_node *node = xas->node;
	if (!node)
		return __atomic_load_n(&xas->array->head, __ATOMIC_ACQUIRE);
	unsigned int slot = (xas->index >> node->level_shift) & XA_CHUNK_MASK;
	void *entry = __atomic_load_n(&node->slots[slot], __ATOMIC_ACQUIRE);
	if (!xa_is_sibling(entry))
		return entry;
	return __atomic_load_n(&node->slots[xa_to_sibling(entry)], __ATOMIC_ACQUIRE);
}

// Iterates present entries of [start, max]; the caller holds RCU or the lock.
#define xa_for_each_range(xa, index, entry, start, last)                                  \
	for (index = start, entry = ::vorix::xa_find(xa, &index, last, XA_PRESENT); entry; \
	     entry = ::vorix::xa_find_after(xa, &index, last, XA_PRESENT))
#define xa_for_each(xa, index, entry) xa_for_each_range(xa, index, entry, 0, ~0UL)
#define xa_for_each_marked(xa, index, entry, filter)                                     \
	for (index = 0, entry = ::vorix::xa_find(xa, &index, ~0UL, filter); entry;         \
	     entry = ::vorix::xa_find_after(xa, &index, ~0UL, filter))
} // namespace vorix
