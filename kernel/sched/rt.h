// The real-time class's queue: 100 FIFO lists indexed by priority with a
// bitmap of the non-empty ones (bit 100 always set, ending every search),
// the counts, and the CPU's share of the global real-time bandwidth.
//
// rt_time, rt_runtime and rt_throttled change under rt_budget_lock inside
// the run-queue lock; the global budget has its own lock, taken first.
#pragma once
#include <vorix/list.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

namespace vorix {
constexpr int RT_PRIO_LISTS = 100;
constexpr u64 RT_RUNTIME_INF = ~0ULL;

struct rt_prio_lists {
	unsigned long bitmap[4]; // 32-bit words
	list_head queue[RT_PRIO_LISTS];
};

struct rt_rq {
	rt_prio_lists active;
	unsigned int rt_nr_running;
	unsigned int rt_nr_roundrobin;
	int best_prio;
	int best_pushable_prio;
	unsigned int rt_nr_migratory;
	unsigned int rt_nr_tasks;
	int overloaded;
	list_head pushable;          // by priority, ties in arrival order
	int rt_counted;              // rt_nr_running is in the CPU's count
	int rt_throttled;
	u64 rt_time;
	u64 rt_runtime;
	spinlock_t rt_budget_lock;
};

struct rt_period_budget {
	spinlock_t lock;
	u64 period;
	u64 runtime;
	int period_timer_on;
};
extern rt_period_budget rt_global_budget;

extern int sysctl_sched_rt_period;   // us
extern int sysctl_sched_rt_runtime;  // us, -1 unlimited
extern int sysctl_sched_rr_timeslice; // ms
extern unsigned int sched_rr_timeslice; // ticks

struct rq;
struct ctl_table;
void rt_init_rq(rt_rq *rt);
void rt_init_period_budget(u64 period, u64 runtime);
// One expiry of the period timer covering overrun periods; whether the
// timer must stay armed.
bool rt_period_timer_expired(int overrun);
// The same for one CPU's queue: whether it keeps the timer busy.
bool rt_replenish_rq(rq *rq, int overrun);
// The period timer needs high-resolution timers: until they run, the
// budget is enforced only where something expires the periods.
extern bool rt_period_timer_available;
int sched_rt_bandwidth_proc(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int sched_rr_timeslice_proc(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
extern const ctl_table sched_rt_sysctls[3];
} // namespace vorix
