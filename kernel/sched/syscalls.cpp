// Priorities and policies of tasks: the load weight a policy and nice value
// give, nice changes, the one routine that changes policy and parameters,
// its wrappers, and the scheduling system calls.
//
// Policy and priority fields change under both the task's prio_wake_lock
// and its run-queue lock (sched_lock_task takes both), so either lock gives
// a stable view.
#include "prio.h"
#include "sched.h"

namespace vorix {
void sched_set_load_weight(task_struct *p, bool update)
{
	load_weight lw = sched_weight_of((int)p->policy, p->nice_prio);
	if (update && p->class_ops == &fair_class) {
		fair_reweight_task(p, &lw);
		return;
	}
	p->se.load = lw;
}
} // namespace vorix
