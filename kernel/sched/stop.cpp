// The stop class: the highest class, with at most one task per CPU (the
// CPU's stopper thread). Nothing preempts it and it never moves.
#include <vorix/panic.h>
#include "sched.h"

namespace vorix {
[[noreturn]] void sched_class_fatal(const char *cls, const char *op)
{
	panic("sched: %s class asked to %s", cls, op);
}

namespace {
bool stop_queued(rq *rq) { return rq->stop && sched_task_is_queued(rq->stop); }

void stop_enqueue(rq *rq, task_struct *, int) { add_nr_running(rq, 1); }
void stop_dequeue(rq *rq, task_struct *, int) { sub_nr_running(rq, 1); }
void stop_yield_current(rq *) { sched_class_fatal("stop", "yield"); }
void stop_check_preempt(rq *, task_struct *, int) {}

void stop_set_next(rq *rq, task_struct *p, bool) { p->se.exec_start = rq_clock_task(rq); }

task_struct *stop_peek_next(rq *rq) { return stop_queued(rq) ? rq->stop : nullptr; }

task_struct *stop_pick_next(rq *rq)
{
	task_struct *p = stop_peek_next(rq);
	if (p)
		stop_set_next(rq, p, true);
	return p;
}

void stop_put_prev(rq *rq, task_struct *p)
{
	u64 now = rq_clock_task(rq);
	s64 delta = (s64)(now - p->se.exec_start);
	if (delta <= 0)
		return;
	p->se.sum_exec_runtime += delta;
	p->se.exec_start = now;
}

int stop_balance(rq *rq, task_struct *, rq_lock_save *) { return stop_queued(rq); }
int stop_select_cpu(task_struct *p, int, int) { return task_cpu(p); }
void stop_tick(rq *, task_struct *, int) {}
void stop_charge_current(rq *) {}
void stop_enter_class(rq *, task_struct *) { sched_class_fatal("stop", "enter_class"); }
void stop_reprioritize(rq *, task_struct *, int) { sched_class_fatal("stop", "reprioritize"); }
} // namespace

DEFINE_SCHED_CLASS(stop, 0) = {
	.enqueue = stop_enqueue,
	.dequeue = stop_dequeue,
	.yield_current = stop_yield_current,
	.check_preempt = stop_check_preempt,
	.pick_next = stop_pick_next,
	.put_prev = stop_put_prev,
	.set_next = stop_set_next,
	.balance = stop_balance,
	.select_cpu = stop_select_cpu,
	.peek_next = stop_peek_next,
	.tick = stop_tick,
	.enter_class = stop_enter_class,
	.reprioritize = stop_reprioritize,
	.charge_current = stop_charge_current,
};
} // namespace vorix
