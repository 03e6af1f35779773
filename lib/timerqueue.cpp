// Timer queue over a leftmost-cached red-black tree. Equal expiry times
// queue after the entries already present, so timers of one instant fire in
// the order they were added.
#include <vorix/bug.h>
#include <vorix/timerqueue.h>

namespace vorix {
bool timerqueue_add(timerqueue_head *head, timerqueue_node *node)
{
	// Linking a node that is still in a tree would corrupt both positions.
	if (WARN_ON_ONCE(!RB_EMPTY_NODE(&node->node)))
		return false;
	return rb_add_cached(&node->node, &head->rb_root, [](const rb_node *a, const rb_node *b) {
		return rb_entry(a, timerqueue_node, node)->expires <
		       rb_entry(b, timerqueue_node, node)->expires;
	});
}

bool timerqueue_del(timerqueue_head *head, timerqueue_node *node)
{
	if (WARN_ON_ONCE(RB_EMPTY_NODE(&node->node)))
		return !RB_EMPTY_ROOT(&head->rb_root.root);
	rb_erase_cached(&node->node, &head->rb_root);
	RB_CLEAR_NODE(&node->node);
	return !RB_EMPTY_ROOT(&head->rb_root.root);
}

timerqueue_node *timerqueue_iterate_next(timerqueue_node *node)
{
	if (!node)
		return nullptr;
	rb_node *next = rb_next(&node->node);
	return next ? rb_entry(next, timerqueue_node, node) : nullptr;
}
} // namespace vorix
