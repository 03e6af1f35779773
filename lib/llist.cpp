// Lock-less list primitives. The head changes only by compare-and-exchange.
// llist_del_first reads e->next before swinging the head; a second deleter
// could free and re-add e in between, which is why deleters are serialised.
#include <vorix/llist.h>

namespace vorix {
bool llist_add_batch(llist_node *new_first, llist_node *new_last, llist_head *head)
{
	llist_node *first = __atomic_load_n(&head->first, __ATOMIC_RELAXED);
	do {
		new_last->next = first;
	} while (!__atomic_compare_exchange_n(&head->first, &first, new_first, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return first == nullptr;
}

llist_node *llist_del_first(llist_head *head)
{
	llist_node *entry = __atomic_load_n(&head->first, __ATOMIC_ACQUIRE);
	do {
		if (!entry)
			return nullptr;
	} while (!__atomic_compare_exchange_n(&head->first, &entry, READ_ONCE(entry->next), false,
					      __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE));
	return entry;
}

llist_node *llist_reverse_order(llist_node *head)
{
	llist_node *new_head = nullptr;
	while (head) {
		llist_node *tmp = head;
		head = head->next;
		tmp->next = new_head;
		new_head = tmp;
	}
	return new_head;
}
} // namespace vorix
