// The architecture's interrupt set-up at start-up: the system-vector
// handlers, the legacy PIC (probed, initialised, every line masked, its
// lines given the "XT-PIC" chip with the level flow), the machine's
// delivery mode with the boot CPU's local APIC and the IO-APICs, the ISA
// vectors of the legacy lines in the running CPUs' vector tables, and the
// IRQ-work self-interrupt. Runs once on the boot CPU with interrupts off.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <asm/platform.h>
#include <vorix/bug.h>
#include <vorix/irq.h>
#include <vorix/irqdesc.h>
#include <vorix/irqflags.h>
#include <vorix/percpu.h>
#include <vorix/panic.h>
#include <vorix/printk.h>

namespace vorix {
extern void (*irq_work_raise_hook)();

int arch_irq_prealloc_count() { return nr_legacy_irqs(); }
void arch_ack_bad_irq(unsigned int irq) { ack_bad_irq(irq); }

// The vector space exists before any line is set up; without it the
// machine cannot take device interrupts.
int arch_irq_early_setup()
{
	vector_legacy_desc = irq_desc_lookup;
	if (vector_space_init())
		panic("vector space set-up failed");
	return 0;
}

namespace {
// The PIC may deliver a legacy line to any CPU, and lines the IO-APIC took
// over keep their ISA vector on CPU 0: every running CPU maps the ISA
// vectors to the lines' descriptors.
void map_legacy_vectors()
{
	unsigned int cpu;
	for_each_online_cpu(cpu)
		for (int irq = 0; irq < nr_legacy_irqs(); irq++)
			if (irq != PIC_CASCADE_IR)
				x86_vector_table(cpu)[ISA_IRQ_VECTOR(irq)] = irq_desc_lookup((unsigned int)irq);
}
} // namespace

void init_IRQ()
{
	BUG_ON(!irqs_disabled());
	x86_sysvec_setup();
	legacy_pic->pic_probe();
	legacy_pic->pic_init(0);
	for (int irq = 0; irq < nr_legacy_irqs(); irq++) {
		irq_set_chip_and_handler(irq, &i8259_chip, handle_level_irq);
		irq_set_status_flags(irq, IRQ_LEVEL);
	}
	map_legacy_vectors();
	apic_irq_mode = apic_select_irq_mode();
	lapic_init_virtual_wire();
	apic_init_irq_mode();
	vector_reserve_legacy_pic();
	// Where the PIC delivers, the slave's lines come through the master's
	// cascade line, which stays open.
	if (nr_legacy_irqs() && (!ioapic_count || ioapic_disabled))
		legacy_pic->pic_unmask(PIC_CASCADE_IR);
	if (!apic_disabled && lapic_accessible() && apic != &apic_noop)
		irq_work_raise_hook = x86_irq_work_self_ipi;
	apic_ipi_shorthand_report();
}
} // namespace vorix
