// Priority-sorted list operations. Insertion finds the first distinct
// priority above the new node through priority_link and inserts before it
// in both lists (joining priority_link only as the first of its priority).
#include <vorix/bug.h>
#include <vorix/plist.h>

namespace vorix {
void plist_insert(plist_item *node, plist_root *root)
{
	WARN_ON(!list_empty(&node->order_link));
	WARN_ON(!list_empty(&node->priority_link));

	list_head *node_next = &root->order_link;
	if (plist_root_empty(root))
		goto ins_node;

	{
		plist_item *first, *iter, *prev = nullptr;
		first = iter = plist_first(root);
		do {
			if (node->priority < iter->priority) {
				node_next = &iter->order_link;
				break;
			}
			prev = iter;
			iter = container_of(iter->priority_link.next, plist_item, priority_link);
		} while (iter != first);

		if (!prev || prev->priority != node->priority)
			list_add_tail(&node->priority_link, &iter->priority_link);
	}
ins_node:
	list_add_tail(&node->order_link, node_next);
}

void plist_remove(plist_item *node, plist_root *root)
{
	if (!list_empty(&node->priority_link)) {
		if (node->order_link.next != &root->order_link) {
			plist_item *next = container_of(node->order_link.next, plist_item, order_link);
			// The next node has the same priority: it takes over.
			if (list_empty(&next->priority_link))
				list_add(&next->priority_link, &node->priority_link);
		}
		list_del_init(&node->priority_link);
	}
	list_del_init(&node->order_link);
}

void plist_rotate(plist_item *node, plist_root *root)
{
	BUG_ON(plist_root_empty(root));
	BUG_ON(plist_item_empty(node));
	if (node == plist_last(root))
		return;
	plist_item *next = container_of(node->order_link.next, plist_item, order_link);
	if (node->priority != next->priority)
		return;
	plist_remove(node, root);
	// Behind the last node of its priority: before the next node with
	// another priority, or at the tail.
	list_head *pos = &next->order_link;
	while (pos != &root->order_link && container_of(pos, plist_item, order_link)->priority == node->priority)
		pos = pos->next;
	list_add_tail(&node->order_link, pos);
}
} // namespace vorix
