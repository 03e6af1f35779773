// A legacy line end to end, in whatever delivery mode the machine booted
// in (IO-APIC, PIC through LINT0, PIC alone, virtual wire): a flow handler
// goes onto IRQ 8, the MC146818's periodic interrupt is programmed directly
// (register A rate, register B PIE, register C read to acknowledge), its
// rate is counted against the TSC (calibrated on PIT channel 2), and with
// the handler removed the line stays quiet.
#include <asm/i8259.h>
#include <asm/io.h>
#include <vorix/irqdesc.h>
#include <vorix/irq.h>
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/printk.h>

namespace vorix {
namespace {
constexpr unsigned int RTC_IRQ = 8;
// Rate 7: 32768 >> 6 = 512 interrupts a second.
constexpr unsigned int RTC_RATE = 7, RTC_HZ = 512;

volatile unsigned int first_count;

u64 rdtsc()
{
	u32 lo, hi;
	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return (u64)hi << 32 | lo;
}

u8 cmos_read(u8 reg)
{
	outb(reg, 0x70);
	return inb(0x71);
}

void cmos_write(u8 reg, u8 v)
{
	outb(reg, 0x70);
	outb(v, 0x71);
}

// TSC ticks in 50 ms, timed by PIT channel 2 counting down once (gate on,
// speaker off, mode 0).
u64 tsc_per_50ms()
{
	constexpr u32 count = 1193182 / 20;
	outb((u8)((inb(0x61) & ~0x02) | 0x01), 0x61);
	outb(0xb0, 0x43);
	outb(count & 0xff, 0x42);
	outb(count >> 8, 0x42);
	u64 t0 = rdtsc();
	while (!(inb(0x61) & 0x20))
		;
	return rdtsc() - t0;
}

// A flow handler of the test's own on line 8, acknowledging through the
// line's chip as the core's handlers do: mask-and-ack then unmask (XT-PIC),
// or the chip's ack (IO-APIC, edge).
void rtc_flow(irq_descriptor *desc)
{
	irq_data *d = &desc->irq_data;
	irq_chip *chip = d->chip;
	if (chip->mask_ack)
		chip->mask_ack(d);
	else if (chip->ack)
		chip->ack(d);
	if (cmos_read(0x0c) & 0x40)
		first_count = first_count + 1;
	if (chip->mask_ack)
		chip->unmask(d);
}

void wait_tsc(u64 ticks)
{
	u64 t0 = rdtsc();
	while (rdtsc() - t0 < ticks)
		asm volatile("pause");
}

void rtc_periodic(bool on)
{
	unsigned long flags;
	local_irq_save(flags);
	if (on)
		cmos_write(0x0a, (u8)((cmos_read(0x0a) & 0xf0) | RTC_RATE));
	u8 b = cmos_read(0x0b);
	cmos_write(0x0b, on ? (u8)(b | 0x40) : (u8)(b & ~0x40));
	cmos_read(0x0c);
	local_irq_restore(flags);
}

void rtc_line_counts_and_quiets(ktest *t)
{
	u64 per_50ms;
	{
		unsigned long flags;
		local_irq_save(flags);
		per_50ms = tsc_per_50ms();
		local_irq_restore(flags);
	}
	KTEST_EXPECT(t, per_50ms > 0);
	first_count = 0;
	irq_set_chained_handler_and_data(RTC_IRQ, rtc_flow, nullptr);
	rtc_periodic(true);
	// 200 ms: about 102 interrupts at 512 Hz.
	wait_tsc(per_50ms * 4);
	unsigned int n = first_count;
	unsigned int want = RTC_HZ / 5;
	irq_data *d = irq_get_irq_data(RTC_IRQ);
	printk(KERN_INFO "rtc-ktest: %u periodic interrupts in 200 ms (%u expected) through %s\n", n, want,
	       d && d->chip ? d->chip->name : "?");
	// An emulator under load drops periodic ticks it could not deliver in
	// time, so only the bounds are firm: a line that stopped after its
	// first interrupt (a lost end of interrupt) or one that storms fails.
	KTEST_EXPECT(t, n >= want / 8 && n <= want * 3 / 2);

	// Without its handler the line is shut down: nothing more arrives.
	irq_set_chained_handler_and_data(RTC_IRQ, nullptr, nullptr);
	unsigned int q = first_count;
	wait_tsc(per_50ms * 2);
	rtc_periodic(false);
	KTEST_EXPECT(t, first_count == q);
}
} // namespace

KTEST_SUITE(irq_rtc, { "rtc_line_counts_and_quiets", rtc_line_counts_and_quiets });
} // namespace vorix
