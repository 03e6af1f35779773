// The start-up check that the system timer (ISA line 0) really reaches the
// CPU: the 8254 ticks at 1 kHz meanwhile and a counting flow handler sits
// on line 0; each wiring is tried in turn (the IO-APIC pin the tables name,
// the 8259 through the IO-APIC's ExtINT pin, the 8259 as virtual wire on
// LINT0, the 8259 as ExtINT on LINT0) until ticks arrive, else the machine
// cannot keep time and stops. Runs once on the boot CPU at start-up.
#include <asm/apic.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <vorix/init.h>
#include <vorix/irq.h>
#include <vorix/irqdesc.h>
#include <vorix/irqflags.h>
#include <vorix/panic.h>
#include <vorix/printk.h>

namespace vorix {
namespace {
bool no_timer_check, disable_timer_pin_1;
volatile unsigned int ticks;

void count_tick(irq_descriptor *desc)
{
	irq_data *d = &desc->irq_data;
	irq_chip *chip = d->chip;
	if (chip->mask_ack)
		chip->mask_ack(d);
	else if (chip->ack)
		chip->ack(d);
	ticks = ticks + 1;
	if (chip->mask_ack)
		chip->unmask(d);
}

// Mode 2 at 1 kHz on channel 0.
void pit_run()
{
	constexpr u32 latch = (1193182 + 500) / 1000;
	outb(0x34, 0x43);
	outb(latch & 0xff, 0x40);
	outb(latch >> 8, 0x40);
}

// Waits, with interrupts on, for four ticks while the CPU executes a
// bounded number of port reads (some 100 ms of guest execution at ISA
// speed). The bound counts the CPU's own work, not wall time: a machine
// whose virtual CPU is held off meanwhile still gets its full window.
bool timer_irq_works()
{
	if (no_timer_check)
		return true;
	unsigned int before = ticks;
	unsigned long flags;
	local_irq_save(flags);
	local_irq_enable();
	for (int i = 0; i < 100000 && ticks - before < 4; i++)
		inb(0x61);
	local_irq_restore(flags);
	return ticks - before >= 4;
}

void lapic_mask_lint0(irq_data *) { apic_reg_write(APIC_LVT0, apic_reg_read(APIC_LVT0) | APIC_LVT_MASKED); }
void lapic_unmask_lint0(irq_data *) { apic_reg_write(APIC_LVT0, apic_reg_read(APIC_LVT0) & ~APIC_LVT_MASKED); }
void lapic_ack(irq_data *) { apic_eoi(); }
irq_chip lapic_chip = {
	.name = "local-APIC",
	.ack = lapic_ack,
	.mask = lapic_mask_lint0,
	.unmask = lapic_unmask_lint0,
};

int parse_no_timer_check(char *)
{
	no_timer_check = true;
	return 1;
}
__setup("no_timer_check", parse_no_timer_check);

int parse_disable_timer_pin_1(char *)
{
	disable_timer_pin_1 = true;
	return 1;
}
early_param("disable_timer_pin_1", parse_disable_timer_pin_1);
} // namespace

void ioapic_check_timer()
{
	if (!irq_desc_lookup(0))
		return;
	u8 vector = ISA_IRQ_VECTOR(0);
	int apic1, pin1, apic2, pin2;
	ioapic_isa_pin(0, &apic1, &pin1);
	ioapic_extint_pin(&apic2, &pin2);
	legacy_pic->pic_mask_all();
	apic_reg_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_EXTINT);
	legacy_pic->pic_init(0);
	printk(KERN_INFO "..TIMER: vector=0x%02X apic1=%d pin1=%d apic2=%d pin2=%d\n", vector, apic1, pin1, apic2,
	       pin2);
	pit_run();

	bool borrowed = false;
	if (pin1 < 0 && pin2 >= 0) {
		apic1 = apic2, pin1 = pin2;
		borrowed = true;
	} else if (pin2 < 0) {
		apic2 = apic1, pin2 = pin1;
	}
	bool works = false;
	if (pin1 >= 0) {
		// The pin ioapic_setup routed: the counting handler's start-up
		// takes it from the PIC and unmasks it.
		ioapic_move_line(0, apic1, pin1);
		irq_set_chained_handler_and_data(0, count_tick, nullptr);
		works = timer_irq_works();
		irq_set_chained_handler_and_data(0, nullptr, nullptr);
		if (works) {
			if (disable_timer_pin_1)
				ioapic_clear_pin(apic1, pin1);
			ioapic_line_to_chip(0);
			legacy_pic->pic_restore_mask();
			return;
		}
		ioapic_clear_pin(apic1, pin1);
		if (!borrowed)
			printk(KERN_ERR "..MP-BIOS bug: 8254 timer not connected to IO-APIC\n");
		printk(KERN_INFO "...trying to set up timer (IRQ0) through the 8259A ...\n");
		printk(KERN_INFO "..... (found apic %d pin %d) ...\n", apic2, pin2);
		// The 8259 drives the pin as ExtINT, this CPU as destination.
		ioapic_write_entry(apic2, pin2,
				   { IOAPIC_DM_EXTINT, apic->decode_apic_id(apic_reg_read(APIC_ID)) << 24 });
		irq_set_chip_and_handler(0, &i8259_chip, handle_level_irq);
		irq_set_chained_handler_and_data(0, count_tick, nullptr);
		works = timer_irq_works();
		irq_set_chained_handler_and_data(0, nullptr, nullptr);
		if (works) {
			printk(KERN_INFO "....... works.\n");
			irq_set_chip_and_handler(0, &i8259_chip, handle_level_irq);
			return;
		}
		legacy_pic->pic_mask(0);
		ioapic_clear_pin(apic2, pin2);
		printk(KERN_INFO "....... failed.\n");
	}

	printk(KERN_INFO "...trying to set up timer as Virtual Wire IRQ...\n");
	irq_set_chip_and_handler_name(0, &lapic_chip, handle_edge_irq, "edge");
	apic_reg_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_FIXED | vector);
	legacy_pic->pic_unmask(0);
	irq_set_chained_handler_and_data(0, count_tick, nullptr);
	works = timer_irq_works();
	irq_set_chained_handler_and_data(0, nullptr, nullptr);
	if (works) {
		printk(KERN_INFO "..... works.\n");
		irq_set_chip_and_handler_name(0, &lapic_chip, handle_edge_irq, "edge");
		return;
	}
	apic_reg_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_FIXED | vector);
	printk(KERN_INFO "..... failed.\n");

	printk(KERN_INFO "...trying to set up timer as ExtINT IRQ...\n");
	legacy_pic->pic_init(0);
	irq_set_chip_and_handler(0, &i8259_chip, handle_level_irq);
	apic_reg_write(APIC_LVT0, APIC_DM_EXTINT);
	irq_set_chained_handler_and_data(0, count_tick, nullptr);
	works = timer_irq_works();
	irq_set_chained_handler_and_data(0, nullptr, nullptr);
	if (works) {
		printk(KERN_INFO "....... works.\n");
		return;
	}
	printk(KERN_INFO "..... failed :(.\n");
	panic("IO-APIC + timer doesn't work!  Boot with apic=debug and send a report.  Then try booting with the 'noapic' option.");
}
} // namespace vorix
