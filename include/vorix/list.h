// Circular doubly linked lists with a head record (the subset the
// containers use).
#pragma once
#include <vorix/compiler.h>

namespace vorix {
struct list_head {
	list_head *next, *prev;
};

#define LIST_HEAD_INIT(name) { &(name), &(name) }
inline void INIT_LIST_HEAD(list_head *list)
{
	WRITE_ONCE(list->next, list);
	list->prev = list;
}
inline bool list_empty(const list_head *head) { return READ_ONCE(head->next) == head; }
inline void __list_add(list_head *n, list_head *prev, list_head *next)
{
	next->prev = n;
	n->next = next;
	n->prev = prev;
	WRITE_ONCE(prev->next, n);
}
inline void list_add(list_head *n, list_head *head) { __list_add(n, head, head->next); }
// Adds at the front, publishing the entry to lockless readers last.
inline void list_add_rcu(list_head *n, list_head *head)
{
	list_head *next = head->next;
	n->next = next;
	n->prev = head;
	__atomic_store_n(&head->next, n, __ATOMIC_RELEASE);
	next->prev = n;
}
inline void list_add_tail(list_head *n, list_head *head) { __list_add(n, head->prev, head); }
inline void list_del_init(list_head *entry)
{
	entry->next->prev = entry->prev;
	WRITE_ONCE(entry->prev->next, entry->next);
	INIT_LIST_HEAD(entry);
}
} // namespace vorix
