// The common interrupt path past the vector stubs: look the vector up in
// the running CPU's table and run the descriptor's flow handler, on the
// hard-interrupt stack when the interrupt came from kernel mode. A vector
// nobody serves is acknowledged and reported (rate-limited). The system
// vectors (0xec-0xff) run their installed handler or the spurious routine.
//
// Everything runs as hard-interrupt context with interrupts off on the CPU
// that took the interrupt; the tables and counters are per CPU and written
// with interrupts off, except the global error count (atomic).
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>
#include <asm/traps.h>
#include <vorix/compiler.h>
#include <vorix/delay.h>
#include <vorix/hardirq.h>
#include <vorix/irq_work.h>
#include <vorix/irqdesc.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/rcupdate.h>

namespace vorix {
void (*thermal_vector_handler)();
void (*irq_migrate_off_dying_cpu_hook)();
bool (*irq_retrigger_hook)(irq_desc *desc);

namespace {
DEFINE_PER_CPU(pt_regs *, irq_regs);
sysvec_handler_t sysvec_table[NR_VECTORS - FIRST_SYSTEM_VECTOR];

void posted_wakeup_default() {}
void (*posted_intr_wakeup_handler)() = posted_wakeup_default;

x86_irq_stat &stat() { return per_cpu(irq_stat, smp_processor_id()); }

void run_flow_handler(void *arg)
{
	irq_desc *desc = static_cast<irq_desc *>(arg);
	desc->handle_irq(desc);
}

// The report of an unserved vector is rate-limited: ten in five seconds.
ratelimit_state unhandled_rs = RATELIMIT_STATE_INIT(unhandled_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
bool unhandled_report_allowed() { return __ratelimit(&unhandled_rs); }

bool is_marker(irq_desc *desc)
{
	unsigned long v = reinterpret_cast<unsigned long>(desc);
	return v >= static_cast<unsigned long>(-4095L);
}

void sysvec_spurious(pt_regs *) { lapic_spurious_interrupt(SPURIOUS_APIC_VECTOR); }
void sysvec_error(pt_regs *) { lapic_error_interrupt(); }

void sysvec_irq_work(pt_regs *)
{
	apic_eoi();
	stat().apic_irq_work_irqs++;
	irq_work_run();
}

void sysvec_platform_ipi(pt_regs *)
{
	apic_eoi();
	stat().x86_platform_ipis++;
	if (x86_platform_ipi_callback)
		x86_platform_ipi_callback();
}

void sysvec_thermal(pt_regs *)
{
	stat().irq_thermal_count++;
	if (thermal_vector_handler)
		thermal_vector_handler();
	else
		printk(KERN_ERR "CPU%d: Unexpected LVT thermal interrupt!\n", smp_processor_id());
	apic_eoi();
}

void sysvec_threshold(pt_regs *)
{
	stat().irq_threshold_count++;
	apic_eoi();
}

void sysvec_deferred_error(pt_regs *)
{
	stat().irq_deferred_error_count++;
	apic_eoi();
}

void sysvec_posted(pt_regs *)
{
	apic_eoi();
	stat().kvm_posted_intr_ipis++;
}

void sysvec_posted_nested(pt_regs *)
{
	apic_eoi();
	stat().kvm_posted_intr_nested_ipis++;
}

void sysvec_posted_wakeup(pt_regs *)
{
	apic_eoi();
	stat().kvm_posted_intr_wakeup_ipis++;
	READ_ONCE(posted_intr_wakeup_handler)();
}

} // namespace

pt_regs *get_irq_regs() { return this_cpu_read(irq_regs); }

void x86_idt_setup_irq_gates()
{
	for (int v = FIRST_EXTERNAL_VECTOR; v < NR_VECTORS; v++)
		idt_set_intr_gate(v, x86_irq_vector_stubs + 8 * (v - FIRST_EXTERNAL_VECTOR), 0);
}

void sysvec_install(unsigned int vector, sysvec_handler_t handler)
{
	if (vector >= FIRST_SYSTEM_VECTOR && vector < NR_VECTORS)
		__atomic_store_n(&sysvec_table[vector - FIRST_SYSTEM_VECTOR], handler, __ATOMIC_RELEASE);
	if (vector == HYPERVISOR_CALLBACK_VECTOR)
		x86_hv_callback_installed = handler != nullptr;
}

// The handlers whose work is all here or in the APIC code. The timer, the
// IPIs of the scheduler and of cross-CPU calls, and the machine-check
// vectors' real work are installed by their owners.
void x86_sysvec_setup()
{
	sysvec_install(SPURIOUS_APIC_VECTOR, sysvec_spurious);
	sysvec_install(ERROR_APIC_VECTOR, sysvec_error);
	sysvec_install(IRQ_WORK_VECTOR, sysvec_irq_work);
	sysvec_install(X86_PLATFORM_IPI_VECTOR, sysvec_platform_ipi);
	sysvec_install(THERMAL_APIC_VECTOR, sysvec_thermal);
	sysvec_install(THRESHOLD_APIC_VECTOR, sysvec_threshold);
	sysvec_install(DEFERRED_ERROR_VECTOR, sysvec_deferred_error);
	sysvec_install(POSTED_INTR_VECTOR, sysvec_posted);
	sysvec_install(POSTED_INTR_NESTED_VECTOR, sysvec_posted_nested);
	sysvec_install(POSTED_INTR_WAKEUP_VECTOR, sysvec_posted_wakeup);
}

void kvm_set_posted_intr_wakeup_handler(void (*handler)())
{
	if (handler) {
		WRITE_ONCE(posted_intr_wakeup_handler, handler);
	} else {
		WRITE_ONCE(posted_intr_wakeup_handler, posted_wakeup_default);
		synchronize_rcu();
	}
}

void ack_bad_irq(unsigned int irq)
{
	if (unhandled_report_allowed())
		printk(KERN_ERR "unexpected IRQ trap at vector %02x\n", irq);
	apic_eoi();
}

// Runs on a CPU going offline, already marked offline: whatever device
// vector is still pending here is re-sent to its new target.
void x86_fixup_irqs()
{
	unsigned int cpu = smp_processor_id();
	if (irq_migrate_off_dying_cpu_hook)
		irq_migrate_off_dying_cpu_hook();
	mdelay(1);
	irq_desc **table = x86_vector_table(cpu);
	for (unsigned int v = FIRST_EXTERNAL_VECTOR; v < NR_VECTORS; v++) {
		irq_desc *desc = table[v];
		bool real = desc && !is_marker(desc);
		if (real && lapic_vector_pending(v) && irq_retrigger_hook && irq_retrigger_hook(desc))
			table[v] = VECTOR_RETRIGGERED;
		else
			table[v] = VECTOR_UNUSED;
	}
}
} // namespace vorix

using namespace vorix;

extern "C" void x86_irq_dispatch(pt_regs *regs, long vector)
{
	unsigned int cpu = smp_processor_id();
	unsigned int v = static_cast<u8>(vector);
	irqctx_enter_hardirq();
	pt_regs **slot = per_cpu_ptr(&irq_regs, cpu);
	pt_regs *old = *slot;
	*slot = regs;
	irq_desc *desc = x86_vector_table(cpu)[v];
	if (desc && !is_marker(desc)) {
		x86_handle_irq_on_stack(run_flow_handler, desc, regs);
	} else {
		apic_eoi();
		if (!desc) {
			if (unhandled_report_allowed())
				printk(KERN_EMERG "%s: %d.%u No irq handler for vector\n", "__common_interrupt", cpu, v);
		} else {
			x86_vector_table(cpu)[v] = VECTOR_UNUSED;
		}
	}
	*slot = old;
	irqctx_exit_hardirq();
}

// The system-vector stubs land here: the vector's handler, or the spurious
// routine for vectors without one.
extern "C" void x86_spurious_interrupt(pt_regs *regs, long vector)
{
	unsigned int v = static_cast<u8>(vector);
	irqctx_enter_hardirq();
	pt_regs **slot = per_cpu_ptr(&irq_regs, smp_processor_id());
	pt_regs *old = *slot;
	*slot = regs;
	sysvec_handler_t h = v >= FIRST_SYSTEM_VECTOR ? __atomic_load_n(&sysvec_table[v - FIRST_SYSTEM_VECTOR], __ATOMIC_ACQUIRE) : nullptr;
	if (h)
		h(regs);
	else
		lapic_spurious_interrupt(v);
	*slot = old;
	irqctx_exit_hardirq();
}
