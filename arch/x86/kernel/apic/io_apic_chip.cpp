// The "IO-APIC" chip of the lines the IO-APIC delivers: start-up takes a
// legacy line from the PIC, mask and unmask set the entry's mask bit, edge
// lines end at the local APIC, level lines through the level
// acknowledgement (which also ends a level interrupt that arrived as edge
// at the IO-APIC). Chip callbacks run under the descriptor's lock.
#include <asm/apic.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <vorix/irq.h>
#include <vorix/irqdesc.h>

namespace vorix {
namespace {
int line_of(irq_data *d) { return (int)reinterpret_cast<unsigned long>(d->chip_private); }
u8 vector_of(int line) { return ioapic_line_vector(line); }

// A legacy line leaves the PIC for good; whatever it had pending there is
// replayed by the core.
unsigned int ioapic_chip_startup(irq_data *d)
{
	int line = line_of(d);
	unsigned int was_pending = 0;
	if (line < legacy_pic->legacy_irq_count) {
		legacy_pic->pic_mask((unsigned int)line);
		was_pending = legacy_pic->pic_irq_pending((unsigned int)line) != 0;
	}
	ioapic_mask_line(line, false);
	return was_pending;
}
void ioapic_chip_mask(irq_data *d) { ioapic_mask_line(line_of(d), true); }
void ioapic_chip_unmask(irq_data *d) { ioapic_mask_line(line_of(d), false); }
void ioapic_chip_ack_edge(irq_data *) { apic_eoi(); }
void ioapic_chip_eoi_level(irq_data *d) { ioapic_ack_level(line_of(d), vector_of(line_of(d))); }
int ioapic_chip_retrigger(irq_data *d)
{
	apic->send_IPI(0, vector_of(line_of(d)));
	return 1;
}

irq_chip ioapic_chip = {
	.name = "IO-APIC",
	.startup = ioapic_chip_startup,
	.ack = ioapic_chip_ack_edge,
	.mask = ioapic_chip_mask,
	.unmask = ioapic_chip_unmask,
	.eoi = ioapic_chip_eoi_level,
	.retrigger = ioapic_chip_retrigger,
	.flags = CHIP_NO_WAKE_CALL | CHIP_AFFINITY_BEFORE_STARTUP,
};

} // namespace

// The line's descriptor takes the IO-APIC chip: fasteoi for level lines,
// edge for edge lines.
void ioapic_line_to_chip(int line)
{
	bool level = ioapic_line_is_level(line);
	irq_set_chip_and_handler_name((unsigned int)line, &ioapic_chip, level ? handle_fasteoi_irq : handle_edge_irq,
				      level ? "fasteoi" : "edge");
	irq_set_chip_data((unsigned int)line, reinterpret_cast<void *>((unsigned long)line));
	if (level)
		irq_set_status_flags((unsigned int)line, IRQ_LEVEL);
	else
		irq_clear_status_flags((unsigned int)line, IRQ_LEVEL);
}
} // namespace vorix
