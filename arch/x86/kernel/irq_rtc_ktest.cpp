// A legacy line end to end, in whatever delivery mode the machine booted
// in (IO-APIC, PIC through LINT0, PIC alone, virtual wire): IRQ 8 is
// requested, the MC146818's periodic interrupt is programmed directly
// (register A rate, register B PIE, register C read to acknowledge), its
// rate is counted against the TSC (calibrated on PIT channel 2), a shared
// second handler joins, both are freed and the line stays quiet.
#include <asm/i8259.h>
#include <asm/io.h>
#include <vorix/interrupt.h>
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

volatile unsigned int first_count, second_count;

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

irq_result_t rtc_first(int, void *)
{
	// Reading register C acknowledges the periodic flag.
	if (!(cmos_read(0x0c) & 0x40))
		return IRQ_UNCLAIMED;
	first_count = first_count + 1;
	return IRQ_CLAIMED;
}

// The second sharer only watches: the interrupt is the first one's.
irq_result_t rtc_second(int, void *)
{
	second_count = second_count + 1;
	return IRQ_UNCLAIMED;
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
	static int dev_a, dev_b;
	u64 per_50ms;
	{
		unsigned long flags;
		local_irq_save(flags);
		per_50ms = tsc_per_50ms();
		local_irq_restore(flags);
	}
	KTEST_EXPECT(t, per_50ms > 0);
	first_count = 0;
	second_count = 0;
	KTEST_EXPECT(t, request_irq(RTC_IRQ, rtc_first, IRQ_FLAG_SHARED, "rtc-ktest", &dev_a) == 0);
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

	// A second handler on the shared line sees the same interrupts.
	KTEST_EXPECT(t, request_irq(RTC_IRQ, rtc_second, IRQ_FLAG_SHARED, "rtc-ktest2", &dev_b) == 0);
	unsigned int a0 = first_count, b0 = second_count;
	wait_tsc(per_50ms * 2);
	unsigned int da = first_count - a0, db = second_count - b0;
	KTEST_EXPECT(t, da >= want / 16 && db + 1 >= da && db <= da + 1);

	// Both freed: the line is shut down and nothing more is counted.
	KTEST_EXPECT(t, free_irq(RTC_IRQ, &dev_b) != nullptr);
	KTEST_EXPECT(t, free_irq(RTC_IRQ, &dev_a) != nullptr);
	KTEST_EXPECT(t, !irq_has_action(RTC_IRQ));
	unsigned int qa = first_count, qb = second_count;
	wait_tsc(per_50ms * 2);
	rtc_periodic(false);
	KTEST_EXPECT(t, first_count == qa && second_count == qb);
}
} // namespace

KTEST_SUITE(irq_rtc, { "rtc_line_counts_and_quiets", rtc_line_counts_and_quiets });
} // namespace vorix
