// Associative array: a key-to-object map with lockless readers.
//
// A 16-way trie over the bits of an index key that the user describes
// through assoc_array_ops; a node consumes 4 key bits, and a shortcut
// skips a run of levels on which every object below it agrees, holding
// those key bits itself. Pointers inside the tree are tagged in their low
// two bits: 0 a leaf (the user's object, at least 2-byte aligned), 1 a node,
// 3 a shortcut.
//
// Writers plan a change as an edit (every allocation happens while
// planning, so only planning can fail), then commit it; the commit is a fixed
// order of stores that RCU readers (assoc_array_lookup, assoc_array_visit_all)
// can follow at any moment, and what it replaced is freed after a grace
// period. Writers are serialised by the owner of the array.
#pragma once
#include <vorix/err.h>
#include <vorix/rcupdate.h>
#include <vorix/types.h>

#define ASSOC_ARRAY_FAN_OUT 16
#define ASSOC_ARRAY_FAN_MASK (ASSOC_ARRAY_FAN_OUT - 1)
#define ASSOC_ARRAY_LEVEL_STEP 4
#define ASSOC_ARRAY_LEVEL_STEP_MASK (ASSOC_ARRAY_LEVEL_STEP - 1)
#define ASSOC_ARRAY_KEY_CHUNK_SIZE 32
#define ASSOC_ARRAY_KEY_CHUNK_SHIFT 5
#define ASSOC_ARRAY_KEY_CHUNK_MASK (ASSOC_ARRAY_KEY_CHUNK_SIZE - 1)

namespace vorix {
// Never dereferenced: the address of a leaf, node or shortcut plus its tag.
struct assoc_array_ptr;

struct assoc_array {
	assoc_array_ptr *root;
	unsigned long nr_leaves;
};

struct assoc_array_ops {
	// The 32-bit chunk of the key that holds bit `level` (chunk level / 32).
	u32 (*get_key_chunk)(const void *index_key, int level);
	u32 (*get_object_key_chunk)(const void *object, int level);
	bool (*compare_object)(const void *object, const void *index_key);
	// Bit position of the first difference between the two keys.
	int (*diff_objects)(const void *object, const void *index_key);
	// Drops the array's reference to an object.
	void (*free_object)(void *object);
};

struct assoc_array_node {
	assoc_array_ptr *back_ptr;
	u8 parent_slot;
	assoc_array_ptr *slots[ASSOC_ARRAY_FAN_OUT];
	unsigned long branch_leaves;
};

struct assoc_array_shortcut {
	assoc_array_ptr *back_ptr;
	int parent_slot;
	int skip_to_level;
	assoc_array_ptr *next_node;
	// The key's chunks from bit 0 up to skip_to_level, later bits cleared.
	u32 index_key[];
};

struct assoc_array_edit {
	rcu_head free_rcu;
	assoc_array *array;
	const assoc_array_ops *ops;
	const assoc_array_ops *excised_ops;
	assoc_array_ptr *leaf;
	assoc_array_ptr **leaf_slot;
	assoc_array_ptr *dead_leaf;
	assoc_array_ptr *new_meta[3];
	// Two: a split below a shortcut replaces the node and that shortcut.
	assoc_array_ptr *excised_meta[2];
	assoc_array_ptr *excised_subtree;
	assoc_array_ptr **backptr_updates[ASSOC_ARRAY_FAN_OUT];
	assoc_array_ptr *backptr_target;
	assoc_array_node *count_node;
	long count_delta;
	struct {
		assoc_array_ptr **ptr;
		assoc_array_ptr *to;
	} sets[2];
	struct {
		u8 *p;
		u8 to;
	} slot_update;
	u8 segments[ASSOC_ARRAY_FAN_OUT + 1];
};

// Tagged-pointer helpers (also used by tests that check the tree's shape).
inline bool assoc_array_ptr_is_meta(const assoc_array_ptr *x) { return reinterpret_cast<unsigned long>(x) & 1; }
inline bool assoc_array_ptr_is_leaf(const assoc_array_ptr *x) { return !assoc_array_ptr_is_meta(x); }
inline bool assoc_array_ptr_is_shortcut(const assoc_array_ptr *x)
{
	return (reinterpret_cast<unsigned long>(x) & 3) == 3;
}
inline bool assoc_array_ptr_is_node(const assoc_array_ptr *x) { return (reinterpret_cast<unsigned long>(x) & 3) == 1; }
inline void *assoc_array_ptr_to_leaf(const assoc_array_ptr *x) { return const_cast<assoc_array_ptr *>(x); }
inline assoc_array_node *assoc_array_ptr_to_node(const assoc_array_ptr *x)
{
	return reinterpret_cast<assoc_array_node *>(reinterpret_cast<unsigned long>(x) - 1);
}
inline assoc_array_shortcut *assoc_array_ptr_to_shortcut(const assoc_array_ptr *x)
{
	return reinterpret_cast<assoc_array_shortcut *>(reinterpret_cast<unsigned long>(x) - 3);
}
inline assoc_array_ptr *assoc_array_leaf_to_ptr(const void *p)
{
	return reinterpret_cast<assoc_array_ptr *>(const_cast<void *>(p));
}
inline assoc_array_ptr *assoc_array_node_to_ptr(const assoc_array_node *p)
{
	return reinterpret_cast<assoc_array_ptr *>(reinterpret_cast<unsigned long>(p) + 1);
}
inline assoc_array_ptr *assoc_array_shortcut_to_ptr(const assoc_array_shortcut *p)
{
	return reinterpret_cast<assoc_array_ptr *>(reinterpret_cast<unsigned long>(p) + 3);
}

inline void assoc_array_init(assoc_array *array)
{
	array->root = nullptr;
	array->nr_leaves = 0;
}

void *assoc_array_lookup(const assoc_array *array, const assoc_array_ops *ops, const void *index_key);
int assoc_array_visit_all(const assoc_array *array, int (*visit)(const void *object, void *data), void *data);
assoc_array_edit *assoc_array_plan_insert(assoc_array *array, const assoc_array_ops *ops, const void *index_key,
					  void *object);
void assoc_array_edit_set_leaf(assoc_array_edit *edit, void *object);
assoc_array_edit *assoc_array_plan_delete(assoc_array *array, const assoc_array_ops *ops, const void *index_key);
assoc_array_edit *assoc_array_empty_edit(assoc_array *array, const assoc_array_ops *ops);
void assoc_array_commit_edit(assoc_array_edit *edit);
void assoc_array_drop_edit(assoc_array_edit *edit);
void assoc_array_free_all(assoc_array *array, const assoc_array_ops *ops);
// keep() takes its own reference on every object it keeps: on success the
// whole old tree is released through ops->free_object (kept objects
// included), on -ENOMEM the partial copy is (kept objects only).
int assoc_array_filter(assoc_array *array, const assoc_array_ops *ops, bool (*keep)(void *object, void *data),
		       void *data);
} // namespace vorix
