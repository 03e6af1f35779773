// Lock-less singly linked lists.
//
// Any number of producers add (llist_add, llist_add_batch) from any context,
// including interrupts and NMIs, without locks. llist_del_first tolerates
// concurrent producers but only one deleter at a time; llist_del_all takes
// the whole list with one exchange. Nodes live in the records they chain.
#pragma once
#include <vorix/compiler.h>

namespace vorix {
struct llist_node {
	llist_node *next;
};
struct llist_head {
	llist_node *first;
};

#define LLIST_HEAD_INIT(name) { nullptr }

bool llist_add_batch(llist_node *new_first, llist_node *new_last, llist_head *head);
llist_node *llist_del_first(llist_head *head);
llist_node *llist_reverse_order(llist_node *head);

inline void init_llist_head(llist_head *list) { list->first = nullptr; }
inline bool llist_empty(const llist_head *head) { return __atomic_load_n(&head->first, __ATOMIC_RELAXED) == nullptr; }
inline bool llist_add(llist_node *n, llist_head *head) { return llist_add_batch(n, n, head); }
inline llist_node *llist_del_all(llist_head *head)
{
	return __atomic_exchange_n(&head->first, nullptr, __ATOMIC_SEQ_CST);
}
} // namespace vorix

#define llist_for_each(pos, node) for ((pos) = (node); (pos); (pos) = (pos)->next)
