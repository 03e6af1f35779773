// Deferred work on the shared work queues: a work item runs its function
// once in process context after schedule_work; scheduling an item that is
// already pending does nothing. Provided by the work-queue layer (host
// builds: tests/shim, one worker thread).
#pragma once
#include <vorix/list.h>

namespace vorix {
struct work_struct;
using work_func_t = void (*)(work_struct *work);

struct work_struct {
	unsigned long pending;
	list_head entry;
	work_func_t func;
};

inline void INIT_WORK(work_struct *work, work_func_t func)
{
	work->pending = 0;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}
bool schedule_work(work_struct *work);
// Removes a pending item and waits for a running one; true if it was pending.
bool cancel_work_sync(work_struct *work);
bool flush_work(work_struct *work);
} // namespace vorix
