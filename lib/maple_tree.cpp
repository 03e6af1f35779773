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

// From the current slot down to a leaf, entering every child at its first
// slot (or its last, for a backward step). False when a node on the way
// died under the walk.
bool mas_descend_edge(maple_walk_state *mas, bool last)
{
	while (!maple_ref_is_leaf(mas->node)) {
		maple_node *p = maple_ref_node(mas->node);
		maple_type pt = maple_ref_type(mas->node);
		u32 *pp = maple_node_pivots(p, pt);
		unsigned int pend = maple_node_end(p, pt, mas->max);
		u32 lo = slot_min(pp, mas->slot_pos, mas->min);
		u32 hi = slot_max(pp, pt, mas->slot_pos, pend, mas->max);
		void *child = load_slot(maple_node_slots(p, pt), mas->slot_pos);
		if (maple_node_is_dead(p))
			return false;
		mas->node = (unsigned long)child;
		mas->min = lo;
		mas->max = hi;
		mas->level++;
		mas->slot_pos = last ? maple_node_end(maple_ref_node(mas->node), maple_ref_type(mas->node), hi) : 0;
	}
	return true;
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
			if (!dead)
				dead = !mas_descend_edge(mas, false);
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
			if (!dead)
				dead = !mas_descend_edge(mas, true);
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

void mas_bulk_fix_last(maple_walk_state *mas);

void mas_destroy(maple_walk_state *mas)
{
	if (mas->walk_flags & MAPLE_WALK_REBALANCE_DUE)
		mas_bulk_fix_last(mas);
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
// A store takes the cheapest road that keeps every node whole for a reader:
// an exact overwrite or a slot store changes words of the leaf; outside RCU
// mode an append or a node store rewrites the leaf in place, in RCU mode a
// node store builds a new leaf and swaps it in with one pointer store.
// Everything else goes through a staging node on the stack: a leaf that
// overflows pushes into a sibling or splits, one left short merges with a
// sibling (rebalance), a write across leaves rebuilds the levels it touches
// (spanning store). Each level is laid into new nodes which replace the old
// ones in the level above, up to a level left with one node covering the
// same range as before, or the root. Once the new top is published, the old
// nodes still linked only from the old tree are found from the old top,
// marked dead and retired; subtrees the write covers are destroyed.
namespace {
using stage = maple_staging_node;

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

// A replaced node: after a grace period in RCU mode, else back to the
// operation's spares for its next allocation (mas_destroy frees the rest).
void retire_node(maple_walk_state *mas, maple_node *node)
{
	maple_mark_dead(node);
	if (tree_rcu(mas->tree))
		call_rcu(&node->rcu, maple_free_node_rcu);
	else
		mas_push_spare(mas, node);
}

inline void st_init(stage &s, maple_type type, u32 min)
{
	s.nr = 0;
	s.type = type;
	s.min = min;
}
inline bool st_gaps(const stage &s) { return s.type == MAPLE_NODE_ALLOC_RANGE; }
inline void st_push(stage &s, u32 pivot, void *slot, u32 gap = 0)
{
	BUG_ON(s.nr >= (st_gaps(s) ? MAPLE_STAGING_GAPS : MAPLE_STAGING_SLOTS));
	s.e[s.nr].pivot = pivot;
	s.e[s.nr].slot = slot;
	if (st_gaps(s))
		s.gap[s.nr] = gap;
	s.nr++;
}

// Appends slots from..to of the node a state is at.
void st_append(stage &s, const maple_walk_state &at, unsigned int from, unsigned int to)
{
	maple_node *node = maple_ref_node(at.node);
	maple_type type = maple_ref_type(at.node);
	u32 *piv = maple_node_pivots(node, type);
	void **slots = maple_node_slots(node, type);
	unsigned int end = node_end_of(at);
	for (unsigned int i = from; i <= to && i <= end; i++)
		st_push(s, slot_max(piv, type, i, end, at.max), slots[i], type == MAPLE_NODE_ALLOC_RANGE ? node->ma.gap[i] : 0);
}

// Puts the whole node a state is at in front of the staged entries.
void st_prepend(stage &s, const maple_walk_state &at)
{
	maple_node *node = maple_ref_node(at.node);
	maple_type type = maple_ref_type(at.node);
	u32 *piv = maple_node_pivots(node, type);
	void **slots = maple_node_slots(node, type);
	unsigned int end = node_end_of(at), cnt = end + 1;
	BUG_ON(s.nr + cnt > (st_gaps(s) ? MAPLE_STAGING_GAPS : MAPLE_STAGING_SLOTS));
	__builtin_memmove(&s.e[cnt], &s.e[0], s.nr * sizeof(s.e[0]));
	if (st_gaps(s))
		__builtin_memmove(&s.gap[cnt], &s.gap[0], s.nr * sizeof(s.gap[0]));
	for (unsigned int i = 0; i < cnt; i++) {
		s.e[i].pivot = slot_max(piv, type, i, end, at.max);
		s.e[i].slot = slots[i];
		if (st_gaps(s))
			s.gap[i] = node->ma.gap[i];
	}
	s.nr += cnt;
	s.min = at.min;
}

// Leaf content: no two empty ranges side by side.
void coalesce(stage &s)
{
	unsigned int out = 0;
	for (unsigned int i = 0; i < s.nr; i++) {
		if (out && !s.e[out - 1].slot && !s.e[i].slot)
			s.e[out - 1].pivot = s.e[i].pivot;
		else
			s.e[out++] = s.e[i];
	}
	s.nr = out;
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
void mas_refresh_gap(maple_walk_state st)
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

// Fills a node of the staging type from entries a..b (a fresh spare, or
// the given node, zeroed but for its parent word); returns it and its
// largest gap. Children of an interior node are re-parented to it.
maple_node *make_node(maple_walk_state *mas, const stage &s, unsigned int a, unsigned int b, u32 lo, u32 *gap_out,
		      maple_node *into = nullptr)
{
	maple_type type = s.type;
	maple_node *n = into ? into : mas_pop_spare(mas);
	BUG_ON(!n);
	u32 *piv = maple_node_pivots(n, type);
	void **slots = maple_node_slots(n, type);
	unsigned int end = b - a;
	u32 gap = 0;
	unsigned int gslot = 0;
	for (unsigned int i = 0; i <= end; i++) {
		const maple_staging_entry &x = s.e[a + i];
		slots[i] = x.slot;
		if (i < maple_type_pivots[type])
			piv[i] = x.pivot;
		u32 g;
		if (type == MAPLE_NODE_LEAF) {
			u32 start = i ? s.e[a + i - 1].pivot + 1 : lo;
			g = x.slot ? 0 : x.pivot - start + 1;
		} else {
			g = st_gaps(s) ? s.gap[a + i] : 0;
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

// A node never ends on an empty slot when it can be helped: move the cut
// right when the right part stays sufficient, else left.
inline unsigned int cut_not_empty(const stage &s, unsigned int split, unsigned int e)
{
	unsigned int sl = maple_type_slots[s.type], m = maple_type_min_occupancy[s.type];
	if (!s.e[split].slot) {
		if (split < sl - 1u && e - split > m)
			split++;
		else
			split--;
	}
	return split;
}

// Where to cut a staged level into nodes (ends of each piece).
unsigned int staging_split_point(maple_walk_state *mas, const stage &s, unsigned int cut[3])
{
	unsigned int e = s.nr - 1, sl = maple_type_slots[s.type], m = maple_type_min_occupancy[s.type];
	if (s.nr <= sl) {
		cut[0] = e;
		return 1;
	}
	if (mas->walk_flags & MAPLE_WALK_BULK) {
		// Bulk loads fill nodes and leave the short one for the end.
		unsigned int split = e - m;
		if (s.type == MAPLE_NODE_LEAF) {
			mas->walk_flags |= MAPLE_WALK_REBALANCE_DUE;
			if (!s.e[split].slot)
				split--;
		}
		cut[0] = split;
		cut[1] = e;
		return 2;
	}
	if (e >= 2 * sl || (e == 2 * sl - 1 && !s.e[e / 2].slot)) {
		cut[0] = cut_not_empty(s, e / 3, e);
		cut[1] = cut_not_empty(s, 2 * (e / 3), e);
		cut[2] = e;
		return 3;
	}
	cut[0] = cut_not_empty(s, e / 2, e);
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

// The node beside the state's own under the same parent.
bool sibling_of(const maple_walk_state &st, maple_walk_state *out, bool next)
{
	if (maple_node_is_root(maple_ref_node(st.node)))
		return false;
	maple_walk_state p = st;
	if (mas_climb(&p))
		return false;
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

// Publishes a new node in place of the one a state is at: one pointer
// store into the parent's slot or the root word.
unsigned long mas_swap_in_nodes(maple_walk_state *mas, const maple_walk_state &at, maple_node *nn, maple_type type)
{
	maple_node *old = maple_ref_node(at.node);
	nn->parent = old->parent;
	unsigned long ref = maple_mk_ref(nn, type);
	if (maple_node_is_root(old)) {
		publish_root(mas->tree, ref | MAPLE_ROOT_BIT);
	} else {
		maple_walk_state p = at;
		mas_climb(&p);
		__atomic_store_n(&maple_node_slots(maple_ref_node(p.node), maple_ref_type(p.node))[p.slot_pos], (void *)ref,
				 __ATOMIC_RELEASE);
	}
	return ref;
}

// After the new nodes are in: walks the old tree from its old top. A child
// whose parent word still names its old parent belongs to the old tree
// only: inside [wlo, whi] its whole subtree goes, otherwise it is an edge
// node, walked further and retired. Children re-parented to new nodes stay.
void retire_old(maple_walk_state *mas, unsigned long ref, u32 min, u32 max, u32 wlo, u32 whi)
{
	maple_node *node = maple_ref_node(ref);
	if (!maple_ref_is_leaf(ref)) {
		maple_type t = maple_ref_type(ref);
		u32 *piv = maple_node_pivots(node, t);
		void **slots = maple_node_slots(node, t);
		unsigned int end = maple_node_end(node, t, max);
		for (unsigned int i = 0; i <= end; i++) {
			unsigned long child = (unsigned long)slots[i];
			if ((maple_ref_node(child)->parent & ~0xFFul) != (unsigned long)node)
				continue;
			u32 lo = slot_min(piv, i, min), hi = slot_max(piv, t, i, end, max);
			if (wlo <= lo && hi <= whi)
				maple_destroy_walk(child, hi, !tree_rcu(mas->tree));
			else
				retire_old(mas, child, lo, hi, wlo, whi);
		}
	}
	retire_node(mas, node);
}

void install_root(maple_walk_state *mas, maple_node *top, maple_type type)
{
	maple_tree *mt = mas->tree;
	top->parent = maple_root_parent_word(mt);
	unsigned long ref = maple_mk_ref(top, type);
	// A root with a single child gives way to it (never published: it can
	// go straight back to the spares).
	while (!maple_ref_is_leaf(ref) && maple_node_end(top, type, MAPLE_MAX_INDEX) == 0) {
		unsigned long child = (unsigned long)maple_node_slots(top, type)[0];
		maple_ref_node(child)->parent = maple_root_parent_word(mt);
		mas_push_spare(mas, top);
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

enum rebuild_mode { REBUILD_SPAN, REBUILD_SPLIT, REBUILD_REBALANCE, REBUILD_REPAIR };

// Lays the staged level between the edges L and R into new nodes and
// carries the change upward (see above). A split first tries to push into
// a sibling; a rebalance first takes in a sibling; the bulk repair cuts its
// leaf level at repair_cut and pulls in no neighbours.
void mas_spanning_rebuild(maple_walk_state *mas, stage &s, maple_walk_state L, maple_walk_state R, u32 wlo, u32 whi,
	     rebuild_mode mode, unsigned int repair_cut = 0)
{
	maple_tree *mt = mas->tree;
	maple_type itype = interior_type(mt);
	bool above_root = false, first = true;
	maple_walk_state old_top = {};
	for (;;) {
		maple_type type = s.type;
		unsigned int sl = maple_type_slots[type];
		// Neighbours exist unless this level's span is the whole index space.
		bool whole = above_root || (L.min == 0 && R.max == MAPLE_MAX_INDEX);
		bool joined = false;
		if (first && mode == REBUILD_REBALANCE) {
			// Take in the right sibling, or the left one for a last child.
			maple_walk_state sib;
			if (sibling_of(L, &sib, true)) {
				st_append(s, sib, 0, node_end_of(sib));
				R = sib;
			} else if (sibling_of(L, &sib, false)) {
				st_prepend(s, sib);
				L = sib;
			}
			whole = L.min == 0 && R.max == MAPLE_MAX_INDEX;
		}
		if (!whole && s.nr - 1 <= maple_type_min_occupancy[type] && mode != REBUILD_REPAIR &&
		    !(mas->walk_flags & MAPLE_WALK_BULK)) {
			maple_walk_state nb;
			if (neighbour_at_level(R, &nb, true)) {
				st_append(s, nb, 0, node_end_of(nb));
				R = nb;
				joined = true;
			} else if (neighbour_at_level(L, &nb, false)) {
				st_prepend(s, nb);
				L = nb;
				joined = true;
			}
		}
		if (type == MAPLE_NODE_LEAF)
			coalesce(s);
		unsigned int cut[3], k;
		if (first && mode == REBUILD_REPAIR) {
			cut[0] = repair_cut;
			cut[1] = s.nr - 1;
			k = 2;
		} else {
			k = staging_split_point(mas, s, cut);
		}
		if (mode == REBUILD_SPLIT && k >= 2 && !above_root && !joined && L.node == R.node) {
			// Share with a sibling rather than add a node to the parent:
			// the sibling ends up nearly full, this node takes the rest.
			unsigned int limit = 2 * sl - 2 - (type <= MAPLE_NODE_LEAF) - (R.max == MAPLE_MAX_INDEX);
			maple_walk_state sib;
			if (sibling_of(L, &sib, false) && s.nr - 1 + node_end_of(sib) < limit) {
				st_prepend(s, sib);
				L = sib;
				cut[0] = cut_not_empty(s, sl - 2, s.nr - 1);
				joined = true;
			} else if (sibling_of(R, &sib, true) && s.nr - 1 + node_end_of(sib) < limit) {
				unsigned int c = s.nr - 1 + node_end_of(sib);
				st_append(s, sib, 0, node_end_of(sib));
				R = sib;
				cut[0] = cut_not_empty(s, c - (sl - 2), s.nr - 1);
				joined = true;
			}
			if (joined) {
				cut[1] = s.nr - 1;
				k = 2;
			}
		}
		bool alone = !above_root && !joined && L.node == R.node && k == 1;
		if (alone && first && !tree_rcu(mt)) {
			// Same leaf, same range, no readers to protect: rewrite it.
			maple_node *old = maple_ref_node(L.node);
			__builtin_memset(reinterpret_cast<char *>(old) + sizeof(unsigned long), 0,
					 sizeof(maple_node) - sizeof(unsigned long));
			u32 g;
			make_node(mas, s, 0, cut[0], s.min, &g, old);
			mas_refresh_gap(L);
			return;
		}
		first = false;
		maple_node *nn[3];
		u32 gaps[3], maxes[3];
		unsigned int a = 0;
		u32 lo = s.min;
		for (unsigned int i = 0; i < k; i++) {
			nn[i] = make_node(mas, s, a, cut[i], lo, &gaps[i]);
			maxes[i] = s.e[cut[i]].pivot;
			lo = maxes[i] + 1;
			a = cut[i] + 1;
		}
		if (k == 1 && !above_root && s.min == 0 && maxes[0] == MAPLE_MAX_INDEX && !alone) {
			// The only node of its level: it becomes the root, and every
			// old level above it goes.
			old_top = L;
			while (!maple_node_is_root(maple_ref_node(old_top.node)))
				mas_climb(&old_top);
			install_root(mas, nn[0], type);
			break;
		}
		if (alone) {
			// One node covering the same range as before: swap it in.
			old_top = L;
			L.node = mas_swap_in_nodes(mas, L, nn[0], type);
			mas_refresh_gap(L);
			break;
		}
		// Only the root's level installs a new top; a span covering a lower
		// level whole still climbs, so every old ancestor is replaced.
		bool at_top = above_root || (L.node == R.node && maple_node_is_root(maple_ref_node(L.node)));
		if (at_top) {
			if (!above_root)
				old_top = L;
			if (k == 1) {
				install_root(mas, nn[0], type);
				break;
			}
			st_init(s, itype, 0);
			for (unsigned int i = 0; i < k; i++)
				st_push(s, maxes[i], (void *)maple_mk_ref(nn[i], type), gaps[i]);
			above_root = true;
			continue;
		}
		maple_walk_state PL = L, PR = R;
		mas_climb(&PL);
		mas_climb(&PR);
		st_init(s, itype, PL.min);
		if (PL.slot_pos)
			st_append(s, PL, 0, PL.slot_pos - 1);
		for (unsigned int i = 0; i < k; i++)
			st_push(s, maxes[i], (void *)maple_mk_ref(nn[i], type), gaps[i]);
		st_append(s, PR, PR.slot_pos + 1, node_end_of(PR));
		L = PL;
		R = PR;
	}
	retire_old(mas, old_top.node, old_top.min, old_top.max, wlo, whi);
}

// Reserves what a road needs before it changes anything.
bool reserve_for(maple_walk_state *mas, unsigned int count)
{
	if (!count)
		return true;
	mas_reserve_nodes(mas, count, GFP_NOWAIT | __GFP_NOWARN);
	return !mas_has_error(mas);
}

void mas_store_whole_range(maple_walk_state *mas, void *entry)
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

void mas_root_grow(maple_walk_state *mas, void *entry)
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

__noinline void mas_wr_spanning_store(maple_walk_state *mas, maple_write_state &wr)
{
	trace_ma_op("mas_wr_spanning_store", mas);
	if (mas->index == 0 && mas->last == MAPLE_MAX_INDEX) {
		mas_store_whole_range(mas, wr.new_entry);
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
	st_init(s, MAPLE_NODE_LEAF, L.min);
	void **lslots = maple_node_slots(maple_ref_node(L.node), MAPLE_NODE_LEAF);
	if (L.slot_pos)
		st_append(s, L, 0, L.slot_pos - 1);
	if (L.index < mas->index)
		st_push(s, mas->index - 1, lslots[L.slot_pos]);
	st_push(s, mas->last, wr.new_entry);
	void **rslots = maple_node_slots(maple_ref_node(R.node), MAPLE_NODE_LEAF);
	if (R.last > mas->last)
		st_push(s, R.last, rslots[R.slot_pos]);
	st_append(s, R, R.slot_pos + 1, node_end_of(R));
	coalesce(s);
	if (s.nr == 1 && !s.e[0].slot && L.min == 0 && R.max == MAPLE_MAX_INDEX) {
		mas_store_whole_range(mas, nullptr);
		return;
	}
	mas_spanning_rebuild(mas, s, L, R, mas->index, mas->last, REBUILD_SPAN);
	mas->node = MAPLE_WALK_START;
}

// Append: the write lies in the leaf's last range, which it splits in two
// or three; nothing before it moves.
bool mas_wr_append(maple_write_state *wr, unsigned int new_end)
{
	maple_walk_state *mas = wr->walk;
	if (tree_rcu(mas->tree) || mas->slot_pos != wr->data_end)
		return false;
	u32 *piv = wr->pivots;
	void **slots = wr->slots;
	unsigned int de = wr->data_end, pc = maple_type_pivots[wr->node_type];
	void *tail = slots[de], *entry = wr->new_entry;
	if (new_end < pc)
		piv[new_end] = mas->max;
	if (new_end == de + 2) {
		slots[new_end] = tail;
		piv[de + 1] = mas->last;
		slots[de + 1] = entry;
		piv[de] = mas->index - 1;
		mas->slot_pos = de + 1;
	} else if (mas->last == wr->range_max) {
		slots[new_end] = entry;
		piv[de] = mas->index - 1;
		mas->slot_pos = new_end;
	} else {
		slots[new_end] = tail;
		piv[de] = mas->last;
		slots[de] = entry;
	}
	if (new_end < MAPLE_RANGE_SLOTS - 1)
		maple_set_meta(wr->node_addr, wr->node_type, new_end, 0);
	trace_ma_write("mas_wr_append", mas, new_end, entry);
	if (!tail || !entry)
		mas_refresh_gap(*mas);
	return true;
}

// Slot store: at most three adjacent slots change and the node keeps its
// size. Slots are written before pivots, so a reader sees whole ranges.
bool mas_wr_slot_store(maple_write_state *wr)
{
	maple_walk_state *mas = wr->walk;
	unsigned int i = mas->slot_pos;
	void *entry = wr->new_entry;
	// Every slot the write touches counts: the middle one of three may be
	// an empty range that disappears.
	bool empties = !entry;
	for (unsigned int k = i; k <= wr->end_slot; k++)
		empties |= !wr->slots[k];
	if (wr->end_slot == i + 1 && mas->index == wr->range_min) {
		__atomic_store_n(&wr->slots[i], entry, __ATOMIC_RELEASE);
		__atomic_store_n(&wr->pivots[i], mas->last, __ATOMIC_RELEASE);
	} else if (wr->end_slot == i + 1) {
		__atomic_store_n(&wr->slots[i + 1], entry, __ATOMIC_RELEASE);
		__atomic_store_n(&wr->pivots[i], mas->index - 1, __ATOMIC_RELEASE);
		mas->slot_pos = i + 1;
	} else if (wr->end_slot == i + 2 && !tree_rcu(mas->tree)) {
		__atomic_store_n(&wr->slots[i + 1], entry, __ATOMIC_RELEASE);
		__atomic_store_n(&wr->pivots[i], mas->index - 1, __ATOMIC_RELEASE);
		__atomic_store_n(&wr->pivots[i + 1], mas->last, __ATOMIC_RELEASE);
		mas->slot_pos = i + 1;
	} else {
		return false;
	}
	trace_ma_write("mas_wr_slot_store", mas, 0, entry);
	if (empties)
		mas_refresh_gap(*mas);
	return true;
}

// Writes the leaf with the store applied into dst: the leaf itself (the
// ranges after the write move first, in the direction that never
// overwrites one not yet moved) or a fresh node.
void wr_node_write(maple_write_state *wr, maple_node *dst, unsigned int new_end)
{
	maple_walk_state *mas = wr->walk;
	maple_type type = wr->node_type;
	u32 *spiv = wr->pivots, *dpiv = maple_node_pivots(dst, type);
	void **sslots = wr->slots, **dslots = maple_node_slots(dst, type);
	unsigned int pc = maple_type_pivots[type], de = wr->data_end, i = mas->slot_pos;
	bool split_left = wr->range_min < mas->index;
	void *left = sslots[i];
	unsigned int t0 = wr->end_slot + (wr->end_pivot == mas->last);
	unsigned int j0 = i + split_left + 1;
	int cnt = (int)de - (int)t0 + 1;
	auto move = [&](int k) {
		unsigned int s = t0 + k, d = j0 + k;
		u32 p = slot_max(spiv, type, s, de, mas->max);
		dslots[d] = sslots[s];
		if (d < pc)
			dpiv[d] = p;
	};
	if (j0 > t0) {
		for (int k = cnt - 1; k >= 0; k--)
			move(k);
	} else {
		for (int k = 0; k < cnt; k++)
			move(k);
	}
	if (dst != wr->node_addr) {
		for (unsigned int p = 0; p < i; p++) {
			dslots[p] = sslots[p];
			dpiv[p] = spiv[p];
		}
	} else {
		for (unsigned int d = new_end + 1; d <= de; d++) {
			dslots[d] = nullptr;
			if (d < pc)
				dpiv[d] = 0;
		}
	}
	if (split_left) {
		dslots[i] = left;
		dpiv[i] = mas->index - 1;
		i++;
	}
	dslots[i] = wr->new_entry;
	if (i < pc)
		dpiv[i] = mas->last;
	mas->slot_pos = i;
	if (new_end < MAPLE_RANGE_SLOTS - 1)
		maple_set_meta(dst, type, new_end, 0);
}

// Node store: rewrites the one leaf, or declines when that would leave a
// non-root leaf short (the staging store then rebalances). True when done
// or when no node could be had (the error is in the state).
bool mas_wr_node_store(maple_write_state *wr, unsigned int new_end)
{
	maple_walk_state *mas = wr->walk;
	maple_type type = wr->node_type;
	bool root = maple_node_is_root(wr->node_addr), bulk = mas->walk_flags & MAPLE_WALK_BULK;
	if (!root && new_end <= maple_type_min_occupancy[type] && !bulk)
		return false;
	if (bulk && wr->end_pivot != mas->last && wr->range_max == MAPLE_MAX_INDEX && !root &&
	    wr->data_end > maple_type_min_occupancy[type])
		mas->walk_flags &= ~MAPLE_WALK_REBALANCE_DUE;
	if (tree_rcu(mas->tree)) {
		if (!reserve_for(mas, 1))
			return true;
		maple_walk_state at = *mas;
		maple_node *nn = mas_pop_spare(mas);
		wr_node_write(wr, nn, new_end);
		mas->node = mas_swap_in_nodes(mas, at, nn, type);
		retire_node(mas, wr->node_addr);
	} else {
		wr_node_write(wr, wr->node_addr, new_end);
	}
	trace_ma_write("mas_wr_node_store", mas, 0, wr->new_entry);
	mas_refresh_gap(*mas);
	return true;
}

// A short leaf merges with a sibling; false when no nodes could be had.
bool mas_rebalance(maple_walk_state *mas, stage &s, const maple_walk_state &leaf)
{
	trace_ma_op("mas_rebalance", mas);
	if (!reserve_for(mas, 2 * maple_tree_height(mas->tree) - 1))
		return false;
	mas_spanning_rebuild(mas, s, leaf, leaf, mas->index, mas->last, REBUILD_REBALANCE);
	return true;
}

// An overflowing leaf pushes into a sibling or splits, and so on up.
bool mas_split(maple_walk_state *mas, stage &s, const maple_walk_state &leaf)
{
	trace_ma_op("mas_split", mas);
	mas->level = maple_tree_height(mas->tree);
	if (!reserve_for(mas, 2 * maple_tree_height(mas->tree) + 1))
		return false;
	mas_spanning_rebuild(mas, s, leaf, leaf, mas->index, mas->last, REBUILD_SPLIT);
	return true;
}

// Staging store: the leaf's ranges with the write applied, then a
// rebalance, a split, or one node as before.
__noinline void mas_wr_bnode(maple_write_state *wr)
{
	maple_walk_state *mas = wr->walk;
	maple_tree *mt = mas->tree;
	trace_ma_write("mas_wr_bnode", mas, 0, wr->new_entry);
	stage s;
	st_init(s, MAPLE_NODE_LEAF, mas->min);
	if (mas->slot_pos)
		st_append(s, *mas, 0, mas->slot_pos - 1);
	if (wr->range_min < mas->index)
		st_push(s, mas->index - 1, wr->slots[mas->slot_pos]);
	st_push(s, mas->last, wr->new_entry);
	if (mas->last < wr->end_pivot)
		st_push(s, wr->end_pivot, wr->slots[wr->end_slot]);
	st_append(s, *mas, wr->end_slot + 1, wr->data_end);
	coalesce(s);
	unsigned int end = s.nr - 1, h = maple_tree_height(mt);
	// A bulk load whose last leaf already holds enough needs no repair
	// (a split below marks it due again).
	if ((mas->walk_flags & MAPLE_WALK_BULK) && s.e[end].pivot == MAPLE_MAX_INDEX &&
	    end > maple_type_min_occupancy[MAPLE_NODE_LEAF])
		mas->walk_flags &= ~MAPLE_WALK_REBALANCE_DUE;
	maple_walk_state leaf = *mas;
	if (end < maple_type_min_occupancy[MAPLE_NODE_LEAF] && !maple_node_is_root(wr->node_addr) && h > 1) {
		if (!mas_rebalance(mas, s, leaf))
			return;
	} else if (end >= maple_type_slots[MAPLE_NODE_LEAF]) {
		if (!mas_split(mas, s, leaf))
			return;
	} else if (!tree_rcu(mt)) {
		__builtin_memset(reinterpret_cast<char *>(wr->node_addr) + sizeof(unsigned long), 0,
				 sizeof(maple_node) - sizeof(unsigned long));
		u32 g;
		make_node(mas, s, 0, end, s.min, &g, wr->node_addr);
		mas_refresh_gap(leaf);
	} else {
		if (!reserve_for(mas, 1))
			return;
		u32 g;
		maple_node *nn = make_node(mas, s, 0, end, s.min, &g);
		leaf.node = mas_swap_in_nodes(mas, leaf, nn, MAPLE_NODE_LEAF);
		retire_node(mas, wr->node_addr);
		mas_refresh_gap(leaf);
	}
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
			mas_root_grow(mas, entry);
		} else if (entry) {
			if (((unsigned long)entry & 3) == 2) {
				mas_root_grow(mas, entry);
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
		mas_store_whole_range(mas, entry);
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
		mas_wr_spanning_store(mas, wr);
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
			mas_store_whole_range(mas, entry);
			return old;
		}
	}
	if (mas->index == wr.range_min && mas->last == wr.range_max) {
		void *prev = wr.slots[mas->slot_pos];
		__atomic_store_n(&wr.slots[mas->slot_pos], entry, __ATOMIC_RELEASE);
		if (!prev != !entry)
			mas_refresh_gap(*mas);
		return old;
	}
	unsigned int new_end = mas_wr_new_end(&wr);
	if (new_end < maple_type_slots[wr.node_type]) {
		if (mas_wr_append(&wr, new_end) || (new_end == wr.data_end && mas_wr_slot_store(&wr))) {
			mas->node = MAPLE_WALK_START;
			return old;
		}
		if (mas_wr_node_store(&wr, new_end)) {
			if (!mas_has_error(mas))
				mas->node = MAPLE_WALK_START;
			return old;
		}
	}
	mas_wr_bnode(&wr);
	return old;
}

// The bulk repair through new nodes: the two leaves' ranges, cut at sp
// (REBUILD_REPAIR) or merged as a rebalance would.
__noinline void bulk_fix_rebuild(maple_walk_state *mas, const maple_walk_state &left, const maple_walk_state &leaf,
				 rebuild_mode mode, unsigned int sp)
{
	stage s;
	st_init(s, MAPLE_NODE_LEAF, left.min);
	st_append(s, left, 0, node_end_of(left));
	st_append(s, leaf, 0, node_end_of(leaf));
	mas_spanning_rebuild(mas, s, left, leaf, 1, 0, mode, sp);
	mas->node = MAPLE_WALK_START;
}
} // namespace

// The last leaf of a bulk load may be short: it takes the upper part of its
// left neighbour.
void mas_bulk_fix_last(maple_walk_state *mas)
{
	mas->walk_flags &= ~(MAPLE_WALK_BULK | MAPLE_WALK_REBALANCE_DUE);
	maple_walk_state leaf = *mas;
	mas_set(&leaf, mas->index);
	mas_walk(&leaf);
	if (!mas_is_active(&leaf) || maple_node_is_root(maple_ref_node(leaf.node)))
		return;
	unsigned int lend = node_end_of(leaf);
	if (lend + 1 >= (unsigned int)maple_type_min_occupancy[MAPLE_NODE_LEAF] - 1)
		return;
	maple_walk_state left;
	if (!sibling_of(leaf, &left, false))
		return;
	maple_node *ln = maple_ref_node(left.node), *n = maple_ref_node(leaf.node);
	unsigned int nend = node_end_of(left), sp = MAPLE_RANGE_SLOTS / 2;
	unsigned int total = nend + 1 + lend + 1, enough = maple_type_min_occupancy[MAPLE_NODE_LEAF] - 1;
	if (sp > nend || lend + 1 + nend - sp < enough) {
		// The neighbour is not full enough to give from its middle: share
		// the two leaves' ranges evenly, or, when even that leaves them
		// short, merge them as a rebalance does.
		if (total < 2 * enough + 2) {
			mas->walk_flags &= ~MAPLE_WALK_PREALLOCATED;
			if (reserve_for(mas, 2 * maple_tree_height(mas->tree) - 1))
				bulk_fix_rebuild(mas, left, leaf, REBUILD_SPAN, 0);
			return;
		}
		sp = total - total / 2 - 1;
	}
	if (!ln->mr.slot[sp])
		sp++;
	if (sp >= nend)
		return;
	if (tree_rcu(mas->tree)) {
		mas->walk_flags &= ~MAPLE_WALK_PREALLOCATED;
		if (reserve_for(mas, 3))
			bulk_fix_rebuild(mas, left, leaf, REBUILD_REPAIR, sp);
		return;
	}
	// In place: the leaf's ranges move up, the neighbour's upper part goes
	// in front of them, and the separator in the parent follows.
	unsigned int moved = nend - sp, pc = MAPLE_RANGE_PIVOTS;
	for (int i = lend; i >= 0; i--) {
		u32 p = slot_max(n->mr.pivot, MAPLE_NODE_LEAF, i, lend, leaf.max);
		n->mr.slot[i + moved] = n->mr.slot[i];
		if (i + moved < pc)
			n->mr.pivot[i + moved] = p;
	}
	for (unsigned int j = 0; j < moved; j++) {
		unsigned int from = sp + 1 + j;
		n->mr.slot[j] = ln->mr.slot[from];
		n->mr.pivot[j] = slot_max(ln->mr.pivot, MAPLE_NODE_LEAF, from, nend, left.max);
		ln->mr.slot[from] = nullptr;
		if (from < pc)
			ln->mr.pivot[from] = 0;
	}
	maple_set_meta(n, MAPLE_NODE_LEAF, lend + moved, 0);
	maple_set_meta(ln, MAPLE_NODE_LEAF, sp, 0);
	maple_walk_state parent = left;
	mas_climb(&parent);
	maple_node_pivots(maple_ref_node(parent.node), maple_ref_type(parent.node))[parent.slot_pos] = ln->mr.pivot[sp];
	left.max = ln->mr.pivot[sp];
	leaf.min = left.max + 1;
	mas_refresh_gap(left);
	mas_refresh_gap(leaf);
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
