// Priorities and policies of tasks: the load weight a policy and nice value
// give, nice changes, the one routine that changes policy and parameters,
// its wrappers for kernel code, and the scheduling system calls.
//
// Policy and priority fields change under both the task's prio_wake_lock
// and its run-queue lock (sched_lock_task takes both), so either lock gives
// a stable view. The system calls check and copy everything in first, then
// act.
//
// Not here yet: the deadline policy (6 is refused until its class exists),
// the permission rules and security hooks (no credentials or resource
// limits exist: every caller counts as privileged) and priority
// inheritance.
#include "prio.h"
#include "sched.h"
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/math64.h>
#include <vorix/preempt.h>
#include <vorix/task.h>
#include <vorix/uaccess.h>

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

inline int task_nice(const task_struct *p) { return PRIO_TO_NICE(p->nice_prio); }

int task_prio_for_display(const task_struct *p) { return p->prio - MAX_RT_PRIO; }

namespace {
const sched_class *class_for_prio(int prio) { return prio < MAX_RT_PRIO ? &realtime_class : &fair_class; }

// The classes' own dequeue and enqueue, around a change of a task's
// scheduling parameters; the task stays queued as far as the core knows.
struct queued_change {
	rq *r;
	task_struct *p;
	bool queued, running;

	queued_change(rq *r_, task_struct *p_, int deq_flags) : r(r_), p(p_)
	{
		queued = sched_task_is_queued(p);
		running = r->curr == p;
		if (queued)
			p->class_ops->dequeue(r, p, deq_flags);
		if (running)
			p->class_ops->put_prev(r, p);
	}
	void finish(int enq_flags)
	{
		if (queued)
			p->class_ops->enqueue(r, p, enq_flags);
		if (running)
			p->class_ops->set_next(r, p, false);
	}
};

void check_class_changed(rq *r, task_struct *p, const sched_class *prev_class, int oldprio)
{
	if (prev_class != p->class_ops) {
		if (prev_class->leave_class)
			prev_class->leave_class(r, p);
		if (p->class_ops->enter_class)
			p->class_ops->enter_class(r, p);
	} else if (oldprio != p->prio && p->class_ops->reprioritize) {
		p->class_ops->reprioritize(r, p, oldprio);
	}
}
} // namespace

void set_user_nice(task_struct *p, long nice)
{
	if (nice == task_nice(p) || nice < MIN_NICE || nice > MAX_NICE)
		return;
	rq_lock_save rf;
	rq *r = sched_lock_task(p, &rf);
	sched_update_rq_clock(r);
	if (rt_policy((int)p->policy) || dl_policy((int)p->policy)) {
		// Kept for when the task returns to a fair policy.
		p->nice_prio = NICE_TO_PRIO((int)nice);
	} else {
		queued_change c(r, p, DEQ_SAVE | DEQ_NOCLOCK);
		p->nice_prio = NICE_TO_PRIO((int)nice);
		sched_set_load_weight(p, true);
		int old = p->prio;
		p->base_prio = sched_normal_prio_of((int)p->policy, (int)p->rt_priority, task_nice(p));
		if (p->prio >= MAX_RT_PRIO) // a boosted priority is kept
			p->prio = p->base_prio;
		c.finish(ENQ_RESTORE | ENQ_NOCLOCK);
		if (p->class_ops->reprioritize)
			p->class_ops->reprioritize(r, p, old);
	}
	sched_unlock_task(r, p, &rf);
}

int sched_setscheduler_core(task_struct *p, const sched_attr *attr, bool user, bool pi)
{
	BUG_ON(pi && (preempt_count() & 0xffff00));
	int policy = (int)attr->policy;
	bool reset_on_fork;
	if (policy == -1) {
		reset_on_fork = p->sched_lock_flags & TSF_RESET_ON_FORK;
		policy = (int)p->policy;
	} else {
		reset_on_fork = attr->flags & SCHEDF_RESET_ON_FORK;
		if (!valid_policy(policy))
			return -EINVAL;
	}
	if (attr->flags & ~(u64)(SCHEDF_ALL | SCHEDF_GOVERNOR))
		return -EINVAL;
	if (attr->priority > MAX_RT_PRIO - 1)
		return -EINVAL;
	if (rt_policy(policy) != (attr->priority != 0))
		return -EINVAL;
	// The deadline class does not exist yet.
	if (dl_policy(policy))
		return -EINVAL;
	if (user && (attr->flags & SCHEDF_GOVERNOR))
		return -EINVAL;
	if (attr->flags & (SCHEDF_UTIL_CLAMP_MIN | SCHEDF_UTIL_CLAMP_MAX))
		return -EOPNOTSUPP;

	rq_lock_save rf;
	rq *r = sched_lock_task(p, &rf);
	sched_update_rq_clock(r);
	if (p == r->stop) {
		sched_unlock_task(r, p, &rf);
		return -EINVAL;
	}

	// Nothing but the reset-on-fork flag changes: store it and stop.
	if (policy == (int)p->policy &&
	    !((fair_policy(policy) && attr->nice != task_nice(p)) ||
	      (rt_policy(policy) && attr->priority != p->rt_priority))) {
		if (reset_on_fork)
			p->sched_lock_flags |= TSF_RESET_ON_FORK;
		else
			p->sched_lock_flags &= ~TSF_RESET_ON_FORK;
		sched_unlock_task(r, p, &rf);
		return 0;
	}

	if (reset_on_fork)
		p->sched_lock_flags |= TSF_RESET_ON_FORK;
	else
		p->sched_lock_flags &= ~TSF_RESET_ON_FORK;
	int oldprio = p->prio;
	int newprio = sched_normal_prio_of(policy, (int)attr->priority, attr->nice);
	// A lock's boost outlasts the change.
	if (pi && p->pi_top_task && p->pi_top_task->prio < newprio)
		newprio = p->pi_top_task->prio;
	int deq = DEQ_SAVE | DEQ_MOVE | DEQ_NOCLOCK;
	if (pi && newprio == oldprio)
		deq &= ~DEQ_MOVE;
	const sched_class *prev_class = p->class_ops;
	queued_change c(r, p, deq);

	if (!(attr->flags & SCHEDF_KEEP_PARAMS)) {
		p->policy = (unsigned int)policy;
		if (fair_policy(policy))
			p->nice_prio = NICE_TO_PRIO(attr->nice);
		if (rt_policy(policy))
			p->timer_slack_ns = 0;
		else if (!p->timer_slack_ns)
			p->timer_slack_ns = p->default_timer_slack_ns;
		p->rt_priority = attr->priority;
		p->base_prio = sched_normal_prio_of(policy, (int)p->rt_priority, task_nice(p));
		sched_set_load_weight(p, true);
		p->class_ops = class_for_prio(newprio);
		p->prio = newprio;
	}
	// A task that lost priority goes to the head of its new level.
	c.finish(deq | (oldprio < p->prio ? ENQ_HEAD : 0));
	check_class_changed(r, p, prev_class, oldprio);
	preempt_disable();
	sched_unlock_task(r, p, &rf);
	preempt_enable();
	return 0;
}

void sched_apply_inherited_prio(task_struct *p, task_struct *pi_task)
{
	int prio = p->base_prio;
	if (pi_task && pi_task->prio < prio)
		prio = pi_task->prio;
	if (p->pi_top_task == pi_task && prio == p->prio && prio >= 0)
		return;

	rq_lock_save rf;
	rq *r = sched_lock_task_rq(p, &rf);
	sched_update_rq_clock(r);
	p->pi_top_task = pi_task;
	if (prio == p->prio && prio >= 0)
		goto out;
	// The idle task is never boosted: it may not block on a lock.
	if (p == r->idle) {
		WARN_ON_ONCE(p != r->curr);
		goto out;
	}
	{
		int oldprio = p->prio;
		int deq = DEQ_SAVE | DEQ_MOVE | DEQ_NOCLOCK;
		if (oldprio == prio)
			deq &= ~DEQ_MOVE;
		const sched_class *prev_class = p->class_ops;
		queued_change c(r, p, deq);
		if (prio < MAX_RT_PRIO) {
			if (oldprio < prio)
				deq |= ENQ_HEAD;
		} else if (oldprio < MAX_RT_PRIO) {
			p->rt_ent.timeout = 0;
		}
		p->class_ops = class_for_prio(prio);
		p->prio = prio;
		c.finish(deq);
		check_class_changed(r, p, prev_class, oldprio);
	}
out:
	preempt_disable();
	sched_unlock_task_rq(r, &rf);
	preempt_enable();
}

int sched_apply_attr(task_struct *p, const sched_attr *attr) { return sched_setscheduler_core(p, attr, true, true); }
int sched_setattr_nocheck(task_struct *p, const sched_attr *attr) { return sched_setscheduler_core(p, attr, false, true); }

namespace {
int set_policy_common(task_struct *p, int policy, const sched_param *param, bool check)
{
	sched_attr attr = {};
	attr.policy = (u32)policy;
	attr.priority = (u32)param->priority;
	attr.nice = task_nice(p);
	if (policy >= 0 && (policy & SCHED_POLICY_RESET_ON_FORK)) {
		attr.flags |= SCHEDF_RESET_ON_FORK;
		attr.policy = (u32)(policy & ~SCHED_POLICY_RESET_ON_FORK);
	}
	return sched_setscheduler_core(p, &attr, check, true);
}
} // namespace

int sched_set_policy(task_struct *p, int policy, const sched_param *param) { return set_policy_common(p, policy, param, true); }
int sched_setscheduler_unchecked(task_struct *p, int policy, const sched_param *param)
{
	return set_policy_common(p, policy, param, false);
}

void sched_set_fifo(task_struct *p)
{
	sched_param sp = { MAX_RT_PRIO / 2 };
	WARN_ON_ONCE(sched_setscheduler_unchecked(p, SCHED_FIFO, &sp) != 0);
}

void sched_set_fifo_low(task_struct *p)
{
	sched_param sp = { 1 };
	WARN_ON_ONCE(sched_setscheduler_unchecked(p, SCHED_FIFO, &sp) != 0);
}

void sched_set_normal(task_struct *p, int nice)
{
	sched_attr attr = {};
	attr.policy = SCHED_OTHER;
	attr.nice = nice;
	WARN_ON_ONCE(sched_setattr_nocheck(p, &attr) != 0);
}

/* ---- What the system calls need of a task ---- */

task_struct *sched_find_task_ref(int pid)
{
	task_struct *p = pid ? find_task_by_pid(pid) : current;
	if (p)
		get_task_struct(p);
	return p;
}

void sched_put_task_ref(task_struct *p) { put_task_struct(p); }

void sched_task_get_attr(task_struct *p, sched_attr *attr)
{
	*attr = sched_attr{};
	attr->policy = p->policy;
	if (p->sched_lock_flags & TSF_RESET_ON_FORK)
		attr->flags |= SCHEDF_RESET_ON_FORK;
	if (rt_policy((int)p->policy))
		attr->priority = p->rt_priority;
	else
		attr->nice = task_nice(p);
}

unsigned int sched_task_rr_interval(task_struct *p)
{
	rq_lock_save rf;
	rq *r = sched_lock_task(p, &rf);
	unsigned int slice = p->class_ops->rr_interval ? p->class_ops->rr_interval(r, p) : 0;
	sched_unlock_task(r, p, &rf);
	return slice;
}

long sys_nice(int increment)
{
	if (increment < -40)
		increment = -40;
	if (increment > 40)
		increment = 40;
	int nice = task_nice(current) + increment;
	if (nice < MIN_NICE)
		nice = MIN_NICE;
	if (nice > MAX_NICE)
		nice = MAX_NICE;
	set_user_nice(current, nice);
	return 0;
}
} // namespace vorix
