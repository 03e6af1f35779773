// The scheduler's part of creating a task and of its last switch: fields
// reset for a new task (and for each CPU's idle task), its class and first
// CPU, its first enqueue, the first code it runs, and the switch away from
// a task that has exited.
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/panic.h>
#include <vorix/preempt.h>
#include <vorix/smp.h>
#include <vorix/task.h>
#include "prio.h"
#include "sched.h"

namespace vorix {

void sched_reset_task_fields(task_struct *p)
{
	p->on_rq = 0;
	p->pi_top_task = nullptr;
	p->utime = p->stime = p->gtime = 0;
	p->prev_cputime.utime = p->prev_cputime.stime = 0;
	spin_lock_init(&p->prev_cputime.lock);
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.pick_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	p->se.lag = 0;
	p->se.slice = sysctl_sched_base_slice;
	INIT_LIST_HEAD(&p->se.tasks_link);
	p->se.queue = nullptr;
	INIT_LIST_HEAD(&p->rt_ent.run_list);
	p->rt_ent.timeout = 0;
	p->rt_ent.slice_left = sched_rr_timeslice;
	p->rt_ent.on_rq = 0;
	p->rt_ent.in_prio_list = 0;
	p->wake_node.llist.next = nullptr;
	p->wake_node.type = SCHED_WAKE_NODE_TYPE;
	p->pending_affinity = nullptr;
}

int sched_init_forked_task(unsigned long, task_struct *p)
{
	sched_reset_task_fields(p);
	p->__state = TASK_NOT_STARTED;
	p->held_state = TASK_RUNNABLE;
	// A priority boosted through a lock is not passed on.
	p->prio = current->base_prio;
	if (p->sched_lock_flags & TSF_RESET_ON_FORK) {
		if (p->policy == 1 || p->policy == 2 || p->policy == 6) {
			p->policy = 0;
			p->nice_prio = 120;
			p->rt_priority = 0;
			p->timer_slack_ns = p->default_timer_slack_ns;
		} else if (p->nice_prio < 120) {
			p->nice_prio = 120;
		}
		p->prio = p->base_prio = p->nice_prio;
		p->sched_lock_flags &= ~TSF_RESET_ON_FORK;
	}
	if (p->prio < 0)
		return -EAGAIN;
	p->class_ops = p->prio < 100 ? &realtime_class : &fair_class;
	sched_set_load_weight(p, false);
	p->run_stats = {};
	p->on_cpu = 0;
	INIT_LIST_HEAD(&p->pushable_node);
	p->pushable_prio = 140;
	return 0;
}

void sched_attach_forked_task_group(task_struct *p, const kernel_clone_args *)
{
	unsigned long flags;
	spin_lock_irqsave(&p->prio_wake_lock, flags);
	unsigned int cpu = smp_processor_id();
	__atomic_store_n(&p->cpu, cpu, __ATOMIC_RELAXED);
	p->wake_target_cpu = cpu;
	p->se.queue = &cpu_rq(cpu)->fair_queue;
	if (p->class_ops->fork)
		p->class_ops->fork(p);
	spin_unlock_irqrestore(&p->prio_wake_lock, flags);
}

void sched_start_new_task(task_struct *p)
{
	rq_lock_save rf;
	spin_lock_irqsave(&p->prio_wake_lock, rf.flags);
	WRITE_ONCE(p->__state, TASK_RUNNABLE);
	p->recent_used_cpu = smp_processor_id();
	int cpu;
	if (p->allowed_cpu_count >= 2 && !p->pin_depth)
		cpu = p->class_ops->select_cpu(p, smp_processor_id(), WAKE_FORK);
	else
		cpu = p->cpus_in_force->bits[0] ? __builtin_ctzl(p->cpus_in_force->bits[0]) : NR_CPUS;
	if (!sched_cpu_allowed(p, cpu))
		cpu = select_fallback_rq(task_cpu(p), p);
	__atomic_store_n(&p->cpu, (unsigned int)cpu, __ATOMIC_RELAXED);
	p->wake_target_cpu = cpu;
	p->se.queue = &cpu_rq(cpu)->fair_queue;

	rq *rq = sched_lock_task_rq(p, &rf);
	sched_update_rq_clock(rq);
	sched_activate_task(rq, p, ENQ_NOCLOCK);
	sched_wakeup_preempt(rq, p, WAKE_FORK);
	if (p->class_ops->after_wakeup) {
		rq_unpin(rq, &rf);
		p->class_ops->after_wakeup(rq, p);
		rq_repin(rq, &rf);
	}
	sched_unlock_task(rq, p, &rf);
}

void sched_after_fork(task_struct *) {}

void sched_first_run_of_child(task_struct *prev)
{
	sched_finish_switch(prev);
	preempt_enable();
	if (current->clear_child_tid)
		*current->clear_child_tid = current->pid;
}

void sched_final_switch_of_dead_task()
{
	task_struct *tsk = current;
	unsigned long flags;
	spin_lock_irqsave(&tsk->prio_wake_lock, flags);
	WRITE_ONCE(tsk->__state, TASK_FINAL_SWITCH);
	spin_unlock_irqrestore(&tsk->prio_wake_lock, flags);
	tsk->flags |= PF_SUSPEND_TASK;
	preempt_count_add(PREEMPT_OFFSET);
	sched_pick_and_switch(0);
	panic("sched: a dead task ran again");
}
} // namespace vorix
