// Maple tree: a B-tree mapping every 32-bit index to exactly one range,
// each holding one entry or nothing.
//
// Nodes are 256-byte blocks aligned to 256 ("maple_node" cache); a node
// reference is the address | type << 3 | MAPLE_NODE_REF_MARK, and the root
// word adds bit 1. Leaves and range nodes hold 31 pivots and 32 slots;
// allocation-range nodes (trees tracking gaps) 20 pivots, 21 slots and 21
// gap sizes. Slot i covers (i ? pivot[i-1] + 1 : min) .. pivot[i] (the node's
// max for the last used slot); a node's [min, max] comes from its parent.
// Each node's first word is its parent word: the tree | 1 at the root, else
// the parent address | slot << 3 | 6; a dead node's parent word is its own
// address, and every reader that sees one restarts from the root.
//
// Readers walk under RCU with a maple_walk_state; writers hold the tree's
// lock (or the owner's, MAPLE_LOCK_EXTERNAL) and reserve nodes before they
// change anything, so a store fails only before it starts (-ENOMEM in the
// state). In RCU mode replaced nodes are marked dead and freed after a
// grace period.
#pragma once
#include <vorix/gfp.h>
#include <vorix/rcupdate.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

#define MAPLE_MAX_INDEX 0xFFFFFFFFu
#define MAPLE_TREE_GAPS 0x1u
#define MAPLE_TREE_RCU 0x2u
#define MAPLE_HEIGHT_SHIFT 2
#define MAPLE_HEIGHT_MASK 0x7Cu
#define MAPLE_LOCK_MASK 0x300u
#define MAPLE_LOCK_EXTERNAL 0x300u
#define MAPLE_NODE_REF_MARK 0x4ul
#define MAPLE_ROOT_BIT 0x2ul
#define MAPLE_NODE_SIZE 256
#define MAPLE_RANGE_PIVOTS 31
#define MAPLE_RANGE_SLOTS 32
#define MAPLE_ARANGE_PIVOTS 20
#define MAPLE_ARANGE_SLOTS 21
#define MAPLE_DENSE_SLOTS 63
#define MAPLE_STACK_SPARES 61

// Walk-state status values (any node word at or below 4095).
#define MAPLE_WALK_START 1ul
#define MAPLE_WALK_ROOT_ENTRY 5ul
#define MAPLE_WALK_NO_ENTRY 9ul
#define MAPLE_WALK_PAUSED 17ul
#define MAPLE_WALK_PAST_MAX 33ul
#define MAPLE_WALK_BEFORE_MIN 65ul
#define MAPLE_WALK_BULK 0x1u
#define MAPLE_WALK_REBALANCE_DUE 0x2u
#define MAPLE_WALK_PREALLOCATED 0x4u

namespace vorix {
enum maple_type : u8 {
	MAPLE_NODE_DENSE = 0,
	MAPLE_NODE_LEAF = 1,
	MAPLE_NODE_RANGE = 2,
	MAPLE_NODE_ALLOC_RANGE = 3,
};

extern const u8 maple_type_slots[4];
extern const u8 maple_type_pivots[4];
extern const u8 maple_type_min_occupancy[4];

struct maple_tree {
	spinlock_t lock;
	unsigned int flags;
	void *root;
};

struct maple_range_node {
	unsigned long parent;
	u32 pivot[MAPLE_RANGE_PIVOTS];
	void *slot[MAPLE_RANGE_SLOTS]; // slot 31 doubles as the metadata word
};

struct maple_arange_node {
	unsigned long parent;
	u32 pivot[MAPLE_ARANGE_PIVOTS];
	void *slot[MAPLE_ARANGE_SLOTS];
	u32 gap[MAPLE_ARANGE_SLOTS];
	unsigned long meta;
};

struct maple_dense_node {
	unsigned long parent;
	void *slot[MAPLE_DENSE_SLOTS];
};

struct maple_node_stack {
	u32 nodes_held;
	u8 slots_used;
	u32 nodes_wanted;
	void *spare[MAPLE_STACK_SPARES];
};

struct maple_node {
	union {
		struct {
			unsigned long parent;
			rcu_head rcu; // right after the parent word, for retirement
		};
		maple_range_node mr;
		maple_arange_node ma;
		maple_dense_node md;
		maple_node_stack stack;
	};
} __aligned(MAPLE_NODE_SIZE);

static_assert(sizeof(maple_range_node) == MAPLE_NODE_SIZE);
static_assert(sizeof(maple_arange_node) == MAPLE_NODE_SIZE);
static_assert(sizeof(maple_dense_node) == MAPLE_NODE_SIZE);
static_assert(sizeof(maple_node_stack) == MAPLE_NODE_SIZE);
static_assert(sizeof(maple_node) == MAPLE_NODE_SIZE);

// Staging node for splits, rebalances and spanning stores (on the stack):
// up to two nodes' worth of ranges plus what a store adds. A level of
// allocation-range nodes stages at most 44 entries (two nodes of 21 plus
// the new ones), so its gap sizes live where entries 44 and up would be.
struct maple_staging_entry {
	u32 pivot;
	void *slot;
};
#define MAPLE_STAGING_SLOTS 66
#define MAPLE_STAGING_GAPS 44
struct maple_staging_node {
	union {
		maple_staging_entry e[MAPLE_STAGING_SLOTS];
		struct {
			maple_staging_entry gapped[MAPLE_STAGING_GAPS];
			u32 gap[MAPLE_STAGING_GAPS];
		};
	};
	u32 min; // start of entry 0's range
	u8 nr;   // entries used: the end is nr - 1
	maple_type type;
};
static_assert(sizeof(maple_staging_entry) * (MAPLE_STAGING_SLOTS - MAPLE_STAGING_GAPS) ==
	      sizeof(u32) * MAPLE_STAGING_GAPS);

struct maple_walk_state {
	maple_tree *tree;
	u32 index;
	u32 last;
	unsigned long node;
	u32 min;
	u32 max;
	unsigned long spares;
	u8 level;
	u8 slot_pos;
	u8 walk_flags;
};

#define MAPLE_WALK_STATE(name, mt, first, end)                                                      \
	::vorix::maple_walk_state name = {(mt), (first), (end), MAPLE_WALK_START, 0, MAPLE_MAX_INDEX, \
					  0, 0, 0, 0}

// ---- Entries, references and node words --------------------------------
inline bool maple_word_is_error(unsigned long w) { return (w & 3) == 2 && w >= 0xFFFFC006ul; }
inline bool maple_word_is_node(unsigned long w) { return (w & 3) == 2 && w > 4096 && !maple_word_is_error(w); }
inline maple_type maple_ref_type(unsigned long ref) { return (maple_type)((ref >> 3) & 0xF); }
inline bool maple_ref_is_leaf(unsigned long ref) { return !(ref & 0x70); }
inline maple_node *maple_ref_node(unsigned long ref) { return (maple_node *)(ref & ~0xFFul); }
inline unsigned long maple_mk_ref(const maple_node *node, maple_type type)
{
	return (unsigned long)node | ((unsigned long)type << 3) | MAPLE_NODE_REF_MARK;
}
inline bool maple_node_is_dead(const maple_node *node)
{
	return __atomic_load_n(&node->parent, __ATOMIC_ACQUIRE) == (unsigned long)node;
}
inline bool maple_node_is_root(const maple_node *node) { return node->parent & 1; }
inline void maple_mark_dead(maple_node *node) { __atomic_store_n(&node->parent, (unsigned long)node, __ATOMIC_RELEASE); }
inline unsigned long maple_parent_word(const maple_node *parent, unsigned int slot)
{
	return (unsigned long)parent | (slot << 3) | 6;
}
inline unsigned long maple_root_parent_word(const maple_tree *mt) { return (unsigned long)mt | 1; }
inline unsigned int maple_tree_height(const maple_tree *mt) { return (mt->flags & MAPLE_HEIGHT_MASK) >> MAPLE_HEIGHT_SHIFT; }
inline bool maple_tree_gaps(const maple_tree *mt) { return mt->flags & MAPLE_TREE_GAPS; }

u32 *maple_node_pivots(maple_node *node, maple_type type);
void **maple_node_slots(maple_node *node, maple_type type);
// Metadata: the end byte and the gap-slot byte.
u8 maple_meta_end(const maple_node *node, maple_type type);
u8 maple_meta_gap(const maple_node *node, maple_type type);
void maple_set_meta(maple_node *node, maple_type type, u8 end, u8 gap_slot);
// The node's end: index of its last used slot (see the layout rules).
u8 maple_node_end(const maple_node *node, maple_type type, u32 max);

void maple_tree_init();
extern struct kmem_cache *maple_node_cache;

inline void mt_init_flags(maple_tree *mt, unsigned int flags)
{
	spin_lock_init(&mt->lock);
	mt->flags = flags;
	mt->root = nullptr;
}
inline void mt_init(maple_tree *mt) { mt_init_flags(mt, 0); }
inline bool mtree_empty(const maple_tree *mt) { return READ_ONCE(mt->root) == nullptr; }

// ---- Walk state ----------------------------------------------------------
inline bool mas_is_active(const maple_walk_state *mas) { return mas->node > 4095 && !maple_word_is_error(mas->node); }
inline bool mas_has_error(const maple_walk_state *mas) { return maple_word_is_error(mas->node); }
inline void mas_reset(maple_walk_state *mas) { mas->node = MAPLE_WALK_START; }
inline void mas_set_range(maple_walk_state *mas, u32 index, u32 last)
{
	mas->index = index;
	mas->last = last;
	mas->node = MAPLE_WALK_START;
}
inline void mas_set(maple_walk_state *mas, u32 index) { mas_set_range(mas, index, index); }

void *mas_walk(maple_walk_state *mas);
void *mas_find(maple_walk_state *mas, u32 max);
void *mas_find_range(maple_walk_state *mas, u32 max);
void *mas_next(maple_walk_state *mas, u32 max);
void *mas_next_range(maple_walk_state *mas, u32 max);
void *mas_prev(maple_walk_state *mas, u32 min);
void *mas_prev_range(maple_walk_state *mas, u32 min);
void *mas_find_rev(maple_walk_state *mas, u32 min);
void *mas_find_range_rev(maple_walk_state *mas, u32 min);
void mas_pause(maple_walk_state *mas);
void *mtree_load(maple_tree *mt, u32 index);
void *mt_find(maple_tree *mt, u32 *index, u32 max);
void *mt_find_after(maple_tree *mt, u32 *index, u32 max);
void *mt_next(maple_tree *mt, u32 index, u32 max);
void *mt_prev(maple_tree *mt, u32 index, u32 min);

// The state of one store: where the write lands in its leaf.
struct maple_write_state {
	maple_walk_state *walk;
	maple_node *node_addr;
	u32 range_min;
	u32 range_max;
	maple_type node_type;
	u8 end_slot;
	u8 data_end;
	u32 *pivots;
	void **slots;
	u32 end_pivot;
	void *new_entry;
	void *old_entry;
};

// ---- Node supply -----------------------------------------------------------
// The state's spares word: 0; (n << 1) + 1 for n nodes wanted and none held;
// else the head maple_node_stack record of a chain.
maple_node *mas_pop_spare(maple_walk_state *mas);
void mas_push_spare(maple_walk_state *mas, maple_node *node);
void mas_reserve_nodes(maple_walk_state *mas, unsigned int count, gfp_t gfp);
unsigned int mas_spares_held(const maple_walk_state *mas);
unsigned int mas_spares_wanted(const maple_walk_state *mas);
int mas_expected_entries(maple_walk_state *mas, unsigned long nr_entries);
int mas_preallocate(maple_walk_state *mas, void *entry, gfp_t gfp);

// ---- Gap search (trees with MAPLE_TREE_GAPS) -----------------------------------
int mas_empty_area(maple_walk_state *mas, u32 min, u32 max, u32 size);
int mas_empty_area_rev(maple_walk_state *mas, u32 min, u32 max, u32 size);
void mas_destroy(maple_walk_state *mas);
void maple_destroy_walk(unsigned long top_ref, u32 max, bool free_now);
void __mt_destroy(maple_tree *mt);
void mtree_destroy(maple_tree *mt);

// ---- Stores (tree lock, or the owner's, held) --------------------------------
void *mas_store(maple_walk_state *mas, void *entry);
int mas_store_gfp(maple_walk_state *mas, void *entry, gfp_t gfp);
void mas_store_prealloc(maple_walk_state *mas, void *entry);
void *mas_erase(maple_walk_state *mas);
bool mas_retry_nomem(maple_walk_state *mas, gfp_t gfp);
// The tree-level forms take the tree's lock themselves.
int mtree_store_range(maple_tree *mt, u32 index, u32 last, void *entry, gfp_t gfp);
int mtree_store(maple_tree *mt, u32 index, void *entry, gfp_t gfp);
int mtree_insert_range(maple_tree *mt, u32 first, u32 last, void *entry, gfp_t gfp);
int mtree_insert(maple_tree *mt, u32 index, void *entry, gfp_t gfp);
void *mtree_erase(maple_tree *mt, u32 index);
int mtree_alloc_range(maple_tree *mt, u32 *first_out, void *entry, u32 size, u32 min, u32 max, gfp_t gfp);
int mtree_alloc_rrange(maple_tree *mt, u32 *first_out, void *entry, u32 size, u32 min, u32 max, gfp_t gfp);

// ---- Trace event points ---------------------------------------------------
// The events "ma_op", "ma_read" and "ma_write" of the "maple_tree" system.
// Until the tracing layer lands, a probe can be attached directly.
using maple_trace_probe_t = void (*)(const char *event, const char *fn, const maple_walk_state *mas,
				      unsigned long piv, void *val);
extern maple_trace_probe_t maple_trace_probe;
inline void trace_ma_read(const char *fn, const maple_walk_state *mas)
{
	if (unlikely(maple_trace_probe))
		maple_trace_probe("ma_read", fn, mas, 0, nullptr);
}
inline void trace_ma_write(const char *fn, const maple_walk_state *mas, unsigned long piv, void *val)
{
	if (unlikely(maple_trace_probe))
		maple_trace_probe("ma_write", fn, mas, piv, val);
}
inline void trace_ma_op(const char *fn, const maple_walk_state *mas)
{
	if (unlikely(maple_trace_probe))
		maple_trace_probe("ma_op", fn, mas, 0, nullptr);
}
} // namespace vorix
