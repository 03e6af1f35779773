// The scheduler's own records: the per-CPU run queue, the scheduling-class
// operations and the run-queue operations every class uses.
//
// Lock order: a task's `prio_wake_lock` before any run-queue lock; two
// run-queue locks lowest CPU first. Run-queue fields change only under
// `queue_lock` with interrupts off, except `wake_list_pending` (remote
// wakers) and `curr` (published for lock-free readers).
//
// The classes sit in one table in priority order, highest first (the
// linker lays out the ".sched.class.*" sections by name); a class is above
// another exactly when it lies before it.
#pragma once
#include <vorix/bug.h>
#include <vorix/compiler.h>
#include <vorix/cpumask.h>
#include <vorix/list.h>
#include <vorix/llist.h>
#include <vorix/percpu.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>
#include "fair.h"
#include "queue_flags.h"
#include "rt.h"
#include "loadavg.h"

namespace vorix {
struct rq;
struct rq_lock_save;


struct dl_rq {
	unsigned int dl_nr_running;
};


// Clock-update flags.
constexpr unsigned int RQCF_SKIP_WANTED = 1;
constexpr unsigned int RQCF_ACT_SKIP = 2;
constexpr unsigned int RQCF_UPDATED = 4;

struct balance_callback {
	balance_callback *next;
	void (*func)(rq *rq);
};
extern balance_callback balance_push_callback;

struct affinity_request;

struct sched_class {
	void (*enqueue)(rq *rq, task_struct *p, int flags);
	void (*dequeue)(rq *rq, task_struct *p, int flags);
	void (*yield_current)(rq *rq);
	bool (*yield_to)(rq *rq, task_struct *p);
	void (*check_preempt)(rq *rq, task_struct *p, int flags);
	task_struct *(*pick_next)(rq *rq);
	void (*put_prev)(rq *rq, task_struct *p);
	void (*set_next)(rq *rq, task_struct *p, bool first);
	int (*balance)(rq *rq, task_struct *prev, rq_lock_save *rf);
	int (*select_cpu)(task_struct *p, int cpu, int flags);
	task_struct *(*peek_next)(rq *rq);
	void (*migrate)(task_struct *p, int new_cpu);
	void (*after_wakeup)(rq *rq, task_struct *p);
	void (*set_allowed_cpus)(task_struct *p, affinity_request *req);
	void (*join_domain)(rq *rq);
	void (*leave_domain)(rq *rq);
	rq *(*lock_push_target)(task_struct *p, rq *rq);
	void (*tick)(rq *rq, task_struct *p, int queued);
	void (*fork)(task_struct *p);
	void (*dead)(task_struct *p);
	void (*leave_class)(rq *rq, task_struct *p);
	void (*enter_class)(rq *rq, task_struct *p);
	void (*reprioritize)(rq *rq, task_struct *p, int oldprio);
	unsigned int (*rr_interval)(rq *rq, task_struct *p);
	void (*charge_current)(rq *rq);
	void (*change_group)(task_struct *p);
};

#define DEFINE_SCHED_CLASS(name, order) \
	const sched_class name##_class __used __section(".sched.class." #order) __aligned(4)

extern const sched_class stop_class, realtime_class, fair_class, idle_class;
extern "C" const sched_class __sched_class_highest[], __sched_class_lowest[];
#define for_each_class(c) for (const sched_class *c = __sched_class_highest; c < __sched_class_lowest; c++)
#define for_class_range(c, from, to) for (const sched_class *c = (from); c < (to); c++)
inline bool sched_class_above(const sched_class *a, const sched_class *b) { return a < b; }

struct rq {
	spinlock_t queue_lock;
	unsigned int nr_running;
	unsigned int wake_list_pending;
	llist_head wake_list;
	u64 nr_switches;

	cfs_rq fair_queue;
	list_head fair_task_list;
	rt_rq rt_queue;
	dl_rq dl;

	unsigned int nr_uninterruptible;

	task_struct *curr;
	task_struct *idle;
	task_struct *stop;
	unsigned long next_balance;
	mm_struct *mm_to_drop;

	unsigned int clock_update_flags;
	u64 clock;
	u64 clock_task __aligned(64);
	u64 clock_loadtrack;
	unsigned long lost_idle_time;
	u64 clock_pelt_idle;
	u64 clock_idle;

	int iowait_sleepers;
	u64 prev_steal_time;
	u64 last_seen_need_resched_ns;
	int ticks_without_resched;

	unsigned long cpu_capacity;
	balance_callback *balance_cb;

	int cpu;
	int online;

	u64 idle_stamp;
	u64 avg_idle;
	unsigned long wake_stamp;
	u64 wake_avg_idle;
	u64 max_idle_balance_cost;

	loadavg_cpu loadavg;

	unsigned int pinned_tasks;
};

struct rq_lock_save {
	unsigned long flags;
	unsigned int clock_update_flags;
};

DECLARE_PER_CPU(rq, runqueues);
#define cpu_rq(cpu) (&per_cpu(::vorix::runqueues, (cpu)))
#define this_rq() (::vorix::this_cpu_ptr(&::vorix::runqueues))
#define task_rq(p) cpu_rq(task_cpu(p))

extern bool sched_running;
extern u64 sysctl_sched_migration_cost;

// Locking.
void sched_rq_lock(rq *rq);
bool sched_rq_trylock(rq *rq);
void sched_rq_unlock(rq *rq);
void rq_pin(rq *rq, rq_lock_save *rf);
void rq_unpin(rq *rq, rq_lock_save *rf);
void rq_repin(rq *rq, rq_lock_save *rf);
void sched_double_rq_lock(rq *a, rq *b);
void sched_double_rq_unlock(rq *a, rq *b);
rq *sched_lock_task_rq(task_struct *p, rq_lock_save *rf);
rq *sched_lock_task(task_struct *p, rq_lock_save *rf);
void sched_unlock_task_rq(rq *rq, rq_lock_save *rf);
void sched_unlock_task(rq *rq, task_struct *p, rq_lock_save *rf);

// Clock.
void sched_update_rq_clock(rq *rq);
u64 rq_clock(rq *rq);
u64 rq_clock_task(rq *rq);
inline void sched_rq_clock_skip_update(rq *rq) { rq->clock_update_flags |= RQCF_SKIP_WANTED; }
u64 sched_clock_cpu(int cpu);

// Queueing.
void sched_activate_task(rq *rq, task_struct *p, int flags);
void sched_deactivate_task(rq *rq, task_struct *p, int flags);
void sched_resched_curr(rq *rq);
void sched_request_resched_on_cpu(int cpu);
void sched_wakeup_preempt(rq *rq, task_struct *p, int flags);
inline bool sched_task_is_running_now(const task_struct *p) { return task_rq(p)->curr == p; }
inline bool sched_task_is_queued(const task_struct *p) { return p->on_rq == RQ_STATE_QUEUED; }
bool single_task_running();
void sched_set_task_cpu(task_struct *p, unsigned int cpu);
void sched_init_idle_task(task_struct *idle, int cpu);
void sched_run_balance_callbacks(rq *rq);

// Running counts, for the classes.
inline void add_nr_running(rq *rq, unsigned int n) { rq->nr_running += n; }
inline void sub_nr_running(rq *rq, unsigned int n) { rq->nr_running -= n; }

// The scheduling-class report for calls that must never happen.
[[noreturn]] void sched_class_fatal(const char *cls, const char *op);

void sched_pick_and_switch(int mode);
void sched_schedule_idle();
rq *sched_finish_switch(task_struct *prev);
void sched_run_queued_wakeups(llist_node *list);
int select_fallback_rq(int cpu, task_struct *p);
bool sched_cpu_allowed(task_struct *p, int cpu);

// The fair class's pick for the common case where every runnable task is
// fair; returns RETRY (all ones) when a higher class became runnable.
task_struct *fair_pick_next_task(rq *rq, task_struct *prev, rq_lock_save *rf);

// Task life cycle pieces the core shares with task creation and exit.
void sched_reset_task_fields(task_struct *p);
void task_final_release(task_struct *dead);
void smp_kick_cpu_for_calls(int cpu);
void sched_flush_wake_list();
void sched_init();
void sched_preempt_model_init();

// Fair-class services the core calls.
} // namespace vorix
