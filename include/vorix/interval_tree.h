// Interval tree: closed intervals [start, last] in an augmented red-black
// tree ordered by start; each node records the largest last in its subtree
// so that overlap queries skip subtrees that end too early. All comparisons
// are unsigned. The owner serialises all access.
#pragma once
#include <vorix/rbtree.h>

namespace vorix {
struct interval_tree_entry {
	rb_node rb;
	u32 start;
	u32 last;
	u32 max_last;
};

void interval_tree_insert(interval_tree_entry *node, rb_root_cached *root);
void interval_tree_remove(interval_tree_entry *node, rb_root_cached *root);
interval_tree_entry *interval_tree_iter_first(rb_root_cached *root, u32 a, u32 b);
interval_tree_entry *interval_tree_iter_next(interval_tree_entry *node, u32 a, u32 b);
} // namespace vorix
