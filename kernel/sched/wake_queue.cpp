// Wake queues: tasks collected under a lock and woken after it is
// dropped. A task is on at most one queue at a time; the queue holds a
// reference to each task until it is woken. The host tests' stand-in
// scheduler uses this same code.
#include <vorix/sched.h>

namespace vorix {
void wakeq_add_task(wake_queue *q, task_struct *task)
{
	task_struct *expected = nullptr;
	if (!__atomic_compare_exchange_n(&task->wake_q_next, &expected, WAKE_QUEUE_TAIL, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		return;
	get_task_struct(task);
	*q->lastp = task;
	q->lastp = &task->wake_q_next;
}

void wakeq_add_task_owned(wake_queue *q, task_struct *task)
{
	task_struct *expected = nullptr;
	if (!__atomic_compare_exchange_n(&task->wake_q_next, &expected, WAKE_QUEUE_TAIL, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED)) {
		put_task_struct(task);
		return;
	}
	*q->lastp = task;
	q->lastp = &task->wake_q_next;
}

void wakeq_wake_all(wake_queue *q)
{
	task_struct *t = q->first;
	while (t != WAKE_QUEUE_TAIL) {
		task_struct *next = t->wake_q_next;
		// From here the task may be queued on another list.
		__atomic_store_n(&t->wake_q_next, nullptr, __ATOMIC_SEQ_CST);
		wake_up_process(t);
		put_task_struct(t);
		t = next;
	}
	wakeq_init(q);
}
} // namespace vorix
