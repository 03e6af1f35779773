// The cascaded 8259 pair ("XT-PIC"): slave on master line 2, master vectors
// 0x30-0x37 and slave 0x38-0x3f, a cached mask (bit n = line n masked; low
// byte master, high byte slave), specific end-of-interrupt, and the
// spurious-interrupt check on the slow path of mask-and-acknowledge.
//
// Every port access except the shutdown hook's is under `pic_lock` with
// interrupts off. The spurious count is global and atomic: any CPU may take
// a legacy interrupt.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <vorix/delay.h>
#include <vorix/irq.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>

namespace vorix {
u16 pic_cached_mask = 0xffff;
u16 pic_spurious_seen;
bool firmware_pcat_compatible;

namespace {
DEFINE_SPINLOCK(pic_lock);
int pic_auto_eoi;
u8 saved_elcr[2];

struct PicGuard {
	unsigned long flags;
	PicGuard() { spin_lock_irqsave(&pic_lock, flags); }
	~PicGuard() { spin_unlock_irqrestore(&pic_lock, flags); }
};

u8 master_mask() { return (u8)pic_cached_mask; }
u8 slave_mask() { return (u8)(pic_cached_mask >> 8); }

void slow_outb(u8 v, u16 port)
{
	outb(v, port);
	udelay(2);
}

void write_mask_for(unsigned int irq)
{
	if (irq & 8)
		outb(slave_mask(), PIC_SLAVE_IMR);
	else
		outb(master_mask(), PIC_MASTER_IMR);
}

void i8259_mask(unsigned int irq)
{
	PicGuard g;
	pic_cached_mask |= (u16)(1u << irq);
	write_mask_for(irq);
}

void i8259_unmask(unsigned int irq)
{
	PicGuard g;
	pic_cached_mask &= (u16)~(1u << irq);
	write_mask_for(irq);
}

void i8259_mask_all()
{
	PicGuard g;
	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
}

void i8259_restore_mask()
{
	PicGuard g;
	outb(master_mask(), PIC_MASTER_IMR);
	outb(slave_mask(), PIC_SLAVE_IMR);
}

int i8259_irq_pending(unsigned int irq)
{
	PicGuard g;
	u8 irr = irq < 8 ? inb(PIC_MASTER_CMD) : inb(PIC_SLAVE_CMD);
	return irr & (1u << (irq & 7));
}

bool real_irq_locked(unsigned int irq)
{
	u16 port = irq < 8 ? PIC_MASTER_CMD : PIC_SLAVE_CMD;
	outb(0x0b, port); // read the in-service register
	u8 isr = inb(port);
	outb(0x0a, port); // back to the request register
	return isr & (1u << (irq & 7));
}

void ack_locked(unsigned int irq)
{
	if (irq & 8) {
		inb(PIC_SLAVE_IMR);
		outb(slave_mask(), PIC_SLAVE_IMR);
		outb((u8)(0x60 + (irq & 7)), PIC_SLAVE_CMD);
		outb(0x60 + PIC_CASCADE_IR, PIC_MASTER_CMD);
	} else {
		inb(PIC_MASTER_IMR);
		outb(master_mask(), PIC_MASTER_IMR);
		outb((u8)(0x60 + irq), PIC_MASTER_CMD);
	}
}

void i8259_init(int auto_eoi)
{
	PicGuard g;
	pic_auto_eoi = auto_eoi;
	outb(0xff, PIC_MASTER_IMR);
	slow_outb(0x11, PIC_MASTER_CMD); // ICW1: edge, cascade, ICW4 follows
	slow_outb(ISA_IRQ_VECTOR(0), PIC_MASTER_IMR);
	slow_outb(1u << PIC_CASCADE_IR, PIC_MASTER_IMR);
	slow_outb(auto_eoi ? 0x03 : 0x01, PIC_MASTER_IMR);
	slow_outb(0x11, PIC_SLAVE_CMD);
	slow_outb(ISA_IRQ_VECTOR(8), PIC_SLAVE_IMR);
	slow_outb(PIC_CASCADE_IR, PIC_SLAVE_IMR);
	// The slave always ends its interrupts explicitly.
	slow_outb(0x01, PIC_SLAVE_IMR);
	default_legacy_pic.pic_mask_ack = auto_eoi ? i8259_mask : pic_mask_ack_line;
	udelay(100);
	outb(master_mask(), PIC_MASTER_IMR);
	outb(slave_mask(), PIC_SLAVE_IMR);
}

int i8259_probe()
{
	if (firmware_pcat_compatible)
		return legacy_pic->legacy_irq_count;
	{
		PicGuard g;
		outb(0xff, PIC_SLAVE_IMR);
		outb(0xfb, PIC_MASTER_IMR);
		if (inb(PIC_MASTER_IMR) != 0xfb) {
			printk(KERN_INFO "Using NULL legacy PIC\n");
			legacy_pic = &null_legacy_pic;
		}
	}
	return legacy_pic->legacy_irq_count;
}

void nop_irq(unsigned int) {}
void nop_void() {}
void nop_init(int) {}
int nop_probe() { return 0; }
int nop_pending(unsigned int) { return 0; }
} // namespace

void pic_mask_ack_line(unsigned int irq)
{
	u16 m = (u16)(1u << irq);
	PicGuard g;
	// A line already masked should not interrupt: it may be spurious,
	// which only the in-service register can tell.
	if ((pic_cached_mask & m) && !real_irq_locked(irq)) {
		if (!(pic_spurious_seen & m)) {
			printk_deferred_msg(KERN_DEBUG "spurious 8259A interrupt: IRQ%d.\n", irq);
			pic_spurious_seen |= m;
		}
		__atomic_fetch_add(&x86_irq_err_count, 1, __ATOMIC_RELAXED);
	}
	pic_cached_mask |= m;
	ack_locked(irq);
}

legacy_pic_ops default_legacy_pic = {
	.legacy_irq_count = 16,
	.chip_name = "XT-PIC",
	.pic_mask = i8259_mask,
	.pic_unmask = i8259_unmask,
	.pic_mask_all = i8259_mask_all,
	.pic_restore_mask = i8259_restore_mask,
	.pic_init = i8259_init,
	.pic_probe = i8259_probe,
	.pic_irq_pending = i8259_irq_pending,
	.pic_mask_ack = pic_mask_ack_line,
};

legacy_pic_ops null_legacy_pic = {
	.legacy_irq_count = 0,
	.chip_name = "none",
	.pic_mask = nop_irq,
	.pic_unmask = nop_irq,
	.pic_mask_all = nop_void,
	.pic_restore_mask = nop_void,
	.pic_init = nop_init,
	.pic_probe = nop_probe,
	.pic_irq_pending = nop_pending,
	.pic_mask_ack = nop_irq,
};

legacy_pic_ops *legacy_pic = &default_legacy_pic;

namespace {
void pic_chip_mask(irq_data *d) { legacy_pic->pic_mask(d->irq); }
void pic_chip_unmask(irq_data *d) { legacy_pic->pic_unmask(d->irq); }
// In automatic-EOI mode the controller ended the interrupt itself.
void pic_chip_mask_ack(irq_data *d) { legacy_pic->pic_mask_ack(d->irq); }
} // namespace

irq_chip i8259_chip = {
	.name = "XT-PIC",
	.disable = pic_chip_mask,
	.mask = pic_chip_mask,
	.mask_ack = pic_chip_mask_ack,
	.unmask = pic_chip_unmask,
};

u16 elcr_read() { return (u16)(inb(PIC_ELCR1) | inb(PIC_ELCR2) << 8); }

void elcr_write(u16 v)
{
	outb((u8)v, PIC_ELCR1);
	outb((u8)(v >> 8), PIC_ELCR2);
}

// Lines 0, 1, 2, 8 and 13 are edge-triggered by definition.
int pic_suspend()
{
	saved_elcr[0] = inb(PIC_ELCR1) & 0xf8;
	saved_elcr[1] = inb(PIC_ELCR2) & 0xde;
	return 0;
}

void pic_resume()
{
	i8259_init(pic_auto_eoi);
	outb(saved_elcr[0], PIC_ELCR1);
	outb(saved_elcr[1], PIC_ELCR2);
}

void pic_shutdown()
{
	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
}

void legacy_pic_dump()
{
	if (!legacy_pic->legacy_irq_count)
		return;
	unsigned long flags;
	spin_lock_irqsave(&pic_lock, flags);
	u16 imr = (u16)(inb(PIC_MASTER_IMR) | inb(PIC_SLAVE_IMR) << 8);
	u16 irr = (u16)(inb(PIC_MASTER_CMD) | inb(PIC_SLAVE_CMD) << 8);
	outb(0x0b, PIC_MASTER_CMD);
	outb(0x0b, PIC_SLAVE_CMD);
	u16 isr = (u16)(inb(PIC_MASTER_CMD) | inb(PIC_SLAVE_CMD) << 8);
	outb(0x0a, PIC_MASTER_CMD);
	outb(0x0a, PIC_SLAVE_CMD);
	spin_unlock_irqrestore(&pic_lock, flags);
	printk(KERN_DEBUG "\nprinting PIC contents\n");
	printk(KERN_DEBUG "... PIC  IMR: %04x\n", imr);
	printk(KERN_DEBUG "... PIC  IRR: %04x\n", irr);
	printk(KERN_DEBUG "... PIC  ISR: %04x\n", isr);
	printk(KERN_DEBUG "... PIC ELCR: %04x\n", elcr_read());
}
} // namespace vorix
