// Per-CPU kernel threads that live and die with their CPU: one thread per
// online CPU for each registered descriptor, parked while the CPU is away.
// The common loop calls the descriptor's callbacks on the thread's CPU.
#pragma once
#include <vorix/list.h>
#include <vorix/types.h>

namespace vorix {
struct task_struct;

struct smp_hotplug_thread {
	task_struct **store; // per-CPU slot
	list_head list;
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	bool selfparking;
	const char *thread_comm;
};

int smpboot_register_percpu_thread(smp_hotplug_thread *plug_thread);
void smpboot_unregister_percpu_thread(smp_hotplug_thread *plug_thread);

// Steps of bringing a CPU up and taking it down.
int smpboot_create_threads(unsigned int cpu);
int smpboot_unpark_threads(unsigned int cpu);
int smpboot_park_threads(unsigned int cpu);
} // namespace vorix
