// Priority-sorted lists: nodes ordered by priority (smaller first), equal
// priorities in insertion order. Every node is on order_link; the first
// node of each distinct priority is also on priority_link, so insertion
// walks distinct priorities, not nodes. Callers serialise with their lock.
#pragma once
#include <vorix/list.h>

namespace vorix {
struct plist_root {
	list_head order_link;
};

struct plist_item {
	int priority;
	list_head priority_link;
	list_head order_link;
};

#define PLIST_ROOT_INIT(root) { LIST_HEAD_INIT((root).order_link) }

inline void plist_root_init(plist_root *root) { INIT_LIST_HEAD(&root->order_link); }
inline void plist_item_init(plist_item *node, int prio)
{
	node->priority = prio;
	INIT_LIST_HEAD(&node->priority_link);
	INIT_LIST_HEAD(&node->order_link);
}
inline bool plist_root_empty(const plist_root *root) { return list_empty(&root->order_link); }
inline bool plist_item_empty(const plist_item *node) { return list_empty(&node->order_link); }
inline plist_item *plist_first(const plist_root *root)
{
	return container_of(root->order_link.next, plist_item, order_link);
}
inline plist_item *plist_last(const plist_root *root)
{
	return container_of(root->order_link.prev, plist_item, order_link);
}

void plist_insert(plist_item *node, plist_root *root);
void plist_remove(plist_item *node, plist_root *root);
void plist_rotate(plist_item *node, plist_root *root);
} // namespace vorix
