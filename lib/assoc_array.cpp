// Associative array: planning edits, committing them, lockless reading.
//
// Interface: assoc_array_lookup and assoc_array_visit_all for readers
// (under rcu_read_lock); assoc_array_plan_insert / _plan_delete /
// _empty_edit, then assoc_array_commit_edit or assoc_array_drop_edit for
// writers; assoc_array_filter and assoc_array_free_all for whole-array work.
//
// Invariants: a node at level L chooses a child by key bits L..L+3; a child
// node sits at L+4, a shortcut in a slot covers L+4 up to its skip_to_level
// where its next_node starts (a shortcut in the root covers from bit 0).
// A leaf may sit in any slot of its node, but never in a node whose slot for
// that leaf's key bits holds a child. Every block's back_ptr and parent_slot
// name where it hangs; a shortcut never leads to another shortcut.
// branch_leaves counts the objects below a node.
//
// Planning writes only into blocks it allocated; every change to the live
// tree is recorded in the edit and made by the commit, leaf first and the
// pointers that make new blocks reachable last, with a write barrier
// between the groups. Replaced blocks are freed from an RCU callback.
#include <vorix/assoc_array.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/slab.h>
#include <vorix/string.h>

namespace vorix {
namespace {
enum assoc_array_walk_status {
	assoc_array_walk_tree_empty,
	assoc_array_walk_found_terminal_node,
	assoc_array_walk_found_wrong_shortcut,
};

struct assoc_array_walk_result {
	struct {
		assoc_array_node *node;
		int level;
		int slot;
	} terminal_node;
	struct {
		assoc_array_shortcut *shortcut;
		int level;
		int sc_level;
		u32 sc_segments;
		u32 dissimilarity;
	} wrong_shortcut;
};

inline void write_barrier() { __atomic_thread_fence(__ATOMIC_RELEASE); }

template <typename T> inline T load_ptr(T const &p) { return __atomic_load_n(&p, __ATOMIC_ACQUIRE); }
template <typename T> inline void publish(T *p, T v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

inline unsigned int key_words(int bits) { return (bits + ASSOC_ARRAY_KEY_CHUNK_SIZE - 1) >> ASSOC_ARRAY_KEY_CHUNK_SHIFT; }
inline size_t shortcut_size(int skip_to_level) { return sizeof(assoc_array_shortcut) + key_words(skip_to_level) * sizeof(u32); }
inline int slot_of(u32 chunk, int level) { return (chunk >> (level & ASSOC_ARRAY_KEY_CHUNK_MASK)) & ASSOC_ARRAY_FAN_MASK; }
// Clears the bits from `bits` onward in the last word of a key of that length.
inline void trim_key(u32 *key, int bits)
{
	int shift = bits & ASSOC_ARRAY_KEY_CHUNK_MASK;
	if (shift)
		key[key_words(bits) - 1] &= ~(~0u << shift);
}

// The word that points at the block hanging from (back_ptr, parent_slot).
assoc_array_ptr **pointer_to(assoc_array_ptr **root, assoc_array_ptr *back_ptr, int parent_slot)
{
	if (!back_ptr)
		return root;
	if (assoc_array_ptr_is_shortcut(back_ptr))
		return &assoc_array_ptr_to_shortcut(back_ptr)->next_node;
	return &assoc_array_ptr_to_node(back_ptr)->slots[parent_slot];
}

void free_meta(assoc_array_ptr *p)
{
	if (!p)
		return;
	if (assoc_array_ptr_is_shortcut(p))
		kfree(assoc_array_ptr_to_shortcut(p));
	else
		kfree(assoc_array_ptr_to_node(p));
}

assoc_array_walk_status assoc_array_descend(const assoc_array *array, const assoc_array_ops *ops,
					    const void *index_key, assoc_array_walk_result *result)
{
	assoc_array_ptr *cursor = load_ptr(array->root);
	if (!cursor)
		return assoc_array_walk_tree_empty;

	int level = 0;
	int word = 0;
	u32 segments = ops->get_key_chunk(index_key, 0);

	while (true) {
		if (!assoc_array_ptr_is_shortcut(cursor)) {
			assoc_array_node *node = assoc_array_ptr_to_node(cursor);
			int slot = slot_of(segments, level);
			assoc_array_ptr *ptr = load_ptr(node->slots[slot]);
			if (!ptr || assoc_array_ptr_is_leaf(ptr)) {
				result->terminal_node.node = node;
				result->terminal_node.level = level;
				result->terminal_node.slot = slot;
				return assoc_array_walk_found_terminal_node;
			}
			cursor = ptr;
			if (assoc_array_ptr_is_shortcut(ptr))
				continue;
			level += ASSOC_ARRAY_LEVEL_STEP;
			if ((level >> ASSOC_ARRAY_KEY_CHUNK_SHIFT) != word) {
				word = level >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
				segments = ops->get_key_chunk(index_key, level);
			}
			continue;
		}

		// Compare the key with the shortcut's copy a word at a time; the
		// copy holds the whole key prefix, so bits already matched on the
		// way down compare equal.
		assoc_array_shortcut *shortcut = assoc_array_ptr_to_shortcut(cursor);
		int skip = shortcut->skip_to_level;
		int sc_level = level + ASSOC_ARRAY_LEVEL_STEP;
		BUG_ON(sc_level > skip);
		do {
			if ((sc_level >> ASSOC_ARRAY_KEY_CHUNK_SHIFT) != word) {
				word = sc_level >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
				segments = ops->get_key_chunk(index_key, sc_level);
			}
			u32 sc_segments = shortcut->index_key[word];
			u32 dissimilarity = segments ^ sc_segments;
			int next = (word + 1) << ASSOC_ARRAY_KEY_CHUNK_SHIFT;
			if (next >= skip) {
				int shift = skip & ASSOC_ARRAY_KEY_CHUNK_MASK;
				if (shift)
					dissimilarity &= ~(~0u << shift);
				next = skip;
			}
			if (dissimilarity) {
				result->wrong_shortcut.shortcut = shortcut;
				result->wrong_shortcut.level = level;
				result->wrong_shortcut.sc_level = sc_level;
				result->wrong_shortcut.sc_segments = sc_segments;
				result->wrong_shortcut.dissimilarity = dissimilarity;
				return assoc_array_walk_found_wrong_shortcut;
			}
			sc_level = next;
		} while (sc_level < skip);

		level = skip;
		cursor = load_ptr(shortcut->next_node);
		if ((level >> ASSOC_ARRAY_KEY_CHUNK_SHIFT) != word) {
			word = level >> ASSOC_ARRAY_KEY_CHUNK_SHIFT;
			segments = ops->get_key_chunk(index_key, level);
		}
	}
}

// Visits the leaves below root, stopping where the climb back up reaches
// stop. A node's leaves come before its children, so a split that moves
// leaves down while we are here cannot hide them from us (they may be seen
// twice instead).
int assoc_array_subtree_visit(assoc_array_ptr *root, assoc_array_ptr *stop,
			      int (*visit)(const void *object, void *data), void *data)
{
	assoc_array_ptr *cursor = root;
	assoc_array_node *node;
	int slot;

begin_node:
	if (assoc_array_ptr_is_shortcut(cursor))
		cursor = load_ptr(assoc_array_ptr_to_shortcut(cursor)->next_node);
	node = assoc_array_ptr_to_node(cursor);
	for (slot = 0; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		assoc_array_ptr *ptr = load_ptr(node->slots[slot]);
		if (ptr && assoc_array_ptr_is_leaf(ptr)) {
			int ret = visit(assoc_array_ptr_to_leaf(ptr), data);
			if (ret)
				return ret;
		}
	}
	slot = 0;

continue_node:
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		assoc_array_ptr *ptr = load_ptr(node->slots[slot]);
		if (assoc_array_ptr_is_meta(ptr)) {
			cursor = ptr;
			goto begin_node;
		}
	}

	{
		assoc_array_ptr *parent = load_ptr(node->back_ptr);
		slot = READ_ONCE(node->parent_slot);
		if (parent == stop)
			return 0;
		if (assoc_array_ptr_is_shortcut(parent)) {
			assoc_array_shortcut *shortcut = assoc_array_ptr_to_shortcut(parent);
			parent = load_ptr(shortcut->back_ptr);
			slot = READ_ONCE(shortcut->parent_slot);
			if (parent == stop)
				return 0;
		}
		node = assoc_array_ptr_to_node(parent);
		slot++;
		goto continue_node;
	}
}

// Frees the blocks below top depth first (releasing the leaves through ops
// when given), checking that every block hangs where it was found.
void assoc_array_free_subtree(assoc_array_ptr *top, const assoc_array_ops *ops)
{
	if (!top)
		return;
	if (assoc_array_ptr_is_leaf(top)) {
		if (ops)
			ops->free_object(assoc_array_ptr_to_leaf(top));
		return;
	}

	assoc_array_ptr *cursor = top;
	assoc_array_ptr *parent = assoc_array_ptr_is_shortcut(top) ? assoc_array_ptr_to_shortcut(top)->back_ptr
								    : assoc_array_ptr_to_node(top)->back_ptr;
	int parent_slot = -1; // not checked for the top block
	assoc_array_node *node;
	int slot;

enter:
	if (assoc_array_ptr_is_shortcut(cursor)) {
		assoc_array_shortcut *shortcut = assoc_array_ptr_to_shortcut(cursor);
		BUG_ON(shortcut->back_ptr != parent);
		BUG_ON(parent_slot >= 0 && shortcut->parent_slot != parent_slot);
		parent = cursor;
		parent_slot = 0;
		cursor = shortcut->next_node;
		BUG_ON(!assoc_array_ptr_is_node(cursor));
	}
	node = assoc_array_ptr_to_node(cursor);
	BUG_ON(node->back_ptr != parent);
	BUG_ON(parent_slot >= 0 && node->parent_slot != parent_slot);
	slot = 0;

scan:
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		assoc_array_ptr *ptr = node->slots[slot];
		if (!ptr)
			continue;
		if (assoc_array_ptr_is_meta(ptr)) {
			parent = assoc_array_node_to_ptr(node);
			parent_slot = slot;
			cursor = ptr;
			goto enter;
		}
		if (ops)
			ops->free_object(assoc_array_ptr_to_leaf(ptr));
	}

	{
		assoc_array_ptr *up = node->back_ptr;
		slot = node->parent_slot;
		bool last = assoc_array_node_to_ptr(node) == top;
		kfree(node);
		if (last)
			return;
		if (assoc_array_ptr_is_shortcut(up)) {
			assoc_array_shortcut *shortcut = assoc_array_ptr_to_shortcut(up);
			last = up == top;
			up = shortcut->back_ptr;
			slot = shortcut->parent_slot;
			kfree(shortcut);
			if (last)
				return;
		}
		node = assoc_array_ptr_to_node(up);
		slot++;
		goto scan;
	}
}

assoc_array_edit *new_edit(assoc_array *array, const assoc_array_ops *ops)
{
	auto *edit = static_cast<assoc_array_edit *>(kzalloc(sizeof(assoc_array_edit), GFP_KERNEL));
	if (edit) {
		edit->array = array;
		edit->ops = ops;
	}
	return edit;
}

assoc_array_node *new_node() { return static_cast<assoc_array_node *>(kzalloc(sizeof(assoc_array_node), GFP_KERNEL)); }

assoc_array_shortcut *new_shortcut(int skip_to_level)
{
	return static_cast<assoc_array_shortcut *>(kzalloc(shortcut_size(skip_to_level), GFP_KERNEL));
}

bool insert_in_empty_tree(assoc_array_edit *edit)
{
	assoc_array_node *node = new_node();
	if (!node)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(node);
	edit->leaf_slot = &node->slots[0];
	edit->count_node = node;
	edit->sets[0].ptr = &edit->array->root;
	edit->sets[0].to = assoc_array_node_to_ptr(node);
	return true;
}

bool insert_into_terminal_node(assoc_array_edit *edit, const assoc_array_ops *ops, const void *index_key,
			       assoc_array_walk_result *result)
{
	assoc_array_node *node = result->terminal_node.node;
	int level = result->terminal_node.level;
	int free_slot = -1;

	for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		assoc_array_ptr *ptr = node->slots[i];
		if (!ptr) {
			free_slot = i;
			continue;
		}
		if (assoc_array_ptr_is_leaf(ptr) && ops->compare_object(assoc_array_ptr_to_leaf(ptr), index_key)) {
			edit->leaf_slot = &node->slots[i];
			edit->dead_leaf = ptr;
			edit->count_delta = 0;
			return true;
		}
	}
	if (free_slot >= 0) {
		edit->leaf_slot = &node->slots[free_slot];
		edit->count_node = node;
		return true;
	}

	// The node is full: it is replaced by X, with a new node Y below X
	// taking the leaves that share a slot number.
	assoc_array_node *x = new_node();
	if (!x)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(x);
	assoc_array_node *y = new_node();
	if (!y)
		return false;
	edit->new_meta[1] = assoc_array_node_to_ptr(y);

	u8 *segments = edit->segments;
	auto compute_segments = [&](int at) {
		for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
			assoc_array_ptr *ptr = node->slots[i];
			segments[i] = assoc_array_ptr_is_meta(ptr)
					      ? 0xff
					      : slot_of(ops->get_object_key_chunk(assoc_array_ptr_to_leaf(ptr), at), at);
		}
		segments[ASSOC_ARRAY_FAN_OUT] = slot_of(ops->get_key_chunk(index_key, at), at);
	};
	compute_segments(level);

	bool clustered = true;
	for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++)
		if (segments[i] != segments[ASSOC_ARRAY_FAN_OUT])
			clustered = false;

	assoc_array_ptr *x_back = node->back_ptr;
	int x_parent_slot = node->parent_slot;
	assoc_array_ptr *replaced_back = node->back_ptr;
	int replaced_slot = node->parent_slot;
	assoc_array_ptr *top = assoc_array_node_to_ptr(x);

	if (clustered) {
		// Every key agrees on this level: skip to the first level where
		// the new key parts from one of the others.
		int diff = __INT_MAX__;
		for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
			int d = ops->diff_objects(assoc_array_ptr_to_leaf(node->slots[i]), index_key);
			if (d < diff)
				diff = d;
		}
		BUG_ON(diff < level + ASSOC_ARRAY_LEVEL_STEP);
		int skip = diff & ~ASSOC_ARRAY_LEVEL_STEP_MASK;
		assoc_array_shortcut *s = new_shortcut(skip);
		if (!s)
			return false;
		edit->new_meta[2] = assoc_array_shortcut_to_ptr(s);

		// A shortcut must lead to a node: below an existing shortcut the
		// new one replaces that shortcut too (its key bits are a prefix
		// of the new key's, which matched it).
		if (node->back_ptr && assoc_array_ptr_is_shortcut(node->back_ptr)) {
			assoc_array_shortcut *above = assoc_array_ptr_to_shortcut(node->back_ptr);
			replaced_back = above->back_ptr;
			replaced_slot = above->parent_slot;
			edit->excised_meta[1] = node->back_ptr;
		}
		s->back_ptr = replaced_back;
		s->parent_slot = replaced_slot;
		s->skip_to_level = skip;
		s->next_node = assoc_array_node_to_ptr(x);
		for (unsigned int w = 0; w < key_words(skip); w++)
			s->index_key[w] = ops->get_key_chunk(index_key, w << ASSOC_ARRAY_KEY_CHUNK_SHIFT);
		trim_key(s->index_key, skip);
		x_back = assoc_array_shortcut_to_ptr(s);
		x_parent_slot = 0;
		top = assoc_array_shortcut_to_ptr(s);
		level = skip;
		compute_segments(level);
	}

	x->back_ptr = x_back;
	x->parent_slot = x_parent_slot;
	x->branch_leaves = node->branch_leaves;

	// The first leaf whose slot number recurs later (or in the new key)
	// picks the slot where Y hangs.
	int seg = -1;
	for (int i = 0; i < ASSOC_ARRAY_FAN_OUT && seg < 0; i++) {
		if (segments[i] == 0xff)
			continue;
		for (int j = i + 1; j <= ASSOC_ARRAY_FAN_OUT; j++)
			if (segments[j] == segments[i]) {
				seg = segments[i];
				break;
			}
	}
	BUG_ON(seg < 0);

	int nr_backptrs = 0;
	for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		if (segments[i] != 0xff)
			continue;
		assoc_array_ptr *child = node->slots[i];
		x->slots[i] = child;
		edit->backptr_updates[nr_backptrs++] = assoc_array_ptr_is_shortcut(child)
							       ? &assoc_array_ptr_to_shortcut(child)->back_ptr
							       : &assoc_array_ptr_to_node(child)->back_ptr;
	}
	edit->backptr_target = assoc_array_node_to_ptr(x);
	BUG_ON(x->slots[seg]);
	x->slots[seg] = assoc_array_node_to_ptr(y);
	y->back_ptr = assoc_array_node_to_ptr(x);
	y->parent_slot = seg;

	int ny = 0, free_x = 0;
	auto next_free_x = [&]() -> assoc_array_ptr ** {
		while (free_x < ASSOC_ARRAY_FAN_OUT && x->slots[free_x])
			free_x++;
		BUG_ON(free_x >= ASSOC_ARRAY_FAN_OUT);
		return &x->slots[free_x++];
	};
	for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
		if (segments[i] == 0xff)
			continue;
		if (segments[i] == seg)
			y->slots[ny++] = node->slots[i];
		else
			*next_free_x() = node->slots[i];
	}
	y->branch_leaves = ny;
	if (segments[ASSOC_ARRAY_FAN_OUT] == seg) {
		edit->leaf_slot = &y->slots[ny++];
		edit->count_node = y;
	} else {
		edit->leaf_slot = next_free_x();
		edit->count_node = x;
	}
	BUG_ON(ny < 2);

	edit->sets[0].ptr = pointer_to(&edit->array->root, replaced_back, replaced_slot);
	edit->sets[0].to = top;
	edit->excised_meta[0] = assoc_array_node_to_ptr(node);
	return true;
}

// The key leaves a shortcut's path part way: the shortcut is cut at the
// first differing bit into (an optional shortcut above) a new node X that
// holds both the old path and the new leaf.
bool insert_mid_shortcut(assoc_array_edit *edit, assoc_array_walk_result *result)
{
	assoc_array_shortcut *shortcut = result->wrong_shortcut.shortcut;
	int level = result->wrong_shortcut.level;
	int sc_level = result->wrong_shortcut.sc_level;
	u32 sc_segments = result->wrong_shortcut.sc_segments;
	int diff = (sc_level & ~ASSOC_ARRAY_KEY_CHUNK_MASK) +
		   (__builtin_ctz(result->wrong_shortcut.dissimilarity) & ~ASSOC_ARRAY_LEVEL_STEP_MASK);
	int skip = shortcut->skip_to_level;
	assoc_array_ptr *parent = shortcut->back_ptr;
	BUG_ON(parent && !assoc_array_ptr_is_node(parent));
	// A shortcut in the root covers the key from bit 0; one in a node's
	// slot from the level below that node.
	int start = parent ? level + ASSOC_ARRAY_LEVEL_STEP : 0;
	BUG_ON(diff < start || diff >= skip);
	assoc_array_node *target = assoc_array_ptr_to_node(shortcut->next_node);

	assoc_array_node *x = new_node();
	if (!x)
		return false;
	edit->new_meta[0] = assoc_array_node_to_ptr(x);
	edit->excised_meta[0] = assoc_array_shortcut_to_ptr(shortcut);
	edit->count_node = x;
	x->branch_leaves = target->branch_leaves;

	assoc_array_ptr *top = assoc_array_node_to_ptr(x);
	if (diff > start) {
		assoc_array_shortcut *s = new_shortcut(diff);
		if (!s)
			return false;
		edit->new_meta[1] = assoc_array_shortcut_to_ptr(s);
		s->back_ptr = parent;
		s->parent_slot = shortcut->parent_slot;
		s->skip_to_level = diff;
		s->next_node = assoc_array_node_to_ptr(x);
		memcpy(s->index_key, shortcut->index_key, key_words(diff) * sizeof(u32));
		trim_key(s->index_key, diff);
		x->back_ptr = assoc_array_shortcut_to_ptr(s);
		x->parent_slot = 0;
		top = assoc_array_shortcut_to_ptr(s);
	} else {
		x->back_ptr = parent;
		x->parent_slot = shortcut->parent_slot;
	}
	edit->sets[0].ptr = pointer_to(&edit->array->root, parent, shortcut->parent_slot);
	edit->sets[0].to = top;

	int k = slot_of(sc_segments, diff);
	if (diff + ASSOC_ARRAY_LEVEL_STEP < skip) {
		assoc_array_shortcut *t = new_shortcut(skip);
		if (!t)
			return false;
		edit->new_meta[2] = assoc_array_shortcut_to_ptr(t);
		memcpy(t, shortcut, shortcut_size(skip));
		t->back_ptr = assoc_array_node_to_ptr(x);
		t->parent_slot = k;
		x->slots[k] = assoc_array_shortcut_to_ptr(t);
		edit->sets[1].ptr = &target->back_ptr;
		edit->sets[1].to = assoc_array_shortcut_to_ptr(t);
	} else {
		x->slots[k] = shortcut->next_node;
		edit->slot_update.p = &target->parent_slot;
		edit->slot_update.to = k;
		edit->sets[1].ptr = &target->back_ptr;
		edit->sets[1].to = assoc_array_node_to_ptr(x);
	}
	edit->leaf_slot = &x->slots[k == 0 ? 1 : 0];
	return true;
}

void assoc_array_rcu_cleanup(rcu_head *head)
{
	auto *edit = container_of(head, assoc_array_edit, free_rcu);
	if (edit->dead_leaf)
		edit->ops->free_object(assoc_array_ptr_to_leaf(edit->dead_leaf));
	for (assoc_array_ptr *p : edit->excised_meta)
		free_meta(p);
	if (edit->excised_subtree) {
		assoc_array_ptr *top = edit->excised_subtree;
		BUG_ON(assoc_array_ptr_is_leaf(top));
		if (assoc_array_ptr_is_shortcut(top))
			assoc_array_ptr_to_shortcut(top)->back_ptr = nullptr;
		else
			assoc_array_ptr_to_node(top)->back_ptr = nullptr;
		assoc_array_free_subtree(top, edit->excised_ops);
	}
	kfree(edit);
}

// Collects the leaves of a subtree into a new node while planning a
// collapse, leaving out the one being deleted.
struct collapse_state {
	assoc_array_node *node;
	const void *skip;
	int count;
};

int collapse_leaf(const void *object, void *data)
{
	auto *st = static_cast<collapse_state *>(data);
	if (object == st->skip)
		return 0;
	BUG_ON(st->count >= ASSOC_ARRAY_FAN_OUT);
	st->node->slots[st->count++] = assoc_array_leaf_to_ptr(object);
	return 0;
}

// Filtering: folds children into a finished copy and removes blocks that
// no longer earn their place. `root` is the word holding the copy's top.
assoc_array_ptr *node_of(assoc_array_ptr *p)
{
	return assoc_array_ptr_is_shortcut(p) ? assoc_array_ptr_to_shortcut(p)->next_node : p;
}

void filter_compact(assoc_array_node *node, assoc_array_ptr **root)
{
	bool retained;
	do {
		int nr_free = 0;
		unsigned long leaves = 0;
		for (assoc_array_ptr *p : node->slots) {
			if (!p)
				nr_free++;
			else if (assoc_array_ptr_is_leaf(p))
				leaves++;
		}
		node->branch_leaves = leaves;
		retained = false;
		for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
			assoc_array_ptr *p = node->slots[i];
			if (!assoc_array_ptr_is_meta(p))
				continue;
			assoc_array_node *child = assoc_array_ptr_to_node(node_of(p));
			node->branch_leaves += child->branch_leaves;
			if (child->branch_leaves > (unsigned long)nr_free + 1) {
				retained = true;
				continue;
			}
			BUG_ON(assoc_array_ptr_is_shortcut(p));
			node->slots[i] = nullptr;
			nr_free++;
			int to = 0;
			for (assoc_array_ptr *q : child->slots) {
				if (!q)
					continue;
				BUG_ON(assoc_array_ptr_is_meta(q));
				while (node->slots[to])
					to++;
				node->slots[to] = q;
				nr_free--;
			}
			kfree(child);
		}
		// A later fold may have freed the slots an earlier child needed.
	} while (retained && node->branch_leaves <= ASSOC_ARRAY_FAN_OUT);

	assoc_array_ptr *self = assoc_array_node_to_ptr(node);
	int used = 0;
	assoc_array_ptr *only = nullptr;
	for (assoc_array_ptr *p : node->slots)
		if (p) {
			used++;
			only = p;
		}

	if (used == 1 && assoc_array_ptr_is_shortcut(only)) {
		// The node only leads on to a shortcut: the shortcut (whose key
		// copy covers this node's bits too) takes its place, and a
		// shortcut above the node merges into it.
		assoc_array_shortcut *s = assoc_array_ptr_to_shortcut(only);
		assoc_array_ptr *back = node->back_ptr;
		int slot = node->parent_slot;
		kfree(node);
		if (back && assoc_array_ptr_is_shortcut(back)) {
			assoc_array_shortcut *above = assoc_array_ptr_to_shortcut(back);
			back = above->back_ptr;
			slot = above->parent_slot;
			kfree(above);
		}
		s->back_ptr = back;
		s->parent_slot = slot;
		*pointer_to(root, back, slot) = only;
		return;
	}

	if (node->back_ptr && assoc_array_ptr_is_shortcut(node->back_ptr) &&
	    node->branch_leaves <= ASSOC_ARRAY_FAN_OUT) {
		// Too few objects below to be worth skipping levels for.
		assoc_array_shortcut *above = assoc_array_ptr_to_shortcut(node->back_ptr);
		node->back_ptr = above->back_ptr;
		node->parent_slot = above->parent_slot;
		kfree(above);
		*pointer_to(root, node->back_ptr, node->parent_slot) = self;
	}
}
} // namespace

void *assoc_array_lookup(const assoc_array *array, const assoc_array_ops *ops, const void *index_key)
{
	assoc_array_walk_result result;
	if (assoc_array_descend(array, ops, index_key, &result) != assoc_array_walk_found_terminal_node)
		return nullptr;
	assoc_array_node *node = result.terminal_node.node;
	for (assoc_array_ptr *&slot : node->slots) {
		assoc_array_ptr *ptr = load_ptr(slot);
		if (ptr && assoc_array_ptr_is_leaf(ptr)) {
			void *object = assoc_array_ptr_to_leaf(ptr);
			if (ops->compare_object(object, index_key))
				return object;
		}
	}
	return nullptr;
}

int assoc_array_visit_all(const assoc_array *array, int (*visit)(const void *object, void *data), void *data)
{
	assoc_array_ptr *root = load_ptr(array->root);
	if (!root)
		return 0;
	return assoc_array_subtree_visit(root, nullptr, visit, data);
}

assoc_array_edit *assoc_array_plan_insert(assoc_array *array, const assoc_array_ops *ops, const void *index_key,
					  void *object)
{
	BUG_ON(assoc_array_ptr_is_meta(assoc_array_leaf_to_ptr(object)));
	assoc_array_edit *edit = new_edit(array, ops);
	if (!edit)
		return static_cast<assoc_array_edit *>(ERR_PTR(-ENOMEM));
	edit->leaf = assoc_array_leaf_to_ptr(object);
	edit->count_delta = 1;

	assoc_array_walk_result result;
	bool ok = false;
	switch (assoc_array_descend(array, ops, index_key, &result)) {
	case assoc_array_walk_tree_empty:
		ok = insert_in_empty_tree(edit);
		break;
	case assoc_array_walk_found_terminal_node:
		ok = insert_into_terminal_node(edit, ops, index_key, &result);
		break;
	case assoc_array_walk_found_wrong_shortcut:
		ok = insert_mid_shortcut(edit, &result);
		break;
	}
	if (!ok) {
		assoc_array_drop_edit(edit);
		return static_cast<assoc_array_edit *>(ERR_PTR(-ENOMEM));
	}
	return edit;
}

void assoc_array_edit_set_leaf(assoc_array_edit *edit, void *object)
{
	BUG_ON(!object);
	BUG_ON(assoc_array_ptr_is_meta(assoc_array_leaf_to_ptr(object)));
	edit->leaf = assoc_array_leaf_to_ptr(object);
}

assoc_array_edit *assoc_array_plan_delete(assoc_array *array, const assoc_array_ops *ops, const void *index_key)
{
	assoc_array_edit *edit = new_edit(array, ops);
	if (!edit)
		return static_cast<assoc_array_edit *>(ERR_PTR(-ENOMEM));
	edit->count_delta = -1;

	assoc_array_walk_result result;
	int slot = -1;
	assoc_array_node *node = nullptr;
	if (assoc_array_descend(array, ops, index_key, &result) == assoc_array_walk_found_terminal_node) {
		node = result.terminal_node.node;
		for (int i = 0; i < ASSOC_ARRAY_FAN_OUT; i++) {
			assoc_array_ptr *ptr = node->slots[i];
			if (ptr && assoc_array_ptr_is_leaf(ptr) &&
			    ops->compare_object(assoc_array_ptr_to_leaf(ptr), index_key)) {
				slot = i;
				break;
			}
		}
	}
	if (slot < 0) {
		kfree(edit);
		return nullptr;
	}
	BUG_ON(array->nr_leaves == 0);

	assoc_array_ptr *leaf = node->slots[slot];
	edit->dead_leaf = leaf;
	if (array->nr_leaves == 1) {
		edit->sets[0].ptr = &array->root;
		edit->sets[0].to = nullptr;
		edit->excised_subtree = array->root;
		return edit;
	}
	edit->sets[0].ptr = &node->slots[slot];
	edit->sets[0].to = nullptr;
	edit->count_node = node;
	if (node->branch_leaves > ASSOC_ARRAY_FAN_OUT + 1)
		return edit;

	// Few enough objects remain below some ancestor to hold them all in
	// one node: collapse the highest such subtree.
	assoc_array_node *top = node;
	for (assoc_array_ptr *up = node->back_ptr; up;) {
		if (assoc_array_ptr_is_shortcut(up)) {
			up = assoc_array_ptr_to_shortcut(up)->back_ptr;
			continue;
		}
		assoc_array_node *p = assoc_array_ptr_to_node(up);
		if (p->branch_leaves > ASSOC_ARRAY_FAN_OUT + 1)
			break;
		top = p;
		up = p->back_ptr;
	}
	bool has_meta = false;
	for (assoc_array_ptr *p : node->slots)
		if (assoc_array_ptr_is_meta(p))
			has_meta = true;
	if (top == node && !has_meta)
		return edit;

	assoc_array_node *n = new_node();
	if (!n) {
		kfree(edit);
		return static_cast<assoc_array_edit *>(ERR_PTR(-ENOMEM));
	}
	edit->new_meta[0] = assoc_array_node_to_ptr(n);
	n->back_ptr = top->back_ptr;
	n->parent_slot = top->parent_slot;
	n->branch_leaves = top->branch_leaves;
	collapse_state st = {n, assoc_array_ptr_to_leaf(leaf), 0};
	assoc_array_subtree_visit(assoc_array_node_to_ptr(top), top->back_ptr, collapse_leaf, &st);
	BUG_ON((unsigned long)st.count != top->branch_leaves - 1);

	edit->sets[1].ptr = pointer_to(&array->root, top->back_ptr, top->parent_slot);
	edit->sets[1].to = assoc_array_node_to_ptr(n);
	edit->excised_subtree = assoc_array_node_to_ptr(top);
	// The new node starts with the old count; the commit takes the deleted
	// object off it and off every ancestor.
	edit->count_node = n;
	return edit;
}

assoc_array_edit *assoc_array_empty_edit(assoc_array *array, const assoc_array_ops *ops)
{
	if (!array->root)
		return nullptr;
	assoc_array_edit *edit = new_edit(array, ops);
	if (!edit)
		return static_cast<assoc_array_edit *>(ERR_PTR(-ENOMEM));
	edit->sets[1].ptr = &array->root;
	edit->sets[1].to = nullptr;
	edit->excised_subtree = array->root;
	edit->excised_ops = ops;
	return edit;
}

void assoc_array_commit_edit(assoc_array_edit *edit)
{
	write_barrier();
	if (edit->leaf_slot)
		publish(edit->leaf_slot, edit->leaf);
	write_barrier();
	if (edit->slot_update.p)
		__atomic_store_n(edit->slot_update.p, edit->slot_update.to, __ATOMIC_RELAXED);
	write_barrier();
	for (assoc_array_ptr **p : edit->backptr_updates)
		if (p)
			publish(p, edit->backptr_target);
	write_barrier();
	for (auto &set : edit->sets)
		if (set.ptr)
			publish(set.ptr, set.to);

	assoc_array *array = edit->array;
	if (!array->root) {
		array->nr_leaves = 0;
	} else {
		for (assoc_array_node *node = edit->count_node; node;) {
			node->branch_leaves += edit->count_delta;
			assoc_array_ptr *up = node->back_ptr;
			if (up && assoc_array_ptr_is_shortcut(up))
				up = assoc_array_ptr_to_shortcut(up)->back_ptr;
			node = up ? assoc_array_ptr_to_node(up) : nullptr;
		}
		array->nr_leaves += edit->count_delta;
	}
	call_rcu(&edit->free_rcu, assoc_array_rcu_cleanup);
}

void assoc_array_drop_edit(assoc_array_edit *edit)
{
	for (assoc_array_ptr *p : edit->new_meta)
		free_meta(p);
	kfree(edit);
}

void assoc_array_free_all(assoc_array *array, const assoc_array_ops *ops)
{
	assoc_array_free_subtree(array->root, ops);
	array->root = nullptr;
	array->nr_leaves = 0;
}

int assoc_array_filter(assoc_array *array, const assoc_array_ops *ops, bool (*keep)(void *object, void *data),
		       void *data)
{
	if (!array->root)
		return 0;
	assoc_array_edit *edit = new_edit(array, ops);
	if (!edit)
		return -ENOMEM;

	// Copy the tree depth first, keeping the leaves the caller wants and
	// compacting each copied node once its children are done.
	assoc_array_ptr *new_root = nullptr;
	assoc_array_ptr *new_parent = nullptr;
	assoc_array_ptr **link = &new_root;
	assoc_array_ptr *cursor = array->root;
	assoc_array_node *node, *copy;
	int slot;

descend : {
	assoc_array_node *n = new_node();
	if (!n)
		goto nomem;
	if (assoc_array_ptr_is_shortcut(cursor)) {
		assoc_array_shortcut *shortcut = assoc_array_ptr_to_shortcut(cursor);
		size_t size = shortcut_size(shortcut->skip_to_level);
		auto *s = static_cast<assoc_array_shortcut *>(kmalloc(size, GFP_KERNEL));
		if (!s) {
			kfree(n);
			goto nomem;
		}
		memcpy(s, shortcut, size);
		s->back_ptr = new_parent;
		*link = new_parent = assoc_array_shortcut_to_ptr(s);
		s->next_node = nullptr;
		link = &s->next_node;
		cursor = shortcut->next_node;
	}
	node = assoc_array_ptr_to_node(cursor);
	copy = n;
	copy->back_ptr = new_parent;
	copy->parent_slot = node->parent_slot;
	*link = new_parent = assoc_array_node_to_ptr(copy);
	slot = 0;
}

continue_node:
	for (; slot < ASSOC_ARRAY_FAN_OUT; slot++) {
		assoc_array_ptr *ptr = node->slots[slot];
		if (!ptr)
			continue;
		if (assoc_array_ptr_is_leaf(ptr)) {
			if (keep(assoc_array_ptr_to_leaf(ptr), data))
				copy->slots[slot] = ptr;
			continue;
		}
		link = &copy->slots[slot];
		new_parent = assoc_array_node_to_ptr(copy);
		cursor = ptr;
		goto descend;
	}

	{
		// Find where to continue in both trees before the copy of this
		// node may be folded away.
		assoc_array_ptr *up = node->back_ptr;
		slot = node->parent_slot;
		if (up && assoc_array_ptr_is_shortcut(up)) {
			slot = assoc_array_ptr_to_shortcut(up)->parent_slot;
			up = assoc_array_ptr_to_shortcut(up)->back_ptr;
		}
		assoc_array_ptr *new_up = copy->back_ptr;
		if (new_up && assoc_array_ptr_is_shortcut(new_up))
			new_up = assoc_array_ptr_to_shortcut(new_up)->back_ptr;
		filter_compact(copy, &new_root);
		if (up) {
			node = assoc_array_ptr_to_node(up);
			copy = assoc_array_ptr_to_node(new_up);
			slot++;
			goto continue_node;
		}
	}

	{
		unsigned long count = assoc_array_ptr_to_node(node_of(new_root))->branch_leaves;
		if (!count) {
			assoc_array_free_subtree(new_root, nullptr);
			new_root = nullptr;
		}
		edit->sets[0].ptr = &array->root;
		edit->sets[0].to = new_root;
		edit->excised_subtree = array->root;
		edit->excised_ops = ops;
		assoc_array_commit_edit(edit);
		array->nr_leaves = count;
		return 0;
	}

nomem:
	assoc_array_free_subtree(new_root, ops);
	kfree(edit);
	return -ENOMEM;
}
} // namespace vorix
