// The common interrupt path past the vector stubs: look the vector up in
// this CPU's table and run the descriptor's flow handler, on the
// hard-interrupt stack when the interrupt came from kernel mode. A vector
// nobody serves is acknowledged and reported (rate-limited); the system
// vectors without a gate of their own land in the spurious routine.
//
// Both run as hard-interrupt context (the count's hard-interrupt unit is
// raised around them), with interrupts off on the CPU that took the
// interrupt; the tables are per CPU and written with interrupts off.
#include <asm/hw_irq.h>
#include <asm/traps.h>
#include <vorix/compiler.h>
#include <vorix/hardirq.h>
#include <vorix/printk.h>

namespace vorix {
irq_desc *x86_vector_irq[NR_CPUS][NR_VECTORS];
x86_irq_stat x86_irq_stats[NR_CPUS];
void (*x86_apic_eoi)();
bool (*x86_apic_vector_in_service)(unsigned int vector);

namespace {
pt_regs *irq_regs[NR_CPUS];

unsigned int this_cpu() { return 0; }

void ack_vector()
{
	void (*eoi)() = READ_ONCE(x86_apic_eoi);
	if (eoi)
		eoi();
}

void run_flow_handler(void *arg)
{
	irq_desc *desc = static_cast<irq_desc *>(arg);
	desc->handle_irq(desc);
}

// The report of an unserved vector is rate-limited. Without a running
// clock the interval never ends: the first burst is printed, then nothing.
bool unhandled_report_allowed()
{
	static unsigned int reported;
	if (reported >= 10)
		return false;
	reported++;
	return true;
}

bool is_marker(irq_desc *desc)
{
	unsigned long v = reinterpret_cast<unsigned long>(desc);
	return v >= static_cast<unsigned long>(-4095L);
}
} // namespace

pt_regs *get_irq_regs() { return irq_regs[this_cpu()]; }

void x86_idt_setup_irq_gates()
{
	for (int v = FIRST_EXTERNAL_VECTOR; v < NR_VECTORS; v++)
		idt_set_intr_gate(v, x86_irq_vector_stubs + 8 * (v - FIRST_EXTERNAL_VECTOR), 0);
}
} // namespace vorix

using namespace vorix;

extern "C" void x86_irq_dispatch(pt_regs *regs, long vector)
{
	unsigned int cpu = this_cpu();
	unsigned int v = static_cast<u8>(vector);
	irqctx_enter_hardirq();
	pt_regs *old = irq_regs[cpu];
	irq_regs[cpu] = regs;
	irq_desc *desc = x86_vector_irq[cpu][v];
	if (desc && !is_marker(desc)) {
		x86_handle_irq_on_stack(run_flow_handler, desc, regs);
	} else {
		ack_vector();
		if (!desc) {
			if (unhandled_report_allowed())
				printk(KERN_EMERG "%s: %d.%u No irq handler for vector\n", "__common_interrupt", cpu, v);
		} else {
			x86_vector_irq[cpu][v] = VECTOR_UNUSED;
		}
	}
	irq_regs[cpu] = old;
	irqctx_exit_hardirq();
}

extern "C" void x86_spurious_interrupt(pt_regs *, long vector)
{
	unsigned int cpu = this_cpu();
	unsigned int v = static_cast<u8>(vector);
	irqctx_enter_hardirq();
	x86_irq_stats[cpu].irq_spurious_count++;
	bool (*in_service)(unsigned int) = READ_ONCE(x86_apic_vector_in_service);
	if (v == 0xff) {
		printk(KERN_INFO "Spurious APIC interrupt (vector 0xFF) on CPU#%d, should never happen.\n", cpu);
	} else if (in_service && in_service(v)) {
		printk(KERN_INFO "Spurious interrupt (vector 0x%02x) on CPU#%d. Acked\n", v, cpu);
		ack_vector();
	} else {
		printk(KERN_INFO "Spurious interrupt (vector 0x%02x) on CPU#%d. Not pending!\n", v, cpu);
	}
	irqctx_exit_hardirq();
}
