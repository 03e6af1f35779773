// The "ksoftirqd/%u" threads: what interrupt exits and bottom-half enables
// leave over runs here, one thread per CPU.
#include <vorix/bug.h>
#include <vorix/init.h>
#include <vorix/interrupt.h>
#include <vorix/percpu.h>
#include <vorix/smpboot.h>

namespace vorix {
namespace {
DEFINE_PER_CPU(task_struct *, ksoftirqd);

int softirq_thread_pending(unsigned int cpu) { return softirq_thread_should_run(cpu); }

// Published only once the thread exists and is parked on its CPU.
void publish_thread(unsigned int cpu) { softirq_set_thread(cpu, per_cpu(ksoftirqd, cpu)); }

smp_hotplug_thread softirq_threads = {
	.store = &ksoftirqd,
	.list = {},
	.thread_should_run = softirq_thread_pending,
	.thread_fn = softirq_thread_fn,
	.create = publish_thread,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "ksoftirqd/%u",
};

int spawn_softirq_threads()
{
	BUG_ON(smpboot_register_percpu_thread(&softirq_threads));
	return 0;
}
early_initcall(spawn_softirq_threads);
} // namespace
} // namespace vorix
