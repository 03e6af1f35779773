// Per-CPU hotplug threads: made for every online CPU when registered (and
// for a CPU about to come up), unparked once the CPU runs, parked while it
// goes down. Each thread serves exactly one CPU; the loop checks that.
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/err.h>
#include <vorix/gfp.h>
#include <vorix/kthread.h>
#include <vorix/mutex.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/slab.h>
#include <vorix/smp.h>
#include <vorix/smpboot.h>
#include <vorix/task.h>

namespace vorix {
namespace {
LIST_HEAD(hotplug_threads);
DEFINE_MUTEX(smpboot_threads_lock);

enum { HP_THREAD_NONE = 0, HP_THREAD_ACTIVE, HP_THREAD_PARKED };

struct smpboot_thread_data {
	unsigned int cpu;
	unsigned int status;
	smp_hotplug_thread *ht;
};

inline task_struct *&slot(smp_hotplug_thread *ht, unsigned int cpu) { return *per_cpu_ptr(ht->store, cpu); }

int smpboot_thread_fn(void *data)
{
	auto *td = static_cast<smpboot_thread_data *>(data);
	smp_hotplug_thread *ht = td->ht;
	for (;;) {
		set_current_state(TASK_SLEEP_SIGNALS);
		preempt_disable();
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNABLE);
			preempt_enable();
			if (ht->cleanup && td->status != HP_THREAD_NONE)
				ht->cleanup(td->cpu, cpu_online(td->cpu));
			kfree(td);
			return 0;
		}
		if (kthread_should_park()) {
			__set_current_state(TASK_RUNNABLE);
			preempt_enable();
			if (ht->park && td->status == HP_THREAD_ACTIVE) {
				BUG_ON(td->cpu != smp_processor_id());
				ht->park(td->cpu);
				td->status = HP_THREAD_PARKED;
			}
			kthread_parkme();
			continue;
		}
		BUG_ON(td->cpu != smp_processor_id());
		switch (td->status) {
		case HP_THREAD_NONE:
			__set_current_state(TASK_RUNNABLE);
			preempt_enable();
			if (ht->setup)
				ht->setup(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		case HP_THREAD_PARKED:
			__set_current_state(TASK_RUNNABLE);
			preempt_enable();
			if (ht->unpark)
				ht->unpark(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		}
		if (!ht->thread_should_run(td->cpu)) {
			preempt_enable_no_resched();
			schedule();
		} else {
			__set_current_state(TASK_RUNNABLE);
			preempt_enable();
			ht->thread_fn(td->cpu);
		}
	}
}

int make_cpu_thread(smp_hotplug_thread *ht, unsigned int cpu)
{
	if (slot(ht, cpu))
		return 0;
	auto *td = static_cast<smpboot_thread_data *>(kzalloc(sizeof(smpboot_thread_data), GFP_KERNEL));
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->ht = ht;
	task_struct *tsk = kthread_create_on_cpu(smpboot_thread_fn, td, cpu, ht->thread_comm);
	if (IS_ERR(tsk)) {
		kfree(td);
		return (int)PTR_ERR(tsk);
	}
	kthread_mark_per_cpu(tsk, (int)cpu);
	// Parked until its CPU runs: the thread never sees another CPU.
	kthread_park(tsk);
	get_task_struct(tsk);
	slot(ht, cpu) = tsk;
	if (ht->create) {
		if (!kthread_wait_task_inactive(tsk, TASK_THREAD_PARKED))
			WARN_ON(1);
		else
			ht->create(cpu);
	}
	return 0;
}

void unpark_cpu_thread(smp_hotplug_thread *ht, unsigned int cpu)
{
	task_struct *tsk = slot(ht, cpu);
	if (!ht->selfparking)
		kthread_unpark(tsk);
}

void park_cpu_thread(smp_hotplug_thread *ht, unsigned int cpu)
{
	task_struct *tsk = slot(ht, cpu);
	if (tsk && !ht->selfparking)
		kthread_park(tsk);
}

void destroy_threads(smp_hotplug_thread *ht)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		task_struct *tsk = slot(ht, cpu);
		if (!tsk)
			continue;
		kthread_stop_put(tsk);
		slot(ht, cpu) = nullptr;
	}
}
} // namespace

int smpboot_create_threads(unsigned int cpu)
{
	MutexGuard g(&smpboot_threads_lock);
	smp_hotplug_thread *ht;
	list_head *pos;
	list_for_each(pos, &hotplug_threads) {
		ht = list_entry(pos, smp_hotplug_thread, list);
		int ret = make_cpu_thread(ht, cpu);
		if (ret)
			return ret;
	}
	return 0;
}

int smpboot_unpark_threads(unsigned int cpu)
{
	MutexGuard g(&smpboot_threads_lock);
	list_head *pos;
	list_for_each(pos, &hotplug_threads)
		unpark_cpu_thread(list_entry(pos, smp_hotplug_thread, list), cpu);
	return 0;
}

int smpboot_park_threads(unsigned int cpu)
{
	MutexGuard g(&smpboot_threads_lock);
	for (list_head *pos = hotplug_threads.prev; pos != &hotplug_threads; pos = pos->prev)
		park_cpu_thread(list_entry(pos, smp_hotplug_thread, list), cpu);
	return 0;
}

int smpboot_register_percpu_thread(smp_hotplug_thread *plug_thread)
{
	MutexGuard g(&smpboot_threads_lock);
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		int ret = make_cpu_thread(plug_thread, cpu);
		if (ret) {
			destroy_threads(plug_thread);
			return ret;
		}
		unpark_cpu_thread(plug_thread, cpu);
	}
	list_add(&plug_thread->list, &hotplug_threads);
	return 0;
}

void smpboot_unregister_percpu_thread(smp_hotplug_thread *plug_thread)
{
	MutexGuard g(&smpboot_threads_lock);
	list_del(&plug_thread->list);
	destroy_threads(plug_thread);
}
} // namespace vorix
