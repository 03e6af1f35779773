// The architecture's interrupt set-up at start-up: the system-vector
// handlers, the legacy PIC (probed, initialised, every line masked), the
// machine's delivery mode with the boot CPU's local APIC and the IO-APICs,
// and the IRQ-work self-interrupt. Runs once on the boot CPU with
// interrupts off.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/platform.h>
#include <vorix/irqflags.h>
#include <vorix/bug.h>
#include <vorix/printk.h>

namespace vorix {
extern void (*irq_work_raise_hook)();

void init_IRQ()
{
	BUG_ON(!arch_irqs_disabled());
	x86_sysvec_setup();
	legacy_pic->pic_probe();
	legacy_pic->pic_init(0);
	apic_irq_mode = apic_select_irq_mode();
	lapic_init_virtual_wire();
	apic_init_irq_mode();
	if (!apic_disabled && lapic_accessible() && apic != &apic_noop)
		irq_work_raise_hook = x86_irq_work_self_ipi;
	apic_ipi_shorthand_report();
}
} // namespace vorix
