// Interrupt statistics: the per-CPU counters, the architecture rows of
// /proc/interrupts and the totals of /proc/stat. Counters are per CPU and
// bumped with interrupts off on their own CPU; the error count is global
// and atomic (any CPU may take a spurious legacy interrupt).
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>
#include <vorix/percpu.h>
#include <vorix/seq_file.h>
#include <vorix/sprintf.h>
#include <stdarg.h>

namespace vorix {
DEFINE_PER_CPU(vector_irq_t, vector_irq);
DEFINE_PER_CPU(x86_irq_stat, irq_stat);
DEFINE_PER_CPU(u32, mce_exception_count);
DEFINE_PER_CPU(u32, mce_poll_count);
unsigned int x86_irq_err_count;
void (*x86_platform_ipi_callback)();
bool x86_hv_callback_installed;

namespace {
// Appends to a sequence file as the /proc writer does: output past the
// end marks the buffer overflowed.
__printf(2, 3) void rows_printf(seq_file *m, const char *fmt, ...)
{
	if (m->count >= m->size)
		return;
	va_list ap;
	va_start(ap, fmt);
	size_t room = m->size - m->count;
	int n = vsnprintf(m->buf + m->count, room, fmt, ap);
	va_end(ap);
	m->count = (size_t)n >= room ? m->size : m->count + (size_t)n;
}

void per_cpu_row(seq_file *p, int prec, const char *label, u32 x86_irq_stat::*field, const char *desc)
{
	rows_printf(p, "%*s: ", prec, label);
	unsigned int cpu;
	for_each_online_cpu(cpu)
		rows_printf(p, "%10u ", per_cpu(irq_stat, cpu).*field);
	rows_printf(p, "%s", desc);
}

void mce_row(seq_file *p, int prec, const char *label, u32 *var, const char *desc)
{
	rows_printf(p, "%*s: ", prec, label);
	unsigned int cpu;
	for_each_online_cpu(cpu)
		rows_printf(p, "%10u ", *per_cpu_ptr(var, cpu));
	rows_printf(p, "%s", desc);
}
} // namespace

void x86_show_interrupts(seq_file *p, int prec)
{
	per_cpu_row(p, prec, "NMI", &x86_irq_stat::nmi_count, "  Non-maskable interrupts\n");
	per_cpu_row(p, prec, "LOC", &x86_irq_stat::apic_timer_irqs, "  Local timer interrupts\n");
	per_cpu_row(p, prec, "SPU", &x86_irq_stat::irq_spurious_count, "  Spurious interrupts\n");
	per_cpu_row(p, prec, "PMI", &x86_irq_stat::apic_perf_irqs, "  Performance monitoring interrupts\n");
	per_cpu_row(p, prec, "IWI", &x86_irq_stat::apic_irq_work_irqs, "  IRQ work interrupts\n");
	per_cpu_row(p, prec, "RTR", &x86_irq_stat::icr_read_retry_count, "  APIC ICR read retries\n");
	if (x86_platform_ipi_callback)
		per_cpu_row(p, prec, "PLT", &x86_irq_stat::x86_platform_ipis, "  Platform interrupts\n");
	per_cpu_row(p, prec, "RES", &x86_irq_stat::irq_resched_count, "  Rescheduling interrupts\n");
	per_cpu_row(p, prec, "CAL", &x86_irq_stat::irq_call_count, "  Function call interrupts\n");
	per_cpu_row(p, prec, "TLB", &x86_irq_stat::irq_tlb_count, "  TLB shootdowns\n");
	per_cpu_row(p, prec, "TRM", &x86_irq_stat::irq_thermal_count, "  Thermal event interrupts\n");
	per_cpu_row(p, prec, "THR", &x86_irq_stat::irq_threshold_count, "  Threshold APIC interrupts\n");
	per_cpu_row(p, prec, "DFR", &x86_irq_stat::irq_deferred_error_count, "  Deferred Error APIC interrupts\n");
	mce_row(p, prec, "MCE", &mce_exception_count, "  Machine check exceptions\n");
	mce_row(p, prec, "MCP", &mce_poll_count, "  Machine check polls\n");
	if (x86_hv_callback_installed)
		per_cpu_row(p, prec, "HYP", &x86_irq_stat::irq_hv_callback_count, "  Hypervisor callback interrupts\n");
	rows_printf(p, "%*s: %10u\n", prec, "ERR", __atomic_load_n(&x86_irq_err_count, __ATOMIC_RELAXED));
	rows_printf(p, "%*s: %10u\n", prec, "MIS", __atomic_load_n(&ioapic_mis_count, __ATOMIC_RELAXED));
	per_cpu_row(p, prec, "PIN", &x86_irq_stat::kvm_posted_intr_ipis, "  Posted-interrupt notification event\n");
	per_cpu_row(p, prec, "NPI", &x86_irq_stat::kvm_posted_intr_nested_ipis, "  Nested posted-interrupt event\n");
	per_cpu_row(p, prec, "PIW", &x86_irq_stat::kvm_posted_intr_wakeup_ipis, "  Posted-interrupt wakeup event\n");
}

u64 x86_cpu_irq_stat_total(unsigned int cpu)
{
	const x86_irq_stat &s = per_cpu(irq_stat, cpu);
	u64 sum = (u64)s.nmi_count + s.apic_timer_irqs + s.irq_spurious_count + s.apic_perf_irqs +
		  s.apic_irq_work_irqs + s.icr_read_retry_count;
	if (x86_platform_ipi_callback)
		sum += s.x86_platform_ipis;
	sum += (u64)s.irq_resched_count + s.irq_call_count + s.irq_thermal_count + s.irq_threshold_count +
	       s.irq_hv_callback_count;
	sum += (u64)per_cpu(mce_exception_count, cpu) + per_cpu(mce_poll_count, cpu);
	return sum;
}

#ifdef __VORIX_HOST__
// Host builds have no per-CPU areas (every CPU's offset is 0): tables of
// their own keep the CPUs' vectors apart.
irq_desc **x86_vector_table(unsigned int cpu)
{
	static vector_irq_t host_tables[NR_CPUS];
	return host_tables[cpu];
}
#else
irq_desc **x86_vector_table(unsigned int cpu) { return per_cpu(vector_irq, cpu); }
#endif

u64 x86_irq_stat_total() { return __atomic_load_n(&x86_irq_err_count, __ATOMIC_RELAXED); }

} // namespace vorix
