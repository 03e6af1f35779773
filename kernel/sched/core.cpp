// The scheduler core: run queues, the choice of the next task, the switch,
// and waking tasks up.
//
// Interface: schedule() and its variants, sched_try_wake_task() and the
// wake queues, the run-queue operations of sched.h, sched_init().
//
// The sleep/wake protocol: a sleeper stores its state, then calls
// schedule(), which reads the state once under the run-queue lock and
// dequeues the task. A waker reads `__state` under `prio_wake_lock`, then
// `on_rq`, then waits for `on_cpu` to drop before moving the task: a task
// that is still queued is only made runnable, one that is off every queue
// is owned by the waker (TASK_WAKE_PENDING) until it is enqueued again.
// The run-queue lock is held across the register switch and released by
// the next task in sched_finish_switch().
#include <asm/current.h>
#include <asm/processor.h>
#include <vorix/atomic.h>
#include <vorix/bug.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/panic.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/smp.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/wait.h>
#include "sched.h"

extern "C" unsigned long init_thread_stack[];

namespace vorix {
DEFINE_PER_CPU(rq, runqueues);

bool sched_running;
u64 sysctl_sched_migration_cost = 500000;

task_struct init_task = {
	.thread_flags = 0,
	.cpu = 0,
	.__state = TASK_RUNNABLE,
	.held_state = TASK_RUNNABLE,
	.stack = init_thread_stack,
	.usage = 2,
	.stack_refs = 1,
	.flags = PF_KTHREAD,
	.on_cpu = 1,
	.wake_node = { { nullptr }, SCHED_WAKE_NODE_TYPE, 0, 0 },
	.prio = 120,
	.nice_prio = 120,
	.base_prio = 120,
	.se = { .load = { NICE_0_WEIGHT, 4194304 }, .tasks_link = LIST_HEAD_INIT(init_task.se.tasks_link) },
	.rt_ent = { .run_list = LIST_HEAD_INIT(init_task.rt_ent.run_list) },
	.class_ops = &fair_class,
	.allowed_cpu_count = NR_CPUS,
	.cpus_in_force = &init_task.allowed_cpus,
	.allowed_cpus = { { (1UL << NR_CPUS) - 1 } },
	.pushable_node = LIST_HEAD_INIT(init_task.pushable_node),
	.pushable_prio = 140,
	.prio_wake_lock = __SPIN_LOCK_UNLOCKED(init_task.prio_wake_lock),
	.real_parent = &init_task,
	.parent = &init_task,
	.group_leader = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling = LIST_HEAD_INIT(init_task.sibling),
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.thread_node = LIST_HEAD_INIT(init_task.thread_node),
	.timer_slack_ns = 50000,
	.default_timer_slack_ns = 50000,
	.comm = "swapper",
};

task_struct *get_current() { return this_cpu_read(pcpu_hot.current_task); }

namespace {
// What one run-queue lock adds to the preemption count: the switch checks
// the count it finds against the caller's level plus this.
int rq_lock_preempt_levels;

} // namespace

/* ---- Locking ---- */

void sched_rq_lock(rq *rq)
{
	preempt_count_add(PREEMPT_OFFSET);
	spin_lock(&rq->queue_lock);
	preempt_count_sub(PREEMPT_OFFSET);
}

bool sched_rq_trylock(rq *rq)
{
	preempt_count_add(PREEMPT_OFFSET);
	bool got = spin_trylock(&rq->queue_lock);
	preempt_enable();
	return got;
}

void sched_rq_unlock(rq *rq) { spin_unlock(&rq->queue_lock); }

void rq_pin(rq *rq, rq_lock_save *rf)
{
	rq->clock_update_flags &= (RQCF_SKIP_WANTED | RQCF_ACT_SKIP);
	rf->clock_update_flags = 0;
	WARN_ONCE(rq->balance_cb && rq->balance_cb != &balance_push_callback,
		  "rq->balance_callback && rq->balance_callback != &balance_push_callback");
}

void rq_unpin(rq *rq, rq_lock_save *rf)
{
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
}

void rq_repin(rq *rq, rq_lock_save *rf) { rq->clock_update_flags |= rf->clock_update_flags; }

void sched_double_rq_lock(rq *a, rq *b)
{
	WARN_ON_ONCE(!irqs_disabled());
	if (a == b) {
		sched_rq_lock(a);
	} else {
		if (a->cpu > b->cpu) {
			rq *t = a;
			a = b;
			b = t;
		}
		sched_rq_lock(a);
		sched_rq_lock(b);
	}
	a->clock_update_flags &= (RQCF_SKIP_WANTED | RQCF_ACT_SKIP);
	b->clock_update_flags &= (RQCF_SKIP_WANTED | RQCF_ACT_SKIP);
}

void sched_double_rq_unlock(rq *a, rq *b)
{
	sched_rq_unlock(a);
	if (a != b)
		sched_rq_unlock(b);
}

rq *sched_lock_task_rq(task_struct *p, rq_lock_save *rf)
{
	for (;;) {
		rq *rq = task_rq(p);
		sched_rq_lock(rq);
		if (rq == task_rq(p) && READ_ONCE(p->on_rq) != RQ_STATE_MOVING) {
			rq_pin(rq, rf);
			return rq;
		}
		sched_rq_unlock(rq);
		while (READ_ONCE(p->on_rq) == RQ_STATE_MOVING)
			cpu_relax();
	}
}

rq *sched_lock_task(task_struct *p, rq_lock_save *rf)
{
	for (;;) {
		spin_lock_irqsave(&p->prio_wake_lock, rf->flags);
		rq *rq = task_rq(p);
		sched_rq_lock(rq);
		if (rq == task_rq(p) && READ_ONCE(p->on_rq) != RQ_STATE_MOVING) {
			rq_pin(rq, rf);
			return rq;
		}
		sched_rq_unlock(rq);
		spin_unlock_irqrestore(&p->prio_wake_lock, rf->flags);
		while (READ_ONCE(p->on_rq) == RQ_STATE_MOVING)
			cpu_relax();
	}
}

void sched_unlock_task_rq(rq *rq, rq_lock_save *rf)
{
	rq_unpin(rq, rf);
	sched_rq_unlock(rq);
}

void sched_unlock_task(rq *rq, task_struct *p, rq_lock_save *rf)
{
	rq_unpin(rq, rf);
	sched_rq_unlock(rq);
	spin_unlock_irqrestore(&p->prio_wake_lock, rf->flags);
}

/* ---- Clock ---- */

void sched_update_rq_clock(rq *rq)
{
	if (rq->clock_update_flags & RQCF_ACT_SKIP)
		return;
	if (sched_feat(SCHED_FEAT_WARN_DOUBLE_CLOCK))
		WARN_ONCE(rq->clock_update_flags & RQCF_UPDATED, "rq->clock_update_flags & RQCF_UPDATED");
	rq->clock_update_flags |= RQCF_UPDATED;
	s64 delta = (s64)(sched_clock_cpu(rq->cpu) - rq->clock);
	if (delta < 0)
		return;
	rq->clock += delta;
	rq->clock_task += delta;
	if (rq->curr && is_idle_task(rq->curr)) {
		rq->clock_loadtrack = rq->clock_task;
		rq->clock_idle = rq->clock;
		rq->clock_pelt_idle = rq->clock_loadtrack - rq->lost_idle_time;
	} else {
		// Full capacity at full frequency: the delta itself.
		rq->clock_loadtrack += delta;
	}
}

u64 rq_clock(rq *rq)
{
	WARN_ONCE(rq->clock_update_flags < RQCF_ACT_SKIP, "rq->clock_update_flags < RQCF_ACT_SKIP");
	return rq->clock;
}

u64 rq_clock_task(rq *rq)
{
	WARN_ONCE(rq->clock_update_flags < RQCF_ACT_SKIP, "rq->clock_update_flags < RQCF_ACT_SKIP");
	return rq->clock_task;
}

/* ---- Queueing ---- */

namespace {
void enqueue_task(rq *rq, task_struct *p, int flags)
{
	if (!(flags & ENQ_NOCLOCK))
		sched_update_rq_clock(rq);
	if (!(flags & ENQ_RESTORE) && !p->run_stats.queued_since)
		p->run_stats.queued_since = rq_clock(rq);
	p->class_ops->enqueue(rq, p, flags);
}

void dequeue_task(rq *rq, task_struct *p, int flags)
{
	if (!(flags & DEQ_NOCLOCK))
		sched_update_rq_clock(rq);
	if (!(flags & DEQ_SAVE) && p->run_stats.queued_since) {
		p->run_stats.wait_sum += rq_clock(rq) - p->run_stats.queued_since;
		p->run_stats.queued_since = 0;
	}
	p->class_ops->dequeue(rq, p, flags);
}
} // namespace

void sched_activate_task(rq *rq, task_struct *p, int flags)
{
	if (p->on_rq == RQ_STATE_MOVING)
		flags |= ENQ_MIGRATED;
	enqueue_task(rq, p, flags);
	WRITE_ONCE(p->on_rq, RQ_STATE_QUEUED);
}

void sched_deactivate_task(rq *rq, task_struct *p, int flags)
{
	WRITE_ONCE(p->on_rq, (flags & DEQ_SLEEP) ? 0 : RQ_STATE_MOVING);
	dequeue_task(rq, p, flags);
}

void sched_resched_curr(rq *rq)
{
	task_struct *curr = rq->curr;
	if (test_tsk_need_resched(curr))
		return;
	if (rq->cpu == (int)smp_processor_id()) {
		set_tsk_thread_flag(curr, TIF_NEED_RESCHED);
		set_preempt_need_resched();
		return;
	}
	unsigned long old = __atomic_fetch_or(&curr->thread_flags, 1UL << TIF_NEED_RESCHED, __ATOMIC_SEQ_CST);
	// A polling idle task sees the flag by itself; anyone else needs the
	// reschedule interrupt, which only exists once other CPUs run.
	WARN_ON_ONCE(!(old & (1UL << TIF_POLLING_NRFLAG)) && cpu_online(rq->cpu));
}

void sched_request_resched_on_cpu(int cpu)
{
	rq *rq = cpu_rq(cpu);
	unsigned long flags;
	local_irq_save(flags);
	sched_rq_lock(rq);
	if (cpu_online(cpu) || cpu == (int)smp_processor_id())
		sched_resched_curr(rq);
	sched_rq_unlock(rq);
	local_irq_restore(flags);
}

void sched_wakeup_preempt(rq *rq, task_struct *p, int flags)
{
	if (p->class_ops == rq->curr->class_ops)
		rq->curr->class_ops->check_preempt(rq, p, flags);
	else if (sched_class_above(p->class_ops, rq->curr->class_ops))
		sched_resched_curr(rq);
	if (sched_task_is_queued(rq->curr) && test_tsk_need_resched(rq->curr))
		sched_rq_clock_skip_update(rq);
}

bool single_task_running() { return this_rq()->nr_running == 1; }

void sched_set_task_cpu(task_struct *p, unsigned int cpu)
{
	if (task_cpu(p) != cpu && p->class_ops->migrate)
		p->class_ops->migrate(p, cpu);
	__atomic_store_n(&p->cpu, cpu, __ATOMIC_RELAXED);
	p->wake_target_cpu = cpu;
}

/* ---- Balance callbacks ---- */

namespace {
void balance_push(rq *rq)
{
	// The CPU is not active yet: nothing may be pushed away from it, and
	// the sentinel stays in place until it becomes active.
	rq->balance_cb = &balance_push_callback;
}
} // namespace

balance_callback balance_push_callback = { nullptr, balance_push };

void sched_run_balance_callbacks(rq *rq)
{
	balance_callback *head = rq->balance_cb;
	rq->balance_cb = nullptr;
	while (head) {
		balance_callback *next = head->next;
		void (*func)(struct rq *) = head->func;
		head->next = nullptr;
		func(rq);
		head = next;
	}
}

/* ---- Schedule ---- */

bool signal_pending_state(unsigned int state, const task_struct *p)
{
	if (!(state & (TASK_SLEEP_SIGNALS | TASK_FATAL_WAKES)))
		return false;
	if (!signal_pending(p))
		return false;
	// Fatal-only sleepers need SIGKILL, which the signal code marks on the
	// task once it exists; until then only interruptible sleeps end.
	return state & TASK_SLEEP_SIGNALS;
}

namespace {
[[gnu::noinline]] void schedule_bug(task_struct *prev)
{
	if (oops_in_progress)
		return;
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n", prev->comm, prev->pid,
	       preempt_count() & 0x7fffffff);
	warn_escalate_to_panic("scheduling while atomic");
	dump_stack();
	add_taint(TAINT_WARN, 1);
}

void schedule_debug(task_struct *prev)
{
	if (unlikely((preempt_count() & 0x7fffffff) != PREEMPT_OFFSET)) {
		schedule_bug(prev);
		preempt_count_sub((preempt_count() & 0x7fffffff) - PREEMPT_OFFSET);
	}
}

task_struct *const RETRY_TASK = reinterpret_cast<task_struct *>(~0UL);

task_struct *pick_next_task(rq *rq, task_struct *prev, rq_lock_save *rf)
{
	if (!sched_class_above(prev->class_ops, &fair_class) && rq->nr_running == rq->fair_queue.h_nr_running) {
		task_struct *p = fair_pick_next_task(rq, prev, rf);
		if (p == RETRY_TASK)
			goto full;
		if (!p) {
			WARN_ON_ONCE(prev != rq->curr);
			prev->class_ops->put_prev(rq, prev);
			p = idle_class.pick_next(rq);
		}
		return p;
	}
full:
	for_class_range(c, prev->class_ops, &idle_class)
	{
		if (c->balance && c->balance(rq, prev, rf))
			break;
	}
	WARN_ON_ONCE(prev != rq->curr);
	prev->class_ops->put_prev(rq, prev);
	for_each_class(c)
	{
		task_struct *p = c->pick_next(rq);
		if (p)
			return p;
	}
	panic("sched: no runnable task, not even the idle task");
}

__sched void context_switch(rq *rq, task_struct *prev, task_struct *next, rq_lock_save *rf)
{
	if (prev != rq->idle && READ_ONCE(prev->__state) == TASK_RUNNABLE && !prev->run_stats.queued_since)
		prev->run_stats.queued_since = rq->clock;
	if (next != rq->idle && next->run_stats.queued_since) {
		next->run_stats.wait_sum += rq->clock - next->run_stats.queued_since;
		next->run_stats.queued_since = 0;
		next->run_stats.last_start = rq->clock;
		next->run_stats.run_count++;
	}
	WRITE_ONCE(next->on_cpu, 1);
	// Kernel threads borrow the previous address space; nothing but the
	// kernel's exists yet.
	if (!next->mm) {
		next->mm_in_use = prev->mm_in_use;
		if (!prev->mm)
			prev->mm_in_use = nullptr;
	} else if (!prev->mm) {
		rq->mm_to_drop = prev->mm_in_use;
		prev->mm_in_use = nullptr;
	}
	rq_unpin(rq, rf);
	prev = x86_switch_stacks(prev, next);
	sched_finish_switch(prev);
}
} // namespace

rq *sched_finish_switch(task_struct *prev)
{
	rq *rq = this_rq();
	int want = PREEMPT_OFFSET + rq_lock_preempt_levels;
	if (WARN_ONCE((preempt_count() & 0x7fffffff) != want, "corrupted preempt_count: %s/%d/0x%x\n",
		      current->comm, current->pid, preempt_count()))
		preempt_count_sub((preempt_count() & 0x7fffffff) - want);
	rq->mm_to_drop = nullptr;
	u32 prev_state = READ_ONCE(prev->__state);
	__atomic_store_n(&prev->on_cpu, 0, __ATOMIC_RELEASE);
	sched_run_balance_callbacks(rq);
	sched_rq_unlock(rq);
	local_irq_enable();
	if (prev_state == TASK_FINAL_SWITCH) {
		if (prev->class_ops->dead)
			prev->class_ops->dead(prev);
		task_final_release(prev);
	}
	return rq;
}

__sched void sched_pick_and_switch(int mode)
{
	rq *rq = this_rq();
	task_struct *prev = rq->curr;
	rq_lock_save rf;

	schedule_debug(prev);
	local_irq_disable();
	sched_rq_lock(rq);
	rq_pin(rq, &rf);
	rq->clock_update_flags <<= 1;
	sched_update_rq_clock(rq);
	rq->clock_update_flags = RQCF_UPDATED;

	unsigned long *switch_count = &prev->nr_forced_switches;
	u32 prev_state = READ_ONCE(prev->__state);
	if (!(mode & 1) && prev_state) {
		if (signal_pending_state(prev_state, prev)) {
			WRITE_ONCE(prev->__state, TASK_RUNNABLE);
		} else {
			if ((prev_state & (TASK_SLEEP_NOSIGNALS | TASK_NO_LOADAVG | TASK_IS_FROZEN)) ==
			    TASK_SLEEP_NOSIGNALS) {
				prev->sched_lock_flags |= TSF_COUNTS_TOWARD_LOAD;
				rq->nr_uninterruptible++;
			} else {
				prev->sched_lock_flags &= ~TSF_COUNTS_TOWARD_LOAD;
			}
			sched_deactivate_task(rq, prev, DEQ_SLEEP | DEQ_NOCLOCK);
			if (prev->sched_wake_flags & TWF_IO_WAIT)
				__atomic_fetch_add(&rq->iowait_sleepers, 1, __ATOMIC_RELAXED);
		}
		switch_count = &prev->nvcsw;
	}

	task_struct *next = pick_next_task(rq, prev, &rf);
	clear_tsk_thread_flag(prev, TIF_NEED_RESCHED);
	clear_preempt_need_resched();
	rq->last_seen_need_resched_ns = 0;

	if (next != prev) {
		rq->nr_switches++;
		WRITE_ONCE(rq->curr, next);
		++*switch_count;
		context_switch(rq, prev, next, &rf);
	} else {
		rq_unpin(rq, &rf);
		sched_run_balance_callbacks(rq);
		sched_rq_unlock(rq);
		local_irq_enable();
	}
}

bool need_resched() { return test_tsk_need_resched(current); }

__sched void schedule()
{
	task_struct *tsk = current;
	if (READ_ONCE(tsk->__state) != TASK_RUNNABLE)
		WARN_ONCE(READ_ONCE(tsk->__state) & TASK_RTLOCK_WAIT, "current->__state & TASK_RTLOCK_WAIT");
	do {
		preempt_count_add(PREEMPT_OFFSET);
		sched_pick_and_switch(0);
		preempt_enable_no_resched();
	} while (need_resched());
}

__sched void sched_schedule_with_preempt_off()
{
	preempt_enable_no_resched();
	schedule();
	preempt_count_add(PREEMPT_OFFSET);
}

__sched void sched_schedule_idle()
{
	WARN_ON_ONCE(current->__state);
	do {
		sched_pick_and_switch(0);
	} while (need_resched());
}

void set_current_state(int state) { __atomic_store_n(&current->__state, (u32)state, __ATOMIC_SEQ_CST); }
void __set_current_state(int state) { WRITE_ONCE(current->__state, (u32)state); }

int io_wait_begin()
{
	task_struct *t = current;
	int old = !!(t->sched_wake_flags & TWF_IO_WAIT);
	t->sched_wake_flags |= TWF_IO_WAIT;
	return old;
}

void io_wait_end(int token)
{
	task_struct *t = current;
	if (token)
		t->sched_wake_flags |= TWF_IO_WAIT;
	else
		t->sched_wake_flags &= ~TWF_IO_WAIT;
}

__sched void io_schedule()
{
	int token = io_wait_begin();
	schedule();
	io_wait_end(token);
}

__sched void yield()
{
	set_current_state(TASK_RUNNABLE);
	unsigned long flags;
	local_irq_save(flags);
	rq *rq = this_rq();
	rq_lock_save rf;
	sched_rq_lock(rq);
	rq_pin(rq, &rf);
	if (current->class_ops->yield_current)
		current->class_ops->yield_current(rq);
	preempt_count_add(PREEMPT_OFFSET);
	rq_unpin(rq, &rf);
	sched_rq_unlock(rq);
	local_irq_restore(flags);
	preempt_enable_no_resched();
	schedule();
}


/* ---- Wake-up ---- */

bool sched_cpu_allowed(task_struct *p, int cpu)
{
	if (cpu < 0 || cpu >= NR_CPUS || !cpumask_test_cpu(cpu, p->cpus_in_force))
		return false;
	return cpu_online(cpu);
}

int select_fallback_rq(int cpu, task_struct *p)
{
	unsigned int c;
	for_each_cpu(c, p->cpus_in_force)
		if (cpu_online(c))
			return c;
	// Nowhere it may run is online: it runs where it can.
	cpumask_copy(&p->allowed_cpus, cpu_possible_mask);
	p->cpus_in_force = &p->allowed_cpus;
	for_each_cpu(c, cpu_online_mask)
		return c;
	return cpu;
}

namespace {
void sched_activate_woken_task(rq *rq, task_struct *p, int wake_flags, rq_lock_save *rf)
{
	if (p->sched_lock_flags & TSF_COUNTS_TOWARD_LOAD)
		rq->nr_uninterruptible--;
	int en_flags = ENQ_WAKEUP | ENQ_NOCLOCK;
	if (wake_flags & WAKE_MIGRATED)
		en_flags |= ENQ_MIGRATED;
	else if (p->sched_wake_flags & TWF_IO_WAIT)
		__atomic_fetch_sub(&task_rq(p)->iowait_sleepers, 1, __ATOMIC_RELAXED);
	sched_activate_task(rq, p, en_flags);
	sched_wakeup_preempt(rq, p, wake_flags);
	WRITE_ONCE(p->__state, TASK_RUNNABLE);
	if (p->class_ops->after_wakeup) {
		rq_unpin(rq, rf);
		p->class_ops->after_wakeup(rq, p);
		rq_repin(rq, rf);
	}
	if (rq->idle_stamp) {
		s64 delta = (s64)(rq->clock - rq->idle_stamp);
		s64 avg = (s64)rq->avg_idle;
		avg += (delta - avg) / 8;
		u64 cap = 2 * rq->max_idle_balance_cost;
		rq->avg_idle = (u64)avg > cap ? cap : (u64)avg;
		rq->wake_stamp = jiffies;
		rq->wake_avg_idle = rq->avg_idle / 2;
		rq->idle_stamp = 0;
	}
}

bool remote_queue_wanted(task_struct *p, int cpu)
{
	if (!sched_feat(SCHED_FEAT_TTWU_QUEUE) || !cpu_online(cpu) || !cpumask_test_cpu(cpu, p->cpus_in_force))
		return false;
	// Every CPU shares the last-level cache here; another CPU's queue is
	// used only when that CPU has nothing running.
	return cpu != (int)smp_processor_id() && cpu_rq(cpu)->nr_running == 0;
}

void queue_remote_wakeup(task_struct *p, int cpu, int wake_flags)
{
	rq *rq = cpu_rq(cpu);
	sched_clock_cpu(cpu);
	if (wake_flags & WAKE_MIGRATED)
		p->sched_wake_flags |= TWF_WOKEN_REMOTELY;
	else
		p->sched_wake_flags &= ~TWF_WOKEN_REMOTELY;
	WRITE_ONCE(rq->wake_list_pending, 1);
	p->wake_node.src = smp_processor_id();
	p->wake_node.dst = cpu;
	if (llist_add(&p->wake_node.llist, &rq->wake_list))
		smp_kick_cpu_for_calls(cpu);
}

void ttwu_enqueue(task_struct *p, int cpu, int wake_flags)
{
	if (remote_queue_wanted(p, cpu)) {
		queue_remote_wakeup(p, cpu, wake_flags);
		return;
	}
	rq *rq = cpu_rq(cpu);
	rq_lock_save rf;
	sched_rq_lock(rq);
	rq_pin(rq, &rf);
	sched_update_rq_clock(rq);
	sched_activate_woken_task(rq, p, wake_flags, &rf);
	rq_unpin(rq, &rf);
	sched_rq_unlock(rq);
}
} // namespace

void smp_kick_cpu_for_calls(int cpu)
{
	rq *rq = cpu_rq(cpu);
	task_struct *idle = rq->idle;
	if (idle && READ_ONCE(rq->curr) == idle && test_tsk_thread_flag(idle, TIF_POLLING_NRFLAG)) {
		if (!test_tsk_need_resched(idle))
			set_tsk_thread_flag(idle, TIF_NEED_RESCHED);
		return;
	}
	// The call interrupt belongs to the bring-up of the other CPUs; until
	// then no other CPU is online to receive it.
	WARN_ON_ONCE(cpu_online(cpu) && cpu != (int)smp_processor_id());
}

void sched_run_queued_wakeups(llist_node *list)
{
	if (!list)
		return;
	rq *rq = this_rq();
	rq_lock_save rf;
	local_irq_save(rf.flags);
	sched_rq_lock(rq);
	rq_pin(rq, &rf);
	sched_update_rq_clock(rq);
	while (list) {
		llist_node *next = list->next;
		task_struct *p = container_of(list, task_struct, wake_node.llist);
		if (WARN_ON_ONCE(READ_ONCE(p->on_cpu)))
			while (__atomic_load_n(&p->on_cpu, __ATOMIC_ACQUIRE))
				cpu_relax();
		if (WARN_ON_ONCE(task_cpu(p) != (unsigned int)rq->cpu))
			sched_set_task_cpu(p, rq->cpu);
		sched_activate_woken_task(rq, p, (p->sched_wake_flags & TWF_WOKEN_REMOTELY) ? WAKE_MIGRATED : 0,
					  &rf);
		list = next;
	}
	WRITE_ONCE(rq->wake_list_pending, 0);
	rq_unpin(rq, &rf);
	sched_rq_unlock(rq);
	local_irq_restore(rf.flags);
}

void sched_flush_wake_list()
{
	rq *rq = this_rq();
	if (!llist_empty(&rq->wake_list))
		sched_run_queued_wakeups(llist_reverse_order(llist_del_all(&rq->wake_list)));
}

int sched_try_wake_task(task_struct *p, unsigned int state, int wake_flags)
{
	int success = 0;
	preempt_count_add(PREEMPT_OFFSET);
	if (p == current) {
		// The caller is between setting a sleeping state and schedule():
		// schedule will see it runnable and keep it queued.
		if (READ_ONCE(p->__state) & state) {
			WRITE_ONCE(p->__state, TASK_RUNNABLE);
			success = 1;
		} else if (READ_ONCE(p->held_state) & state) {
			WRITE_ONCE(p->held_state, TASK_RUNNABLE);
			success = 1;
		}
		preempt_enable();
		return success;
	}

	unsigned long flags;
	spin_lock_irqsave(&p->prio_wake_lock, flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (!(READ_ONCE(p->__state) & state)) {
		if (READ_ONCE(p->held_state) & state) {
			WRITE_ONCE(p->held_state, TASK_RUNNABLE);
			success = 1;
		}
		spin_unlock_irqrestore(&p->prio_wake_lock, flags);
		preempt_enable();
		return success;
	}

	// Still queued (preempted, or not yet switched away): make it runnable
	// where it is.
	if (__atomic_load_n(&p->on_rq, __ATOMIC_ACQUIRE)) {
		rq_lock_save rf;
		rq *rq = sched_lock_task_rq(p, &rf);
		if (sched_task_is_queued(p)) {
			if (!READ_ONCE(p->on_cpu)) {
				sched_update_rq_clock(rq);
				sched_wakeup_preempt(rq, p, wake_flags);
			}
			WRITE_ONCE(p->__state, TASK_RUNNABLE);
			sched_unlock_task_rq(rq, &rf);
			spin_unlock_irqrestore(&p->prio_wake_lock, flags);
			preempt_enable();
			return 1;
		}
		sched_unlock_task_rq(rq, &rf);
	}

	WRITE_ONCE(p->__state, TASK_WAKE_PENDING);
	if (__atomic_load_n(&p->on_cpu, __ATOMIC_ACQUIRE) && remote_queue_wanted(p, task_cpu(p))) {
		queue_remote_wakeup(p, task_cpu(p), wake_flags);
	} else {
		while (__atomic_load_n(&p->on_cpu, __ATOMIC_ACQUIRE))
			cpu_relax();
		int cpu;
		if (p->allowed_cpu_count > 1 && !p->pin_depth)
			cpu = p->class_ops->select_cpu(p, p->wake_target_cpu, wake_flags | WAKE_TRY);
		else
			cpu = p->cpus_in_force->bits[0] ? __builtin_ctzl(p->cpus_in_force->bits[0]) : NR_CPUS;
		if (!sched_cpu_allowed(p, cpu))
			cpu = select_fallback_rq(task_cpu(p), p);
		if (cpu != (int)task_cpu(p)) {
			if (p->sched_wake_flags & TWF_IO_WAIT)
				__atomic_fetch_sub(&task_rq(p)->iowait_sleepers, 1, __ATOMIC_RELAXED);
			wake_flags |= WAKE_MIGRATED;
			sched_set_task_cpu(p, cpu);
		}
		ttwu_enqueue(p, cpu, wake_flags);
	}
	spin_unlock_irqrestore(&p->prio_wake_lock, flags);
	preempt_enable();
	return 1;
}

int wake_up_process(task_struct *p) { return sched_try_wake_task(p, TASK_ANY_SLEEP, 0); }

int default_wake_function(wait_entry *wq_entry, unsigned int mode, int wake_flags, void *)
{
	WARN_ON_ONCE(wake_flags & ~(WAKE_SYNC | WAKE_THIS_CPU));
	return sched_try_wake_task(static_cast<task_struct *>(wq_entry->private_data), mode, wake_flags);
}
int sched_wake_task_in_state(task_struct *p, unsigned int state) { return sched_try_wake_task(p, state, 0); }

/* ---- Wake queues ---- */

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

/* ---- Start-up ---- */

void sched_init_idle_task(task_struct *idle, int cpu)
{
	sched_reset_task_fields(idle);
	rq *rq = cpu_rq(cpu);
	unsigned long flags;
	spin_lock_irqsave(&idle->prio_wake_lock, flags);
	sched_rq_lock(rq);
	idle->__state = TASK_RUNNABLE;
	idle->se.exec_start = sched_clock_cpu(cpu);
	idle->flags |= PF_KTHREAD | PF_NO_SETAFFINITY;
	idle->kthread_cpu = cpu;
	cpumask_clear(&idle->allowed_cpus);
	cpumask_set_cpu(cpu, &idle->allowed_cpus);
	idle->cpus_in_force = &idle->allowed_cpus;
	idle->allowed_cpu_count = 1;
	sched_set_task_cpu(idle, cpu);
	rq->idle = idle;
	WRITE_ONCE(rq->curr, idle);
	idle->on_rq = RQ_STATE_QUEUED;
	idle->on_cpu = 1;
	sched_rq_unlock(rq);
	spin_unlock_irqrestore(&idle->prio_wake_lock, flags);
	// The idle task runs with preemption off for good.
	if (cpu == (int)smp_processor_id()) {
		preempt_count_add(PREEMPT_OFFSET - preempt_count());
		clear_preempt_need_resched();
	}
	idle->class_ops = &idle_class;
	snprintf(idle->comm, sizeof(idle->comm), "%s/%d", "swapper", cpu);
}

namespace {
void check_class_layout()
{
	// Each class lies directly after the one above it.
	if (&stop_class + 1 != &realtime_class || &realtime_class + 1 != &fair_class ||
	    &fair_class + 1 != &idle_class || &idle_class + 1 != __sched_class_lowest ||
	    &stop_class != __sched_class_highest)
		panic("sched: scheduling classes are out of order");
}

int sched_task_pid() { return current->pid; }
const char *sched_task_comm() { return current->comm; }
} // namespace

void sched_init()
{
	check_class_layout();
	unsigned int cpu;
	for_each_cpu(cpu, cpu_possible_mask)
	{
		rq *rq = cpu_rq(cpu);
		spin_lock_init(&rq->queue_lock);
		rq->nr_running = 0;
		rq->loadavg.next_sample = jiffies + LOAD_FREQ;
		fair_init_cfs_rq(&rq->fair_queue);
		INIT_LIST_HEAD(&rq->fair_task_list);
		rt_init_rq(&rq->rt_queue);
		rq->cpu_capacity = 1024;
		rq->balance_cb = &balance_push_callback;
		rq->next_balance = jiffies;
		rq->cpu = cpu;
		rq->online = 0;
		rq->idle_stamp = 0;
		rq->avg_idle = 2 * sysctl_sched_migration_cost;
		rq->wake_stamp = jiffies;
		rq->wake_avg_idle = rq->avg_idle;
		rq->max_idle_balance_cost = sysctl_sched_migration_cost;
		init_llist_head(&rq->wake_list);
		rq->iowait_sleepers = 0;
	}

	// Measure what a held run-queue lock adds to the preemption count.
	int before = preempt_count();
	sched_rq_lock(this_rq());
	rq_lock_preempt_levels = preempt_count() - before;
	sched_rq_unlock(this_rq());
	preempt_count_sub(preempt_count() - before);

	this_cpu_write(pcpu_hot.top_of_stack, reinterpret_cast<unsigned long>(init_thread_stack) + THREAD_SIZE);
	init_task.thread.stack_top =
		reinterpret_cast<unsigned long>(init_thread_stack) + THREAD_SIZE - X86_STACK_TOP_PADDING;
	sched_init_idle_task(current, smp_processor_id());
	this_rq()->balance_cb = nullptr;
	this_rq()->online = 1;
	{
		// The boot CPU joins the scheduling domain: the classes set up
		// their per-CPU shares (slice, real-time runtime).
		unsigned long flags;
		local_irq_save(flags);
		sched_rq_lock(this_rq());
		for_each_class(c) {
			if (c->join_domain)
				c->join_domain(this_rq());
		}
		sched_rq_unlock(this_rq());
		local_irq_restore(flags);
	}
	bug_hooks.pid = sched_task_pid;
	bug_hooks.comm = sched_task_comm;
	sched_preempt_model_init();
	sched_running = true;
}
} // namespace vorix
