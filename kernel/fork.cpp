// Task creation for kernel threads and the threads that later become the
// first user programs: the task record and its kernel stack, the copy of
// the creating task, the scheduler's set-up and the first start.
//
// A new task shares everything with the initial task's records (address
// space, files, signal handlers come with the process road); what is its
// own is the task record, the kernel stack and the pid. `tasklist_lock`
// guards the task list, the parent links and the thread count.
#include <asm/processor.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/gfp.h>
#include <vorix/idr.h>
#include <vorix/mm.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/task.h>
#include "sched/sched.h"

namespace vorix {
int sched_init_forked_task(unsigned long clone_flags, task_struct *p);
void sched_attach_forked_task_group(task_struct *p, const kernel_clone_args *args);
void sched_start_new_task(task_struct *p);

int max_threads;
int nr_threads;

namespace {
DEFINE_SPINLOCK(tasklist_lock);
DEFINE_IDR(pid_idr);
kmem_cache *task_cache;
constexpr unsigned int THREAD_ORDER = 1; // 8 KiB, aligned to its size

void free_task(task_struct *t)
{
	if (t->stack)
		free_pages(reinterpret_cast<unsigned long>(t->stack), THREAD_ORDER);
	kmem_cache_free(task_cache, t);
}
} // namespace

void fork_init()
{
	task_cache = kmem_cache_create("task_struct", sizeof(task_struct), 64, 0, nullptr);
	// One task per 64 KiB of memory: eight kernel stacks' worth.
	u64 threads = (u64)_totalram_pages * PAGE_SIZE / 65536;
	max_threads = threads < 20 ? 20 : threads > 0x3fffffff ? 0x3fffffff : (int)threads;
}

void get_task_struct(task_struct *t) { __atomic_fetch_add(&t->usage, 1, __ATOMIC_RELAXED); }

void put_task_struct(task_struct *t)
{
	if (__atomic_sub_fetch(&t->usage, 1, __ATOMIC_ACQ_REL) == 0) {
		WARN_ON_ONCE(t == &init_task);
		free_task(t);
	}
}

// Runs on the task that followed a dead one: its stack is no longer in use.
void task_final_release(task_struct *dead)
{
	if (__atomic_sub_fetch(&dead->stack_refs, 1, __ATOMIC_ACQ_REL) == 0) {
		free_pages(reinterpret_cast<unsigned long>(dead->stack), THREAD_ORDER);
		dead->stack = nullptr;
	}
	put_task_struct(dead);
}

// The initial task and every task created since, in creation order.
void for_each_task(void (*fn)(task_struct *p, void *arg), void *arg)
{
	SpinGuard g(&tasklist_lock);
	fn(&init_task, arg);
	list_head *pos;
	list_for_each(pos, &init_task.tasks)
		fn(container_of(pos, task_struct, tasks), arg);
}

task_struct *find_task_by_pid(int nr)
{
	SpinGuard g(&tasklist_lock);
	return static_cast<task_struct *>(idr_find(&pid_idr, nr));
}

namespace {
task_struct *task_clone_copy(kernel_clone_args *args)
{
	if (nr_threads >= max_threads)
		return ERR_PTR<task_struct>(-EAGAIN);
	task_struct *p = static_cast<task_struct *>(kmem_cache_alloc(task_cache, GFP_KERNEL));
	if (!p)
		return ERR_PTR<task_struct>(-ENOMEM);
	unsigned long stack = __get_free_pages(GFP_KERNEL, THREAD_ORDER);
	if (!stack) {
		kmem_cache_free(task_cache, p);
		return ERR_PTR<task_struct>(-ENOMEM);
	}
	task_struct *parent = current;
	x86_dup_task(p, parent);
	p->stack = reinterpret_cast<void *>(stack);
	p->usage = 1;
	p->stack_refs = 1;
	p->thread_flags = 0;
	p->wake_q_next = nullptr;
	spin_lock_init(&p->prio_wake_lock);
	p->flags &= ~(PF_IDLE | PF_EXITING | PF_NO_SETAFFINITY | PF_KTHREAD | PF_IO_WORKER | PF_USER_WORKER);
	if (args->kthread)
		p->flags |= PF_KTHREAD;
	if (args->io_thread)
		p->flags |= PF_IO_WORKER;
	if (args->user_worker)
		p->flags |= PF_USER_WORKER;
	p->nvcsw = p->nr_forced_switches = 0;
	p->exit_state = 0;
	p->exit_code = 0;
	p->exit_signal = args->exit_signal;
	p->clear_child_tid = nullptr;
	p->mm = nullptr;
	p->mm_in_use = nullptr;
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	INIT_LIST_HEAD(&p->thread_node);
	// A thread pinned to one CPU does not pass that on.
	cpumask_copy(&p->allowed_cpus, parent->flags & PF_IDLE ? cpu_possible_mask : &parent->allowed_cpus);
	p->cpus_in_force = &p->allowed_cpus;
	p->allowed_cpu_count = cpumask_weight(&p->allowed_cpus);
	p->timer_slack_ns = parent->default_timer_slack_ns;
	p->default_timer_slack_ns = parent->default_timer_slack_ns;
	if (args->name)
		strscpy(p->comm, args->name, sizeof(p->comm));
	p->start_time = sched_clock_cpu(raw_smp_processor_id());

	int err = sched_init_forked_task(args->flags, p);
	if (!err)
		err = x86_copy_thread(p, args);
	if (err)
		goto fail;

	{
		SpinGuard g(&tasklist_lock);
		int pid = idr_alloc_cyclic(&pid_idr, p, 1, 0x8000, GFP_ATOMIC);
		if (pid < 0) {
			err = pid == -ENOSPC ? -EAGAIN : pid;
			goto fail_locked;
		}
		p->pid = p->tgid = pid;
		p->group_leader = p;
		p->real_parent = p->parent = parent->flags & PF_IDLE ? &init_task : parent;
		list_add_tail(&p->sibling, &p->real_parent->children);
		list_add_tail(&p->tasks, &init_task.tasks);
		nr_threads++;
		return p;
	fail_locked:;
	}
fail:
	free_task(p);
	return ERR_PTR<task_struct>(err);
}
} // namespace

int task_clone(kernel_clone_args *args)
{
	task_struct *p = task_clone_copy(args);
	if (IS_ERR(p))
		return (int)PTR_ERR(p);
	sched_attach_forked_task_group(p, args);
	int pid = p->pid;
	sched_start_new_task(p);
	return pid;
}

int spawn_kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags)
{
	kernel_clone_args args{};
	args.flags = (flags & ~0xffUL) | CLONE_SHARE_VM | CLONE_NO_TRACE;
	args.exit_signal = flags & 0xff;
	args.kthread = 1;
	args.name = name;
	args.fn = fn;
	args.fn_arg = arg;
	return task_clone(&args);
}

int spawn_user_mode_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	kernel_clone_args args{};
	args.flags = (flags & ~0xffUL) | CLONE_SHARE_VM | CLONE_NO_TRACE;
	args.exit_signal = flags & 0xff;
	args.fn = fn;
	args.fn_arg = arg;
	return task_clone(&args);
}

void task_unhash_on_exit(task_struct *tsk)
{
	SpinGuard g(&tasklist_lock);
	idr_remove(&pid_idr, tsk->pid);
	list_del_init(&tsk->sibling);
	list_del_init(&tsk->tasks);
	nr_threads--;
	tsk->exit_state = EXIT_REAPING;
}
} // namespace vorix
