// Augmented red-black trees: trees whose nodes carry a summary of their
// subtree (a maximum, a count) kept up to date through three callbacks.
// rotate is passed to the out-of-line rebalancing; propagate and copy are
// used by the inline erase below.
#pragma once
#include <vorix/rbtree.h>

namespace vorix {
struct rb_augment_ops {
	void (*propagate)(rb_node *node, rb_node *stop);
	void (*copy)(rb_node *old, rb_node *neww);
	void (*rotate)(rb_node *old, rb_node *neww);
};

void __rb_insert_augmented(rb_node *node, rb_root *root, void (*rotate)(rb_node *old, rb_node *neww));
void __rb_erase_color(rb_node *parent, rb_root *root, void (*rotate)(rb_node *old, rb_node *neww));

inline void rb_insert_augmented(rb_node *node, rb_root *root, const rb_augment_ops *ops)
{
	__rb_insert_augmented(node, root, ops->rotate);
}

inline void rb_insert_augmented_cached(rb_node *node, rb_root_cached *root, bool leftmost,
				       const rb_augment_ops *ops)
{
	if (leftmost)
		root->rb_leftmost = node;
	rb_insert_augmented(node, &root->root, ops);
}

inline unsigned long __rb_color(unsigned long pc) { return pc & 1; }
inline bool __rb_is_black(unsigned long pc) { return __rb_color(pc); }
inline bool rb_is_black(const rb_node *n) { return __rb_is_black(n->__rb_parent_color); }
inline bool rb_is_red(const rb_node *n) { return !rb_is_black(n); }
inline void rb_set_parent(rb_node *n, rb_node *p)
{
	n->__rb_parent_color = __rb_color(n->__rb_parent_color) | (unsigned long)p;
}
inline void rb_set_parent_color(rb_node *n, rb_node *p, int color)
{
	n->__rb_parent_color = (unsigned long)p | color;
}

inline void __rb_change_child(rb_node *old, rb_node *neww, rb_node *parent, rb_root *root)
{
	if (parent) {
		if (parent->rb_left == old)
			WRITE_ONCE(parent->rb_left, neww);
		else
			WRITE_ONCE(parent->rb_right, neww);
	} else {
		WRITE_ONCE(root->node, neww);
	}
}

// Unlinks node; returns the node where black-height repair must start, or null.
inline rb_node *__rb_erase_augmented(rb_node *node, rb_root *root, const rb_augment_ops *ops)
{
	rb_node *child = node->rb_right;
	rb_node *tmp = node->rb_left;
	rb_node *parent, *rebalance;
	unsigned long pc;

	if (!tmp) {
		pc = node->__rb_parent_color;
		parent = reinterpret_cast<rb_node *>(pc & ~3UL);
		__rb_change_child(node, child, parent, root);
		if (child) {
			child->__rb_parent_color = pc;
			rebalance = nullptr;
		} else {
			rebalance = __rb_is_black(pc) ? parent : nullptr;
		}
		tmp = parent;
	} else if (!child) {
		pc = node->__rb_parent_color;
		tmp->__rb_parent_color = pc;
		parent = reinterpret_cast<rb_node *>(pc & ~3UL);
		__rb_change_child(node, tmp, parent, root);
		rebalance = nullptr;
		tmp = parent;
	} else {
		rb_node *successor = child, *child2;
		tmp = child->rb_left;
		if (!tmp) {
			parent = successor;
			child2 = successor->rb_right;
			if (ops)
				ops->copy(node, successor);
		} else {
			do {
				parent = successor;
				successor = tmp;
				tmp = tmp->rb_left;
			} while (tmp);
			child2 = successor->rb_right;
			WRITE_ONCE(parent->rb_left, child2);
			WRITE_ONCE(successor->rb_right, child);
			rb_set_parent(child, successor);
			if (ops) {
				ops->copy(node, successor);
				ops->propagate(parent, successor);
			}
		}
		tmp = node->rb_left;
		WRITE_ONCE(successor->rb_left, tmp);
		rb_set_parent(tmp, successor);

		pc = node->__rb_parent_color;
		tmp = reinterpret_cast<rb_node *>(pc & ~3UL);
		__rb_change_child(node, successor, tmp, root);

		if (child2) {
			rb_set_parent_color(child2, parent, RB_BLACK);
			rebalance = nullptr;
		} else {
			rebalance = rb_is_black(successor) ? parent : nullptr;
		}
		successor->__rb_parent_color = pc;
		// The successor's summary was copied from the erased node and may
		// still count it; the path below it is already up to date, so
		// the final walk starts at the successor itself.
		tmp = successor;
	}
	if (ops)
		ops->propagate(tmp, nullptr);
	return rebalance;
}

inline void rb_erase_augmented(rb_node *node, rb_root *root, const rb_augment_ops *ops)
{
	rb_node *rebalance = __rb_erase_augmented(node, root, ops);
	if (rebalance)
		__rb_erase_color(rebalance, root, ops->rotate);
}

inline void rb_erase_augmented_cached(rb_node *node, rb_root_cached *root, const rb_augment_ops *ops)
{
	if (root->rb_leftmost == node)
		root->rb_leftmost = rb_next(node);
	rb_erase_augmented(node, &root->root, ops);
}
} // namespace vorix
