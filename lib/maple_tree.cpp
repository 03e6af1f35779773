// Maple tree: node layout and reading.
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
	if (pw == (unsigned long)node)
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
		if (aw == (unsigned long)a)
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

void mas_destroy(maple_walk_state *mas)
{
	// A bulk load's short last leaf is repaired by the bulk split code
	// that sets MAPLE_WALK_REBALANCE_DUE; no such load exists yet.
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
} // namespace vorix
