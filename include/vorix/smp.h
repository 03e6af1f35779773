// Cross-CPU function calls. A call to the calling CPU runs at once with
// interrupts disabled; a call to a CPU that is not online (or beyond
// nr_cpu_ids) fails with -ENXIO. The many-CPU form skips the calling CPU
// and the CPUs that are not online; its caller keeps preemption disabled.
#pragma once
#include <vorix/cpumask.h>
#include <vorix/percpu.h>

namespace vorix {
using smp_call_func_t = void (*)(void *info);

// A caller-owned call record for the asynchronous form; bit 0 of flags is
// set while the record is queued.
struct call_single_data {
	smp_call_func_t func;
	void *info;
	unsigned int flags;
};
#define CSD_FLAG_LOCK 0x01

inline bool cpu_online(unsigned int cpu) { return cpu < nr_cpu_ids && cpumask_test_cpu(cpu, cpu_online_mask); }

int smp_call_function_single(unsigned int cpu, smp_call_func_t func, void *info, int wait);
int smp_call_function_single_async(unsigned int cpu, call_single_data *csd);
void smp_call_function_many(const cpumask *mask, smp_call_func_t func, void *info, bool wait);
// Every online CPU, the calling one included.
void on_each_cpu(smp_call_func_t func, void *info, int wait);
} // namespace vorix
