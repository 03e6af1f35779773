// Simple wait queues: the waker unlinks the waiter it wakes, so each wake
// reaches exactly one task.
#include <vorix/swait.h>
#include "sched.h"

namespace vorix {
void swake_up_locked(swait_queue_head *q, int wake_flags)
{
	if (list_empty(&q->task_list))
		return;
	swait_entry *curr = list_first_entry(&q->task_list, swait_entry, task_list);
	sched_try_wake_task(curr->task, TASK_ANY_SLEEP, wake_flags);
	list_del_init(&curr->task_list);
}

void swake_up_all_locked(swait_queue_head *q)
{
	while (!list_empty(&q->task_list))
		swake_up_locked(q, 0);
}

void swait_enqueue_locked(swait_queue_head *q, swait_entry *wait)
{
	wait->task = current;
	if (list_empty(&wait->task_list))
		list_add_tail(&wait->task_list, &q->task_list);
}

void swait_dequeue_locked(swait_queue_head *q, swait_entry *wait)
{
	__set_current_state(TASK_RUNNABLE);
	if (!list_empty(&wait->task_list))
		list_del_init(&wait->task_list);
}
} // namespace vorix
