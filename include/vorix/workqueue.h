// Deferred work: a work item runs its function once, later, in process
// context; queueing an item that is already pending does nothing. Only what
// the library uses so far (host builds: stand-ins in tests/shim).
#pragma once
#include <vorix/list.h>
#include <vorix/types.h>

#define WORK_CPU_UNBOUND 8

namespace vorix {
struct work_struct;
using work_func_t = void (*)(work_struct *work);

struct work_struct {
	unsigned long data;	// bit 0: pending
	list_head entry;
	work_func_t func;
};

struct workqueue_struct;
extern workqueue_struct *system_percpu_wq;

inline void INIT_WORK(work_struct *work, work_func_t func)
{
	work->data = 0;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

inline bool work_pending(const work_struct *work) { return work->data & 1; }

// Queues the item unless it is already pending; true when it was queued.
bool queue_work_on(int cpu, workqueue_struct *wq, work_struct *work);
inline bool queue_work(workqueue_struct *wq, work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
bool schedule_work(work_struct *work);
// Removes a pending item and waits for a running one; true if it was pending.
bool cancel_work_sync(work_struct *work);
bool flush_work(work_struct *work);
} // namespace vorix
