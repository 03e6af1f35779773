// The per-CPU preemption count (layout in vorix/preempt.h). Without a
// scheduler there is nothing to switch to, so enabling preemption again
// never reschedules; the count still records the contexts the exception
// and interrupt paths enter, which is what in_nmi() and in_interrupt()
// report. Each change is one %fs-relative instruction, so it lands on the
// CPU that runs it even if the task moves right before or after.
#include <vorix/bug.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>

namespace vorix {
namespace {
DEFINE_PER_CPU(int, cpu_preempt_count);
} // namespace

int preempt_count()
{
	asm volatile("" ::: "memory");
	return this_cpu_read(cpu_preempt_count);
}

void preempt_count_add(int val)
{
	this_cpu_add(cpu_preempt_count, val);
	asm volatile("" ::: "memory");
}

void preempt_count_sub(int val)
{
	asm volatile("" ::: "memory");
	this_cpu_sub(cpu_preempt_count, val);
}

void preempt_disable() { preempt_count_add(PREEMPT_OFFSET); }

void preempt_enable()
{
	WARN_ON_ONCE(!(preempt_count() & PREEMPT_MASK));
	preempt_count_sub(PREEMPT_OFFSET);
}

bool in_interrupt() { return preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK); }
} // namespace vorix
