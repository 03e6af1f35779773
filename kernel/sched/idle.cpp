// The idle class and the idle loop. Each CPU's idle task is the lowest
// class's only task; it runs with preemption off and halts until a
// reschedule is pending.
//
// The polling protocol: while the idle task has its polling flag set, a
// waker that only needs it to reschedule sets need-resched and sends no
// interrupt. The loop sets polling before testing need-resched and clears
// it before halting, so a request is either seen by the test or finds the
// flag clear and interrupts the halt.
#include <vorix/bug.h>
#include <vorix/irqflags.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/smp.h>
#include "sched.h"

namespace vorix {
int idle_poll_loop();
void idle_default_call();
int cpu_idle_force_poll_count;

void cpu_idle_force_poll_ctrl(bool enable)
{
	if (enable) {
		cpu_idle_force_poll_count++;
	} else {
		WARN_ON_ONCE(cpu_idle_force_poll_count <= 0);
		if (cpu_idle_force_poll_count > 0)
			cpu_idle_force_poll_count--;
	}
}

namespace {
void cpu_idle_loop_run()
{
	task_struct *idle = current;
	set_tsk_thread_flag(idle, TIF_POLLING_NRFLAG);
	while (!need_resched()) {
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		local_irq_disable();
		if (cpu_idle_force_poll_count) {
			idle_poll_loop();
		} else {
			idle_default_call();
			set_tsk_thread_flag(idle, TIF_POLLING_NRFLAG);
		}
		if (WARN_ON_ONCE(irqs_disabled()))
			local_irq_enable();
	}
	// Preemption sees the pending reschedule from here on.
	set_preempt_need_resched();
	clear_tsk_thread_flag(idle, TIF_POLLING_NRFLAG);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	sched_flush_wake_list();
	sched_schedule_idle();
}
} // namespace

[[noreturn]] void cpu_idle_loop_entry()
{
	current->flags |= PF_IDLE;
	for (;;)
		cpu_idle_loop_run();
}

/* ---- The idle class ---- */

namespace {
void idle_dequeue(rq *rq, task_struct *, int)
{
	sched_rq_unlock(rq);
	local_irq_enable();
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	local_irq_disable();
	sched_rq_lock(rq);
}

void idle_check_preempt(rq *rq, task_struct *, int) { sched_resched_curr(rq); }

void idle_set_next(rq *rq, task_struct *, bool)
{
	// Load tracking stands still while the CPU idles.
	rq->clock_pelt_idle = rq->clock_loadtrack;
}

task_struct *idle_pick_next(rq *rq)
{
	idle_set_next(rq, rq->idle, true);
	return rq->idle;
}

task_struct *idle_peek_next(rq *rq) { return rq->idle; }
void idle_put_prev(rq *, task_struct *) {}
void idle_tick(rq *, task_struct *, int) {}
void idle_charge_current(rq *) {}

int idle_balance(rq *, task_struct *, rq_lock_save *)
{
	WARN_ON_ONCE(1);
	return 1;
}

int idle_select_cpu(task_struct *p, int, int) { return task_cpu(p); }
void idle_enter_class(rq *, task_struct *) { sched_class_fatal("idle", "enter_class"); }
void idle_reprioritize(rq *, task_struct *, int) { sched_class_fatal("idle", "reprioritize"); }
} // namespace

DEFINE_SCHED_CLASS(idle, 4) = {
	.dequeue = idle_dequeue,
	.check_preempt = idle_check_preempt,
	.pick_next = idle_pick_next,
	.put_prev = idle_put_prev,
	.set_next = idle_set_next,
	.balance = idle_balance,
	.select_cpu = idle_select_cpu,
	.peek_next = idle_peek_next,
	.tick = idle_tick,
	.enter_class = idle_enter_class,
	.reprioritize = idle_reprioritize,
	.charge_current = idle_charge_current,
};
} // namespace vorix
