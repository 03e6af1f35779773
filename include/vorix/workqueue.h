// Deferred work: a work item runs its function once, later, in process
// context, on a "kworker/%s" thread. Queueing an item that is already
// pending does nothing; an item never runs on two CPUs at once; a flush
// waits only for what was queued before it.
//
// The item's whole state is one word: while queued it carries the address
// of its pool link (links are 256-byte aligned) and the flush colour; once
// it has run, the id of the last pool that ran it, so that a new queueing
// can find a running instance. Host builds: stand-ins in tests/shim.
#pragma once
#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/timer.h>
#include <vorix/types.h>

#define WORK_CPU_UNBOUND 8

namespace vorix {
struct work_struct;
struct task_struct;
using work_func_t = void (*)(work_struct *work);

constexpr unsigned long WORK_STRUCT_PENDING = 1UL << 0;
constexpr unsigned long WORK_STRUCT_INACTIVE = 1UL << 1;
constexpr unsigned long WORK_STRUCT_PWQ = 1UL << 2;
constexpr unsigned long WORK_STRUCT_LINKED = 1UL << 3;
constexpr unsigned int WORK_STRUCT_COLOR_SHIFT = 4;
constexpr unsigned int WORK_NR_COLORS = 16;
constexpr unsigned long WORK_STRUCT_FLAG_MASK = 0xff;
constexpr unsigned long WORK_STRUCT_PWQ_MASK = ~WORK_STRUCT_FLAG_MASK;
constexpr unsigned long WORK_OFFQ_CANCELING = 1UL << 4;
constexpr unsigned int WORK_OFFQ_POOL_SHIFT = 5;
constexpr unsigned long WORK_OFFQ_POOL_NONE = 0x7ffffff;
constexpr unsigned long WORK_STRUCT_NO_POOL = WORK_OFFQ_POOL_NONE << WORK_OFFQ_POOL_SHIFT;

// Caller flags of alloc_workqueue.
constexpr unsigned int WQ_UNBOUND = 0x2;
constexpr unsigned int WQ_FREEZABLE = 0x4;
constexpr unsigned int WQ_MEM_RECLAIM = 0x8;
constexpr unsigned int WQ_HIGHPRI = 0x10;
constexpr unsigned int WQ_CPU_INTENSIVE = 0x20;
constexpr unsigned int WQ_SYSFS = 0x40;
constexpr unsigned int WQ_POWER_EFFICIENT = 0x80;
constexpr unsigned int __WQ_DESTROYING = 0x8000;
constexpr unsigned int __WQ_DRAINING = 0x10000;
constexpr unsigned int __WQ_ORDERED = 0x20000;
constexpr unsigned int __WQ_LEGACY = 0x40000;
constexpr unsigned int __WQ_ORDERED_EXPLICIT = 0x80000;

constexpr int WQ_MAX_ACTIVE = 512;
constexpr int WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2;
constexpr unsigned int WQ_NAME_LEN = 24;

struct work_struct {
	unsigned long data;
	list_head entry;
	work_func_t func;
};

struct workqueue_struct;

struct delayed_work {
	work_struct work;
	wheel_timer timer;
	workqueue_struct *wq;
	int cpu;
};

extern workqueue_struct *system_wq;
extern workqueue_struct *system_percpu_wq;
extern workqueue_struct *system_highpri_wq;
extern workqueue_struct *system_long_wq;
extern workqueue_struct *system_unbound_wq;
extern workqueue_struct *system_dfl_wq;
extern workqueue_struct *system_freezable_wq;
extern workqueue_struct *system_power_efficient_wq;
extern workqueue_struct *system_freezable_power_efficient_wq;

inline void INIT_WORK(work_struct *work, work_func_t func)
{
	work->data = WORK_STRUCT_NO_POOL;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

void delayed_work_timer_fn(wheel_timer *t);

inline void INIT_DELAYED_WORK(delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	timer_setup(&dwork->timer, delayed_work_timer_fn, WHEEL_TIMER_IRQSAFE);
	dwork->wq = nullptr;
	dwork->cpu = 0;
}

inline delayed_work *to_delayed_work(work_struct *work) { return container_of(work, delayed_work, work); }

inline bool work_pending(const work_struct *work)
{
	return __atomic_load_n(&work->data, __ATOMIC_RELAXED) & WORK_STRUCT_PENDING;
}
inline bool delayed_work_pending(const delayed_work *w) { return work_pending(&w->work); }

workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...) __printf(1, 4);
#define alloc_ordered_workqueue(fmt, flags, ...)                                                    \
	::vorix::alloc_workqueue(fmt, ::vorix::WQ_UNBOUND | ::vorix::__WQ_ORDERED |                \
					      ::vorix::__WQ_ORDERED_EXPLICIT | (flags),           \
				 1, ##__VA_ARGS__)
void destroy_workqueue(workqueue_struct *wq);
void workqueue_set_max_active(workqueue_struct *wq, int max_active);
// What a workqueue was made with (read-only views for callers and tests).
const char *workqueue_name(const workqueue_struct *wq);
int workqueue_max_active(const workqueue_struct *wq);
unsigned int workqueue_flags(const workqueue_struct *wq);

// Queues the item unless it is already pending; true when it was queued.
bool queue_work_on(int cpu, workqueue_struct *wq, work_struct *work);
inline bool queue_work(workqueue_struct *wq, work_struct *work) { return queue_work_on(WORK_CPU_UNBOUND, wq, work); }
bool queue_work_node(int node, workqueue_struct *wq, work_struct *work);
bool queue_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long delay);
inline bool queue_delayed_work(workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
bool mod_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long delay);
inline bool mod_delayed_work(workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
bool schedule_work(work_struct *work);
inline bool schedule_work_on(int cpu, work_struct *work) { return queue_work_on(cpu, system_wq, work); }
inline bool schedule_delayed_work(delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}

// Waiting and cancelling; flush_work and the cancels return whether the
// item was there to wait for / pending.
bool flush_work(work_struct *work);
bool flush_delayed_work(delayed_work *dwork);
void __flush_workqueue(workqueue_struct *wq);
inline void flush_workqueue(workqueue_struct *wq) { __flush_workqueue(wq); }
void drain_workqueue(workqueue_struct *wq);
bool cancel_work(work_struct *work);
bool cancel_work_sync(work_struct *work);
bool cancel_delayed_work(delayed_work *dwork);
bool cancel_delayed_work_sync(delayed_work *dwork);

constexpr unsigned int WORK_BUSY_PENDING = 1u << 0;
constexpr unsigned int WORK_BUSY_RUNNING = 1u << 1;
unsigned int work_busy(work_struct *work);
bool workqueue_congested(int cpu, workqueue_struct *wq);
work_struct *current_work();
bool current_is_workqueue_rescuer();
void set_worker_desc(const char *fmt, ...) __printf(1, 2);
long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, void *key);
inline long work_on_cpu(int cpu, long (*fn)(void *), void *arg) { return work_on_cpu_key(cpu, fn, arg, nullptr); }

struct execute_work {
	work_struct work;
};
int execute_in_process_context(work_func_t fn, execute_work *ew);

// Hooks of the scheduler for tasks with PF_WQ_WORKER.
void wq_worker_sleeping(task_struct *task);
void wq_worker_running(task_struct *task);
work_func_t wq_worker_last_func(task_struct *task);

// Start-up: the pools and system workqueues before interrupts; the first
// workers once kernel threads can be made.
void workqueue_init_early();
void workqueue_init();
} // namespace vorix
