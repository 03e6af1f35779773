// In-kernel checks of policy and priority changes on a sleeping kernel
// thread and on the caller: the classes, priorities and weights that
// follow, the refusals, and the calls that report them back.
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/task.h>
#include "prio.h"
#include "sched.h"

namespace vorix {
namespace {
struct parked {
	completion go, done;
};

int parked_fn(void *arg)
{
	auto *pk = static_cast<parked *>(arg);
	wait_for_completion(&pk->go);
	complete(&pk->done);
	exit_current_task(0);
}

sched_attr attr_of(int policy, unsigned int priority, int nice = 0, u64 flags = 0)
{
	sched_attr a = {};
	a.size = sizeof(a);
	a.policy = (u32)policy;
	a.priority = priority;
	a.nice = nice;
	a.flags = flags;
	return a;
}

void policy_changes_move_tasks_between_classes(ktest *t)
{
	static parked pk;
	init_completion(&pk.go);
	init_completion(&pk.done);
	int pid = spawn_kernel_thread(parked_fn, &pk, "parked", 0);
	task_struct *p = pid > 0 ? find_task_by_pid(pid) : nullptr;
	KTEST_EXPECT(t, p);
	if (!p)
		return;
	get_task_struct(p);

	struct {
		sched_attr a;
		int ret;
	} refused[] = {
		{ attr_of(SCHED_FIFO, 0), -EINVAL },   { attr_of(SCHED_OTHER, 5), -EINVAL },
		{ attr_of(4, 0), -EINVAL },            { attr_of(SCHED_RR, 100), -EINVAL },
		{ attr_of(SCHED_OTHER, 0, 0, 0x80), -EINVAL },
		{ attr_of(SCHED_OTHER, 0, 0, SCHEDF_UTIL_CLAMP_MAX), -EOPNOTSUPP },
	};
	for (auto &r : refused)
		KTEST_EXPECT(t, sched_apply_attr(p, &r.a) == r.ret);
	KTEST_EXPECT(t, p->class_ops == &fair_class && p->prio == 120);

	sched_attr fifo = attr_of(SCHED_FIFO, 20);
	KTEST_EXPECT(t, sched_apply_attr(p, &fifo) == 0);
	KTEST_EXPECT(t, p->class_ops == &realtime_class && p->prio == 79 && p->base_prio == 79);
	KTEST_EXPECT(t, p->policy == SCHED_FIFO);
	KTEST_EXPECT(t, task_prio_for_display(p) == -21);

	// Only the reset-on-fork flag differs: stored, nothing else moves.
	sched_attr rof = attr_of(SCHED_FIFO, 20, 0, SCHEDF_RESET_ON_FORK);
	KTEST_EXPECT(t, sched_apply_attr(p, &rof) == 0);
	sched_attr got;
	sched_task_get_attr(p, &got);
	KTEST_EXPECT(t, got.policy == SCHED_FIFO && got.flags == SCHEDF_RESET_ON_FORK && got.priority == 20);

	// Nice is kept aside for a real-time task and used on the way back.
	set_user_nice(p, 5);
	KTEST_EXPECT(t, p->prio == 79 && p->nice_prio == 125);
	sched_attr bulk = attr_of(SCHED_BULK, 0, 5);
	KTEST_EXPECT(t, sched_apply_attr(p, &bulk) == 0);
	KTEST_EXPECT(t, p->class_ops == &fair_class && p->prio == 125 && p->se.load.weight == 335);
	sched_task_get_attr(p, &got);
	KTEST_EXPECT(t, got.policy == SCHED_BULK && got.nice == 5 && sched_task_rr_interval(p) == sysctl_sched_base_slice / 1000000);

	sched_attr lowest = attr_of(SCHED_LOWEST, 0, -20);
	KTEST_EXPECT(t, sched_apply_attr(p, &lowest) == 0);
	KTEST_EXPECT(t, p->se.load.weight == 3 && p->prio == 100);

	sched_set_normal(p, 0);
	KTEST_EXPECT(t, p->policy == SCHED_OTHER && p->se.load.weight == 1024 && p->se.load.weight_inverse == 4194304);
	sched_set_fifo_low(p);
	KTEST_EXPECT(t, p->prio == 98 && p->class_ops == &realtime_class);
	sched_set_fifo(p);
	KTEST_EXPECT(t, p->prio == 49 && p->rt_priority == 50);
	// Deadline needs its class.
	sched_attr dl = attr_of(SCHED_DEADLINE, 0);
	KTEST_EXPECT(t, sched_apply_attr(p, &dl) == -EINVAL && p->prio == 49);

	complete(&pk.go);
	wait_for_completion(&pk.done);
	put_task_struct(p);

	KTEST_EXPECT(t, sched_find_task_ref(999999) == nullptr);
}

void nice_clamps_and_reweights_the_caller(ktest *t)
{
	int saved = PRIO_TO_NICE(current->nice_prio);
	KTEST_EXPECT(t, sys_nice(-30) == 0);
	KTEST_EXPECT(t, current->nice_prio == 100 && current->se.load.weight == 88761);
	KTEST_EXPECT(t, sys_nice(100) == 0);
	KTEST_EXPECT(t, current->nice_prio == 139 && current->se.load.weight == 15);
	KTEST_EXPECT(t, current->se.on_rq && cpu_rq(raw_smp_processor_id())->fair_queue.curr == &current->se);
	set_user_nice(current, saved);
	KTEST_EXPECT(t, current->se.load.weight == 1024);
	KTEST_EXPECT(t, cpu_rq(raw_smp_processor_id())->fair_queue.load.weight >= 1024);
}
void boost(task_struct *p, task_struct *w)
{
	unsigned long flags;
	spin_lock_irqsave(&p->prio_wake_lock, flags);
	sched_apply_inherited_prio(p, w);
	spin_unlock_irqrestore(&p->prio_wake_lock, flags);
}

// A lock's top waiter lends its priority; a policy change under the boost
// moves only the base priority.
void inherited_priority_outlasts_policy_changes(ktest *t)
{
	static parked pk;
	init_completion(&pk.go);
	init_completion(&pk.done);
	int pid = spawn_kernel_thread(parked_fn, &pk, "parked", 0);
	task_struct *p = pid > 0 ? find_task_by_pid(pid) : nullptr;
	KTEST_EXPECT(t, p);
	if (!p)
		return;
	get_task_struct(p);
	static task_struct waiter;
	waiter.prio = 10;
	boost(p, &waiter);
	KTEST_EXPECT(t, p->prio == 10 && p->base_prio == 120 && p->class_ops == &realtime_class);
	KTEST_EXPECT(t, p->policy == SCHED_OTHER);
	sched_attr fifo = attr_of(SCHED_FIFO, 20);
	KTEST_EXPECT(t, sched_apply_attr(p, &fifo) == 0);
	KTEST_EXPECT(t, p->prio == 10 && p->base_prio == 79);
	boost(p, nullptr);
	KTEST_EXPECT(t, p->prio == 79 && p->class_ops == &realtime_class && !p->pi_top_task);
	sched_set_normal(p, 0);
	boost(p, &waiter);
	boost(p, nullptr);
	KTEST_EXPECT(t, p->prio == 120 && p->class_ops == &fair_class && p->se.load.weight == 1024);
	complete(&pk.go);
	wait_for_completion(&pk.done);
	put_task_struct(p);
}

// A running task moves to the real-time class and back: each class takes
// it as its running task, and scheduling goes on around it.
void running_task_changes_class(ktest *t)
{
	rq *r = cpu_rq(raw_smp_processor_id());
	sched_set_fifo(current);
	KTEST_EXPECT(t, current->class_ops == &realtime_class && current->prio == 49);
	KTEST_EXPECT(t, r->curr == current && r->fair_queue.curr == nullptr);
	KTEST_EXPECT(t, current->rt_ent.on_rq && r->rt_queue.best_prio == 49);
	static parked pk;
	init_completion(&pk.go);
	init_completion(&pk.done);
	KTEST_EXPECT(t, spawn_kernel_thread(parked_fn, &pk, "parked", 0) > 0);
	complete(&pk.go);
	wait_for_completion(&pk.done);
	sched_set_normal(current, 0);
	KTEST_EXPECT(t, current->class_ops == &fair_class && current->prio == 120);
	KTEST_EXPECT(t, r->fair_queue.curr == &current->se && !current->rt_ent.on_rq);
	KTEST_EXPECT(t, r->rt_queue.rt_nr_running == 0 && r->rt_queue.best_prio == MAX_RT_PRIO - 1);
}
} // namespace

KTEST_SUITE(sched_policy, { "nice_clamps_and_reweights_the_caller", nice_clamps_and_reweights_the_caller },
	    { "running_task_changes_class", running_task_changes_class },
	    { "inherited_priority_outlasts_policy_changes", inherited_priority_outlasts_policy_changes },
	    { "policy_changes_move_tasks_between_classes", policy_changes_move_tasks_between_classes });
} // namespace vorix
