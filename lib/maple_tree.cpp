// Maple tree: node layout, reading, node supply, gap search and stores.
//
// Readers never lock: each slot read is followed by a check that the node
// it came from is not dead, and a dead node sends the reader back to the
// root (writers publish replacement nodes with one pointer store before
// marking the old ones dead, and free them only after a grace period).
// A walk state carries the current node's [min, max]; climbing recomputes
// a parent's range from the ancestors' pivots.
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/maple_tree.h>
#include <vorix/slab.h>

namespace vorix {
const u8 maple_type_slots[4] = {MAPLE_DENSE_SLOTS, MAPLE_RANGE_SLOTS, MAPLE_RANGE_SLOTS, MAPLE_ARANGE_SLOTS};
const u8 maple_type_pivots[4] = {0, MAPLE_RANGE_PIVOTS, MAPLE_RANGE_PIVOTS, MAPLE_ARANGE_PIVOTS};
const u8 maple_type_min_occupancy[4] = {31, 14, 14, 9};
kmem_cache *maple_node_cache;
maple_trace_probe_t maple_trace_probe;

void maple_tree_init()
{
	if (!maple_node_cache)
		maple_node_cache = kmem_cache_create("maple_node", sizeof(maple_node), sizeof(maple_node), SLAB_PANIC,
						     nullptr);
}

u32 *maple_node_pivots(maple_node *node, maple_type type)
{
	switch (type) {
	case MAPLE_NODE_ALLOC_RANGE:
		return node->ma.pivot;
	case MAPLE_NODE_LEAF:
	case MAPLE_NODE_RANGE:
		return node->mr.pivot;
	default:
		return nullptr;
	}
}

void **maple_node_slots(maple_node *node, maple_type type)
{
	switch (type) {
	case MAPLE_NODE_ALLOC_RANGE:
		return node->ma.slot;
	case MAPLE_NODE_LEAF:
	case MAPLE_NODE_RANGE:
		return node->mr.slot;
	default:
		return node->md.slot;
	}
}

namespace {
inline const unsigned long *meta_word(const maple_node *node, maple_type type)
{
	return type == MAPLE_NODE_ALLOC_RANGE ? &node->ma.meta
					      : reinterpret_cast<const unsigned long *>(&node->mr.slot[MAPLE_RANGE_SLOTS - 1]);
}
} // namespace

u8 maple_meta_end(const maple_node *node, maple_type type) { return *meta_word(node, type) & 0xFF; }
u8 maple_meta_gap(const maple_node *node, maple_type type) { return (*meta_word(node, type) >> 8) & 0xFF; }
void maple_set_meta(maple_node *node, maple_type type, u8 end, u8 gap_slot)
{
	*const_cast<unsigned long *>(meta_word(node, type)) = end | (unsigned long)gap_slot << 8;
}

u8 maple_node_end(const maple_node *node, maple_type type, u32 max)
{
	switch (type) {
	case MAPLE_NODE_ALLOC_RANGE:
		return maple_meta_end(node, type);
	case MAPLE_NODE_LEAF:
	case MAPLE_NODE_RANGE: {
		u32 p30 = __atomic_load_n(&node->mr.pivot[MAPLE_RANGE_PIVOTS - 1], __ATOMIC_RELAXED);
		if (p30)
			return p30 == max ? MAPLE_RANGE_PIVOTS - 1 : MAPLE_RANGE_PIVOTS;
		return maple_meta_end(node, type);
	}
	default:
		return 0;
	}
}

namespace {
inline unsigned long load_root(const maple_tree *mt) { return (unsigned long)__atomic_load_n(&mt->root, __ATOMIC_ACQUIRE); }
inline void *load_slot(void **slots, unsigned int i) { return __atomic_load_n(&slots[i], __ATOMIC_ACQUIRE); }
inline u32 load_pivot(const u32 *pivots, unsigned int i) { return __atomic_load_n(&pivots[i], __ATOMIC_RELAXED); }

// Upper bound of slot i of a node covering [.., max] whose end is end.
inline u32 slot_max(const u32 *pivots, maple_type type, unsigned int i, unsigned int end, u32 max)
{
	if (i >= end || i >= maple_type_pivots[type])
		return max;
	u32 p = load_pivot(pivots, i);
	return (p || i == 0) ? p : max;
}
inline u32 slot_min(const u32 *pivots, unsigned int i, u32 min) { return i ? load_pivot(pivots, i - 1) + 1 : min; }

maple_type interior_type(const maple_tree *mt)
{
	return maple_tree_gaps(mt) ? MAPLE_NODE_ALLOC_RANGE : MAPLE_NODE_RANGE;
}

void *mas_enter_root(maple_walk_state *mas)
{
	for (;;) {
		mas->min = 0;
		mas->max = MAPLE_MAX_INDEX;
		mas->level = 0;
		unsigned long root = load_root(mas->tree);
		if (maple_word_is_node(root)) {
			mas->level = 1;
			mas->slot_pos = 0;
			mas->node = root & ~MAPLE_ROOT_BIT;
			if (maple_node_is_dead(maple_ref_node(mas->node)))
				continue;
			return nullptr;
		}
		mas->slot_pos = 63;
		mas->node = root ? MAPLE_WALK_ROOT_ENTRY : MAPLE_WALK_NO_ENTRY;
		return (void *)root;
	}
}

// From an active state down to the leaf holding index.
void *mas_descend_to_range(maple_walk_state *mas)
{
	for (;;) {
		maple_node *node = maple_ref_node(mas->node);
		maple_type type = maple_ref_type(mas->node);
		void **slots = maple_node_slots(node, type);
		if (type == MAPLE_NODE_DENSE) {
			unsigned int i = mas->index - mas->min;
			void *entry = load_slot(slots, i);
			if (maple_node_is_dead(node)) {
				mas->node = MAPLE_WALK_START;
				return nullptr;
			}
			mas->last = mas->index;
			mas->slot_pos = i;
			return entry;
		}
		u32 *pivots = maple_node_pivots(node, type);
		unsigned int end = maple_node_end(node, type, mas->max);
		unsigned int i = 0;
		if (load_pivot(pivots, 0) < mas->index) {
			for (i = 1; i < end; i++) {
				u32 p = load_pivot(pivots, i);
				if (!p || p >= mas->index)
					break;
			}
		}
		u32 lo = slot_min(pivots, i, mas->min), hi = slot_max(pivots, type, i, end, mas->max);
		void *entry = load_slot(slots, i);
		if (maple_node_is_dead(node)) {
			mas->node = MAPLE_WALK_START;
			return nullptr;
		}
		if (maple_ref_is_leaf(mas->node)) {
			mas->index = lo;
			mas->last = hi;
			mas->slot_pos = i;
			return entry;
		}
		mas->node = (unsigned long)entry;
		mas->min = lo;
		mas->max = hi;
		mas->slot_pos = 0;
		mas->level++;
	}
}

// Moves to the parent; 1 when a dead node was seen (the caller restarts).
int mas_climb(maple_walk_state *mas)
{
	maple_node *node = maple_ref_node(mas->node);
	unsigned long pw = __atomic_load_n(&node->parent, __ATOMIC_ACQUIRE);
	if (pw & 1) {
		mas->slot_pos = 0;
		return 0;
	}
	// A dead node, or one a writer has built but not yet linked above.
	if (pw == (unsigned long)node || !(pw & ~0xFFul))
		return 1;
	// A child starting at 0 or ending at the top says as much of its parent;
	// the rest comes from the parent's own slot in each ancestor.
	bool have_min = mas->min == 0, have_max = mas->max == MAPLE_MAX_INDEX;
	u32 min = 0, max = MAPLE_MAX_INDEX;
	unsigned int slot = (pw & 2) ? (pw >> 3) & 0x1F : (pw >> 2) & 0x3F;
	maple_type ptype = interior_type(mas->tree);
	maple_node *parent = (maple_node *)(pw & ~0xFFul);
	for (maple_node *a = parent; !(have_min && have_max);) {
		unsigned long aw = __atomic_load_n(&a->parent, __ATOMIC_ACQUIRE);
		if (aw == (unsigned long)a || (!(aw & 1) && !(aw & ~0xFFul)))
			return 1;
		if (aw & 1)
			break;
		unsigned int s = (aw & 2) ? (aw >> 3) & 0x1F : (aw >> 2) & 0x3F;
		maple_node *g = (maple_node *)(aw & ~0xFFul);
		u32 *gp = maple_node_pivots(g, ptype);
		if (!have_min && s > 0) {
			min = load_pivot(gp, s - 1) + 1;
			have_min = true;
		}
		if (!have_max && s < maple_type_pivots[ptype]) {
			u32 p = load_pivot(gp, s);
			if (p || s == 0) {
				max = p;
				have_max = true;
			}
		}
		a = g;
	}
	mas->slot_pos = slot;
	mas->node = maple_mk_ref(parent, ptype);
	mas->level--;
	mas->min = min;
	mas->max = max;
	return 0;
}

// Position after a restart: the range holding index.
void *mas_rewalk(maple_walk_state *mas, u32 index)
{
	mas->index = mas->last = index;
	return mas_walk(mas);
}

void *mas_step_forward(maple_walk_state *mas, u32 limit, bool stop_on_empty, bool mark_past)
{
	for (;;) {
		maple_node *node = maple_ref_node(mas->node);
		maple_type type = maple_ref_type(mas->node);
		unsigned int end = maple_node_end(node, type, mas->max);
		u32 *pivots = maple_node_pivots(node, type);
		if (mas->max >= limit &&
		    (mas->slot_pos >= end || slot_max(pivots, type, mas->slot_pos, end, mas->max) >= limit)) {
			if (mark_past)
				mas->node = MAPLE_WALK_PAST_MAX;
			return nullptr;
		}
		u32 old_last = mas->last;
		bool dead = false;
		if (mas->slot_pos < end) {
			mas->slot_pos++;
		} else {
			// Climb to an ancestor with a slot after ours, then down its
			// first slots to a leaf.
			for (;;) {
				if (maple_node_is_root(maple_ref_node(mas->node))) {
					// Nothing after the root's last slot.
					if (mark_past)
						mas->node = MAPLE_WALK_PAST_MAX;
					return nullptr;
				}
				if (mas_climb(mas)) {
					dead = true;
					break;
				}
				maple_node *p = maple_ref_node(mas->node);
				if (mas->slot_pos < maple_node_end(p, maple_ref_type(mas->node), mas->max)) {
					mas->slot_pos++;
					break;
				}
			}
			while (!dead && !maple_ref_is_leaf(mas->node)) {
				maple_node *p = maple_ref_node(mas->node);
				maple_type pt = maple_ref_type(mas->node);
				u32 *pp = maple_node_pivots(p, pt);
				unsigned int pend = maple_node_end(p, pt, mas->max);
				u32 lo = slot_min(pp, mas->slot_pos, mas->min);
				u32 hi = slot_max(pp, pt, mas->slot_pos, pend, mas->max);
				void *child = load_slot(maple_node_slots(p, pt), mas->slot_pos);
				if (maple_node_is_dead(p)) {
					dead = true;
					break;
				}
				mas->node = (unsigned long)child;
				mas->min = lo;
				mas->max = hi;
				mas->slot_pos = 0;
				mas->level++;
			}
		}
		if (!dead) {
			node = maple_ref_node(mas->node);
			type = maple_ref_type(mas->node);
			end = maple_node_end(node, type, mas->max);
			pivots = maple_node_pivots(node, type);
			mas->index = old_last + 1;
			mas->last = slot_max(pivots, type, mas->slot_pos, end, mas->max);
			void *entry = load_slot(maple_node_slots(node, type), mas->slot_pos);
			if (!maple_node_is_dead(node)) {
				if (entry)
					return entry;
				if (stop_on_empty)
					return nullptr;
				if (mas->last >= limit) {
					if (mark_past)
						mas->node = MAPLE_WALK_PAST_MAX;
					return nullptr;
				}
				continue;
			}
		}
		// A writer replaced a node under us: find our place again.
		mas->node = MAPLE_WALK_START;
		void *entry = mas_rewalk(mas, old_last);
		if (!mas_is_active(mas))
			return entry;
	}
}

void *mas_step_back(maple_walk_state *mas, u32 limit, bool stop_on_empty, bool mark_before)
{
	for (;;) {
		if (mas->slot_pos == 0 && (mas->min == 0 || mas->min - 1 < limit)) {
			mas->node = mark_before ? MAPLE_WALK_BEFORE_MIN : MAPLE_WALK_NO_ENTRY;
			return nullptr;
		}
		u32 old_index = mas->index;
		bool dead = false;
		if (mas->slot_pos > 0) {
			mas->slot_pos--;
		} else {
			for (;;) {
				if (maple_node_is_root(maple_ref_node(mas->node))) {
					mas->node = mark_before ? MAPLE_WALK_BEFORE_MIN : MAPLE_WALK_NO_ENTRY;
					return nullptr;
				}
				if (mas_climb(mas)) {
					dead = true;
					break;
				}
				if (mas->slot_pos > 0) {
					mas->slot_pos--;
					break;
				}
			}
			while (!dead && !maple_ref_is_leaf(mas->node)) {
				maple_node *p = maple_ref_node(mas->node);
				maple_type pt = maple_ref_type(mas->node);
				u32 *pp = maple_node_pivots(p, pt);
				unsigned int pend = maple_node_end(p, pt, mas->max);
				u32 lo = slot_min(pp, mas->slot_pos, mas->min);
				u32 hi = slot_max(pp, pt, mas->slot_pos, pend, mas->max);
				void *child = load_slot(maple_node_slots(p, pt), mas->slot_pos);
				if (maple_node_is_dead(p)) {
					dead = true;
					break;
				}
				mas->node = (unsigned long)child;
				mas->min = lo;
				mas->max = hi;
				mas->level++;
				maple_node *c = maple_ref_node(mas->node);
				mas->slot_pos = maple_node_end(c, maple_ref_type(mas->node), hi);
			}
		}
		if (!dead) {
			maple_node *node = maple_ref_node(mas->node);
			maple_type type = maple_ref_type(mas->node);
			u32 *pivots = maple_node_pivots(node, type);
			mas->last = old_index - 1;
			mas->index = slot_min(pivots, mas->slot_pos, mas->min);
			void *entry = load_slot(maple_node_slots(node, type), mas->slot_pos);
			if (!maple_node_is_dead(node)) {
				if (entry)
					return entry;
				if (stop_on_empty)
					return nullptr;
				if (mas->index <= limit) {
					if (mark_before)
						mas->node = MAPLE_WALK_BEFORE_MIN;
					return nullptr;
				}
				continue;
			}
		}
		mas->node = MAPLE_WALK_START;
		void *entry = mas_rewalk(mas, old_index);
		if (!mas_is_active(mas))
			return entry;
	}
}

void *find_forward(maple_walk_state *mas, u32 max, bool range)
{
	switch (mas->node) {
	case MAPLE_WALK_START:
		if (mas->index > max)
			return nullptr;
		break;
	case MAPLE_WALK_NO_ENTRY:
		if (mas->last >= max)
			return nullptr;
		mas->index = mas->last;
		break;
	case MAPLE_WALK_PAUSED:
		if (mas->last >= max)
			return nullptr;
		mas->index = mas->last = mas->last + 1;
		break;
	case MAPLE_WALK_PAST_MAX:
	case MAPLE_WALK_BEFORE_MIN:
		if (mas->index > max) {
			mas->node = MAPLE_WALK_PAST_MAX;
			return nullptr;
		}
		break;
	case MAPLE_WALK_ROOT_ENTRY:
		mas->node = MAPLE_WALK_NO_ENTRY;
		mas->index = 1;
		mas->last = MAPLE_MAX_INDEX;
		return nullptr;
	default:
		if (maple_word_is_error(mas->node))
			return nullptr;
		if (mas->last >= max)
			return nullptr;
		return mas_step_forward(mas, max, range, false);
	}
	void *entry = mas_walk(mas);
	if (entry)
		return entry;
	if (mas->node == MAPLE_WALK_ROOT_ENTRY) {
		mas->node = MAPLE_WALK_NO_ENTRY;
		mas->index = 1;
		mas->last = MAPLE_MAX_INDEX;
		return nullptr;
	}
	if (!mas_is_active(mas) || mas->index == max)
		return nullptr;
	return mas_step_forward(mas, max, range, false);
}

void *next_forward(maple_walk_state *mas, u32 max, bool range)
{
	if (mas->last >= max) {
		mas->node = MAPLE_WALK_PAST_MAX;
		return nullptr;
	}
	if (mas_is_active(mas))
		return mas_step_forward(mas, max, range, true);
	if (maple_word_is_error(mas->node))
		return nullptr;
	unsigned long was = mas->node;
	u32 was_index = mas->index;
	void *entry = mas_walk(mas);
	if (mas->node == MAPLE_WALK_ROOT_ENTRY || mas->node == MAPLE_WALK_NO_ENTRY) {
		if (was == MAPLE_WALK_NO_ENTRY && was_index == 0) {
			mas->index = mas->last = 0;
			mas->node = MAPLE_WALK_NO_ENTRY;
		} else {
			mas->node = MAPLE_WALK_NO_ENTRY;
			mas->index = 1;
			mas->last = MAPLE_MAX_INDEX;
		}
		return nullptr;
	}
	if (was == MAPLE_WALK_BEFORE_MIN && entry)
		return entry;
	return mas_step_forward(mas, max, range, true);
}

void *prev_back(maple_walk_state *mas, u32 min, bool range)
{
	if (mas->index <= min) {
		mas->node = MAPLE_WALK_BEFORE_MIN;
		return nullptr;
	}
	if (mas_is_active(mas))
		return mas_step_back(mas, min, range, true);
	if (maple_word_is_error(mas->node))
		return nullptr;
	unsigned long was = mas->node;
	void *entry = mas_walk(mas);
	if (!mas_is_active(mas)) {
		if (mas->index == 0) {
			mas->node = MAPLE_WALK_NO_ENTRY;
			return nullptr;
		}
		mas->index = mas->last = 0;
		mas->node = MAPLE_WALK_ROOT_ENTRY;
		return mas->tree->root;
	}
	if (was == MAPLE_WALK_PAST_MAX && entry)
		return entry;
	return mas_step_back(mas, min, range, true);
}

void *find_back(maple_walk_state *mas, u32 min, bool range)
{
	switch (mas->node) {
	case MAPLE_WALK_NO_ENTRY:
		if (mas->index <= min)
			return nullptr;
		mas->last = mas->index;
		break;
	case MAPLE_WALK_PAUSED:
		if (mas->index <= min) {
			mas->node = MAPLE_WALK_NO_ENTRY;
			return nullptr;
		}
		mas->index = mas->last = mas->index - 1;
		break;
	case MAPLE_WALK_PAST_MAX:
	case MAPLE_WALK_BEFORE_MIN:
		if (mas->last <= min) {
			mas->node = MAPLE_WALK_BEFORE_MIN;
			return nullptr;
		}
		[[fallthrough]];
	case MAPLE_WALK_START:
		if (mas->index < min)
			return nullptr;
		break;
	case MAPLE_WALK_ROOT_ENTRY:
		mas->node = MAPLE_WALK_NO_ENTRY;
		return nullptr;
	default:
		if (maple_word_is_error(mas->node))
			return nullptr;
		if (mas->index <= min)
			return nullptr;
		return mas_step_back(mas, min, range, false);
	}
	void *entry = mas_walk(mas);
	if (entry)
		return entry;
	if (mas->node == MAPLE_WALK_ROOT_ENTRY) {
		mas->node = MAPLE_WALK_NO_ENTRY;
		return nullptr;
	}
	if (mas->node == MAPLE_WALK_NO_ENTRY) {
		void *root = mas->tree->root;
		if (!root)
			return nullptr;
		mas->index = mas->last = 0;
		mas->node = MAPLE_WALK_ROOT_ENTRY;
		return root;
	}
	if (mas->index < min)
		return nullptr;
	return mas_step_back(mas, min, range, false);
}
} // namespace

void *mas_walk(maple_walk_state *mas)
{
	void *entry;
	do {
		mas->node = MAPLE_WALK_START;
		entry = mas_enter_root(mas);
		if (mas_is_active(mas))
			entry = mas_descend_to_range(mas);
	} while (mas->node == MAPLE_WALK_START);
	if (mas->node == MAPLE_WALK_ROOT_ENTRY) {
		if (mas->index == 0) {
			mas->last = 0;
			return entry;
		}
		mas->index = 1;
		mas->last = MAPLE_MAX_INDEX;
		mas->node = MAPLE_WALK_NO_ENTRY;
		return nullptr;
	}
	if (mas->node == MAPLE_WALK_NO_ENTRY) {
		mas->index = 0;
		mas->last = MAPLE_MAX_INDEX;
		return nullptr;
	}
	return entry;
}

void *mas_find(maple_walk_state *mas, u32 max) { return find_forward(mas, max, false); }
void *mas_find_range(maple_walk_state *mas, u32 max) { return find_forward(mas, max, true); }
void *mas_next(maple_walk_state *mas, u32 max) { return next_forward(mas, max, false); }
void *mas_next_range(maple_walk_state *mas, u32 max) { return next_forward(mas, max, true); }
void *mas_prev(maple_walk_state *mas, u32 min) { return prev_back(mas, min, false); }
void *mas_prev_range(maple_walk_state *mas, u32 min) { return prev_back(mas, min, true); }
void *mas_find_rev(maple_walk_state *mas, u32 min) { return find_back(mas, min, false); }
void *mas_find_range_rev(maple_walk_state *mas, u32 min) { return find_back(mas, min, true); }
void mas_pause(maple_walk_state *mas) { mas->node = MAPLE_WALK_PAUSED; }

void *mtree_load(maple_tree *mt, u32 index)
{
	MAPLE_WALK_STATE(mas, mt, index, index);
	trace_ma_read("mtree_load", &mas);
	rcu_read_lock();
	void *entry = mas_walk(&mas);
	rcu_read_unlock();
	return entry == (void *)1030 ? nullptr : entry;
}

void *mt_find(maple_tree *mt, u32 *index, u32 max)
{
	MAPLE_WALK_STATE(mas, mt, *index, *index);
	trace_ma_read("mt_find", &mas);
	if (*index > max)
		return nullptr;
	rcu_read_lock();
	void *entry = mas_walk(&mas);
	if (entry == (void *)1030)
		entry = nullptr;
	while (!entry && mas_is_active(&mas) && mas.last < max) {
		entry = mas_step_forward(&mas, max, false, true);
		if (entry == (void *)1030)
			entry = nullptr;
	}
	rcu_read_unlock();
	if (entry)
		*index = mas.last + 1;
	return entry;
}

void *mt_find_after(maple_tree *mt, u32 *index, u32 max)
{
	if (!*index)
		return nullptr;
	return mt_find(mt, index, max);
}

void *mt_next(maple_tree *mt, u32 index, u32 max)
{
	MAPLE_WALK_STATE(mas, mt, index, index);
	rcu_read_lock();
	void *entry = mas_next(&mas, max);
	rcu_read_unlock();
	return entry;
}

void *mt_prev(maple_tree *mt, u32 index, u32 min)
{
	MAPLE_WALK_STATE(mas, mt, index, index);
	rcu_read_lock();
	void *entry = mas_prev(&mas, min);
	rcu_read_unlock();
	return entry;
}

// ---- Node supply ---------------------------------------------------------------
// A chain of records: each record's entries 1 .. slots_used - 1 are spare
// nodes and entry 0 (when used) is the next record; only the head's
// nodes_held (the whole chain, records included) and nodes_wanted count.
namespace {
inline bool spares_is_record(unsigned long sp) { return sp && !(sp & 1); }
inline maple_node_stack *spares_head(const maple_walk_state *mas)
{
	return spares_is_record(mas->spares) ? (maple_node_stack *)mas->spares : nullptr;
}
inline void set_wanted(maple_walk_state *mas, unsigned int n)
{
	if (maple_node_stack *head = spares_head(mas))
		head->nodes_wanted = n;
	else
		mas->spares = n ? ((unsigned long)n << 1) | 1 : 0;
}

void fill_node_stack(maple_walk_state *mas, gfp_t gfp)
{
	unsigned int wanted = mas_spares_wanted(mas);
	if (!wanted)
		return;
	maple_node_stack *head = spares_head(mas);
	if (mas->walk_flags & MAPLE_WALK_PREALLOCATED) {
		// Nodes were reserved in advance: asking for more is a usage error.
		if (head) {
			WARN_ON(!head->nodes_held);
			return;
		}
		WARN_ON(1);
	}
	unsigned int held = head ? head->nodes_held : 0;
	set_wanted(mas, 0);
	while (wanted) {
		if (!head || head->slots_used == MAPLE_STACK_SPARES) {
			auto *rec = static_cast<maple_node_stack *>(kmem_cache_alloc(maple_node_cache, gfp));
			if (!rec)
				goto nomem;
			__builtin_memset(rec, 0, sizeof(maple_node));
			if (head) {
				rec->spare[0] = head;
				rec->slots_used = 1;
			}
			head = rec;
			mas->spares = (unsigned long)rec;
			head->nodes_held = ++held;
			wanted--;
			continue;
		}
		unsigned int count = MAPLE_STACK_SPARES - head->slots_used;
		if (count > wanted)
			count = wanted;
		void **slots = &head->spare[head->slots_used];
		if (!kmem_cache_alloc_bulk(maple_node_cache, gfp, count, slots)) {
			__builtin_memset(slots, 0, count * sizeof(void *));
			goto nomem;
		}
		if (head->slots_used == 0) {
			// Entry 0 may become a record: prepare it as an empty one.
			auto *rec = static_cast<maple_node_stack *>(head->spare[0]);
			rec->slots_used = 0;
			rec->nodes_held = 0;
			rec->nodes_wanted = 0;
		}
		head->slots_used += count;
		held += count;
		head->nodes_held = held;
		wanted -= count;
	}
	return;
nomem:
	if (head)
		head->nodes_held = held;
	set_wanted(mas, wanted);
	mas->node = (unsigned long)(-ENOMEM << 2) | 2;
}

void free_marked(maple_node *n)
{
	kmem_cache_free(maple_node_cache, n);
}

// Marks a subtree dead depth first and either frees it or chains its nodes
// (through their RCU records) for one later free.
void destroy_rec(unsigned long ref, u32 min, u32 max, bool free_now, maple_node **chain)
{
	maple_node *node = maple_ref_node(ref);
	maple_type type = maple_ref_type(ref);
	if (!maple_ref_is_leaf(ref)) {
		u32 *piv = maple_node_pivots(node, type);
		void **slots = maple_node_slots(node, type);
		unsigned int end = maple_node_end(node, type, max);
		for (unsigned int i = 0; i <= end; i++) {
			if (!slots[i])
				continue;
			u32 lo = slot_min(piv, i, min), hi = slot_max(piv, type, i, end, max);
			destroy_rec((unsigned long)slots[i], lo, hi, free_now, chain);
		}
	}
	maple_mark_dead(node);
	if (free_now) {
		free_marked(node);
	} else if (chain) {
		node->rcu.next = (rcu_head *)*chain;
		*chain = node;
	}
}

void maple_free_subtree_rcu(rcu_head *head)
{
	maple_node *top = container_of(head, maple_node, rcu);
	auto *n = (maple_node *)top->md.slot[MAPLE_DENSE_SLOTS - 1];
	while (n) {
		auto *next = (maple_node *)n->rcu.next;
		free_marked(n);
		n = next;
	}
	free_marked(top);
}
} // namespace

unsigned int mas_spares_held(const maple_walk_state *mas)
{
	maple_node_stack *head = spares_head(mas);
	return head ? head->nodes_held : 0;
}

unsigned int mas_spares_wanted(const maple_walk_state *mas)
{
	if (mas->spares & 1)
		return mas->spares >> 1;
	maple_node_stack *head = spares_head(mas);
	return head ? head->nodes_wanted : 0;
}

maple_node *mas_pop_spare(maple_walk_state *mas)
{
	maple_node_stack *head = spares_head(mas);
	if (WARN_ON(!head))
		return nullptr;
	unsigned int w = head->nodes_wanted;
	void *node;
	if (head->nodes_held == 1) {
		node = head;
		mas->spares = w ? ((unsigned long)(w + 1) << 1) | 1 : 0;
	} else if (head->slots_used == 1) {
		node = head;
		auto *next = static_cast<maple_node_stack *>(head->spare[0]);
		next->nodes_held = head->nodes_held - 1;
		next->nodes_wanted = w ? w + 1 : 0;
		mas->spares = (unsigned long)next;
	} else {
		head->slots_used--;
		head->nodes_held--;
		node = head->spare[head->slots_used];
		head->spare[head->slots_used] = nullptr;
		if (w)
			head->nodes_wanted = w + 1;
	}
	__builtin_memset(node, 0, sizeof(maple_node));
	return static_cast<maple_node *>(node);
}

void mas_push_spare(maple_walk_state *mas, maple_node *node)
{
	auto *rec = reinterpret_cast<maple_node_stack *>(node);
	maple_node_stack *head = spares_head(mas);
	unsigned int wanted = mas_spares_wanted(mas);
	rec->nodes_held = 0;
	rec->slots_used = 0;
	if (!head) {
		rec->nodes_held = 1;
		rec->nodes_wanted = wanted;
		mas->spares = (unsigned long)rec;
	} else if (head->nodes_held && head->slots_used < MAPLE_STACK_SPARES) {
		head->spare[head->slots_used++] = rec;
		head->nodes_held++;
	} else {
		rec->spare[0] = head;
		rec->slots_used = 1;
		rec->nodes_held = head->nodes_held + 1;
		rec->nodes_wanted = wanted;
		mas->spares = (unsigned long)rec;
	}
	if (wanted >= 2)
		spares_head(mas)->nodes_wanted = wanted - 1;
}

void mas_reserve_nodes(maple_walk_state *mas, unsigned int count, gfp_t gfp)
{
	unsigned int held = mas_spares_held(mas);
	if (held >= count)
		return;
	set_wanted(mas, count - held);
	fill_node_stack(mas, gfp);
}

int mas_expected_entries(maple_walk_state *mas, unsigned long nr_entries)
{
	unsigned long saved = mas->node;
	mas->walk_flags |= MAPLE_WALK_BULK;
	unsigned long nodes = nr_entries > (0xFFFFFFFFul - 1) / 2 ? nr_entries : 2 * nr_entries + 1;
	unsigned long leaves = (nodes + 29) / 30;
	unsigned long cap = maple_tree_gaps(mas->tree) ? 19 : 30;
	unsigned long total = leaves + (leaves + cap - 1) / cap + 3;
	mas_reserve_nodes(mas, total, GFP_KERNEL);
	if (mas_has_error(mas)) {
		mas->node = saved;
		mas_destroy(mas);
		return -ENOMEM;
	}
	mas->walk_flags |= MAPLE_WALK_PREALLOCATED;
	return 0;
}

void bulk_fix_last(maple_walk_state *mas);

void mas_destroy(maple_walk_state *mas)
{
	if (mas->walk_flags & MAPLE_WALK_REBALANCE_DUE)
		bulk_fix_last(mas);
	mas->walk_flags &= ~(MAPLE_WALK_BULK | MAPLE_WALK_PREALLOCATED | MAPLE_WALK_REBALANCE_DUE);
	maple_node_stack *rec = spares_head(mas);
	unsigned int remaining = rec ? rec->nodes_held : 0;
	while (rec && remaining) {
		unsigned int used = rec->slots_used;
		if (used > 1) {
			kmem_cache_free_bulk(maple_node_cache, used - 1, &rec->spare[1]);
			remaining -= used - 1;
		}
		auto *next = used ? static_cast<maple_node_stack *>(rec->spare[0]) : nullptr;
		kmem_cache_free(maple_node_cache, rec);
		remaining--;
		rec = next;
	}
	mas->spares = 0;
}

// ---- Store decisions ----------------------------------------------------------
namespace {
void mas_wr_reset_if_stale(maple_walk_state *mas, void *entry)
{
	switch (mas->node) {
	case MAPLE_WALK_PAUSED:
	case MAPLE_WALK_NO_ENTRY:
	case MAPLE_WALK_PAST_MAX:
	case MAPLE_WALK_BEFORE_MIN:
		mas->node = MAPLE_WALK_START;
		return;
	}
	if (!mas_is_active(mas))
		return;
	if (mas->max < mas->last || (maple_ref_is_leaf(mas->node) && !entry && mas->last == mas->max))
		mas->node = MAPLE_WALK_START;
}

// Fills the write state at the current node's slot for index; true when
// the write spans past it (the spanning store's case).
bool wr_slot(maple_write_state *wr)
{
	maple_walk_state *mas = wr->walk;
	wr->node_addr = maple_ref_node(mas->node);
	wr->node_type = maple_ref_type(mas->node);
	wr->pivots = maple_node_pivots(wr->node_addr, wr->node_type);
	wr->slots = maple_node_slots(wr->node_addr, wr->node_type);
	wr->data_end = maple_node_end(wr->node_addr, wr->node_type, mas->max);
	unsigned int i = mas->slot_pos;
	while (i < wr->data_end && slot_max(wr->pivots, wr->node_type, i, wr->data_end, mas->max) < mas->index)
		i++;
	mas->slot_pos = i;
	wr->range_min = slot_min(wr->pivots, i, mas->min);
	wr->range_max = slot_max(wr->pivots, wr->node_type, i, wr->data_end, mas->max);
	wr->old_entry = wr->slots[i];
	u32 bound = maple_ref_is_leaf(mas->node) ? mas->max : wr->range_max;
	if (mas->last < bound)
		return false;
	return !(mas->last == bound && (wr->new_entry || mas->last == MAPLE_MAX_INDEX));
}

// Descends to the leaf of the write; true when it spans leaves.
bool mas_wr_descend(maple_write_state *wr)
{
	maple_walk_state *mas = wr->walk;
	for (;;) {
		if (wr_slot(wr)) {
			trace_ma_write("mas_is_span_wr", mas, wr->range_max, wr->new_entry);
			return true;
		}
		if (maple_ref_is_leaf(mas->node))
			return false;
		mas->node = (unsigned long)wr->old_entry;
		mas->min = wr->range_min;
		mas->max = wr->range_max;
		mas->slot_pos = 0;
		mas->level++;
	}
}

// Finds the slot holding last and, for an erase, widens the write over
// empty neighbours so that no two empty ranges end up side by side.
void mas_wr_merge_empty(maple_write_state *wr)
{
	maple_walk_state *mas = wr->walk;
	unsigned int e = mas->slot_pos;
	while (e < wr->data_end && slot_max(wr->pivots, wr->node_type, e, wr->data_end, mas->max) < mas->last)
		e++;
	wr->end_slot = e;
	wr->end_pivot = slot_max(wr->pivots, wr->node_type, e, wr->data_end, mas->max);
	if (wr->new_entry)
		return;
	if (!wr->slots[e]) {
		mas->last = wr->end_pivot;
	} else if (wr->end_pivot == mas->last && e < wr->data_end && !wr->slots[e + 1]) {
		wr->end_slot = e + 1;
		mas->last = wr->end_pivot = slot_max(wr->pivots, wr->node_type, e + 1, wr->data_end, mas->max);
	}
	if (!wr->old_entry) {
		mas->index = wr->range_min;
	} else if (wr->range_min == mas->index && mas->slot_pos > 0 && !wr->slots[mas->slot_pos - 1]) {
		mas->slot_pos--;
		wr->range_max = wr->range_min - 1;
		wr->range_min = slot_min(wr->pivots, mas->slot_pos, mas->min);
		mas->index = wr->range_min;
	}
}

inline unsigned int mas_wr_new_end(const maple_write_state *wr)
{
	const maple_walk_state *mas = wr->walk;
	return wr->data_end - (wr->end_slot - mas->slot_pos) + (mas->index > wr->range_min) +
	       (mas->last < wr->end_pivot);
}
} // namespace

int mas_preallocate(maple_walk_state *mas, void *entry, gfp_t gfp)
{
	unsigned int h = maple_tree_height(mas->tree);
	unsigned int count;
	if (mas->index == 0 && mas->last == MAPLE_MAX_INDEX) {
		count = 1;
	} else {
		mas_wr_reset_if_stale(mas, entry);
		if (mas->node == MAPLE_WALK_START)
			mas_enter_root(mas);
		if (!mas_is_active(mas)) {
			count = 1;
		} else {
			maple_write_state wr = {};
			wr.walk = mas;
			wr.new_entry = entry;
			if (mas_wr_descend(&wr)) {
				count = 3 * h + 1;
			} else {
				// Merge empty neighbours first, as the store will: an erase
				// that is an exact fit before merging may still shrink the
				// node (and need a rebalance) after it.
				mas_wr_merge_empty(&wr);
				unsigned int new_end = mas_wr_new_end(&wr);
				if (mas->index == wr.range_min && mas->last == wr.range_max) {
					mas->walk_flags |= MAPLE_WALK_PREALLOCATED;
					return 0;
				}
				if (new_end == wr.data_end &&
				    (!(mas->tree->flags & MAPLE_TREE_RCU) || wr.end_slot == mas->slot_pos + 1)) {
					mas->walk_flags |= MAPLE_WALK_PREALLOCATED;
					return 0;
				}
				if (new_end >= maple_type_slots[wr.node_type])
					count = 2 * h + 1;
				else if (maple_node_is_root(wr.node_addr) ||
					 new_end - 1 > maple_type_min_occupancy[wr.node_type])
					count = 1;
				else
					count = 2 * h - 1;
			}
		}
	}
	mas->walk_flags &= ~MAPLE_WALK_PREALLOCATED;
	mas_reserve_nodes(mas, count, gfp);
	if (mas_has_error(mas)) {
		set_wanted(mas, 0);
		mas->node = MAPLE_WALK_START;
		mas_destroy(mas);
		return -ENOMEM;
	}
	mas->walk_flags |= MAPLE_WALK_PREALLOCATED;
	return 0;
}

// ---- Gap search ---------------------------------------------------------------------
// Interior nodes of a gap-tracking tree record, per child, the largest empty
// range below it, so a search descends only into children that can hold
// the size asked for. Range nodes (no gaps) are always entered.
namespace {
inline unsigned long mas_error_word(int err) { return ((unsigned long)(long)err << 2) | 2; }

bool gap_child_qualifies(maple_walk_state *mas, unsigned int slot, u32 size)
{
	if (maple_ref_type(mas->node) != MAPLE_NODE_ALLOC_RANGE)
		return true;
	return maple_ref_node(mas->node)->ma.gap[slot] >= size;
}

// Moves a forward search to the slot after the current subtree; false at
// the end of the tree (or on a dead node).
bool gap_next_node(maple_walk_state *mas)
{
	for (;;) {
		if (maple_node_is_root(maple_ref_node(mas->node)))
			return false;
		if (mas_climb(mas))
			return false;
		maple_node *p = maple_ref_node(mas->node);
		if (mas->slot_pos < maple_node_end(p, maple_ref_type(mas->node), mas->max)) {
			mas->slot_pos++;
			return true;
		}
	}
}

bool gap_prev_node(maple_walk_state *mas)
{
	for (;;) {
		if (maple_node_is_root(maple_ref_node(mas->node)))
			return false;
		if (mas_climb(mas))
			return false;
		if (mas->slot_pos > 0) {
			mas->slot_pos--;
			return true;
		}
	}
}

// Descends into slot_pos of the current interior node.
void gap_enter(maple_walk_state *mas, u32 lo, u32 hi, bool from_end)
{
	maple_node *p = maple_ref_node(mas->node);
	maple_type t = maple_ref_type(mas->node);
	mas->node = (unsigned long)maple_node_slots(p, t)[mas->slot_pos];
	mas->min = lo;
	mas->max = hi;
	mas->level++;
	mas->slot_pos = from_end ? maple_node_end(maple_ref_node(mas->node), maple_ref_type(mas->node), hi) : 0;
}
} // namespace

int mas_empty_area(maple_walk_state *mas, u32 min, u32 max, u32 size)
{
	if (min > max || size == 0 || max - min < size - 1)
		return -EINVAL;
	if (mas_has_error(mas)) {
		if (mas->slot_pos < 2)
			return -EBUSY;
		return (int)((long)mas->node >> 2);
	}
	if (mas->node == MAPLE_WALK_START || !mas_is_active(mas)) {
		mas_enter_root(mas);
		if (mas->node == MAPLE_WALK_ROOT_ENTRY) {
			if (min == 0) {
				if (max < size || max == 0)
					return -EBUSY;
				mas->index = 1;
				mas->last = size;
				return 0;
			}
			mas->index = min;
			mas->last = min + size - 1;
			return 0;
		}
		if (mas->node == MAPLE_WALK_NO_ENTRY) {
			mas->index = min;
			mas->last = min + size - 1;
			return 0;
		}
	} else if (mas->slot_pos >= 2) {
		mas->slot_pos -= 2;
	} else if (!gap_next_node(mas)) {
		mas->node = mas_error_word(-EBUSY);
		return -EBUSY;
	}
	for (;;) {
		maple_node *node = maple_ref_node(mas->node);
		maple_type type = maple_ref_type(mas->node);
		u32 *piv = maple_node_pivots(node, type);
		void **slots = maple_node_slots(node, type);
		unsigned int end = maple_node_end(node, type, mas->max);
		bool leaf = maple_ref_is_leaf(mas->node), entered = false;
		for (unsigned int i = mas->slot_pos; i <= end; i++) {
			u32 t = slot_min(piv, i, mas->min), h = slot_max(piv, type, i, end, mas->max);
			if (h >= min) {
				if (leaf) {
					u32 lo = t > min ? t : min, hi = h < max ? h : max;
					if (!slots[i] && lo <= hi && hi - lo >= size - 1) {
						mas->slot_pos = i;
						mas->index = lo;
						mas->last = lo + size - 1;
						return 0;
					}
				} else {
					mas->slot_pos = i;
					if (gap_child_qualifies(mas, i, size)) {
						gap_enter(mas, t, h, false);
						entered = true;
						break;
					}
				}
			}
			if (h >= max) {
				mas->node = mas_error_word(-EBUSY);
				return -EBUSY;
			}
		}
		if (entered)
			continue;
		mas->slot_pos = end;
		if (!gap_next_node(mas)) {
			mas->node = mas_error_word(-EBUSY);
			return -EBUSY;
		}
	}
}

int mas_empty_area_rev(maple_walk_state *mas, u32 min, u32 max, u32 size)
{
	if (min > max || size == 0 || max - min < size - 1)
		return -EINVAL;
	if (mas_has_error(mas)) {
		if (mas->slot_pos < 2)
			return -EBUSY;
		return (int)((long)mas->node >> 2);
	}
	bool fresh = mas->node == MAPLE_WALK_START || !mas_is_active(mas);
	if (fresh) {
		mas_enter_root(mas);
		if (mas->node == MAPLE_WALK_ROOT_ENTRY && min == 0 && (max < size || max == 0))
			return -EBUSY;
		if (mas->node == MAPLE_WALK_ROOT_ENTRY || mas->node == MAPLE_WALK_NO_ENTRY) {
			mas->last = max;
			mas->index = max - size + 1;
			return 0;
		}
		mas->slot_pos = maple_node_end(maple_ref_node(mas->node), maple_ref_type(mas->node), mas->max);
	} else if (mas->slot_pos >= 2) {
		mas->slot_pos -= 2;
	} else if (!gap_prev_node(mas)) {
		mas->node = mas_error_word(-EBUSY);
		return -EBUSY;
	}
	for (;;) {
		maple_node *node = maple_ref_node(mas->node);
		maple_type type = maple_ref_type(mas->node);
		u32 *piv = maple_node_pivots(node, type);
		void **slots = maple_node_slots(node, type);
		unsigned int end = maple_node_end(node, type, mas->max);
		bool leaf = maple_ref_is_leaf(mas->node), entered = false;
		for (int i = mas->slot_pos > end ? end : mas->slot_pos; i >= 0; i--) {
			u32 t = slot_min(piv, i, mas->min), h = slot_max(piv, type, i, end, mas->max);
			if (t <= max) {
				if (leaf) {
					u32 lo = t > min ? t : min, hi = h < max ? h : max;
					if (!slots[i] && lo <= hi && hi - lo >= size - 1) {
						mas->slot_pos = i;
						mas->last = hi;
						mas->index = hi - size + 1;
						return 0;
					}
				} else {
					mas->slot_pos = i;
					if (gap_child_qualifies(mas, i, size)) {
						gap_enter(mas, t, h, true);
						entered = true;
						break;
					}
				}
			}
			if (t <= min) {
				mas->node = mas_error_word(-EBUSY);
				return -EBUSY;
			}
		}
		if (entered)
			continue;
		mas->slot_pos = 0;
		if (!gap_prev_node(mas)) {
			mas->node = mas_error_word(-EBUSY);
			return -EBUSY;
		}
	}
}

void maple_destroy_walk(unsigned long top_ref, u32 max, bool free_now)
{
	maple_node *top = maple_ref_node(top_ref);
	if (free_now) {
		destroy_rec(top_ref, 0, max, true, nullptr);
		return;
	}
	maple_node *chain = nullptr;
	if (!maple_ref_is_leaf(top_ref)) {
		maple_type type = maple_ref_type(top_ref);
		u32 *piv = maple_node_pivots(top, type);
		void **slots = maple_node_slots(top, type);
		unsigned int end = maple_node_end(top, type, max);
		for (unsigned int i = 0; i <= end; i++)
			if (slots[i])
				destroy_rec((unsigned long)slots[i], slot_min(piv, i, 0), slot_max(piv, type, i, end, max),
					    false, &chain);
	}
	maple_mark_dead(top);
	// The chain head lives in the top's last word, the RCU record after
	// its parent word.
	top->md.slot[MAPLE_DENSE_SLOTS - 1] = chain;
	call_rcu(&top->rcu, maple_free_subtree_rcu);
}

void __mt_destroy(maple_tree *mt)
{
	unsigned long root = (unsigned long)mt->root;
	__atomic_store_n(&mt->root, nullptr, __ATOMIC_RELEASE);
	if (maple_word_is_node(root))
		maple_destroy_walk(root & ~MAPLE_ROOT_BIT, MAPLE_MAX_INDEX, !(mt->flags & MAPLE_TREE_RCU));
	mt->flags = 0;
}

void mtree_destroy(maple_tree *mt)
{
	spin_lock(&mt->lock);
	__mt_destroy(mt);
	spin_unlock(&mt->lock);
}

// ---- Stores ----------------------------------------------------------------------------
// Every change that does not fit one slot is made by rebuilding: the new
// content of one level (the ranges of the leaf with the write applied, or
// of the leaves a spanning write covers) is laid into new nodes, which
// then replace the old ones in the level above, and so on up, until a
// level is left with one node covering the same range as before (it is
// published with one pointer store, or, outside RCU mode, copied over the
// old node in place) or the root is replaced. Short nodes take in a
// neighbour first; full ones are split. Replaced nodes are marked dead and
// retired; subtrees a spanning write covers are destroyed.
namespace {
struct stage_entry {
	u32 last;
	void *slot;
	u32 gap;
};
struct stage {
	stage_entry e[3 * MAPLE_RANGE_SLOTS + 8];
	unsigned int n;
	u32 min;
	void push(u32 last, void *slot, u32 gap = 0) { e[n++] = {last, slot, gap}; }
};

struct between_rec {
	unsigned long pref;
	u32 pmin, pmax;
	u8 from, to;
};
struct rebuild_ctx {
	maple_walk_state *mas;
	bool rcu;
	maple_node *retire[4 * 34];
	unsigned int nretire;
	between_rec btw[2 * 34];
	unsigned int nbtw;
};

inline bool tree_rcu(const maple_tree *mt) { return mt->flags & MAPLE_TREE_RCU; }
inline void set_height(maple_tree *mt, unsigned int h)
{
	BUG_ON(h >= 32);
	mt->flags = (mt->flags & ~MAPLE_HEIGHT_MASK) | (h << MAPLE_HEIGHT_SHIFT);
}
inline void publish_root(maple_tree *mt, unsigned long word) { __atomic_store_n(&mt->root, (void *)word, __ATOMIC_RELEASE); }
inline unsigned int node_end_of(const maple_walk_state &st)
{
	return maple_node_end(maple_ref_node(st.node), maple_ref_type(st.node), st.max);
}

void maple_free_node_rcu(rcu_head *head) { kmem_cache_free(maple_node_cache, container_of(head, maple_node, rcu)); }

void retire_node(bool rcu, maple_node *node)
{
	maple_mark_dead(node);
	if (rcu)
		call_rcu(&node->rcu, maple_free_node_rcu);
	else
		kmem_cache_free(maple_node_cache, node);
}

// Appends slots from..to of the node a state is at.
void stage_node(stage &s, const maple_walk_state &at, unsigned int from, unsigned int to)
{
	maple_node *node = maple_ref_node(at.node);
	maple_type type = maple_ref_type(at.node);
	u32 *piv = maple_node_pivots(node, type);
	void **slots = maple_node_slots(node, type);
	unsigned int end = node_end_of(at);
	for (unsigned int i = from; i <= to && i <= end; i++)
		s.push(slot_max(piv, type, i, end, at.max), slots[i], type == MAPLE_NODE_ALLOC_RANGE ? node->ma.gap[i] : 0);
}

// Leaf content: no two empty ranges side by side.
void coalesce(stage &s)
{
	unsigned int out = 0;
	for (unsigned int i = 0; i < s.n; i++) {
		if (out && !s.e[out - 1].slot && !s.e[i].slot)
			s.e[out - 1].last = s.e[i].last;
		else
			s.e[out++] = s.e[i];
	}
	s.n = out;
}

u32 leaf_gap_of(const maple_node *node, u32 min, u32 max)
{
	maple_node *n = const_cast<maple_node *>(node);
	u32 *piv = maple_node_pivots(n, MAPLE_NODE_LEAF);
	void **slots = maple_node_slots(n, MAPLE_NODE_LEAF);
	unsigned int end = maple_node_end(n, MAPLE_NODE_LEAF, max);
	u32 gap = 0;
	for (unsigned int i = 0; i <= end; i++) {
		if (slots[i])
			continue;
		u32 lo = slot_min(piv, i, min), hi = slot_max(piv, MAPLE_NODE_LEAF, i, end, max);
		if (hi - lo + 1 > gap)
			gap = hi - lo + 1;
	}
	return gap;
}

u32 node_gap(const maple_walk_state &st)
{
	maple_node *n = maple_ref_node(st.node);
	if (maple_ref_type(st.node) == MAPLE_NODE_ALLOC_RANGE)
		return n->ma.gap[maple_meta_gap(n, MAPLE_NODE_ALLOC_RANGE)];
	return leaf_gap_of(n, st.min, st.max);
}

// Carries a node's largest gap up into its ancestors.
void gap_refresh(maple_walk_state st)
{
	if (!maple_tree_gaps(st.tree))
		return;
	for (;;) {
		maple_node *node = maple_ref_node(st.node);
		if (maple_node_is_root(node))
			return;
		u32 g = node_gap(st);
		mas_climb(&st);
		maple_node *p = maple_ref_node(st.node);
		BUG_ON(maple_ref_type(st.node) != MAPLE_NODE_ALLOC_RANGE);
		unsigned int slot = st.slot_pos;
		if (p->ma.gap[slot] == g)
			return;
		unsigned int best = maple_meta_gap(p, MAPLE_NODE_ALLOC_RANGE);
		unsigned int end = maple_meta_end(p, MAPLE_NODE_ALLOC_RANGE);
		u32 old = p->ma.gap[slot];
		p->ma.gap[slot] = g;
		if (slot == best) {
			if (g < old) {
				best = end;
				for (int i = end; i >= 0; i--)
					if (p->ma.gap[i] > p->ma.gap[best])
						best = i;
			}
		} else if (g > p->ma.gap[best]) {
			best = slot;
		} else {
			return;
		}
		maple_set_meta(p, MAPLE_NODE_ALLOC_RANGE, end, best);
	}
}

// Fills a new node from stage entries a..b; returns it and its gap.
maple_node *make_node(rebuild_ctx &ctx, maple_type type, stage &s, unsigned int a, unsigned int b, u32 lo, u32 *gap_out,
		      maple_node *into = nullptr)
{
	maple_node *n = into ? into : mas_pop_spare(ctx.mas);
	BUG_ON(!n);
	u32 *piv = maple_node_pivots(n, type);
	void **slots = maple_node_slots(n, type);
	unsigned int end = b - a;
	u32 gap = 0;
	unsigned int gslot = 0;
	for (unsigned int i = 0; i <= end; i++) {
		const stage_entry &x = s.e[a + i];
		slots[i] = x.slot;
		if (i < maple_type_pivots[type])
			piv[i] = x.last;
		u32 g;
		if (type == MAPLE_NODE_LEAF) {
			u32 start = i ? s.e[a + i - 1].last + 1 : lo;
			g = x.slot ? 0 : x.last - start + 1;
		} else {
			g = x.gap;
			if (type == MAPLE_NODE_ALLOC_RANGE)
				n->ma.gap[i] = g;
			maple_ref_node((unsigned long)x.slot)->parent = maple_parent_word(n, i);
		}
		if (g >= gap) {
			gap = g;
			gslot = i;
		}
	}
	if (type == MAPLE_NODE_ALLOC_RANGE || end < MAPLE_RANGE_SLOTS - 1)
		maple_set_meta(n, type, end, type == MAPLE_NODE_ALLOC_RANGE ? gslot : 0);
	*gap_out = gap;
	return n;
}

// Where to cut a staged level into nodes (ends of each piece).
unsigned int split_stage(maple_walk_state *mas, const stage &s, maple_type type, unsigned int cut[3])
{
	unsigned int e = s.n - 1, sl = maple_type_slots[type], m = maple_type_min_occupancy[type];
	if (s.n <= sl) {
		cut[0] = e;
		return 1;
	}
	if (mas->walk_flags & MAPLE_WALK_BULK) {
		// Bulk loads fill nodes and leave the short one for the end.
		unsigned int split = e - m;
		if (type == MAPLE_NODE_LEAF) {
			mas->walk_flags |= MAPLE_WALK_REBALANCE_DUE;
			if (!s.e[split].slot)
				split--;
		}
		cut[0] = split;
		cut[1] = e;
		return 2;
	}
	auto adjust = [&](unsigned int split) {
		if (!s.e[split].slot) {
			if (split < sl - 1 && e - split > m)
				split++;
			else
				split--;
		}
		return split;
	};
	if (e >= 2 * sl || (e == 2 * sl - 1 && !s.e[e / 2].slot)) {
		unsigned int split = adjust(e / 3), mid = adjust(2 * (e / 3));
		cut[0] = split;
		cut[1] = mid;
		cut[2] = e;
		return 3;
	}
	cut[0] = adjust(e / 2);
	cut[1] = e;
	return 2;
}

// The node after (or before) the state's node at the same level.
bool neighbour_at_level(const maple_walk_state &from, maple_walk_state *out, bool next)
{
	maple_walk_state st = from;
	unsigned int level = from.level;
	for (;;) {
		if (maple_node_is_root(maple_ref_node(st.node)))
			return false;
		mas_climb(&st);
		unsigned int end = node_end_of(st);
		if (next && st.slot_pos < end) {
			st.slot_pos++;
			break;
		}
		if (!next && st.slot_pos > 0) {
			st.slot_pos--;
			break;
		}
	}
	while (st.level < level) {
		maple_node *p = maple_ref_node(st.node);
		maple_type t = maple_ref_type(st.node);
		u32 *pp = maple_node_pivots(p, t);
		unsigned int end = node_end_of(st);
		u32 lo = slot_min(pp, st.slot_pos, st.min), hi = slot_max(pp, t, st.slot_pos, end, st.max);
		st.node = (unsigned long)maple_node_slots(p, t)[st.slot_pos];
		st.min = lo;
		st.max = hi;
		st.level++;
		st.slot_pos = next ? 0 : node_end_of(st);
	}
	*out = st;
	return true;
}

// Nodes replaced as edges (or pulled in) are retired on their own; their
// kept children live on in the new nodes.
bool is_retired(const rebuild_ctx &ctx, unsigned long ref)
{
	for (unsigned int i = 0; i < ctx.nretire; i++)
		if (ctx.retire[i] == maple_ref_node(ref))
			return true;
	return false;
}

// The node beside the state's own under the same parent.
bool sibling_of(const maple_walk_state &st, maple_walk_state *out, bool next)
{
	if (maple_node_is_root(maple_ref_node(st.node)))
		return false;
	maple_walk_state p = st;
	mas_climb(&p);
	unsigned int end = node_end_of(p);
	if (next ? p.slot_pos >= end : p.slot_pos == 0)
		return false;
	p.slot_pos += next ? 1 : -1;
	maple_node *pn = maple_ref_node(p.node);
	maple_type t = maple_ref_type(p.node);
	u32 *pp = maple_node_pivots(pn, t);
	*out = st;
	out->node = (unsigned long)maple_node_slots(pn, t)[p.slot_pos];
	out->min = slot_min(pp, p.slot_pos, p.min);
	out->max = slot_max(pp, t, p.slot_pos, end, p.max);
	return true;
}

void collect_between(rebuild_ctx &ctx, const maple_walk_state &p, int from, int to)
{
	if (from > to)
		return;
	if (!ctx.rcu) {
		maple_node *node = maple_ref_node(p.node);
		maple_type t = maple_ref_type(p.node);
		u32 *piv = maple_node_pivots(node, t);
		unsigned int end = node_end_of(p);
		for (int i = from; i <= to; i++) {
			unsigned long child = (unsigned long)maple_node_slots(node, t)[i];
			if (!is_retired(ctx, child))
				destroy_rec(child, slot_min(piv, i, p.min), slot_max(piv, t, i, end, p.max), true, nullptr);
		}
		return;
	}
	ctx.btw[ctx.nbtw++] = {p.node, p.min, p.max, (u8)from, (u8)to};
}

void finish(rebuild_ctx &ctx)
{
	for (unsigned int b = 0; b < ctx.nbtw; b++) {
		between_rec &r = ctx.btw[b];
		maple_node *node = maple_ref_node(r.pref);
		maple_type t = maple_ref_type(r.pref);
		u32 *piv = maple_node_pivots(node, t);
		unsigned int end = maple_node_end(node, t, r.pmax);
		for (int i = r.from; i <= r.to; i++) {
			unsigned long child = (unsigned long)maple_node_slots(node, t)[i];
			if (!is_retired(ctx, child))
				maple_destroy_walk(child, slot_max(piv, t, i, end, r.pmax), false);
		}
	}
	for (unsigned int i = 0; i < ctx.nretire; i++) {
		if (ctx.rcu) {
			retire_node(true, ctx.retire[i]);
		} else {
			// Recycled: the next allocation of this operation reuses it,
			// or mas_destroy frees it.
			maple_mark_dead(ctx.retire[i]);
			mas_push_spare(ctx.mas, ctx.retire[i]);
		}
	}
}

void install_root(rebuild_ctx &ctx, maple_node *top, maple_type type)
{
	maple_tree *mt = ctx.mas->tree;
	top->parent = maple_root_parent_word(mt);
	unsigned long ref = maple_mk_ref(top, type);
	// A root with a single child gives way to it.
	while (!maple_ref_is_leaf(ref) && maple_node_end(top, type, MAPLE_MAX_INDEX) == 0) {
		unsigned long child = (unsigned long)maple_node_slots(top, type)[0];
		maple_ref_node(child)->parent = maple_root_parent_word(mt);
		if (ctx.rcu) {
			retire_node(true, top);
		} else {
			maple_mark_dead(top);
			mas_push_spare(ctx.mas, top);
		}
		ref = child;
		top = maple_ref_node(ref);
		type = maple_ref_type(ref);
	}
	publish_root(mt, ref | MAPLE_ROOT_BIT);
	unsigned int h = 1;
	for (unsigned long r = ref; !maple_ref_is_leaf(r); h++)
		r = (unsigned long)maple_node_slots(maple_ref_node(r), maple_ref_type(r))[0];
	set_height(mt, h);
}

void rebuild(rebuild_ctx &ctx, stage &s, maple_walk_state L, maple_walk_state R, maple_type type)
{
	maple_tree *mt = ctx.mas->tree;
	maple_type itype = maple_tree_gaps(mt) ? MAPLE_NODE_ALLOC_RANGE : MAPLE_NODE_RANGE;
	bool above_root = false;
	for (;;) {
		// Neighbours exist unless this level's span is the whole index space.
		bool whole = above_root || (L.min == 0 && R.max == MAPLE_MAX_INDEX);
		bool pulled = false;
		if (!whole && s.n - 1 <= maple_type_min_occupancy[type] && !(ctx.mas->walk_flags & MAPLE_WALK_BULK)) {
			maple_walk_state nb;
			if (neighbour_at_level(R, &nb, true)) {
				stage_node(s, nb, 0, node_end_of(nb));
				if (R.node != L.node)
					ctx.retire[ctx.nretire++] = maple_ref_node(R.node);
				R = nb;
				pulled = true;
			} else if (neighbour_at_level(L, &nb, false)) {
				stage t;
				t.n = 0;
				t.min = nb.min;
				stage_node(t, nb, 0, node_end_of(nb));
				for (unsigned int i = 0; i < s.n; i++)
					t.e[t.n++] = s.e[i];
				s = t;
				if (L.node != R.node)
					ctx.retire[ctx.nretire++] = maple_ref_node(L.node);
				L = nb;
				pulled = true;
			}
		}
		if (type == MAPLE_NODE_LEAF)
			coalesce(s);
		unsigned int cut[3];
		unsigned int k = split_stage(ctx.mas, s, type, cut);
		if (k >= 2 && !above_root && !pulled && L.node == R.node) {
			// A full node first tries to share with its left sibling instead
			// of adding a slot to its parent.
			unsigned int sl = maple_type_slots[type];
			unsigned int limit = 2 * sl - 2 - (type == MAPLE_NODE_LEAF) - (R.max == MAPLE_MAX_INDEX);
			maple_walk_state sib;
			auto adjust = [&](unsigned int split, unsigned int e) {
				if (type == MAPLE_NODE_LEAF && !s.e[split].slot) {
					if (split < sl - 1 && e - split > maple_type_min_occupancy[type])
						split++;
					else
						split--;
				}
				return split;
			};
			if (sibling_of(L, &sib, false) && s.n - 1 + node_end_of(sib) < limit) {
				stage t;
				t.n = 0;
				t.min = sib.min;
				stage_node(t, sib, 0, node_end_of(sib));
				for (unsigned int i = 0; i < s.n; i++)
					t.e[t.n++] = s.e[i];
				s = t;
				L = sib;
				pulled = true;
				cut[0] = adjust(sl - 2, s.n - 1);
				cut[1] = s.n - 1;
				k = 2;
			}
		}
		bool alone = !above_root && !pulled && L.node == R.node && k == 1;
		if (alone && !ctx.rcu) {
			// Same node, same range, no readers to protect: build the new
			// content beside it and copy it over the old node.
			maple_node *old = maple_ref_node(L.node);
			alignas(MAPLE_NODE_SIZE) maple_node buf;
			__builtin_memset(&buf, 0, sizeof(buf));
			u32 g;
			make_node(ctx, type, s, 0, cut[0], s.min, &g, &buf);
			__builtin_memcpy(reinterpret_cast<char *>(old) + sizeof(unsigned long),
					 reinterpret_cast<char *>(&buf) + sizeof(unsigned long),
					 sizeof(maple_node) - sizeof(unsigned long));
			if (type != MAPLE_NODE_LEAF)
				for (unsigned int i = 0; i < s.n; i++)
					maple_ref_node((unsigned long)s.e[i].slot)->parent = maple_parent_word(old, i);
			finish(ctx);
			gap_refresh(L);
			return;
		}
		maple_node *nn[3];
		u32 gaps[3], maxes[3];
		unsigned int a = 0;
		u32 lo = s.min;
		for (unsigned int i = 0; i < k; i++) {
			nn[i] = make_node(ctx, type, s, a, cut[i], lo, &gaps[i]);
			maxes[i] = s.e[cut[i]].last;
			lo = maxes[i] + 1;
			a = cut[i] + 1;
		}
		if (alone) {
			// Same node, same range: publish its replacement alone.
			maple_node *old = maple_ref_node(L.node);
			nn[0]->parent = old->parent;
			unsigned long ref = maple_mk_ref(nn[0], type);
			if (maple_node_is_root(old)) {
				publish_root(mt, ref | MAPLE_ROOT_BIT);
			} else {
				maple_walk_state p = L;
				mas_climb(&p);
				__atomic_store_n(&maple_node_slots(maple_ref_node(p.node), maple_ref_type(p.node))[p.slot_pos],
						 (void *)ref, __ATOMIC_RELEASE);
			}
			ctx.retire[ctx.nretire++] = old;
			finish(ctx);
			L.node = ref;
			gap_refresh(L);
			return;
		}
		// Only the root's level installs a new top; a span covering a lower
		// level whole still climbs, so every old ancestor is replaced.
		bool at_top = above_root || (L.node == R.node && maple_node_is_root(maple_ref_node(L.node)));
		if (at_top) {
			if (!above_root) {
				// The old nodes of this level go; everything below was handled.
				ctx.retire[ctx.nretire++] = maple_ref_node(L.node);
				if (R.node != L.node)
					ctx.retire[ctx.nretire++] = maple_ref_node(R.node);
			}
			if (k == 1) {
				install_root(ctx, nn[0], type);
				finish(ctx);
				return;
			}
			stage up;
			up.n = 0;
			up.min = 0;
			for (unsigned int i = 0; i < k; i++)
				up.push(maxes[i], (void *)maple_mk_ref(nn[i], type), gaps[i]);
			s = up;
			type = itype;
			above_root = true;
			continue;
		}
		maple_walk_state PL = L, PR = R;
		mas_climb(&PL);
		mas_climb(&PR);
		stage up;
		up.n = 0;
		up.min = PL.min;
		if (PL.slot_pos)
			stage_node(up, PL, 0, PL.slot_pos - 1);
		for (unsigned int i = 0; i < k; i++)
			up.push(maxes[i], (void *)maple_mk_ref(nn[i], type), gaps[i]);
		stage_node(up, PR, PR.slot_pos + 1, node_end_of(PR));
		if (PL.node == PR.node) {
			collect_between(ctx, PL, PL.slot_pos + 1, PR.slot_pos - 1);
		} else {
			collect_between(ctx, PL, PL.slot_pos + 1, node_end_of(PL));
			collect_between(ctx, PR, 0, PR.slot_pos - 1);
		}
		ctx.retire[ctx.nretire++] = maple_ref_node(L.node);
		if (R.node != L.node)
			ctx.retire[ctx.nretire++] = maple_ref_node(R.node);
		s = up;
		L = PL;
		R = PR;
		type = itype;
	}
}

// Reserves what a store of this shape may need, as mas_preallocate counts.
bool reserve_for(maple_walk_state *mas, unsigned int count)
{
	if (!count)
		return true;
	mas_reserve_nodes(mas, count, GFP_NOWAIT | __GFP_NOWARN);
	return !mas_has_error(mas);
}

void store_whole_range(maple_walk_state *mas, void *entry)
{
	maple_tree *mt = mas->tree;
	if (entry && !reserve_for(mas, 1))
		return;
	unsigned long old = (unsigned long)mt->root;
	if (entry) {
		maple_node *n = mas_pop_spare(mas);
		BUG_ON(!n);
		n->mr.slot[0] = entry;
		n->mr.pivot[0] = MAPLE_MAX_INDEX;
		maple_set_meta(n, MAPLE_NODE_LEAF, 0, 0);
		n->parent = maple_root_parent_word(mt);
		publish_root(mt, maple_mk_ref(n, MAPLE_NODE_LEAF) | MAPLE_ROOT_BIT);
		set_height(mt, 1);
	} else {
		publish_root(mt, 0);
		set_height(mt, 0);
	}
	if (maple_word_is_node(old))
		maple_destroy_walk(old & ~MAPLE_ROOT_BIT, MAPLE_MAX_INDEX, !tree_rcu(mt));
	mas->node = MAPLE_WALK_START;
}

void root_grow(maple_walk_state *mas, void *entry)
{
	maple_tree *mt = mas->tree;
	if (!reserve_for(mas, 1))
		return;
	void *old = mt->root;
	maple_node *n = mas_pop_spare(mas);
	BUG_ON(!n);
	unsigned int i = 0;
	if (mas->index > 0) {
		if (old) {
			n->mr.slot[i] = old;
			n->mr.pivot[i++] = 0;
			if (mas->index > 1)
				n->mr.pivot[i++] = mas->index - 1;
		} else {
			n->mr.pivot[i++] = mas->index - 1;
		}
	}
	n->mr.slot[i] = entry;
	n->mr.pivot[i] = mas->last;
	if (mas->last < MAPLE_MAX_INDEX)
		n->mr.pivot[++i] = MAPLE_MAX_INDEX;
	maple_set_meta(n, MAPLE_NODE_LEAF, i, 0);
	n->parent = maple_root_parent_word(mt);
	publish_root(mt, maple_mk_ref(n, MAPLE_NODE_LEAF) | MAPLE_ROOT_BIT);
	set_height(mt, 1);
	mas->node = MAPLE_WALK_START;
}

void spanning_store(maple_walk_state *mas, maple_write_state &wr)
{
	trace_ma_op("mas_wr_spanning_store", mas);
	if (mas->index == 0 && mas->last == MAPLE_MAX_INDEX) {
		store_whole_range(mas, wr.new_entry);
		return;
	}
	unsigned int h = maple_tree_height(mas->tree);
	if (!reserve_for(mas, 3 * h + 1))
		return;
	maple_walk_state L = *mas, R = *mas;
	mas_set(&R, mas->last == MAPLE_MAX_INDEX ? mas->last : mas->last + 1);
	mas_walk(&R);
	mas_set(&L, mas->index);
	mas_walk(&L);
	stage s;
	s.n = 0;
	s.min = L.min;
	maple_node *ln = maple_ref_node(L.node);
	void **lslots = maple_node_slots(ln, MAPLE_NODE_LEAF);
	if (L.slot_pos)
		stage_node(s, L, 0, L.slot_pos - 1);
	if (L.index < mas->index)
		s.push(mas->index - 1, lslots[L.slot_pos]);
	s.push(mas->last, wr.new_entry);
	void **rslots = maple_node_slots(maple_ref_node(R.node), MAPLE_NODE_LEAF);
	if (R.last > mas->last)
		s.push(R.last, rslots[R.slot_pos]);
	stage_node(s, R, R.slot_pos + 1, node_end_of(R));
	coalesce(s);
	if (s.n == 1 && !s.e[0].slot && L.min == 0 && R.max == MAPLE_MAX_INDEX) {
		store_whole_range(mas, nullptr);
		return;
	}
	// Put the edges at the leaf level with their slots in place.
	rebuild_ctx ctx;
	ctx.mas = mas;
	ctx.rcu = tree_rcu(mas->tree);
	ctx.nretire = ctx.nbtw = 0;
	rebuild(ctx, s, L, R, MAPLE_NODE_LEAF);
	mas->node = MAPLE_WALK_START;
}

// One store pass; the old entry at index, or an error left in the state.
void *store_pass(maple_walk_state *mas, void *entry, bool insert)
{
	maple_tree *mt = mas->tree;
	mas_wr_reset_if_stale(mas, entry);
	if (mas->node == MAPLE_WALK_START)
		mas_enter_root(mas);
	if (mas_has_error(mas))
		return nullptr;
	if (!mas_is_active(mas)) {
		void *old = (mas->node == MAPLE_WALK_ROOT_ENTRY && mas->index == 0) ? mt->root : nullptr;
		if (insert && old) {
			mas->node = mas_error_word(-EEXIST);
			return nullptr;
		}
		if (insert && !entry)
			return nullptr;
		if (entry && !(mas->index == 0 && mas->last == 0)) {
			root_grow(mas, entry);
		} else if (entry) {
			if (((unsigned long)entry & 3) == 2) {
				root_grow(mas, entry);
			} else {
				publish_root(mt, (unsigned long)entry);
				set_height(mt, 0);
				mas->node = MAPLE_WALK_START;
			}
		} else if (mas->index == 0) {
			publish_root(mt, 0);
			mas->node = MAPLE_WALK_START;
		}
		return old;
	}
	if (!insert && mas->index == 0 && mas->last == MAPLE_MAX_INDEX) {
		void *old = mas_walk(mas);
		mas->index = 0;
		mas->last = MAPLE_MAX_INDEX;
		store_whole_range(mas, entry);
		return old;
	}
	maple_write_state wr = {};
	wr.walk = mas;
	wr.new_entry = entry;
	if (mas_wr_descend(&wr)) {
		if (insert) {
			mas->node = mas_error_word(-EEXIST);
			return nullptr;
		}
		void *old = wr.old_entry;
		spanning_store(mas, wr);
		return old;
	}
	void *old = wr.old_entry;
	if (insert) {
		if (old || wr.range_max < mas->last) {
			mas->node = mas_error_word(-EEXIST);
			return nullptr;
		}
		if (!entry)
			return nullptr;
		wr.end_slot = mas->slot_pos;
		wr.end_pivot = wr.range_max;
	} else {
		mas_wr_merge_empty(&wr);
		if (mas->index == 0 && mas->last == MAPLE_MAX_INDEX) {
			store_whole_range(mas, entry);
			return old;
		}
	}
	if (mas->index == wr.range_min && mas->last == wr.range_max) {
		void *prev = wr.slots[mas->slot_pos];
		__atomic_store_n(&wr.slots[mas->slot_pos], entry, __ATOMIC_RELEASE);
		if (!prev != !entry)
			gap_refresh(*mas);
		return old;
	}
	unsigned int new_end = mas_wr_new_end(&wr);
	unsigned int h = maple_tree_height(mt);
	unsigned int count;
	bool rcu = tree_rcu(mt);
	if (new_end == wr.data_end && (wr.end_slot == mas->slot_pos + 1 || (!rcu && wr.end_slot == mas->slot_pos + 2))) {
		// Slot store: the node keeps its size; slots are written before
		// pivots, so a reader sees one whole range at each step.
		unsigned int i = mas->slot_pos;
		bool empties = !entry || !wr.slots[i] || !wr.slots[wr.end_slot];
		if (wr.end_slot == i + 1 && mas->index == wr.range_min) {
			__atomic_store_n(&wr.slots[i], entry, __ATOMIC_RELEASE);
			__atomic_store_n(&wr.pivots[i], mas->last, __ATOMIC_RELEASE);
		} else if (wr.end_slot == i + 1) {
			__atomic_store_n(&wr.slots[i + 1], entry, __ATOMIC_RELEASE);
			__atomic_store_n(&wr.pivots[i], mas->index - 1, __ATOMIC_RELEASE);
		} else {
			__atomic_store_n(&wr.slots[i + 1], entry, __ATOMIC_RELEASE);
			__atomic_store_n(&wr.pivots[i], mas->index - 1, __ATOMIC_RELEASE);
			__atomic_store_n(&wr.pivots[i + 1], mas->last, __ATOMIC_RELEASE);
		}
		trace_ma_write("mas_wr_slot_store", mas, 0, entry);
		if (empties)
			gap_refresh(*mas);
		mas->node = MAPLE_WALK_START;
		return old;
	}
	if (new_end >= maple_type_slots[wr.node_type])
		count = 2 * h + 1;
	else if (maple_node_is_root(wr.node_addr) || new_end - 1 > maple_type_min_occupancy[wr.node_type] ||
		 (mas->walk_flags & MAPLE_WALK_BULK))
		count = 1;
	else
		count = 2 * h - 1;
	if (!reserve_for(mas, count))
		return old;
	if (count > 1) {
		if (new_end >= maple_type_slots[wr.node_type])
			trace_ma_op("mas_split", mas);
		else
			trace_ma_op("mas_rebalance", mas);
	} else {
		trace_ma_write("mas_wr_node_store", mas, 0, entry);
	}
	stage s;
	s.n = 0;
	s.min = mas->min;
	if (mas->slot_pos)
		stage_node(s, *mas, 0, mas->slot_pos - 1);
	if (wr.range_min < mas->index)
		s.push(mas->index - 1, wr.slots[mas->slot_pos]);
	s.push(mas->last, entry);
	if (mas->last < wr.end_pivot)
		s.push(wr.end_pivot, wr.slots[wr.end_slot]);
	stage_node(s, *mas, wr.end_slot + 1, wr.data_end);
	rebuild_ctx ctx;
	ctx.mas = mas;
	ctx.rcu = rcu;
	ctx.nretire = ctx.nbtw = 0;
	maple_walk_state leaf = *mas;
	rebuild(ctx, s, leaf, leaf, MAPLE_NODE_LEAF);
	mas->node = MAPLE_WALK_START;
	return old;
}

} // namespace

// The last leaf of a bulk load may be short: refill it from its neighbour.
void bulk_fix_last(maple_walk_state *mas)
{
	mas->walk_flags &= ~(MAPLE_WALK_BULK | MAPLE_WALK_REBALANCE_DUE);
	maple_walk_state leaf = *mas;
	mas_set(&leaf, mas->index);
	mas_walk(&leaf);
	if (!mas_is_active(&leaf) || maple_node_is_root(maple_ref_node(leaf.node)))
		return;
	unsigned int used = node_end_of(leaf) + 1;
	if (used >= (unsigned int)maple_type_min_occupancy[MAPLE_NODE_LEAF] - 1)
		return;
	if (tree_rcu(mas->tree)) {
		mas->walk_flags &= ~MAPLE_WALK_PREALLOCATED;
		mas_reserve_nodes(mas, 3, GFP_NOWAIT | __GFP_NOWARN);
		if (mas_has_error(mas))
			return;
	}
	stage s;
	s.n = 0;
	s.min = leaf.min;
	stage_node(s, leaf, 0, node_end_of(leaf));
	rebuild_ctx ctx;
	ctx.mas = mas;
	ctx.rcu = tree_rcu(mas->tree);
	ctx.nretire = ctx.nbtw = 0;
	rebuild(ctx, s, leaf, leaf, MAPLE_NODE_LEAF);
	mas->node = MAPLE_WALK_START;
}

namespace {
inline bool entry_refused(void *entry, unsigned long bound)
{
	unsigned long w = (unsigned long)entry;
	return (w & 3) == 2 && w <= bound;
}
} // namespace

bool mas_retry_nomem(maple_walk_state *mas, gfp_t gfp)
{
	if (mas->node != mas_error_word(-ENOMEM)) {
		mas_destroy(mas);
		return false;
	}
	maple_tree *mt = mas->tree;
	unsigned int before = mas_spares_held(mas);
	if (gfpflags_allow_blocking(gfp) && (mt->flags & MAPLE_LOCK_MASK) != MAPLE_LOCK_EXTERNAL) {
		spin_unlock(&mt->lock);
		fill_node_stack(mas, gfp);
		spin_lock(&mt->lock);
	} else {
		fill_node_stack(mas, gfp);
	}
	// Retry only when this allocation obtained something: spares kept from
	// an earlier pass alone would send a store that needs more round and
	// round while the allocator keeps failing.
	if (mas_spares_held(mas) > before) {
		mas->node = MAPLE_WALK_START;
		return true;
	}
	mas->node = mas_error_word(-ENOMEM);
	mas_destroy(mas);
	return false;
}

void *mas_store(maple_walk_state *mas, void *entry)
{
	trace_ma_write("mas_store", mas, 0, entry);
	return store_pass(mas, entry, false);
}

int mas_store_gfp(maple_walk_state *mas, void *entry, gfp_t gfp)
{
	trace_ma_write("mas_store_gfp", mas, 0, entry);
	u32 index = mas->index, last = mas->last;
	for (;;) {
		store_pass(mas, entry, false);
		if (!mas_retry_nomem(mas, gfp))
			break;
		mas->index = index;
		mas->last = last;
	}
	return mas_has_error(mas) ? (int)((long)mas->node >> 2) : 0;
}

void mas_store_prealloc(maple_walk_state *mas, void *entry)
{
	trace_ma_write("mas_store_prealloc", mas, 0, entry);
	store_pass(mas, entry, false);
	BUG_ON(mas_has_error(mas));
	mas_destroy(mas);
}

void *mas_erase(maple_walk_state *mas)
{
	if (mas->node == MAPLE_WALK_NO_ENTRY || mas->node == MAPLE_WALK_PAUSED)
		mas->node = MAPLE_WALK_START;
	void *entry = mas_walk(mas);
	if (!entry)
		return nullptr;
	u32 index = mas->index, last = mas->last;
	for (;;) {
		mas->index = index;
		mas->last = last;
		mas->node = MAPLE_WALK_START;
		store_pass(mas, nullptr, false);
		if (!mas_retry_nomem(mas, GFP_KERNEL))
			break;
	}
	return entry;
}

namespace {
int store_range(maple_tree *mt, u32 index, u32 last, void *entry, gfp_t gfp, bool insert)
{
	if (WARN_ON_ONCE(entry_refused(entry, 0x402)))
		return -EINVAL;
	if (last < index)
		return -EINVAL;
	MAPLE_WALK_STATE(mas, mt, index, last);
	spin_lock(&mt->lock);
	for (;;) {
		store_pass(&mas, entry, insert);
		if (!mas_retry_nomem(&mas, gfp))
			break;
		mas_set_range(&mas, index, last);
	}
	spin_unlock(&mt->lock);
	return mas_has_error(&mas) ? (int)((long)mas.node >> 2) : 0;
}

int alloc_range(maple_tree *mt, u32 *first_out, void *entry, u32 size, u32 min, u32 max, gfp_t gfp, bool rev)
{
	if (!maple_tree_gaps(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(entry_refused(entry, 0xFFF)))
		return -EINVAL;
	MAPLE_WALK_STATE(mas, mt, 0, 0);
	int ret;
	spin_lock(&mt->lock);
	for (;;) {
		mas_reset(&mas);
		ret = rev ? mas_empty_area_rev(&mas, min, max, size) : mas_empty_area(&mas, min, max, size);
		if (ret)
			break;
		u32 index = mas.index, last = mas.last;
		mas_set_range(&mas, index, last);
		store_pass(&mas, entry, true);
		if (mas_retry_nomem(&mas, gfp))
			continue;
		ret = mas_has_error(&mas) ? (int)((long)mas.node >> 2) : 0;
		if (!ret)
			*first_out = index;
		break;
	}
	mas_destroy(&mas);
	spin_unlock(&mt->lock);
	return ret;
}
} // namespace

int mtree_store_range(maple_tree *mt, u32 index, u32 last, void *entry, gfp_t gfp)
{
	MAPLE_WALK_STATE(mas, mt, index, last);
	trace_ma_write("mtree_store_range", &mas, 0, entry);
	return store_range(mt, index, last, entry, gfp, false);
}

int mtree_store(maple_tree *mt, u32 index, void *entry, gfp_t gfp) { return mtree_store_range(mt, index, index, entry, gfp); }

int mtree_insert_range(maple_tree *mt, u32 first, u32 last, void *entry, gfp_t gfp)
{
	return store_range(mt, first, last, entry, gfp, true);
}

int mtree_insert(maple_tree *mt, u32 index, void *entry, gfp_t gfp) { return mtree_insert_range(mt, index, index, entry, gfp); }

void *mtree_erase(maple_tree *mt, u32 index)
{
	MAPLE_WALK_STATE(mas, mt, index, index);
	trace_ma_op("mtree_erase", &mas);
	spin_lock(&mt->lock);
	void *entry = mas_erase(&mas);
	spin_unlock(&mt->lock);
	return entry;
}

int mtree_alloc_range(maple_tree *mt, u32 *first_out, void *entry, u32 size, u32 min, u32 max, gfp_t gfp)
{
	return alloc_range(mt, first_out, entry, size, min, max, gfp, false);
}

int mtree_alloc_rrange(maple_tree *mt, u32 *first_out, void *entry, u32 size, u32 min, u32 max, gfp_t gfp)
{
	return alloc_range(mt, first_out, entry, size, min, max, gfp, true);
}
} // namespace vorix
