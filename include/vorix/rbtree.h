// Intrusive red-black trees.
//
// The owner embeds an rb_node, finds the insertion point with its own
// comparison, links the node as a red leaf (rb_link_node) and calls
// rb_insert_color. Nothing here allocates, sleeps or locks: the owner
// serialises writers. Lockless readers may walk a tree while it changes
// (each link update is one aligned word store) but can miss nodes during a
// rotation, so they validate with the owner's sequence count.
//
// Node words, in order: parent-and-colour (parent address | colour bit 0,
// 0 = red, 1 = black), right child, left child. A detached node holds its own
// address in the parent-and-colour word.
#pragma once
#include <vorix/compiler.h>
#include <vorix/types.h>

namespace vorix {
struct rb_node {
	unsigned long __rb_parent_color;
	rb_node *rb_right;
	rb_node *rb_left;
} __aligned(sizeof(long));

struct rb_root {
	struct rb_node *node;
};

struct rb_root_cached {
	struct rb_root root;
	struct rb_node *rb_leftmost;
};
using rb_root_leftmost = rb_root_cached;

#define RB_ROOT ::vorix::rb_root{nullptr}
#define RB_ROOT_CACHED ::vorix::rb_root_cached{{nullptr}, nullptr}

#define RB_RED 0
#define RB_BLACK 1

inline rb_node *rb_parent(const rb_node *n) { return reinterpret_cast<rb_node *>(n->__rb_parent_color & ~3UL); }
inline bool RB_EMPTY_ROOT(const rb_root *root) { return READ_ONCE(root->node) == nullptr; }
inline bool RB_EMPTY_NODE(const rb_node *n) { return n->__rb_parent_color == (unsigned long)n; }
inline void RB_CLEAR_NODE(rb_node *n) { n->__rb_parent_color = (unsigned long)n; }

inline void rb_link_node(rb_node *node, rb_node *parent, rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	*rb_link = node;
}

inline void rb_link_node_rcu(rb_node *node, rb_node *parent, rb_node **rb_link)
{
	node->__rb_parent_color = (unsigned long)parent;
	node->rb_left = node->rb_right = nullptr;
	__atomic_store_n(rb_link, node, __ATOMIC_RELEASE);
}

#define rb_entry(ptr, type, member) container_of(const_cast<::vorix::rb_node *>(ptr), type, member)
#define rb_entry_safe(ptr, type, member) \
	({ auto *____p = (ptr); ____p ? rb_entry(____p, type, member) : nullptr; })

void rb_insert_color(rb_node *node, rb_root *root);
void rb_erase(rb_node *node, rb_root *root);
rb_node *rb_next(const rb_node *node);
rb_node *rb_prev(const rb_node *node);
rb_node *rb_first(const rb_root *root);
rb_node *rb_last(const rb_root *root);
rb_node *rb_first_postorder(const rb_root *root);
rb_node *rb_next_postorder(const rb_node *node);
void rb_replace_node(rb_node *victim, rb_node *neww, rb_root *root);
void rb_replace_node_rcu(rb_node *victim, rb_node *neww, rb_root *root);

// Leftmost-caching variants.
inline rb_node *rb_first_cached(const rb_root_cached *root) { return root->rb_leftmost; }

inline void rb_insert_color_cached(rb_node *node, rb_root_cached *root, bool leftmost)
{
	if (leftmost)
		root->rb_leftmost = node;
	rb_insert_color(node, &root->root);
}

inline rb_node *rb_erase_cached(rb_node *node, rb_root_cached *root)
{
	rb_node *leftmost = nullptr;
	if (root->rb_leftmost == node)
		leftmost = root->rb_leftmost = rb_next(node);
	rb_erase(node, &root->root);
	return leftmost;
}

inline void rb_replace_node_cached(rb_node *victim, rb_node *neww, rb_root_cached *root)
{
	if (root->rb_leftmost == victim)
		root->rb_leftmost = neww;
	rb_replace_node(victim, neww, &root->root);
}

// Inserts node into a tree ordered by less(a, b); equal keys go after.
template <typename Less>
inline rb_node *rb_add_cached(rb_node *node, rb_root_cached *tree, Less less)
{
	rb_node **link = &tree->root.node;
	rb_node *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		if (less(node, parent)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(node, parent, link);
	rb_insert_color_cached(node, tree, leftmost);
	return leftmost ? node : nullptr;
}

template <typename Less>
inline void rb_add(rb_node *node, rb_root *tree, Less less)
{
	rb_node **link = &tree->node;
	rb_node *parent = nullptr;
	while (*link) {
		parent = *link;
		link = less(node, parent) ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(node, parent, link);
	rb_insert_color(node, tree);
}

// Finds a node for which cmp(key, node) is 0; cmp < 0 means "go left".
template <typename Key, typename Cmp>
inline rb_node *rb_find(const Key *key, const rb_root *tree, Cmp cmp)
{
	rb_node *node = tree->node;
	while (node) {
		int c = cmp(key, node);
		if (c < 0)
			node = node->rb_left;
		else if (c > 0)
			node = node->rb_right;
		else
			return node;
	}
	return nullptr;
}
} // namespace vorix
