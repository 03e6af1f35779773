// Intrusive doubly linked lists with a sentinel head.
//
// A list_head is either a list's head or an element's link; an empty list
// (or an unlinked element after list_del_init) points at itself.
#pragma once
#include <vorix/compiler.h>

namespace vorix {
struct list_head {
	list_head *next, *prev;
};

#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) ::vorix::list_head name = LIST_HEAD_INIT(name)

inline void INIT_LIST_HEAD(list_head *l)
{
	WRITE_ONCE(l->next, l);
	l->prev = l;
}
inline bool list_empty(const list_head *h) { return READ_ONCE(h->next) == h; }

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
inline void list_del(list_head *e)
{
	e->next->prev = e->prev;
	e->prev->next = e->next;
	e->next = e->prev = nullptr;
}
inline void list_del_init(list_head *e)
{
	e->next->prev = e->prev;
	WRITE_ONCE(e->prev->next, e->next);
	INIT_LIST_HEAD(e);
}
inline void list_move(list_head *e, list_head *head)
{
	e->next->prev = e->prev;
	e->prev->next = e->next;
	list_add(e, head);
}
inline void list_move_tail(list_head *e, list_head *head)
{
	e->next->prev = e->prev;
	e->prev->next = e->next;
	list_add_tail(e, head);
}
} // namespace vorix

// Hash-bucket lists: a one-word head, and nodes that point back at the
// link that points at them so that removal needs no head.
namespace vorix {
struct hlist_node {
	hlist_node *next, **pprev;
};
struct hlist_head {
	hlist_node *first;
};
inline void INIT_HLIST_HEAD(hlist_head *h) { h->first = nullptr; }
inline bool hlist_empty(const hlist_head *h) { return !READ_ONCE(h->first); }
inline void hlist_add_head(hlist_node *n, hlist_head *h)
{
	hlist_node *first = h->first;
	n->next = first;
	if (first)
		first->pprev = &n->next;
	__atomic_store_n(&h->first, n, __ATOMIC_RELEASE);
	n->pprev = &h->first;
}
inline void hlist_del(hlist_node *n)
{
	hlist_node *next = n->next;
	__atomic_store_n(n->pprev, next, __ATOMIC_RELAXED);
	if (next)
		next->pprev = n->pprev;
	n->next = nullptr;
	n->pprev = nullptr;
}
} // namespace vorix

#define list_entry(ptr, type, member) container_of(ptr, type, member)
#define list_first_entry(head, type, member) list_entry((head)->next, type, member)
#define list_last_entry(head, type, member) list_entry((head)->prev, type, member)
#define list_for_each(pos, head) for (pos = (head)->next; pos != (head); pos = pos->next)
#define list_for_each_safe(pos, n, head) \
	for (pos = (head)->next, n = pos->next; pos != (head); pos = n, n = pos->next)
