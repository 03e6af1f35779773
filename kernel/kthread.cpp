// Kernel threads: "kthreadd" makes every one of them, so each starts from
// kthreadd's state rather than from whatever its creator had changed about
// itself. A creation request travels from the creator to kthreadd to the
// new thread; whichever of the three finishes it takes `done` by atomic
// exchange, and a creator killed while waiting leaves the request to the
// other two.
#include <stdarg.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/err.h>
#include <vorix/gfp.h>
#include <vorix/kthread.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/smp.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/task.h>
#include "sched/sched.h"

namespace vorix {
void sched_set_normal(task_struct *p, int nice);

namespace {
constexpr unsigned long KTHREAD_IS_PER_CPU = 0;
constexpr unsigned long KTHREAD_SHOULD_STOP = 1;
constexpr unsigned long KTHREAD_SHOULD_PARK = 2;

struct kthread_record {
	unsigned long flags;
	unsigned int cpu;
	int result;
	int (*threadfn)(void *);
	void *data;
	completion parked;
	completion exited;
	cgroup_subsys_state *blkcg_css;
	char *full_name;
};

struct kthread_create_request {
	char *full_name;
	int (*threadfn)(void *);
	void *data;
	int node;
	task_struct *result;
	completion *done;
	list_head list;
};

DEFINE_SPINLOCK(kthread_create_lock);
LIST_HEAD(kthread_create_list);

inline bool test_flag(const kthread_record *k, unsigned long bit)
{
	return (__atomic_load_n(&k->flags, __ATOMIC_ACQUIRE) >> bit) & 1;
}
inline void set_flag(kthread_record *k, unsigned long bit) { __atomic_fetch_or(&k->flags, 1UL << bit, __ATOMIC_SEQ_CST); }
inline void clear_flag(kthread_record *k, unsigned long bit)
{
	__atomic_fetch_and(&k->flags, ~(1UL << bit), __ATOMIC_SEQ_CST);
}

kthread_record *to_kthread(task_struct *k)
{
	WARN_ON(!(k->flags & PF_KTHREAD));
	return static_cast<kthread_record *>(k->worker_private);
}

// For callers that may ask about any task.
kthread_record *maybe_kthread(task_struct *k)
{
	return (k->flags & PF_KTHREAD) ? static_cast<kthread_record *>(k->worker_private) : nullptr;
}
} // namespace

task_struct *kthreadd_task;

int kthread_record_attach(task_struct *task)
{
	kthread_record *k = static_cast<kthread_record *>(kzalloc(sizeof(*k), GFP_KERNEL));
	if (!k)
		return -ENOMEM;
	init_completion(&k->parked);
	init_completion(&k->exited);
	task->worker_private = k;
	task->vfork_done = &k->exited;
	return 0;
}

void kthread_record_free(task_struct *task)
{
	kthread_record *k = static_cast<kthread_record *>(task->worker_private);
	if (!k || !(task->flags & PF_KTHREAD))
		return;
	WARN_ON(k->blkcg_css);
	task->worker_private = nullptr;
	task->vfork_done = nullptr;
	kfree(k->full_name);
	kfree(k);
}

bool kthread_should_stop() { return test_flag(to_kthread(current), KTHREAD_SHOULD_STOP); }
bool kthread_should_park() { return test_flag(to_kthread(current), KTHREAD_SHOULD_PARK); }

bool kthread_stop_or_park_requested()
{
	kthread_record *k = to_kthread(current);
	return __atomic_load_n(&k->flags, __ATOMIC_ACQUIRE) & ((1UL << KTHREAD_SHOULD_STOP) | (1UL << KTHREAD_SHOULD_PARK));
}

// Nothing freezes yet: the answer is only whether to stop.
bool kthread_freezable_should_stop(bool *was_frozen)
{
	if (was_frozen)
		*was_frozen = false;
	return kthread_should_stop();
}

void *kthread_func(task_struct *task)
{
	kthread_record *k = maybe_kthread(task);
	return k ? reinterpret_cast<void *>(k->threadfn) : nullptr;
}

void *kthread_data(task_struct *task) { return to_kthread(task)->data; }

// The record of a task found by a diagnostic walk may already be going;
// a kernel-thread record is never unmapped while its task exists, so a
// plain read of the published pointer suffices here.
void *kthread_data_nofault(task_struct *task)
{
	kthread_record *k = maybe_kthread(task);
	return k ? READ_ONCE(k->data) : nullptr;
}

void kthread_full_name(char *buf, size_t size, task_struct *task)
{
	kthread_record *k = maybe_kthread(task);
	if (k && k->full_name) {
		strscpy_pad(buf, k->full_name, size);
		return;
	}
	strscpy_pad(buf, task->comm, size);
}

int kthread_fork_node(task_struct *) { return -1; }

bool kthread_wait_task_inactive(task_struct *task, unsigned int match_state)
{
	for (;;) {
		if (!(READ_ONCE(task->__state) & match_state))
			return false;
		if (!__atomic_load_n(&task->on_rq, __ATOMIC_ACQUIRE) && !__atomic_load_n(&task->on_cpu, __ATOMIC_ACQUIRE)) {
			// Recheck under the task's locks: a wake-up may be in flight.
			rq_lock_save rf;
			rq *rq = sched_lock_task(task, &rf);
			bool off = !task->on_rq && !task->on_cpu && (task->__state & match_state);
			bool gone = !(task->__state & match_state);
			sched_unlock_task(rq, task, &rf);
			if (off)
				return true;
			if (gone)
				return false;
		}
		cpu_relax();
		cond_resched();
	}
}

namespace {
void bind_mask(task_struct *p, const cpumask *mask, unsigned int state)
{
	if (!kthread_wait_task_inactive(p, state)) {
		WARN_ON(1);
		return;
	}
	rq_lock_save rf;
	rq *rq = sched_lock_task(p, &rf);
	cpumask_copy(&p->allowed_cpus, mask);
	p->cpus_in_force = &p->allowed_cpus;
	p->allowed_cpu_count = cpumask_weight(mask);
	p->flags |= PF_NO_SETAFFINITY;
	sched_unlock_task(rq, p, &rf);
}

void bind_cpu(task_struct *p, unsigned int cpu, unsigned int state)
{
	cpumask one;
	cpumask_clear(&one);
	cpumask_set_cpu(cpu, &one);
	bind_mask(p, &one, state);
}
} // namespace

void kthread_bind_to_mask(task_struct *task, const cpumask *mask) { bind_mask(task, mask, TASK_SLEEP_NOSIGNALS); }
void kthread_bind(task_struct *task, unsigned int cpu) { bind_cpu(task, cpu, TASK_SLEEP_NOSIGNALS); }

void kthread_mark_per_cpu(task_struct *task, int cpu)
{
	kthread_record *k = to_kthread(task);
	if (cpu < 0) {
		clear_flag(k, KTHREAD_IS_PER_CPU);
		return;
	}
	WARN_ON_ONCE(!(task->flags & PF_NO_SETAFFINITY));
	k->cpu = (unsigned int)cpu;
	set_flag(k, KTHREAD_IS_PER_CPU);
}

bool kthread_bound_per_cpu(task_struct *task)
{
	kthread_record *k = maybe_kthread(task);
	return k && test_flag(k, KTHREAD_IS_PER_CPU);
}
bool kthread_is_per_cpu(task_struct *task) { return kthread_bound_per_cpu(task); }

[[noreturn]] void kthread_exit_with_result(long result)
{
	kthread_record *k = to_kthread(current);
	k->result = (int)result;
	exit_current_task(0);
}

[[noreturn]] void kthread_complete_and_exit(completion *comp, long code)
{
	if (comp)
		complete(comp);
	kthread_exit_with_result(code);
}

void kthread_parkme()
{
	kthread_record *k = to_kthread(current);
	for (;;) {
		// Under the wake lock: a concurrent unpark's wake-up from the parked
		// state either sees this state or comes after it.
		unsigned long flags;
		spin_lock_irqsave(&current->prio_wake_lock, flags);
		WRITE_ONCE(current->__state, TASK_THREAD_PARKED);
		spin_unlock_irqrestore(&current->prio_wake_lock, flags);
		if (!test_flag(k, KTHREAD_SHOULD_PARK))
			break;
		// Without preemption between the completion and the switch, the
		// parker's wait for us to be off the CPU is short.
		preempt_disable();
		complete(&k->parked);
		sched_schedule_with_preempt_off();
		preempt_enable();
	}
	__set_current_state(TASK_RUNNABLE);
}

int kthread_park(task_struct *task)
{
	kthread_record *k = to_kthread(task);
	if (WARN_ON(task->flags & PF_EXITING))
		return -ENOSYS;
	if (WARN_ON_ONCE(test_flag(k, KTHREAD_SHOULD_PARK)))
		return -EBUSY;
	set_flag(k, KTHREAD_SHOULD_PARK);
	if (task != current) {
		wake_up_process(task);
		wait_for_completion(&k->parked);
		WARN_ON_ONCE(!kthread_wait_task_inactive(task, TASK_THREAD_PARKED));
	}
	return 0;
}

void kthread_unpark(task_struct *task)
{
	kthread_record *k = to_kthread(task);
	if (!test_flag(k, KTHREAD_SHOULD_PARK))
		return;
	// The binding may have been lost while the CPU was away.
	if (test_flag(k, KTHREAD_IS_PER_CPU))
		bind_cpu(task, k->cpu, TASK_THREAD_PARKED);
	clear_flag(k, KTHREAD_SHOULD_PARK);
	sched_wake_task_in_state(task, TASK_THREAD_PARKED);
}

int kthread_stop(task_struct *task)
{
	get_task_struct(task);
	kthread_record *k = to_kthread(task);
	set_flag(k, KTHREAD_SHOULD_STOP);
	kthread_unpark(task);
	set_tsk_thread_flag(task, TIF_NOTIFY_SIGNAL);
	wake_up_process(task);
	wait_for_completion(&k->exited);
	int ret = k->result;
	put_task_struct(task);
	return ret;
}

int kthread_stop_put(task_struct *task)
{
	int ret = kthread_stop(task);
	put_task_struct(task);
	return ret;
}

// Address spaces and block cgroups: kernel threads here have neither yet.
void kthread_use_mm(mm_struct *mm)
{
	WARN_ON_ONCE(!(current->flags & PF_KTHREAD));
	WARN_ON_ONCE(current->mm);
	current->mm = mm;
	current->mm_in_use = mm;
}

void kthread_unuse_mm(mm_struct *mm)
{
	WARN_ON_ONCE(!(current->flags & PF_KTHREAD));
	WARN_ON_ONCE(!current->mm || current->mm != mm);
	current->mm = nullptr;
}

void kthread_associate_blkcg(cgroup_subsys_state *css)
{
	kthread_record *k = maybe_kthread(current);
	if (k)
		k->blkcg_css = css;
}

cgroup_subsys_state *kthread_block_cgroup_css()
{
	kthread_record *k = maybe_kthread(current);
	return k ? k->blkcg_css : nullptr;
}

namespace {
// The first code of every thread kthreadd makes.
int kthread_body(void *arg)
{
	auto *create = static_cast<kthread_create_request *>(arg);
	task_struct *self = current;
	WARN_ON(!(self->flags & PF_KTHREAD));
	kthread_record *k = to_kthread(self);

	completion *done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_ACQ_REL);
	if (!done) {
		kfree(create->full_name);
		kfree(create);
		kthread_exit_with_result(-EINTR);
	}
	k->full_name = create->full_name;
	k->threadfn = create->threadfn;
	k->data = create->data;
	int (*threadfn)(void *) = create->threadfn;
	void *data = create->data;

	// Undo what came from kthreadd.
	sched_set_normal(self, 0);
	{
		rq_lock_save rf;
		rq *rq = sched_lock_task(self, &rf);
		cpumask_copy(&self->allowed_cpus, cpu_possible_mask);
		self->cpus_in_force = &self->allowed_cpus;
		self->allowed_cpu_count = cpumask_weight(cpu_possible_mask);
		sched_unlock_task(rq, self, &rf);
	}

	// The creator sees a thread that is off the CPU and has never run its
	// function.
	preempt_disable();
	set_current_state(TASK_SLEEP_NOSIGNALS);
	create->result = self;
	complete(done);
	sched_schedule_with_preempt_off();
	preempt_enable();

	int ret = -EINTR;
	if (!test_flag(k, KTHREAD_SHOULD_STOP)) {
		kthread_parkme();
		ret = threadfn(data);
	}
	kthread_exit_with_result(ret);
}

void create_kthread(kthread_create_request *create)
{
	int pid = spawn_kernel_thread(kthread_body, create, create->full_name,
				      CLONE_SHARE_FS | CLONE_SHARE_FILES | 17 /* SIGCHLD */);
	if (pid >= 0)
		return;
	completion *done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_ACQ_REL);
	kfree(create->full_name);
	if (!done) {
		kfree(create);
		return;
	}
	create->full_name = nullptr;
	create->result = ERR_PTR<task_struct>(pid);
	complete(done);
}

task_struct *kthread_create_vargs(int (*fn)(void *), void *data, int node, const char *namefmt, va_list args)
{
	DECLARE_COMPLETION(done);
	auto *create = static_cast<kthread_create_request *>(kmalloc(sizeof(kthread_create_request), GFP_KERNEL));
	if (!create)
		return ERR_PTR<task_struct>(-ENOMEM);
	create->full_name = kvasprintf(GFP_KERNEL, namefmt, args);
	if (!create->full_name) {
		kfree(create);
		return ERR_PTR<task_struct>(-ENOMEM);
	}
	create->threadfn = fn;
	create->data = data;
	create->node = node;
	create->result = nullptr;
	create->done = &done;

	{
		SpinGuard g(&kthread_create_lock);
		list_add_tail(&create->list, &kthread_create_list);
	}
	wake_up_process(kthreadd_task);

	if (wait_for_completion_killable(&done)) {
		// Whoever still finds `done` there frees the request.
		if (__atomic_exchange_n(&create->done, nullptr, __ATOMIC_ACQ_REL))
			return ERR_PTR<task_struct>(-EINTR);
		wait_for_completion(&done);
	}
	task_struct *task = create->result;
	kfree(create);
	return task;
}
} // namespace

task_struct *kthread_create_on_node(int (*fn)(void *), void *data, int node, const char *namefmt, ...)
{
	va_list args;
	va_start(args, namefmt);
	task_struct *task = kthread_create_vargs(fn, data, node, namefmt, args);
	va_end(args);
	return task;
}

task_struct *kthread_create_on_cpu(int (*fn)(void *), void *data, unsigned int cpu, const char *namefmt)
{
	task_struct *p = kthread_create_on_node(fn, data, 0, namefmt, cpu);
	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	to_kthread(p)->cpu = cpu;
	return p;
}

int kthreadd(void *)
{
	task_struct *tsk = current;
	strscpy(tsk->comm, "kthreadd", sizeof(tsk->comm));
	{
		rq_lock_save rf;
		rq *rq = sched_lock_task(tsk, &rf);
		cpumask_copy(&tsk->allowed_cpus, cpu_possible_mask);
		tsk->cpus_in_force = &tsk->allowed_cpus;
		tsk->allowed_cpu_count = cpumask_weight(cpu_possible_mask);
		sched_unlock_task(rq, tsk, &rf);
	}

	for (;;) {
		set_current_state(TASK_SLEEP_SIGNALS);
		if (list_empty(&kthread_create_list))
			schedule();
		__set_current_state(TASK_RUNNABLE);

		spin_lock(&kthread_create_lock);
		while (!list_empty(&kthread_create_list)) {
			auto *create = list_first_entry(&kthread_create_list, kthread_create_request, list);
			list_del_init(&create->list);
			spin_unlock(&kthread_create_lock);
			create_kthread(create);
			spin_lock(&kthread_create_lock);
		}
		spin_unlock(&kthread_create_lock);
	}
}
} // namespace vorix

// Kernel-thread workers.
namespace vorix {
void __kthread_init_worker(kthread_worker *worker, const char *, void *)
{
	memset(worker, 0, sizeof(*worker));
	spin_lock_init(&worker->lock);
	INIT_LIST_HEAD(&worker->work_list);
	INIT_LIST_HEAD(&worker->delayed_work_list);
}

int kthread_worker_fn(void *worker_ptr)
{
	auto *worker = static_cast<kthread_worker *>(worker_ptr);
	WARN_ON(worker->task && worker->task != current);
	worker->task = current;
	for (;;) {
		set_current_state(TASK_SLEEP_SIGNALS);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNABLE);
			unsigned long flags;
			spin_lock_irqsave(&worker->lock, flags);
			worker->task = nullptr;
			spin_unlock_irqrestore(&worker->lock, flags);
			return 0;
		}
		kthread_work *work = nullptr;
		unsigned long flags;
		spin_lock_irqsave(&worker->lock, flags);
		if (!list_empty(&worker->work_list)) {
			work = list_first_entry(&worker->work_list, kthread_work, node);
			list_del_init(&work->node);
		}
		worker->current_work = work;
		spin_unlock_irqrestore(&worker->lock, flags);

		if (work) {
			kthread_work_func_t func = work->func;
			__set_current_state(TASK_RUNNABLE);
			// The item may be freed by its function.
			func(work);
		} else {
			schedule();
		}
		cond_resched();
	}
}

namespace {
kthread_worker *create_worker_vargs(int cpu, unsigned int flags, const char *namefmt, va_list args)
{
	auto *worker = static_cast<kthread_worker *>(kzalloc(sizeof(kthread_worker), GFP_KERNEL));
	if (!worker)
		return ERR_PTR<kthread_worker>(-ENOMEM);
	kthread_init_worker(worker);
	char name[64];
	vsnprintf(name, sizeof(name), namefmt, args);
	task_struct *task = kthread_create_on_node(kthread_worker_fn, worker, 0, "%s", name);
	if (IS_ERR(task)) {
		kfree(worker);
		return ERR_PTR<kthread_worker>(PTR_ERR(task));
	}
	if (cpu >= 0)
		kthread_bind(task, (unsigned int)cpu);
	worker->flags = flags;
	worker->task = task;
	wake_up_process(task);
	return worker;
}

// Under the worker lock.
bool queuing_blocked(kthread_worker *, kthread_work *work) { return !list_empty(&work->node) || work->canceling; }

void insert_work_sanity_check(kthread_worker *worker, kthread_work *work)
{
	WARN_ON_ONCE(!list_empty(&work->node));
	WARN_ON_ONCE(work->worker && work->worker != worker);
}

void kthread_insert_work(kthread_worker *worker, kthread_work *work, list_head *pos)
{
	insert_work_sanity_check(worker, work);
	list_add_tail(&work->node, pos);
	work->worker = worker;
	if (!worker->current_work && worker->task)
		wake_up_process(worker->task);
}

void queue_delayed_locked(kthread_worker *worker, kthread_delayed_work *dwork, unsigned long delay)
{
	WARN_ON_ONCE(dwork->timer.function != kthread_delayed_work_timer_fn);
	if (!delay) {
		kthread_insert_work(worker, &dwork->work, &worker->work_list);
		return;
	}
	insert_work_sanity_check(worker, &dwork->work);
	list_add(&dwork->work.node, &worker->delayed_work_list);
	dwork->work.worker = worker;
	dwork->timer.expires = (u32)(jiffies + delay);
	add_timer(&dwork->timer);
}

struct flush_item {
	kthread_work work;
	completion done;
};

void kthread_flush_work_fn(kthread_work *work)
{
	complete(&container_of(work, flush_item, work)->done);
}

// Stops a delayed item's timer; the lock is dropped meanwhile and the
// cancel count keeps the timer function from requeueing it.
void cancel_delayed_timer(kthread_work *work, unsigned long *flags)
{
	kthread_delayed_work *dwork = container_of(work, kthread_delayed_work, work);
	kthread_worker *worker = work->worker;
	work->canceling++;
	spin_unlock_irqrestore(&worker->lock, *flags);
	timer_delete_sync(&dwork->timer);
	spin_lock_irqsave(&worker->lock, *flags);
	work->canceling--;
}

bool cancel_sync(kthread_work *work, bool is_dwork)
{
	kthread_worker *worker = work->worker;
	if (!worker)
		return false;
	unsigned long flags;
	spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(work->worker != worker);
	if (is_dwork)
		cancel_delayed_timer(work, &flags);
	bool ret = !list_empty(&work->node);
	if (ret)
		list_del_init(&work->node);
	if (worker->current_work == work) {
		work->canceling++;
		spin_unlock_irqrestore(&worker->lock, flags);
		kthread_flush_work(work);
		spin_lock_irqsave(&worker->lock, flags);
		work->canceling--;
	}
	spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}
} // namespace

kthread_worker *kthread_create_worker(unsigned int flags, const char *namefmt, ...)
{
	va_list args;
	va_start(args, namefmt);
	kthread_worker *w = create_worker_vargs(-1, flags, namefmt, args);
	va_end(args);
	return w;
}

kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char *namefmt, ...)
{
	va_list args;
	va_start(args, namefmt);
	kthread_worker *w = create_worker_vargs(cpu, flags, namefmt, args);
	va_end(args);
	return w;
}

bool kthread_queue_work(kthread_worker *worker, kthread_work *work)
{
	unsigned long flags;
	spin_lock_irqsave(&worker->lock, flags);
	bool ret = false;
	if (!queuing_blocked(worker, work)) {
		kthread_insert_work(worker, work, &worker->work_list);
		ret = true;
	}
	spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

void kthread_delayed_work_timer_fn(wheel_timer *t)
{
	kthread_delayed_work *dwork = container_of(t, kthread_delayed_work, timer);
	kthread_work *work = &dwork->work;
	kthread_worker *worker = work->worker;
	if (WARN_ON_ONCE(!worker))
		return;
	unsigned long flags;
	spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(list_empty(&work->node));
	list_del_init(&work->node);
	if (!work->canceling)
		kthread_insert_work(worker, work, &worker->work_list);
	spin_unlock_irqrestore(&worker->lock, flags);
}

bool kthread_queue_delayed_work(kthread_worker *worker, kthread_delayed_work *dwork, unsigned long delay)
{
	unsigned long flags;
	spin_lock_irqsave(&worker->lock, flags);
	bool ret = false;
	if (!queuing_blocked(worker, &dwork->work)) {
		queue_delayed_locked(worker, dwork, delay);
		ret = true;
	}
	spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

bool kthread_mod_delayed_work(kthread_worker *worker, kthread_delayed_work *dwork, unsigned long delay)
{
	kthread_work *work = &dwork->work;
	unsigned long flags;
	spin_lock_irqsave(&worker->lock, flags);
	bool ret = false;
	if (!work->worker)
		goto queue;
	WARN_ON_ONCE(work->worker != worker);
	cancel_delayed_timer(work, &flags);
	if (work->canceling) {
		ret = true;
		goto out;
	}
	ret = !list_empty(&work->node);
	if (ret)
		list_del_init(&work->node);
queue:
	queue_delayed_locked(worker, dwork, delay);
out:
	spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

void kthread_flush_work(kthread_work *work)
{
	kthread_worker *worker = work->worker;
	if (!worker)
		return;
	flush_item fwork;
	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	bool noop = false;
	unsigned long flags;
	spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(work->worker != worker);
	if (!list_empty(&work->node))
		kthread_insert_work(worker, &fwork.work, work->node.next);
	else if (worker->current_work == work)
		kthread_insert_work(worker, &fwork.work, worker->work_list.next);
	else
		noop = true;
	spin_unlock_irqrestore(&worker->lock, flags);
	if (!noop)
		wait_for_completion(&fwork.done);
}

void kthread_flush_worker(kthread_worker *worker)
{
	flush_item fwork;
	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	kthread_queue_work(worker, &fwork.work);
	wait_for_completion(&fwork.done);
}

bool kthread_cancel_work_sync(kthread_work *work) { return cancel_sync(work, false); }
bool kthread_cancel_delayed_work_sync(kthread_delayed_work *dwork) { return cancel_sync(&dwork->work, true); }

void kthread_destroy_worker(kthread_worker *worker)
{
	task_struct *task = worker->task;
	if (WARN_ON(!task))
		return;
	kthread_flush_worker(worker);
	kthread_stop(task);
	WARN_ON(!list_empty(&worker->delayed_work_list));
	WARN_ON(!list_empty(&worker->work_list));
	kfree(worker);
}
} // namespace vorix
