// In-kernel checks of the local APIC on the machine it runs on: a self-IPI
// on the IRQ-work vector runs the queued work (and is counted in the IWI
// row), what it costs from the ICR write to the handler's return, and a
// self-IPI on a vector nobody serves is reported and survived.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <vorix/irq_work.h>
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>

namespace vorix {
namespace {
constexpr unsigned int UNSERVED_VECTOR = 0x99;

volatile int work_runs;
volatile u64 work_tsc;

u64 rdtsc()
{
	u32 lo, hi;
	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return (u64)hi << 32 | lo;
}

void note_work(irq_work *)
{
	work_tsc = rdtsc();
	work_runs = work_runs + 1;
}

bool apic_in_use() { return !apic_disabled && lapic_accessible() && apic != &apic_noop; }

void self_ipi_runs_irq_work(ktest *t)
{
	if (!apic_in_use()) {
		// Without an APIC nothing raises the work: the tick runs it.
		KTEST_EXPECT(t, irq_work_raise_hook == nullptr);
		return;
	}
	KTEST_EXPECT(t, irq_work_raise_hook != nullptr);
	static irq_work work = IRQ_WORK_INIT(note_work);
	// The work and the count belong to this CPU: stay on it.
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	u32 iwi = per_cpu(irq_stat, cpu).apic_irq_work_irqs;
	work_runs = 0;
	unsigned long flags;
	local_irq_save(flags);
	KTEST_EXPECT(t, irq_work_queue(&work));
	// Interrupts are off: the vector waits in the request register.
	KTEST_EXPECT(t, lapic_vector_pending(IRQ_WORK_VECTOR));
	KTEST_EXPECT(t, work_runs == 0);
	local_irq_enable();
	asm volatile("nop");
	local_irq_restore(flags);
	KTEST_EXPECT(t, work_runs == 1);
	KTEST_EXPECT(t, per_cpu(irq_stat, cpu).apic_irq_work_irqs == iwi + 1);
	KTEST_EXPECT(t, !lapic_vector_pending(IRQ_WORK_VECTOR));
	preempt_enable();
}

void self_ipi_cost(ktest *t)
{
	if (!apic_in_use())
		return;
	static irq_work work = IRQ_WORK_INIT(note_work);
	u64 best = ~0ull, sum = 0;
	preempt_disable();
	constexpr int rounds = 64;
	for (int i = 0; i < rounds; i++) {
		int before = work_runs;
		unsigned long flags;
		local_irq_save(flags);
		// Queue with the interrupt held off, so the timed send is the
		// only one.
		void (*hook)() = irq_work_raise_hook;
		irq_work_raise_hook = nullptr;
		irq_work_queue(&work);
		irq_work_raise_hook = hook;
		local_irq_restore(flags);
		u64 t0 = rdtsc();
		apic->send_IPI_self(IRQ_WORK_VECTOR);
		while (work_runs == before)
			asm volatile("pause");
		u64 d = rdtsc() - t0;
		sum += d;
		if (d < best)
			best = d;
	}
	preempt_enable();
	printk(KERN_INFO "apic: self-IPI on the IRQ-work vector: %llu TSC cycles (best of %d, mean %llu)\n",
	       (unsigned long long)best, rounds, (unsigned long long)(sum / rounds));
	KTEST_EXPECT(t, best > 0);
}

void unserved_vector_is_survived(ktest *t)
{
	if (!apic_in_use())
		return;
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	KTEST_EXPECT(t, x86_vector_table(cpu)[UNSERVED_VECTOR] == nullptr);
	apic->send_IPI_self(UNSERVED_VECTOR);
	apic->icr_wait_idle();
	asm volatile("nop");
	// Acknowledged: nothing stays in service or pending.
	KTEST_EXPECT(t, !lapic_vector_in_service(UNSERVED_VECTOR));
	KTEST_EXPECT(t, !lapic_vector_pending(UNSERVED_VECTOR));
	preempt_enable();
}
// Every possible CPU has its own vector table and statistics, and the
// processors the firmware listed are registered by APIC ID.
void per_cpu_tables_for_every_possible_cpu(ktest *t)
{
	unsigned int cpu, n = 0;
	for_each_possible_cpu(cpu) {
		n++;
		KTEST_EXPECT(t, cpumask_test_cpu(cpu, cpu_present_mask));
		KTEST_EXPECT(t, !apic_in_use() || x86_cpu_to_apicid[cpu] != BAD_APICID);
		for (unsigned int other = 0; other < cpu; other++) {
			KTEST_EXPECT(t, x86_vector_table(cpu) != x86_vector_table(other));
			KTEST_EXPECT(t, per_cpu_ptr(&irq_stat, cpu) != per_cpu_ptr(&irq_stat, other));
		}
	}
	KTEST_EXPECT(t, n == nr_cpu_ids);
	printk(KERN_INFO "apic: %u possible CPUs, %u online\n", n, cpumask_weight(cpu_online_mask));
}
} // namespace

KTEST_SUITE(apic, { "self_ipi_runs_irq_work", self_ipi_runs_irq_work }, { "self_ipi_cost", self_ipi_cost },
	    { "unserved_vector_is_survived", unserved_vector_is_survived },
	    { "per_cpu_tables_for_every_possible_cpu", per_cpu_tables_for_every_possible_cpu });
} // namespace vorix
