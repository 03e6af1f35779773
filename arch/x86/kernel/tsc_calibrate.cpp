// Measuring the TSC's frequency at start-up: from the processor's own
// report when it gives one, else against the PIT, cross-checked with a
// reference timer whose rate is known (the ACPI PM timer).
#include <asm/cpufeature.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/tsc.h>
#include <vorix/acpi_pmtmr.h>
#include <vorix/bug.h>
#include <vorix/irqflags.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/time64.h>

namespace vorix {
namespace {
constexpr u32 PIT_TICK_RATE = 1193182;

constexpr int MAX_RETRIES = 5;
constexpr u32 CAL_MS = 10, CAL_LATCH = PIT_TICK_RATE / (1000 / CAL_MS), CAL_PIT_LOOPS = 1000;
constexpr u32 CAL2_MS = 50, CAL2_LATCH = PIT_TICK_RATE / (1000 / CAL2_MS), CAL2_PIT_LOOPS = 5000;

void print_mhz(const char *what, unsigned long khz)
{
	printk(KERN_INFO "tsc: Detected %lu.%03lu MHz %s\n", khz / 1000, khz % 1000, what);
}

// Channel 2 counts down from the latch while the loop watches the TSC; a
// loop whose steps vary too much was disturbed.
u64 pit_loop_hw(u32 latch, u32 ms, int loopmin)
{
	outb((inb(0x61) & ~0x02) | 0x01, 0x61);
	outb(0xb0, 0x43);
	outb(latch & 0xff, 0x42);
	outb(latch >> 8, 0x42);
	u64 tsc = rdtsc(), t1 = tsc, t2 = tsc;
	u64 tscmin = ~0ull, tscmax = 0;
	int pitcnt = 0;
	for (; (inb(0x61) & 0x20) == 0; pitcnt++) {
		t2 = rdtsc();
		u64 delta = t2 - tsc;
		tsc = t2;
		if (delta < tscmin)
			tscmin = delta;
		if (delta > tscmax)
			tscmax = delta;
	}
	if (pitcnt < loopmin || tscmax > 10 * tscmin)
		return ~0ull;
	return div_u64(t2 - t1, ms);
}

u64 read_reference_hw(u64 *ref)
{
	u64 thresh = tsc_khz ? tsc_khz >> 5 : 0x20000;
	for (int i = 0; i < MAX_RETRIES; i++) {
		u64 t1 = rdtsc();
		*ref = acpi_pm_read_early();
		u64 t2 = rdtsc();
		if (t2 - t1 < thresh)
			return t2;
	}
	return ~0ull;
}

const tsc_calibration_ops hw_ops = {
	.pit_loop = pit_loop_hw,
	.read_reference = read_reference_hw,
	.reference_khz = tsc_pmtimer_reference_khz,
	.has_legacy_pic = true,
	.reference_is_hpet = false,
};
} // namespace

u64 tsc_pmtimer_reference_khz(u64 deltatsc, u64 pm1, u64 pm2)
{
	if (!pm1 && !pm2)
		return ~0ull;
	if (pm2 < pm1)
		pm2 += 1ull << 24;
	u64 tmp = (pm2 - pm1) * NSEC_PER_SEC;
	tmp = div_u64(tmp, PMTMR_TICKS_PER_SEC);
	if (!tmp)
		return ~0ull;
	return div64_u64(deltatsc * 1000000, tmp);
}

unsigned long tsc_calibrate_with(const tsc_calibration_ops *ops)
{
	u64 tsc_pit_min = ~0ull, tsc_ref_min = ~0ull;
	u32 latch = CAL_LATCH, ms = CAL_MS;
	int loopmin = CAL_PIT_LOOPS;
	const char *refname = ops->reference_is_hpet ? "HPET" : "PMTIMER";
	u64 ref1 = 0, ref2 = 0;

	for (int i = 0; i < 3; i++) {
		unsigned long flags;
		local_irq_save(flags);
		u64 tsc1 = ops->read_reference(&ref1);
		u64 tsc_pit = ops->has_legacy_pic ? ops->pit_loop(latch, ms, loopmin) : ~0ull;
		u64 tsc2 = ops->read_reference(&ref2);
		local_irq_restore(flags);

		if (tsc_pit < tsc_pit_min)
			tsc_pit_min = tsc_pit;
		// A reference that did not move is no reference.
		if (ref1 == ref2)
			continue;
		if (tsc1 == ~0ull || tsc2 == ~0ull)
			continue;
		u64 khz = ops->reference_khz(tsc2 - tsc1, ref1, ref2);
		if (khz < tsc_ref_min)
			tsc_ref_min = khz;
		// The PIT within 10 % of the reference: take the reference.
		if (tsc_ref_min != ~0ull && tsc_pit_min != ~0ull) {
			u64 ratio = div64_u64(tsc_pit_min * 100, tsc_ref_min);
			if (ratio >= 90 && ratio <= 110) {
				printk(KERN_INFO "tsc: PIT calibration matches %s. %d loops\n", refname, i + 1);
				return (unsigned long)tsc_ref_min;
			}
		}
		// Two rounds without a PIT result: try a longer window.
		if (i == 1 && tsc_pit_min == ~0ull) {
			latch = CAL2_LATCH;
			ms = CAL2_MS;
			loopmin = CAL2_PIT_LOOPS;
		}
	}

	if (tsc_pit_min == ~0ull) {
		pr_warn("tsc: Unable to calibrate against PIT\n");
		if (!ref1 && !ref2) {
			pr_notice("tsc: No reference (HPET/PMTIMER) available\n");
			return 0;
		}
		if (tsc_ref_min == ~0ull) {
			pr_warn("tsc: HPET/PMTIMER calibration failed\n");
			return 0;
		}
		pr_info("tsc: using %s reference calibration\n", refname);
		return (unsigned long)tsc_ref_min;
	}
	if (!ref1 && !ref2) {
		pr_info("tsc: Using PIT calibration value\n");
		return (unsigned long)tsc_pit_min;
	}
	if (tsc_ref_min == ~0ull) {
		pr_warn("tsc: HPET/PMTIMER calibration failed. Using PIT calibration.\n");
		return (unsigned long)tsc_pit_min;
	}
	pr_warn("tsc: PIT calibration deviates from %s: %lu %lu\n", refname, (unsigned long)tsc_ref_min,
		(unsigned long)tsc_pit_min);
	pr_info("tsc: Using PIT calibration value\n");
	return (unsigned long)tsc_pit_min;
}

unsigned long tsc_calibrate_against_timers()
{
	tsc_calibration_ops ops = hw_ops;
	ops.has_legacy_pic = nr_legacy_irqs() != 0;
	return tsc_calibrate_with(&ops);
}

namespace {
bool pit_verify_msb(unsigned char val)
{
	inb(0x42);
	return inb(0x42) == val;
}

bool pit_expect_msb(unsigned char val, u64 *tscp, unsigned long *deltap)
{
	int count;
	u64 tsc = 0, prev_tsc = 0;
	for (count = 0; count < 50000; count++) {
		if (!pit_verify_msb(val))
			break;
		prev_tsc = tsc;
		tsc = rdtsc();
	}
	*deltap = (unsigned long)(rdtsc() - prev_tsc);
	*tscp = tsc;
	return count > 5;
}
} // namespace

unsigned long tsc_quick_pit_calibrate()
{
	constexpr int MAX_QUICK_PIT_MS = 50;
	constexpr int MAX_QUICK_PIT_ITERATIONS = MAX_QUICK_PIT_MS * PIT_TICK_RATE / 1000 / 256;
	if (!nr_legacy_irqs())
		return 0;
	outb((inb(0x61) & ~0x02) | 0x01, 0x61);
	outb(0xb0, 0x43);
	outb(0xff, 0x42);
	outb(0xff, 0x42);
	pit_verify_msb(0);

	u64 tsc, delta = 0;
	unsigned long d1, d2;
	int i;
	if (pit_expect_msb(0xff, &tsc, &d1)) {
		for (i = 1; i <= MAX_QUICK_PIT_ITERATIONS; i++) {
			if (!pit_expect_msb(0xff - i, &delta, &d2))
				break;
			delta -= tsc;
			if (i == 1 && d1 + d2 >= (delta * MAX_QUICK_PIT_ITERATIONS) >> 11)
				return 0;
			// Stop once the uncertainty is below about 500 ppm.
			if (d1 + d2 >= delta >> 11)
				continue;
			if (!pit_verify_msb(0xfe - i))
				break;
			goto success;
		}
	}
	pr_info("tsc: Fast TSC calibration failed\n");
	return 0;

success:
	delta *= PIT_TICK_RATE;
	delta = div_u64(delta, i * 256 * 1000);
	pr_info("tsc: Fast TSC calibration using PIT\n");
	return (unsigned long)delta;
}

unsigned long tsc_calibrate_from_cpuid()
{
	if (boot_cpu_data.vendor != X86_VENDOR_INTEL || boot_cpu_data.max_std_leaf < 0x15)
		return 0;
	u32 denominator, numerator, crystal_hz, edx;
	cpuid_count(0x15, 0, &denominator, &numerator, &crystal_hz, &edx);
	if (!denominator || !numerator)
		return 0;
	u32 crystal_khz = crystal_hz / 1000;
	if (!crystal_khz && boot_cpu_data.family == 6 && boot_cpu_data.model == 0x5F)
		crystal_khz = 25000;
	if (crystal_khz)
		tsc_known_freq = true;
	if (!crystal_khz && boot_cpu_data.max_std_leaf >= 0x16) {
		u32 eax_base_mhz = cpuid_eax(0x16);
		crystal_khz = (u32)div_u64((u64)eax_base_mhz * 1000 * denominator, numerator);
	}
	if (!crystal_khz)
		return 0;
	return (unsigned long)div_u64((u64)crystal_khz * numerator, denominator);
}

namespace {
unsigned long cpu_khz_from_cpuid()
{
	if (boot_cpu_data.vendor != X86_VENDOR_INTEL || boot_cpu_data.max_std_leaf < 0x16)
		return 0;
	return cpuid_eax(0x16) * 1000;
}
} // namespace

unsigned long tsc_calibrate_cpu_early()
{
	unsigned long khz = cpu_khz_from_cpuid();
	if (!khz) {
		unsigned long flags;
		local_irq_save(flags);
		khz = tsc_quick_pit_calibrate();
		local_irq_restore(flags);
	}
	return khz;
}

unsigned long tsc_calibrate_cpu()
{
	unsigned long khz = tsc_calibrate_cpu_early();
	return khz ? khz : tsc_calibrate_against_timers();
}

bool tsc_determine_frequencies(bool early)
{
	WARN(cpu_khz || tsc_khz, "cpu_khz and tsc_khz must be uninitialized");
	if (early) {
		cpu_khz = tsc_calibrate_cpu_early();
		tsc_khz = tsc_early_khz ? tsc_early_khz : tsc_calibrate_from_cpuid();
	} else {
		cpu_khz = tsc_calibrate_against_timers();
	}
	// One of them alone, or two that disagree by more than 10 %: the TSC's.
	if (!tsc_khz)
		tsc_khz = cpu_khz;
	else if ((u64)(cpu_khz > tsc_khz ? cpu_khz - tsc_khz : tsc_khz - cpu_khz) * 10 > tsc_khz)
		cpu_khz = tsc_khz;
	if (!tsc_khz)
		return false;
	print_mhz("processor", cpu_khz);
	if (cpu_khz != tsc_khz)
		print_mhz("TSC", tsc_khz);
	return true;
}
} // namespace vorix
