// The per-CPU preemption count (layout in vorix/preempt.h). Without a
// scheduler there is nothing to switch to, so enabling preemption again
// never reschedules; the count still records the contexts the exception
// and interrupt paths enter, which is what in_nmi() and in_interrupt()
// report.
#include <vorix/bug.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>

namespace vorix {
namespace {
DEFINE_PER_CPU(int, cpu_preempt_count);

inline int *count_ptr() { return this_cpu_ptr(&cpu_preempt_count); }
} // namespace

int preempt_count() { return *(volatile int *)count_ptr(); }

void preempt_count_add(int val)
{
	*count_ptr() += val;
	asm volatile("" ::: "memory");
}

void preempt_count_sub(int val)
{
	asm volatile("" ::: "memory");
	*count_ptr() -= val;
}

void preempt_disable() { preempt_count_add(PREEMPT_OFFSET); }

void preempt_enable()
{
	WARN_ON_ONCE(!(preempt_count() & PREEMPT_MASK));
	preempt_count_sub(PREEMPT_OFFSET);
}

bool in_interrupt() { return preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK); }
} // namespace vorix
