// XArray: lookup, stores, marks, multi-index entries and ID allocation.
//
// Interface: include/vorix/xarray.h. Readers (xa_load, xa_find, cursor walks
// under rcu_read_lock) take no lock; every store holds xarray::lock. Nodes
// are published with release stores after they are fully initialised, and
// retired through call_rcu; a node that leaves the tree while a reader may
// be inside it has its entries replaced by the retry entry so the reader
// restarts from the head.
//
// Index arithmetic: an index is 32 bits, but a block of the largest order
// (shift 30, four slots) spans 2^32 indexes and a shift-30 node 2^36. Every
// computation of a block's end, a node's range or the next index after a
// block is done in 64 bits, so a walk or a range store that reaches the top
// of the index space ends instead of wrapping back to 0.
#include <vorix/slab.h>
#include <vorix/xarray.h>

namespace vorix {
kmem_cache *radix_tree_node_cachep;

namespace {
constexpr u64 INDEX_LIMIT = 0xFFFFFFFFull;

inline void *xa_head(const xarray *xa) { return __atomic_load_n(&xa->head, __ATOMIC_ACQUIRE); }
inline void *xa_entry(const radix_tree_node *node, unsigned int slot)
{
	return __atomic_load_n(&node->slots[slot], __ATOMIC_ACQUIRE);
}
inline radix_tree_node *xa_parent(const radix_tree_node *node)
{
	return __atomic_load_n(&node->parent, __ATOMIC_ACQUIRE);
}
inline void publish(void **slot, void *entry) { __atomic_store_n(slot, entry, __ATOMIC_RELEASE); }
inline void publish_head(xarray *xa, void *entry) { __atomic_store_n(&xa->head, entry, __ATOMIC_RELEASE); }

inline unsigned int get_slot(unsigned long index, const radix_tree_node *node)
{
	return (index >> node->level_shift) & XA_CHUNK_MASK;
}
// Last index a head entry covers (0 for a non-node head).
inline u64 max_index(const void *entry)
{
	if (!xa_is_node(entry))
		return 0;
	u64 m = ((u64)XA_CHUNK_SIZE << xa_to_node(entry)->level_shift) - 1;
	return m > INDEX_LIMIT ? INDEX_LIMIT : m;
}
// First index of the range the node covers.
inline unsigned long node_base(unsigned long index, const radix_tree_node *node)
{
	u64 span = (u64)XA_CHUNK_SIZE << node->level_shift;
	return (unsigned long)((u64)index & ~(span - 1));
}
// Number of indexes a cursor's target covers (2^32 for the whole space).
inline u64 xas_size(const xa_walk_state *xas) { return (u64)(xas->sibling_count + 1) << xas->entry_shift; }
// Highest index the target needs; a block starting at 0 must sit in a node.
inline unsigned long xas_max(const xa_walk_state *xas)
{
	u64 max = xas->index;
	if (xas->entry_shift || xas->sibling_count) {
		u64 mask = xas_size(xas) - 1;
		max |= mask;
		if (max == mask)
			max++;
	}
	return max > INDEX_LIMIT ? (unsigned long)INDEX_LIMIT : (unsigned long)max;
}
inline void xas_move_index(xa_walk_state *xas, unsigned long slot)
{
	unsigned int shift = xas->node->level_shift;
	xas->index = node_base(xas->index, xas->node) + (unsigned long)((u64)slot << shift);
}
inline void xas_next_slot(xa_walk_state *xas) { xas_move_index(xas, ++xas->slot); }
inline void *set_bounds(xa_walk_state *xas)
{
	xas->node = XAS_NODE_OUT_OF_RANGE;
	return nullptr;
}
inline bool xas_top(const radix_tree_node *node) { return (unsigned long)node <= 3; }
inline bool xas_not_node(const radix_tree_node *node) { return ((unsigned long)node & 3) || !node; }
inline bool xas_frozen(const radix_tree_node *node) { return (unsigned long)node & 2; }
inline void xas_update(xa_walk_state *xas, radix_tree_node *node)
{
	if (xas->node_update)
		xas->node_update(node);
}

// ---- Marks -----------------------------------------------------------------
inline bool node_get_mark(const radix_tree_node *node, unsigned int slot, xa_mark_t mark)
{
	return (node->mark_bits[mark][slot / BITS_PER_LONG] >> (slot % BITS_PER_LONG)) & 1;
}
// Both return whether the bit was set before.
inline bool node_set_mark(radix_tree_node *node, unsigned int slot, xa_mark_t mark)
{
	return __test_and_set_bit(slot, node->mark_bits[mark]);
}
inline bool node_clear_mark(radix_tree_node *node, unsigned int slot, xa_mark_t mark)
{
	return __test_and_clear_bit(slot, node->mark_bits[mark]);
}
inline bool node_any_mark(const radix_tree_node *node, xa_mark_t mark)
{
	for (unsigned int i = 0; i < XA_MARK_LONGS; i++)
		if (node->mark_bits[mark][i])
			return true;
	return false;
}
inline void node_mark_all(radix_tree_node *node, xa_mark_t mark)
{
	for (unsigned int i = 0; i < XA_MARK_LONGS; i++)
		node->mark_bits[mark][i] = ~0UL;
}
inline void xa_mark_set(xarray *xa, xa_mark_t mark) { WRITE_ONCE(xa->flags, xa->flags | XA_FLAGS_MARK(mark)); }
inline void xa_mark_clear(xarray *xa, xa_mark_t mark) { WRITE_ONCE(xa->flags, xa->flags & ~XA_FLAGS_MARK(mark)); }
inline unsigned int node_get_marks(const radix_tree_node *node, unsigned int slot)
{
	unsigned int marks = 0;
	for (xa_mark_t m = 0; m <= XA_MARK_MAX; m++)
		if (node_get_mark(node, slot, m))
			marks |= 1u << m;
	return marks;
}
inline void node_set_marks(radix_tree_node *node, unsigned int slot, radix_tree_node *child, unsigned int marks)
{
	for (xa_mark_t m = 0; m <= XA_MARK_MAX; m++) {
		if (!(marks & (1u << m)))
			continue;
		node_set_mark(node, slot, m);
		if (child)
			node_mark_all(child, m);
	}
}

// ---- Nodes -----------------------------------------------------------------
void radix_tree_node_ctor(void *arg)
{
	auto *node = static_cast<radix_tree_node *>(arg);
	__builtin_memset(node, 0, sizeof(*node));
	INIT_LIST_HEAD(&node->aux_list);
}

inline radix_tree_node *node_cache_alloc(xa_walk_state *xas, gfp_t gfp)
{
	// The slab allocator has no list-LRU form yet; xas->lru is carried for
	// when it does.
	if (xas->array->flags & XAF_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	return static_cast<radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp));
}

void xa_node_free(radix_tree_node *node)
{
	WARN_ON_ONCE(!list_empty(&node->aux_list));
	node->owner = reinterpret_cast<xarray *>(1UL);
	call_rcu(&node->rcu, radix_tree_node_reclaim);
}

void xas_drop_spares(xa_walk_state *xas)
{
	radix_tree_node *node = xas->spare_nodes;
	while (node) {
		radix_tree_node *next = node->parent;
		node->parent = nullptr;
		kmem_cache_free(radix_tree_node_cachep, node);
		node = next;
	}
	xas->spare_nodes = nullptr;
}

radix_tree_node *xas_node_alloc(xa_walk_state *xas, unsigned int shift)
{
	radix_tree_node *parent = xas->node;
	radix_tree_node *node = xas->spare_nodes;
	if (node) {
		xas->spare_nodes = node->parent;
	} else {
		node = node_cache_alloc(xas, GFP_NOWAIT | __GFP_NOWARN);
		if (!node) {
			xas_set_err(xas, -ENOMEM);
			return nullptr;
		}
	}
	if (parent) {
		node->parent_slot = xas->slot;
		parent->used_slots++;
		xas_update(xas, parent);
	}
	node->level_shift = shift;
	node->used_slots = 0;
	node->value_slots = 0;
	node->parent = parent;
	node->owner = xas->array;
	return node;
}

// Allocation with the lock dropped when the flags allow sleeping.
bool xas_nomem_locked(xa_walk_state *xas, gfp_t gfp)
{
	if (xas->node != XA_ERROR(-ENOMEM)) {
		xas_drop_spares(xas);
		return false;
	}
	xarray *xa = xas->array;
	unsigned int discipline = xa->flags & 3;
	radix_tree_node *node;
	if (gfpflags_allow_blocking(gfp)) {
		if (discipline == XA_FLAGS_LOCK_IRQ)
			spin_unlock_irq(&xa->lock);
		else if (discipline == XA_FLAGS_LOCK_BH)
			spin_unlock_bh(&xa->lock);
		else
			spin_unlock(&xa->lock);
		node = node_cache_alloc(xas, gfp);
		if (discipline == XA_FLAGS_LOCK_IRQ)
			spin_lock_irq(&xa->lock);
		else if (discipline == XA_FLAGS_LOCK_BH)
			spin_lock_bh(&xa->lock);
		else
			spin_lock(&xa->lock);
	} else {
		node = node_cache_alloc(xas, gfp);
	}
	if (!node)
		return false;
	node->parent = xas->spare_nodes;
	xas->spare_nodes = node;
	xas->node = XAS_NODE_UNWALKED;
	return true;
}

inline void *xas_result(const xa_walk_state *xas, void *curr)
{
	if (xas_error(xas))
		return xas->node;
	return curr;
}
inline void *xa_zero_to_null(void *entry) { return xa_is_zero(entry) ? nullptr : entry; }

// ---- Reading ---------------------------------------------------------------
void *xas_start(xa_walk_state *xas)
{
	if (xas_valid(xas))
		return xas_reload(xas);
	if (xas_error(xas))
		return nullptr;
	void *entry = xa_head(xas->array);
	if (!xa_is_node(entry)) {
		if (xas->index)
			return set_bounds(xas);
	} else if ((xas->index >> xa_to_node(entry)->level_shift) > XA_CHUNK_MASK) {
		return set_bounds(xas);
	}
	xas->node = XAS_NODE_HEAD;
	return entry;
}

void *xas_descend(xa_walk_state *xas, radix_tree_node *node)
{
	unsigned int slot = get_slot(xas->index, node);
	void *entry = xa_entry(node, slot);
	xas->node = node;
	while (xa_is_sibling(entry)) {
		slot = xa_to_sibling(entry);
		entry = xa_entry(node, slot);
		// A sibling naming a node: the entry is being split under us.
		if (node->level_shift && xa_is_node(entry))
			entry = XA_RETRY_ENTRY;
	}
	xas->slot = slot;
	return entry;
}

// ---- Path building and deletion ---------------------------------------------
// Adds levels above the head until it covers the target; returns the shift
// the descent starts at, or -1 with the cursor holding -ENOMEM.
int xas_expand(xa_walk_state *xas, void *head)
{
	xarray *xa = xas->array;
	radix_tree_node *node = nullptr;
	unsigned int shift = 0;
	unsigned long max = xas_max(xas);

	if (!head) {
		if (max == 0)
			return 0;
		while ((max >> shift) >= XA_CHUNK_SIZE)
			shift += XA_CHUNK_SHIFT;
		return shift + XA_CHUNK_SHIFT;
	} else if (xa_is_node(head)) {
		node = xa_to_node(head);
		shift = node->level_shift + XA_CHUNK_SHIFT;
	}
	xas->node = nullptr;

	while (max > max_index(head)) {
		BUG_ON(shift > 30);
		node = xas_node_alloc(xas, shift);
		if (!node)
			return -1;
		node->used_slots = 1;
		if (xa_is_value(head))
			node->value_slots = 1;
		node->slots[0] = head;
		for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
			if (xa_track_free(xa) && mark == XA_FREE_MARK) {
				node_mark_all(node, XA_FREE_MARK);
				if (!xa_marked(xa, XA_FREE_MARK)) {
					node_clear_mark(node, 0, XA_FREE_MARK);
					xa_mark_set(xa, XA_FREE_MARK);
				}
			} else if (xa_marked(xa, mark)) {
				node_set_mark(node, 0, mark);
			}
		}
		if (xa_is_node(head)) {
			xa_to_node(head)->parent_slot = 0;
			__atomic_store_n(&xa_to_node(head)->parent, node, __ATOMIC_RELEASE);
		}
		head = xa_mk_node(node);
		publish_head(xa, head);
		xas_update(xas, node);
		shift += XA_CHUNK_SHIFT;
	}
	xas->node = node;
	return shift;
}

void *xas_build_path(xa_walk_state *xas, bool allow_head)
{
	xarray *xa = xas->array;
	void *entry;
	void **slot;
	radix_tree_node *node = xas->node;
	int shift;
	unsigned int order = xas->entry_shift;

	if (xas_top(node)) {
		entry = xa->head;
		xas->node = nullptr;
		if (!entry && xa_zero_busy(xa))
			entry = XA_ZERO_ENTRY;
		shift = xas_expand(xas, entry);
		if (shift < 0)
			return nullptr;
		if (!shift && !allow_head)
			shift = XA_CHUNK_SHIFT;
		entry = xa->head;
		slot = &xa->head;
	} else if (xas_error(xas)) {
		return nullptr;
	} else {
		unsigned int s = xas->slot;
		shift = node->level_shift;
		entry = node->slots[s];
		slot = &node->slots[s];
	}

	while (shift > (int)order) {
		shift -= XA_CHUNK_SHIFT;
		if (!entry) {
			node = xas_node_alloc(xas, shift);
			if (!node)
				break;
			if (xa_track_free(xa))
				node_mark_all(node, XA_FREE_MARK);
			publish(slot, xa_mk_node(node));
		} else if (xa_is_node(entry)) {
			node = xa_to_node(entry);
		} else {
			break;
		}
		entry = xas_descend(xas, node);
		slot = &node->slots[xas->slot];
	}
	return entry;
}

void xas_shrink(xa_walk_state *xas)
{
	xarray *xa = xas->array;
	radix_tree_node *node = xas->node;

	for (;;) {
		if (node->used_slots != 1)
			break;
		void *entry = node->slots[0];
		if (!entry)
			break;
		if (!xa_is_node(entry) && node->level_shift)
			break;
		if (xa_is_zero(entry) && xa_zero_busy(xa))
			entry = nullptr;
		xas->node = XAS_NODE_OUT_OF_RANGE;
		publish_head(xa, entry);
		if (xa_track_free(xa) && !node_get_mark(node, 0, XA_FREE_MARK))
			xa_mark_clear(xa, XA_FREE_MARK);
		node->used_slots = 0;
		node->value_slots = 0;
		if (!xa_is_node(entry))
			publish(&node->slots[0], XA_RETRY_ENTRY);
		xas_update(xas, node);
		xa_node_free(node);
		if (!xa_is_node(entry))
			break;
		node = xa_to_node(entry);
		node->parent = nullptr;
	}
}

void xas_delete_node(xa_walk_state *xas)
{
	radix_tree_node *node = xas->node;
	for (;;) {
		if (node->used_slots)
			break;
		radix_tree_node *parent = node->parent;
		xas->node = parent;
		xas->slot = node->parent_slot;
		xa_node_free(node);
		if (!parent) {
			publish_head(xas->array, nullptr);
			xas->node = XAS_NODE_OUT_OF_RANGE;
			return;
		}
		publish(&parent->slots[xas->slot], nullptr);
		parent->used_slots--;
		node = parent;
		xas_update(xas, node);
	}
	if (!node->parent)
		xas_shrink(xas);
}

void update_node(xa_walk_state *xas, radix_tree_node *node, int used, int values)
{
	if (!node || (!used && !values))
		return;
	node->used_slots += used;
	node->value_slots += values;
	xas_update(xas, node);
	if (used < 0)
		xas_delete_node(xas);
}

void xas_squash_marks(const xa_walk_state *xas)
{
	unsigned int limit = xas->slot + xas->sibling_count + 1;
	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		unsigned long *marks = xas->node->mark_bits[mark];
		if (find_next_bit(marks, limit, xas->slot + 1) == limit)
			continue;
		__set_bit(xas->slot, marks);
		for (unsigned int i = xas->slot + 1; i < limit; i++)
			__clear_bit(i, marks);
	}
}

// Picks the largest aligned block that starts at first and ends by last.
void xas_target_range(xa_walk_state *xas, unsigned long first, unsigned long last)
{
	unsigned int shift = 0;
	unsigned long span = last - first;
	unsigned int low = XA_CHUNK_MASK;

	xas_set(xas, first);
	while ((first & XA_CHUNK_MASK) == 0) {
		if (span < XA_CHUNK_MASK)
			break;
		if (span == XA_CHUNK_MASK && low < XA_CHUNK_MASK)
			break;
		shift += XA_CHUNK_SHIFT;
		if (low == XA_CHUNK_MASK)
			low = span & XA_CHUNK_MASK;
		span >>= XA_CHUNK_SHIFT;
		first >>= XA_CHUNK_SHIFT;
	}
	unsigned int slot = first & XA_CHUNK_MASK;
	if (slot + span > XA_CHUNK_MASK)
		span = XA_CHUNK_MASK - slot;
	if ((((u64)first + span + 1) << shift) - 1 > (u64)last)
		span -= 1;
	xas->entry_shift = shift;
	xas->sibling_count = span;
}
} // namespace

void radix_tree_node_reclaim(rcu_head *head)
{
	auto *node = container_of(head, radix_tree_node, rcu);
	__builtin_memset(node->slots, 0, sizeof(node->slots));
	__builtin_memset(node->mark_bits, 0, sizeof(node->mark_bits));
	INIT_LIST_HEAD(&node->aux_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

void radix_tree_init()
{
	if (radix_tree_node_cachep)
		return;
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(radix_tree_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, radix_tree_node_ctor);
}

void xas_free_subtree(xa_walk_state *xas, radix_tree_node *top)
{
	unsigned int slot = 0;
	radix_tree_node *node = top;
	for (;;) {
		void *entry = node->slots[slot];
		if (node->level_shift && xa_is_node(entry)) {
			node = xa_to_node(entry);
			slot = 0;
			continue;
		}
		if (entry)
			publish(&node->slots[slot], XA_RETRY_ENTRY);
		slot++;
		while (slot == XA_CHUNK_SIZE) {
			radix_tree_node *parent = node->parent;
			slot = node->parent_slot + 1;
			node->used_slots = 0;
			node->value_slots = 0;
			xas_update(xas, node);
			xa_node_free(node);
			if (node == top)
				return;
			node = parent;
		}
	}
}

void *xas_load(xa_walk_state *xas)
{
	void *entry = xas_start(xas);
	while (xa_is_node(entry)) {
		radix_tree_node *node = xa_to_node(entry);
		if (xas->entry_shift > node->level_shift)
			break;
		entry = xas_descend(xas, node);
		if (node->level_shift == 0)
			break;
	}
	return entry;
}

void *xa_load(xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	void *entry;
	rcu_read_lock();
	do {
		entry = xa_zero_to_null(xas_load(&xas));
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();
	return entry;
}

void xas_pause(xa_walk_state *xas)
{
	radix_tree_node *node = xas->node;
	if (xas_invalid(xas))
		return;
	xas->node = XAS_NODE_UNWALKED;
	if (node) {
		unsigned int slot = xas->slot;
		while (++slot < XA_CHUNK_SIZE) {
			if (!xa_is_sibling(xa_entry(node, slot)))
				break;
		}
		// Resume at the first index after the entry, which may lie past
		// the top of the index space.
		u64 next = (u64)node_base(xas->index, node) + ((u64)slot << node->level_shift);
		if (next > INDEX_LIMIT) {
			xas->index = 0;
			xas->node = XAS_NODE_OUT_OF_RANGE;
		} else {
			xas->index = (unsigned long)next;
		}
	} else {
		xas->index++;
		if (!xas->index)
			xas->node = XAS_NODE_OUT_OF_RANGE;
	}
}

void *__xas_next(xa_walk_state *xas)
{
	if (!xas_frozen(xas->node))
		xas->index++;
	if (!xas->node)
		return set_bounds(xas);
	if (xas_not_node(xas->node))
		return xas_load(xas);
	if (xas->slot != get_slot(xas->index, xas->node))
		xas->slot++;
	while (xas->slot == XA_CHUNK_SIZE) {
		xas->slot = xas->node->parent_slot + 1;
		xas->node = xa_parent(xas->node);
		if (!xas->node)
			return set_bounds(xas);
	}
	for (;;) {
		void *entry = xa_entry(xas->node, xas->slot);
		if (!xa_is_node(entry))
			return entry;
		xas->node = xa_to_node(entry);
		xas->slot = get_slot(xas->index, xas->node);
	}
}

void *__xas_prev(xa_walk_state *xas)
{
	if (!xas_frozen(xas->node))
		xas->index--;
	if (!xas->node)
		return set_bounds(xas);
	if (xas_not_node(xas->node))
		return xas_load(xas);
	if (xas->slot != get_slot(xas->index, xas->node))
		xas->slot--;
	while (xas->slot == 255) {
		xas->slot = xas->node->parent_slot - 1;
		xas->node = xa_parent(xas->node);
		if (!xas->node)
			return set_bounds(xas);
	}
	for (;;) {
		void *entry = xa_entry(xas->node, xas->slot);
		if (!xa_is_node(entry))
			return entry;
		xas->node = xa_to_node(entry);
		xas->slot = get_slot(xas->index, xas->node);
	}
}

void *xas_find(xa_walk_state *xas, unsigned long max)
{
	void *entry;
	if (xas_error(xas) || xas->node == XAS_NODE_OUT_OF_RANGE)
		return nullptr;
	if (xas->index > max)
		return set_bounds(xas);
	if (!xas->node) {
		xas->index = 1;
		return set_bounds(xas);
	} else if (xas->node == XAS_NODE_UNWALKED) {
		entry = xas_load(xas);
		if (entry || xas_not_node(xas->node))
			return entry;
	} else if (!xas->node->level_shift && xas->slot != (xas->index & XA_CHUNK_MASK)) {
		xas->slot = ((xas->index - 1) & XA_CHUNK_MASK) + 1;
	}

	xas_next_slot(xas);
	while (xas->node && xas->index <= max) {
		if (unlikely(xas->slot == XA_CHUNK_SIZE)) {
			xas->slot = xas->node->parent_slot + 1;
			xas->node = xa_parent(xas->node);
			// Past the top of the index space the moved index wrapped.
			if (xas->node && xas->index == 0)
				xas->node = nullptr;
			continue;
		}
		entry = xa_entry(xas->node, xas->slot);
		if (xa_is_node(entry)) {
			xas->node = xa_to_node(entry);
			xas->slot = 0;
			continue;
		}
		if (entry && !xa_is_sibling(entry))
			return entry;
		xas_next_slot(xas);
	}
	if (!xas->node)
		xas->node = XAS_NODE_OUT_OF_RANGE;
	return nullptr;
}

void *xas_find_marked(xa_walk_state *xas, unsigned long max, xa_mark_t mark)
{
	bool advance = true;
	unsigned int slot;
	void *entry;

	if (xas_error(xas))
		return nullptr;
	if (xas->index > max)
		goto max;

	if (!xas->node) {
		xas->index = 1;
		goto out;
	} else if (xas_top(xas->node)) {
		advance = false;
		entry = xa_head(xas->array);
		xas->node = nullptr;
		if (xas->index > max_index(entry))
			goto out;
		if (!xa_is_node(entry)) {
			if (xa_marked(xas->array, mark))
				return entry;
			xas->index = 1;
			goto out;
		}
		xas->node = xa_to_node(entry);
		xas->slot = xas->index >> xas->node->level_shift;
	}

	while (xas->index <= max) {
		if (unlikely(xas->slot == XA_CHUNK_SIZE)) {
			xas->slot = xas->node->parent_slot + 1;
			xas->node = xa_parent(xas->node);
			if (!xas->node)
				break;
			advance = false;
			continue;
		}
		if (!advance) {
			entry = xa_entry(xas->node, xas->slot);
			if (xa_is_sibling(entry)) {
				xas->slot = xa_to_sibling(entry);
				xas_move_index(xas, xas->slot);
			}
		}
		slot = find_next_bit(xas->node->mark_bits[mark], XA_CHUNK_SIZE, xas->slot + (advance ? 1 : 0));
		if (slot > xas->slot) {
			advance = false;
			xas_move_index(xas, slot);
			// Also catches the move past the top of the index space.
			if (xas->index - 1 >= max)
				goto max;
			xas->slot = slot;
			if (slot == XA_CHUNK_SIZE)
				continue;
		}
		entry = xa_entry(xas->node, xas->slot);
		if (!entry && !(xa_track_free(xas->array) && mark == XA_FREE_MARK)) {
			// A reader raced with an erase that is about to clear the bit.
			advance = true;
			continue;
		}
		if (!xa_is_node(entry))
			return entry;
		xas->node = xa_to_node(entry);
		xas->slot = get_slot(xas->index, xas->node);
	}
out:
	if (xas->index > max)
		goto max;
	return set_bounds(xas);
max:
	xas->node = XAS_NODE_UNWALKED;
	return nullptr;
}

namespace {
// The entry found lies in a block that starts before the cursor's index.
bool xas_sibling(const xa_walk_state *xas)
{
	radix_tree_node *node = xas->node;
	if (!node)
		return false;
	u64 mask = ((u64)XA_CHUNK_SIZE << node->level_shift) - 1;
	return ((u64)xas->index & mask) > ((u64)xas->slot << node->level_shift);
}
} // namespace

void *xa_find(xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp);
	void *entry;
	rcu_read_lock();
	do {
		if (filter < XA_MAX_MARKS)
			entry = xas_find_marked(&xas, max, filter);
		else
			entry = xas_find(&xas, max);
	} while (xas_retry(&xas, entry));
	rcu_read_unlock();
	if (entry)
		*indexp = xas.index;
	return entry;
}

void *xa_find_after(xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter)
{
	XA_STATE(xas, xa, *indexp + 1);
	void *entry;
	if (xas.index == 0)
		return nullptr;
	rcu_read_lock();
	for (;;) {
		if (filter < XA_MAX_MARKS)
			entry = xas_find_marked(&xas, max, filter);
		else
			entry = xas_find(&xas, max);
		if (xas_invalid(&xas))
			break;
		if (xas_sibling(&xas))
			continue;
		if (!xas_retry(&xas, entry))
			break;
	}
	rcu_read_unlock();
	if (entry)
		*indexp = xas.index;
	return entry;
}

unsigned int xa_extract(xarray *xa, void **dst, unsigned long start, unsigned long max, unsigned int n,
			xa_mark_t filter)
{
	XA_STATE(xas, xa, start);
	unsigned int i = 0;
	if (!n)
		return 0;
	rcu_read_lock();
	for (;;) {
		void *entry = filter < XA_MAX_MARKS ? xas_find_marked(&xas, max, filter) : xas_find(&xas, max);
		if (!entry)
			break;
		if (xas_retry(&xas, entry))
			continue;
		dst[i++] = entry;
		if (i == n)
			break;
	}
	rcu_read_unlock();
	return i;
}

int xas_get_order(xa_walk_state *xas)
{
	int order = 0;
	if (!xas->node)
		return 0;
	for (;;) {
		unsigned int slot = xas->slot + (1u << order);
		if (slot >= XA_CHUNK_SIZE)
			break;
		if (!xa_is_sibling(xa_entry(xas->node, slot)))
			break;
		order++;
	}
	return order + xas->node->level_shift;
}

int xa_get_order(xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	int order = 0;
	rcu_read_lock();
	void *entry;
	for (;;) {
		entry = xas_load(&xas);
		if (!xa_is_retry(entry))
			break;
		xas_reset(&xas);
	}
	if (entry && xas_is_node(&xas))
		order = xas_get_order(&xas);
	rcu_read_unlock();
	return order;
}

// ---- Marks through the cursor -----------------------------------------------
bool xas_get_mark(const xa_walk_state *xas, xa_mark_t mark)
{
	if (xas_invalid(xas))
		return false;
	if (!xas->node)
		return xa_marked(xas->array, mark);
	return node_get_mark(xas->node, xas->slot, mark);
}

void xas_set_mark(const xa_walk_state *xas, xa_mark_t mark)
{
	radix_tree_node *node = xas->node;
	unsigned int slot = xas->slot;
	if (xas_invalid(xas))
		return;
	while (node) {
		if (node_set_mark(node, slot, mark))
			return;
		slot = node->parent_slot;
		node = node->parent;
	}
	if (!xa_marked(xas->array, mark))
		xa_mark_set(xas->array, mark);
}

void xas_clear_mark(const xa_walk_state *xas, xa_mark_t mark)
{
	radix_tree_node *node = xas->node;
	unsigned int slot = xas->slot;
	if (xas_invalid(xas))
		return;
	while (node) {
		if (!node_clear_mark(node, slot, mark))
			return;
		if (node_any_mark(node, mark))
			return;
		slot = node->parent_slot;
		node = node->parent;
	}
	if (xa_marked(xas->array, mark))
		xa_mark_clear(xas->array, mark);
}

void xas_init_marks(const xa_walk_state *xas)
{
	for (xa_mark_t mark = 0; mark <= XA_MARK_MAX; mark++) {
		if (xa_track_free(xas->array) && mark == XA_FREE_MARK)
			xas_set_mark(xas, mark);
		else
			xas_clear_mark(xas, mark);
	}
}

bool xa_get_mark(xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	bool found = false;
	rcu_read_lock();
	void *entry = xas_start(&xas);
	while (xas_get_mark(&xas, mark)) {
		if (!xa_is_node(entry)) {
			found = true;
			break;
		}
		entry = xas_descend(&xas, xa_to_node(entry));
	}
	rcu_read_unlock();
	return found;
}

void __xa_set_mark(xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	if (xas_load(&xas))
		xas_set_mark(&xas, mark);
}

void __xa_clear_mark(xarray *xa, unsigned long index, xa_mark_t mark)
{
	XA_STATE(xas, xa, index);
	if (xas_load(&xas))
		xas_clear_mark(&xas, mark);
}

void xa_set_mark(xarray *xa, unsigned long index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_set_mark(xa, index, mark);
	xa_unlock(xa);
}

void xa_clear_mark(xarray *xa, unsigned long index, xa_mark_t mark)
{
	xa_lock(xa);
	__xa_clear_mark(xa, index, mark);
	xa_unlock(xa);
}

// ---- Stores ----------------------------------------------------------------
bool xas_nomem(xa_walk_state *xas, gfp_t gfp)
{
	if (xas->node != XA_ERROR(-ENOMEM)) {
		xas_drop_spares(xas);
		return false;
	}
	radix_tree_node *node = node_cache_alloc(xas, gfp);
	if (!node)
		return false;
	node->parent = xas->spare_nodes;
	xas->spare_nodes = node;
	xas->node = XAS_NODE_UNWALKED;
	return true;
}

void *xas_store(xa_walk_state *xas, void *entry)
{
	radix_tree_node *node;
	void **slot = &xas->array->head;
	unsigned int offset, last;
	int used = 0, values = 0;
	void *first, *next;
	bool value = xa_is_value(entry);

	if (entry)
		first = xas_build_path(xas, !xa_is_node(entry) && !xa_is_zero(entry));
	else
		first = xas_load(xas);

	if (xas_invalid(xas))
		return first;
	node = xas->node;
	if (node && xas->entry_shift < node->level_shift)
		xas->sibling_count = 0;
	if (first == entry && !xas->sibling_count)
		return first;

	next = first;
	offset = xas->slot;
	last = xas->slot + xas->sibling_count;
	if (node) {
		slot = &node->slots[offset];
		if (xas->sibling_count)
			xas_squash_marks(xas);
	}
	// Marks go before the entry, so a marked search never meets an empty
	// marked slot.
	if (!entry)
		xas_init_marks(xas);

	for (;;) {
		publish(slot, entry);
		if (xa_is_node(next) && (!node || node->level_shift))
			xas_free_subtree(xas, xa_to_node(next));
		if (!node)
			break;
		used += !next - !entry;
		values += !xa_is_value(first) - !value;
		if (entry) {
			if (offset == last)
				break;
			if (!xa_is_sibling(entry))
				entry = xa_mk_sibling(xas->slot);
		} else {
			if (offset == XA_CHUNK_MASK)
				break;
		}
		next = node->slots[++offset];
		if (!xa_is_sibling(next)) {
			if (!entry && offset > last)
				break;
			first = next;
		}
		slot++;
	}
	update_node(xas, node, used, values);
	return first;
}

void *__xa_store(xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);
	if (xa_track_free(xa) && !entry)
		entry = XA_ZERO_ENTRY;
	do {
		curr = xas_store(&xas, entry);
		if (xa_track_free(xa))
			xas_clear_mark(&xas, XA_FREE_MARK);
	} while (xas_nomem_locked(&xas, gfp));
	return xas_result(&xas, xa_zero_to_null(curr));
}

void *xa_store(xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_store(xa, index, entry, gfp);
	xa_unlock(xa);
	return curr;
}

void *__xa_erase(xarray *xa, unsigned long index)
{
	XA_STATE(xas, xa, index);
	return xas_result(&xas, xa_zero_to_null(xas_store(&xas, nullptr)));
}

void *xa_erase(xarray *xa, unsigned long index)
{
	xa_lock(xa);
	void *entry = __xa_erase(xa, index);
	xa_unlock(xa);
	return entry;
}

void *__xa_cmpxchg(xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	void *curr;
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return XA_ERROR(-EINVAL);
	do {
		curr = xas_load(&xas);
		if (curr == old) {
			xas_store(&xas, entry);
			if (xa_track_free(xa) && entry && !curr)
				xas_clear_mark(&xas, XA_FREE_MARK);
		}
	} while (xas_nomem_locked(&xas, gfp));
	return xas_result(&xas, xa_zero_to_null(curr));
}

void *xa_cmpxchg(xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock(xa);
	return curr;
}

int __xa_insert(xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, index);
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;
	do {
		void *curr = xas_load(&xas);
		if (!curr) {
			xas_store(&xas, entry);
			if (xa_track_free(xa))
				xas_clear_mark(&xas, XA_FREE_MARK);
		} else {
			xas_set_err(&xas, -EBUSY);
		}
	} while (xas_nomem_locked(&xas, gfp));
	return xas_error(&xas);
}

int xa_insert(xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_insert(xa, index, entry, gfp);
	xa_unlock(xa);
	return err;
}

void xa_destroy(xarray *xa)
{
	XA_STATE(xas, xa, 0);
	unsigned long flags;
	xas.node = XAS_NODE_HEAD;
	xa_lock_irqsave(xa, flags);
	void *entry = xa->head;
	publish_head(xa, nullptr);
	xas_init_marks(&xas);
	if (xa_zero_busy(xa))
		xa_mark_clear(xa, XA_FREE_MARK);
	if (xa_is_node(entry))
		xas_free_subtree(&xas, xa_to_node(entry));
	xa_unlock_irqrestore(xa, flags);
}

void xa_delete_node(radix_tree_node *node, xa_update_node_t update)
{
	xa_walk_state xas = {};
	xas.array = node->owner;
	xas.index = (unsigned long)((u64)node->parent_slot << (node->level_shift + XA_CHUNK_SHIFT));
	xas.entry_shift = node->level_shift + XA_CHUNK_SHIFT;
	xas.slot = node->parent_slot;
	xas.node = node->parent;
	xas.node_update = update;
	xas_store(&xas, nullptr);
}

// ---- Multi-index entries ----------------------------------------------------
void *xa_store_range(xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);
	if (WARN_ON_ONCE(xa_is_internal(entry)))
		return XA_ERROR(-EINVAL);
	if (last < first)
		return XA_ERROR(-EINVAL);
	do {
		xa_lock(xa);
		if (entry) {
			unsigned int order = last == INDEX_LIMIT ? BITS_PER_LONG : __ffs(last + 1);
			xas_set_order(&xas, last, order);
			xas_build_path(&xas, true);
			if (xas_error(&xas))
				goto unlock;
		}
		{
			// 64-bit so that a block ending at the top of the index
			// space ends the loop instead of wrapping to index 0.
			u64 next = first;
			do {
				xas_target_range(&xas, (unsigned long)next, last);
				xas_store(&xas, entry);
				if (xas_error(&xas))
					goto unlock;
				next += xas_size(&xas);
			} while (next <= (u64)last);
		}
unlock:
		xa_unlock(xa);
	} while (xas_nomem(&xas, gfp));
	return xas_result(&xas, nullptr);
}

void xas_create_range(xa_walk_state *xas)
{
	unsigned long index = xas->index;
	unsigned char shift = xas->entry_shift;
	unsigned char sibs = xas->sibling_count;

	u64 end = (u64)xas->index | ((((u64)sibs + 1) << shift) - 1);
	xas->index = (unsigned long)(end > INDEX_LIMIT ? INDEX_LIMIT : end);
	if (xas_is_node(xas) && xas->node->level_shift == xas->entry_shift)
		xas->slot |= sibs;
	xas->entry_shift = 0;
	xas->sibling_count = 0;

	for (;;) {
		xas_build_path(xas, true);
		if (xas_error(xas))
			goto restore;
		if (xas->index <= (index | XA_CHUNK_MASK))
			goto success;
		xas->index -= XA_CHUNK_SIZE;
		for (;;) {
			radix_tree_node *node = xas->node;
			if (node->level_shift >= shift)
				break;
			xas->node = node->parent;
			xas->slot = node->parent_slot - 1;
			if (node->parent_slot != 0)
				break;
		}
	}
restore:
	xas->entry_shift = shift;
	xas->sibling_count = sibs;
	xas->index = index;
	return;
success:
	xas->index = index;
	if (xas->node)
		xas->slot = get_slot(index, xas->node);
}

void *xas_find_conflict(xa_walk_state *xas)
{
	void *curr;
	if (xas_error(xas))
		return nullptr;
	if (!xas->node)
		return nullptr;
	if (xas_top(xas->node)) {
		curr = xas_start(xas);
		if (!curr)
			return nullptr;
		while (xa_is_node(curr))
			curr = xas_descend(xas, xa_to_node(curr));
		if (curr)
			return curr;
	}
	if (xas->node->level_shift > xas->entry_shift)
		return nullptr;
	for (;;) {
		if (xas->node->level_shift == xas->entry_shift) {
			if ((xas->slot & xas->sibling_count) == xas->sibling_count)
				break;
		} else if (xas->slot == XA_CHUNK_MASK) {
			xas->slot = xas->node->parent_slot;
			xas->node = xas->node->parent;
			if (!xas->node)
				break;
			continue;
		}
		curr = xas->node->slots[++xas->slot];
		if (xa_is_sibling(curr))
			continue;
		while (xa_is_node(curr)) {
			xas->node = xa_to_node(curr);
			xas->slot = 0;
			curr = xas->node->slots[0];
		}
		if (curr)
			return curr;
	}
	xas->slot -= xas->sibling_count;
	return nullptr;
}

void xas_split_alloc(xa_walk_state *xas, void *entry, unsigned int order, gfp_t gfp)
{
	unsigned int sibs = (1u << (order % XA_CHUNK_SHIFT)) - 1;
	unsigned int mask = xas->sibling_count;

	if (WARN_ON(xas->entry_shift + 2u * XA_CHUNK_SHIFT < order))
		goto nomem;
	if (xas->entry_shift + (unsigned int)XA_CHUNK_SHIFT > order)
		return;
	if (xas->array->flags & XAF_ACCOUNT)
		gfp |= __GFP_ACCOUNT;
	do {
		auto *node = static_cast<radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp));
		if (!node)
			goto nomem;
		node->owner = xas->array;
		void *sibling = nullptr;
		for (unsigned int i = 0; i < XA_CHUNK_SIZE; i++) {
			if ((i & mask) == 0) {
				node->slots[i] = entry;
				sibling = xa_mk_sibling(i);
			} else {
				node->slots[i] = sibling;
			}
		}
		node->parent = xas->spare_nodes;
		xas->spare_nodes = node;
	} while (sibs-- > 0);
	return;
nomem:
	xas_drop_spares(xas);
	xas_set_err(xas, -ENOMEM);
}

void xas_split(xa_walk_state *xas, void *entry, unsigned int order)
{
	unsigned int sibs = (1u << (order % XA_CHUNK_SHIFT)) - 1;
	void *curr = xas_load(xas);
	int values = 0;
	radix_tree_node *node = xas->node;
	if (xas_top(node) || xas_invalid(xas))
		return;
	unsigned int marks = node_get_marks(node, xas->slot);
	unsigned int offset = xas->slot + sibs;
	do {
		if (xas->entry_shift < node->level_shift) {
			radix_tree_node *child = xas->spare_nodes;
			xas->spare_nodes = child->parent;
			child->level_shift = node->level_shift - XA_CHUNK_SHIFT;
			child->parent_slot = offset;
			child->used_slots = XA_CHUNK_SIZE;
			child->value_slots = xa_is_value(entry) ? XA_CHUNK_SIZE : 0;
			child->parent = node;
			node_set_marks(node, offset, child, marks);
			publish(&node->slots[offset], xa_mk_node(child));
			if (xa_is_value(curr))
				values--;
			xas_update(xas, child);
		} else {
			unsigned int canon = offset - xas->sibling_count;
			node_set_marks(node, canon, nullptr, marks);
			publish(&node->slots[canon], entry);
			while (offset > canon)
				publish(&node->slots[offset--], xa_mk_sibling(canon));
			values += (xa_is_value(entry) - xa_is_value(curr)) * (xas->sibling_count + 1);
		}
	} while (offset-- > xas->slot);
	node->value_slots += values;
	xas_update(xas, node);
}

// ---- ID allocation -----------------------------------------------------------
int __xa_alloc(xarray *xa, u32 *id, void *entry, xa_id_range limit, gfp_t gfp)
{
	XA_STATE(xas, xa, 0);
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (WARN_ON_ONCE(!xa_track_free(xa)))
		return -EINVAL;
	if (!entry)
		entry = XA_ZERO_ENTRY;
	do {
		xas.index = limit.min;
		xas_find_marked(&xas, limit.max, XA_FREE_MARK);
		if (xas.node == XAS_NODE_UNWALKED)
			xas_set_err(&xas, -EBUSY);
		else
			*id = xas.index;
		xas_store(&xas, entry);
		xas_clear_mark(&xas, XA_FREE_MARK);
	} while (xas_nomem_locked(&xas, gfp));
	return xas_error(&xas);
}

int __xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_id_range limit, u32 *next, gfp_t gfp)
{
	u32 min = limit.min;
	limit.min = min > *next ? min : *next;
	int ret = __xa_alloc(xa, id, entry, limit, gfp);
	if ((xa->flags & XAF_ALLOC_WRAPPED) && ret == 0) {
		xa->flags &= ~XAF_ALLOC_WRAPPED;
		ret = 1;
	}
	if (ret < 0 && limit.min > min) {
		limit.min = min;
		ret = __xa_alloc(xa, id, entry, limit, gfp);
		if (ret == 0)
			ret = 1;
	}
	if (ret >= 0) {
		*next = *id + 1;
		if (*next == 0)
			xa->flags |= XAF_ALLOC_WRAPPED;
	}
	return ret;
}

int xa_alloc(xarray *xa, u32 *id, void *entry, xa_id_range limit, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock(xa);
	return err;
}

int xa_alloc_cyclic(xarray *xa, u32 *id, void *entry, xa_id_range limit, u32 *next, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
	xa_unlock(xa);
	return err;
}
} // namespace vorix
