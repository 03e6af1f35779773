// Kernel threads. Every one is made by "kthreadd" on behalf of its creator
// and starts stopped; the creator wakes it. Its owner controls it with
// stop, park/unpark and bind; the thread itself polls kthread_should_stop
// and kthread_should_park at the points where it may end or pause.
//
// Kernel-thread workers: one dedicated thread that runs kthread_work items
// one at a time in queueing order, optionally after a delay.
#pragma once
#include <vorix/completion.h>
#include <vorix/compiler.h>
#include <vorix/cpumask.h>
#include <vorix/list.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>
#include <vorix/timer.h>
#include <vorix/types.h>

namespace vorix {
struct mm_struct;
struct cgroup_subsys_state;

task_struct *kthread_create_on_node(int (*fn)(void *data), void *data, int node, const char *namefmt, ...)
	__printf(4, 5);
task_struct *kthread_create_on_cpu(int (*fn)(void *data), void *data, unsigned int cpu, const char *namefmt);

bool kthread_should_stop();
bool kthread_should_park();
bool kthread_stop_or_park_requested();
bool kthread_freezable_should_stop(bool *was_frozen);
void *kthread_func(task_struct *task);
void *kthread_data(task_struct *task);
void *kthread_data_nofault(task_struct *task);
void kthread_parkme();
int kthread_park(task_struct *task);
void kthread_unpark(task_struct *task);
int kthread_stop(task_struct *task);
int kthread_stop_put(task_struct *task);
[[noreturn]] void kthread_exit_with_result(long result);
[[noreturn]] void kthread_complete_and_exit(completion *comp, long code);
void kthread_bind(task_struct *task, unsigned int cpu);
void kthread_bind_to_mask(task_struct *task, const cpumask *mask);
void kthread_mark_per_cpu(task_struct *task, int cpu);
bool kthread_bound_per_cpu(task_struct *task);
bool kthread_is_per_cpu(task_struct *task);
void kthread_use_mm(mm_struct *mm);
void kthread_unuse_mm(mm_struct *mm);
void kthread_associate_blkcg(cgroup_subsys_state *css);
cgroup_subsys_state *kthread_block_cgroup_css();
void kthread_full_name(char *buf, size_t size, task_struct *task);
int kthread_fork_node(task_struct *task);
int kthreadd(void *unused);
extern task_struct *kthreadd_task;

// The task side: the record made with a kernel thread's task and freed
// with it; the exit path completes its exited completion.
int kthread_record_attach(task_struct *task);
void kthread_record_free(task_struct *task);

// Waits until `task` is off every CPU in a state within `match_state`;
// false if it left that state instead.
bool kthread_wait_task_inactive(task_struct *task, unsigned int match_state);

// Kernel-thread workers.
constexpr unsigned int KTW_FREEZABLE = 1u << 0;

struct kthread_work;
using kthread_work_func_t = void (*)(kthread_work *work);

struct kthread_worker {
	unsigned int flags;
	spinlock_t lock;
	list_head work_list;
	list_head delayed_work_list;
	task_struct *task;
	kthread_work *current_work;
};

struct kthread_work {
	list_head node;
	kthread_work_func_t func;
	kthread_worker *worker;
	int canceling;
};

struct kthread_delayed_work {
	kthread_work work;
	wheel_timer timer;
};

void kthread_delayed_work_timer_fn(wheel_timer *t);

inline void kthread_init_work(kthread_work *work, kthread_work_func_t fn)
{
	work->func = fn;
	INIT_LIST_HEAD(&work->node);
	work->worker = nullptr;
	work->canceling = 0;
}

inline void kthread_init_delayed_work(kthread_delayed_work *dwork, kthread_work_func_t fn)
{
	kthread_init_work(&dwork->work, fn);
	timer_setup(&dwork->timer, kthread_delayed_work_timer_fn, WHEEL_TIMER_IRQSAFE);
}

void __kthread_init_worker(kthread_worker *worker, const char *name, void *key);
inline void kthread_init_worker(kthread_worker *worker) { __kthread_init_worker(worker, "(worker)", nullptr); }
kthread_worker *kthread_create_worker(unsigned int flags, const char *namefmt, ...) __printf(2, 3);
kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char *namefmt, ...) __printf(3, 4);
int kthread_worker_fn(void *worker_ptr);
bool kthread_queue_work(kthread_worker *worker, kthread_work *work);
bool kthread_queue_delayed_work(kthread_worker *worker, kthread_delayed_work *dwork, unsigned long delay);
bool kthread_mod_delayed_work(kthread_worker *worker, kthread_delayed_work *dwork, unsigned long delay);
void kthread_flush_work(kthread_work *work);
void kthread_flush_worker(kthread_worker *worker);
bool kthread_cancel_work_sync(kthread_work *work);
bool kthread_cancel_delayed_work_sync(kthread_delayed_work *dwork);
void kthread_destroy_worker(kthread_worker *worker);
} // namespace vorix
