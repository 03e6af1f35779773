// Cross-CPU function calls and the processor masks of the running system.
//
// Only the boot processor runs until the other processors are brought up:
// it is the one possible, present and online CPU, calls addressed to it run
// at once with interrupts disabled, and calls addressed to any other CPU
// fail with -ENXIO because that CPU is not online. The queue that carries
// a call to another processor through an inter-processor interrupt
// belongs to the bring-up of those processors.
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/preempt.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>

namespace vorix {
cpumask __cpu_possible_mask = { { 1 } };
cpumask __cpu_present_mask = { { 1 } };
cpumask __cpu_online_mask = { { 1 } };
cpumask __cpu_dying_mask;

namespace {
void run_local(smp_call_func_t func, void *info)
{
	unsigned long flags;
	local_irq_save(flags);
	func(info);
	local_irq_restore(flags);
}
} // namespace

int smp_call_function_single(unsigned int cpu, smp_call_func_t func, void *info, int)
{
	preempt_disable();
	int err = 0;
	if (cpu == smp_processor_id())
		run_local(func, info);
	else
		err = -ENXIO;
	preempt_enable();
	return err;
}

int smp_call_function_single_async(unsigned int cpu, call_single_data *csd)
{
	if (READ_ONCE(csd->flags) & CSD_FLAG_LOCK)
		return -EBUSY;
	preempt_disable();
	int err = 0;
	if (cpu == smp_processor_id()) {
		csd->flags = CSD_FLAG_LOCK;
		// The record is free again once its function has started.
		smp_call_func_t func = csd->func;
		void *info = csd->info;
		csd->flags = 0;
		run_local(func, info);
	} else {
		err = -ENXIO;
	}
	preempt_enable();
	return err;
}

// The calling CPU is left out and no other CPU is online yet; one that
// claimed to be would have no way to receive the call.
void smp_call_function_many(const cpumask *mask, smp_call_func_t, void *, bool)
{
	unsigned int self = smp_processor_id();
	unsigned int cpu;
	for_each_cpu(cpu, mask)
		WARN_ON_ONCE(cpu != self && cpu_online(cpu));
}

void on_each_cpu(smp_call_func_t func, void *info, int wait)
{
	preempt_disable();
	smp_call_function_many(cpu_online_mask, func, info, wait);
	run_local(func, info);
	preempt_enable();
}
} // namespace vorix
