// Read-copy-update on one CPU, until the grace-period machinery exists.
//
// Readers disable preemption, so once tasks switch no reader can be
// switched away inside its section: on the one CPU that runs, a grace
// period has passed, for everything retired so far, at any point where the
// running context is outside every read-side section. That is what
// synchronize_rcu checks, and where rcu_barrier runs the queued callbacks.
// call_rcu itself only queues, because its caller may still be reading the
// object it retires. Nothing else drains the queue, so retired memory
// waits for an rcu_barrier; the grace-period machinery proper replaces
// this file.
//
// The nesting count belongs to the running context: no section spans a
// switch. A wait or barrier inside a section is reported.
#include <vorix/bug.h>
#include <vorix/preempt.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>

namespace vorix {
namespace {
int read_depth;
rcu_head *queue;
rcu_head **queue_tail = &queue;
} // namespace

void __rcu_read_lock()
{
	preempt_disable();
	read_depth++;
	barrier();
}

void __rcu_read_unlock()
{
	barrier();
	WARN_ON_ONCE(--read_depth < 0);
	preempt_enable();
}

void call_rcu(rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	head->next = nullptr;
	*queue_tail = head;
	queue_tail = &head->next;
}

void synchronize_rcu()
{
	// Waiting inside a section would wait for ourselves.
	WARN_ON_ONCE(read_depth);
	barrier();
}

void rcu_barrier()
{
	synchronize_rcu();
	// Callbacks may retire more objects; run until the queue stays empty.
	while (queue) {
		rcu_head *list = queue;
		queue = nullptr;
		queue_tail = &queue;
		while (list) {
			rcu_head *next = list->next;
			if (__is_kfree_rcu_offset(list->func))
				kfree(reinterpret_cast<char *>(list) - reinterpret_cast<unsigned long>(list->func));
			else
				list->func(list);
			list = next;
		}
	}
}
} // namespace vorix
