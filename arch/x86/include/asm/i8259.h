// The legacy interrupt controller: the cascaded 8259 pair ("XT-PIC"), or a
// variant that does nothing on machines without one, behind `legacy_pic`.
#pragma once
#include <vorix/types.h>

#define PIC_MASTER_CMD 0x20
#define PIC_MASTER_IMR 0x21
#define PIC_SLAVE_CMD 0xa0
#define PIC_SLAVE_IMR 0xa1
#define PIC_ELCR1 0x4d0
#define PIC_ELCR2 0x4d1
#define PIC_CASCADE_IR 2

namespace vorix {
struct legacy_pic_ops {
	int legacy_irq_count;
	const char *chip_name;
	void (*pic_mask)(unsigned int irq);
	void (*pic_unmask)(unsigned int irq);
	void (*pic_mask_all)();
	void (*pic_restore_mask)();
	void (*pic_init)(int auto_eoi);
	int (*pic_probe)();
	int (*pic_irq_pending)(unsigned int irq);
	// Mask-and-acknowledge of a line: the chip's callback (a plain mask
	// in automatic-EOI mode).
	void (*pic_mask_ack)(unsigned int irq);
};

struct irq_chip;
// The "XT-PIC" chip of the legacy lines (mask, unmask, mask-and-ack).
extern irq_chip i8259_chip;

extern legacy_pic_ops *legacy_pic;
extern legacy_pic_ops default_legacy_pic, null_legacy_pic;
extern u16 pic_cached_mask;
extern u16 pic_spurious_seen;
extern bool firmware_pcat_compatible;

inline int nr_legacy_irqs() { return legacy_pic->legacy_irq_count; }
void pic_mask_ack_line(unsigned int irq);
void legacy_pic_dump();
void pic_shutdown();
int pic_suspend();
void pic_resume();
// The edge/level control register pair, bit n for line n.
u16 elcr_read();
void elcr_write(u16 v);
} // namespace vorix
