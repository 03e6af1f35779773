// Timer queue: timer entries ordered by expiry (signed nanoseconds) in a
// red-black tree with the earliest entry cached. The owner's lock serialises
// every operation. Nodes start detached (timerqueue_init) and removal leaves
// them detached; adding a queued node or removing a detached one is refused
// with a warning and leaves the queue untouched.
#pragma once
#include <vorix/rbtree.h>

namespace vorix {
struct timerqueue_node {
	rb_node node;
	s64 expires;
};

struct timerqueue_head {
	rb_root_cached rb_root;
};
using timerqueue_root = timerqueue_head;

bool timerqueue_add(timerqueue_head *head, timerqueue_node *node);
bool timerqueue_del(timerqueue_head *head, timerqueue_node *node);
timerqueue_node *timerqueue_iterate_next(timerqueue_node *node);

inline timerqueue_node *timerqueue_getnext(timerqueue_head *head)
{
	rb_node *leftmost = rb_first_cached(&head->rb_root);
	return leftmost ? rb_entry(leftmost, timerqueue_node, node) : nullptr;
}
inline void timerqueue_init(timerqueue_node *node) { RB_CLEAR_NODE(&node->node); }
inline bool timerqueue_node_queued(timerqueue_node *node) { return !RB_EMPTY_NODE(&node->node); }
inline void timerqueue_init_head(timerqueue_head *head) { head->rb_root = RB_ROOT_CACHED; }
} // namespace vorix
