// Deferred work: a work item runs its function later in a worker thread.
// Only what the core library uses so far.
#pragma once
#include <vorix/types.h>

#define WORK_CPU_UNBOUND 8

namespace vorix {
struct work_struct;
typedef void (*work_func_t)(work_struct *work);

struct work_struct {
	unsigned long data; // bit 0: pending
	work_struct *next;
	work_func_t func;
};

struct workqueue_struct;
extern workqueue_struct *system_percpu_wq;

inline void INIT_WORK(work_struct *work, work_func_t func)
{
	work->data = 0;
	work->next = nullptr;
	work->func = func;
}

// Queues the item unless it is already pending; true when it was queued.
bool queue_work_on(int cpu, workqueue_struct *wq, work_struct *work);
inline bool queue_work(workqueue_struct *wq, work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
} // namespace vorix
