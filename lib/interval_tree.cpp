// Interval tree over the augmented red-black tree.
//
// Invariant: max_last of every node is the largest last among the node and
// its descendants; insert raises it on the way down, the rotate, copy and
// propagate callbacks keep it through rebalancing and erase.
#include <vorix/interval_tree.h>
#include <vorix/rbtree_augmented.h>

namespace vorix {
namespace {
inline interval_tree_entry *of(rb_node *n) { return n ? rb_entry(n, interval_tree_entry, rb) : nullptr; }

inline u32 compute_max(interval_tree_entry *n)
{
	u32 m = n->last;
	if (n->rb.rb_left && of(n->rb.rb_left)->max_last > m)
		m = of(n->rb.rb_left)->max_last;
	if (n->rb.rb_right && of(n->rb.rb_right)->max_last > m)
		m = of(n->rb.rb_right)->max_last;
	return m;
}

void it_propagate(rb_node *rb, rb_node *stop)
{
	while (rb != stop) {
		interval_tree_entry *n = of(rb);
		u32 m = compute_max(n);
		if (n->max_last == m)
			break;
		n->max_last = m;
		rb = rb_parent(&n->rb);
	}
}
void it_copy(rb_node *old, rb_node *neww) { of(neww)->max_last = of(old)->max_last; }
void it_rotate(rb_node *old, rb_node *neww)
{
	of(neww)->max_last = of(old)->max_last;
	of(old)->max_last = compute_max(of(old));
}
const rb_augment_ops interval_ops = {it_propagate, it_copy, it_rotate};

interval_tree_entry *subtree_search(interval_tree_entry *node, u32 a, u32 b)
{
	for (;;) {
		if (node->rb.rb_left) {
			interval_tree_entry *left = of(node->rb.rb_left);
			if (a <= left->max_last) {
				node = left;
				continue;
			}
		}
		if (node->start <= b) {
			if (a <= node->last)
				return node;
			if (node->rb.rb_right) {
				node = of(node->rb.rb_right);
				if (a <= node->max_last)
					continue;
			}
		}
		return nullptr;
	}
}
} // namespace

void interval_tree_insert(interval_tree_entry *node, rb_root_cached *root)
{
	rb_node **link = &root->root.node, *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		interval_tree_entry *p = of(parent);
		if (p->max_last < node->last)
			p->max_last = node->last;
		if (node->start < p->start) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	node->max_last = node->last;
	rb_link_node(&node->rb, parent, link);
	rb_insert_augmented_cached(&node->rb, root, leftmost, &interval_ops);
}

void interval_tree_remove(interval_tree_entry *node, rb_root_cached *root)
{
	rb_erase_augmented_cached(&node->rb, root, &interval_ops);
}

interval_tree_entry *interval_tree_iter_first(rb_root_cached *root, u32 a, u32 b)
{
	if (!root->root.node)
		return nullptr;
	interval_tree_entry *top = of(root->root.node), *leftmost = of(root->rb_leftmost);
	if (top->max_last < a || leftmost->start > b)
		return nullptr;
	return subtree_search(top, a, b);
}

interval_tree_entry *interval_tree_iter_next(interval_tree_entry *node, u32 a, u32 b)
{
	rb_node *rb = node->rb.rb_right, *prev;
	for (;;) {
		if (rb) {
			interval_tree_entry *right = of(rb);
			if (a <= right->max_last)
				return subtree_search(right, a, b);
		}
		do {
			rb = rb_parent(&node->rb);
			if (!rb)
				return nullptr;
			prev = &node->rb;
			node = of(rb);
			rb = node->rb.rb_right;
		} while (prev == rb);
		if (b < node->start)
			return nullptr;
		if (a <= node->last)
			return node;
	}
}
} // namespace vorix
