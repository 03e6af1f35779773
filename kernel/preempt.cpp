// The per-CPU preemption count (layout in vorix/preempt.h), kept in the
// hot record with the need-resched request inverted in bit 31. Each
// change is one %fs-relative instruction, so it lands on the CPU that runs
// it even if the task moves right before or after.
//
// Dropping the last level with a reschedule pending enters the scheduler
// through the preemption model's entry point (kernel/sched/core.cpp), which
// does nothing under the "none" and "voluntary" models.
#include <asm/current.h>
#include <vorix/bug.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/sched.h>

namespace vorix {
DEFINE_PER_CPU(pcpu_hot, pcpu_hot) = { &init_task, PREEMPT_NEED_RESCHED, 0 };

int preempt_count()
{
	asm volatile("" ::: "memory");
	return this_cpu_read(pcpu_hot.preempt_count) & ~PREEMPT_NEED_RESCHED;
}

int preempt_count_raw()
{
	asm volatile("" ::: "memory");
	return this_cpu_read(pcpu_hot.preempt_count);
}

void preempt_count_add(int val)
{
	this_cpu_add(pcpu_hot.preempt_count, val);
	asm volatile("" ::: "memory");
}

void preempt_count_sub(int val)
{
	asm volatile("" ::: "memory");
	this_cpu_sub(pcpu_hot.preempt_count, val);
}

void set_preempt_need_resched()
{
	asm volatile("andl %1, %%fs:%0" : "+m"(pcpu_hot.preempt_count) : "i"(~PREEMPT_NEED_RESCHED) : "cc");
}

void clear_preempt_need_resched()
{
	asm volatile("orl %1, %%fs:%0" : "+m"(pcpu_hot.preempt_count) : "i"(PREEMPT_NEED_RESCHED) : "cc");
}

bool test_preempt_need_resched() { return !(this_cpu_read(pcpu_hot.preempt_count) & PREEMPT_NEED_RESCHED); }

void preempt_disable() { preempt_count_add(PREEMPT_OFFSET); }

void preempt_enable_no_resched() { preempt_count_sub(PREEMPT_OFFSET); }

void preempt_enable()
{
	WARN_ON_ONCE(!(preempt_count() & PREEMPT_MASK));
	bool zero;
	asm volatile("decl %%fs:%0" : "+m"(pcpu_hot.preempt_count), "=@cce"(zero) : : "memory");
	if (unlikely(zero))
		preempt_schedule_call();
}

bool in_interrupt() { return preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK); }
} // namespace vorix
