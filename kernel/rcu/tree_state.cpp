// The one tree RCU state record, and the wake-up of its grace-period
// thread.
#include "tree.h"
#include <vorix/bottom_half.h>
#include <vorix/jiffies.h>
#include <vorix/preempt.h>
#include <vorix/sched.h>

namespace vorix {
struct rcu_state rcu_state = {
	.node = {},
	.level = { &rcu_state.node[0], nullptr },
	.ncpus = 0,
	.online_cpu_count = 0,
	.gp_seq = 0,
	.gp_max = 0,
	.gp_thread = nullptr,
	.gp_flags = 0,
	.gp_state = 0,
	.gp_wake_time = 0,
	.gp_wake_seq = 0,
	.gp_seq_polled = 0,
	.polled_gp_snap = 0,
	.polled_exp_snap = 0,
	.gp_req_activity = 0,
	.exp_gp_seq = 0,
	.gp_wq = __SWAIT_QUEUE_HEAD_INIT(rcu_state.gp_wq),
	.name = "rcu_preempt",
};

namespace {
void rcu_swake_online(swait_queue_head *q)
{
	// Every CPU that runs this is online while only one CPU runs; a CPU on
	// its way down must hand the wake-up to another one once there are more.
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	swake_up_locked(q, 0);
	spin_unlock_irqrestore(&q->lock, flags);
}
} // namespace

void rcu_gp_thread_kick()
{
	task_struct *t = __atomic_load_n(&rcu_state.gp_thread, __ATOMIC_RELAXED);
	// The thread looks at the flags itself before it sleeps again.
	if ((current == t && !in_hardirq() && !in_serving_softirq()) ||
	    !__atomic_load_n(&rcu_state.gp_flags, __ATOMIC_RELAXED) || !t)
		return;
	__atomic_store_n(&rcu_state.gp_wake_time, jiffies, __ATOMIC_RELAXED);
	__atomic_store_n(&rcu_state.gp_wake_seq, __atomic_load_n(&rcu_state.gp_seq, __ATOMIC_RELAXED), __ATOMIC_RELAXED);
	rcu_swake_online(&rcu_state.gp_wq);
}
} // namespace vorix
