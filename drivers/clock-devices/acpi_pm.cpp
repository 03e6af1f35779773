// The ACPI power-management timer as the clock source "acpi_pm": checked
// at start-up to count forwards and at the right rate against the PIT.
#include <asm/io.h>
#include <vorix/acpi_pmtmr.h>
#include <vorix/clocksource.h>
#include <vorix/delay.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/printk.h>

namespace vorix {
namespace {
bool acpi_pm_good;

u32 read_pmtmr() { return inl((u16)pmtmr_ioport) & ACPI_PM_MASK; }

u64 acpi_pm_timer_read(clocksource *) { return read_pmtmr(); }

clocksource acpi_pm_source = {
	.read = acpi_pm_timer_read,
	.mask = ACPI_PM_MASK,
	.name = "acpi_pm",
	.rating = 200,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

int acpi_pm_good_setup(char *)
{
	acpi_pm_good = true;
	return 1;
}
__setup("acpi_pm_good", acpi_pm_good_setup);

int parse_pmtmr(char *arg)
{
	unsigned int base;
	if (kstrtouint(arg, 16, &base)) {
		pr_warn("PMTMR: invalid 'pmtmr=' value: '%s'\n", arg);
		return 1;
	}
	pr_info("PMTMR IOPort override: 0x%04x -> 0x%04x\n", pmtmr_ioport, base);
	pmtmr_ioport = base;
	return 1;
}
__setup("pmtmr=", parse_pmtmr);

// 30 ms of PIT channel 2 must take 95 % to 105 % of the PM ticks that
// the nominal rates give.
constexpr u32 PMTMR_EXPECTED_RATE = (35795u * (PMTMR_TICKS_PER_SEC >> 10)) / (1193182u >> 10);

bool verify_pmtmr_rate()
{
	outb((inb(0x61) & ~0x02) | 0x01, 0x61);
	outb(0xb0, 0x43);
	outb(35795 & 0xff, 0x42);
	outb(35795 >> 8, 0x42);
	u32 pm1 = read_pmtmr();
	while ((inb(0x61) & 0x20) == 0)
		;
	u32 pm2 = read_pmtmr();
	u32 delta = (pm2 - pm1) & ACPI_PM_MASK;
	if (delta < (PMTMR_EXPECTED_RATE * 19) / 20 || delta > (PMTMR_EXPECTED_RATE * 21) / 20) {
		pr_info("PM-Timer running at invalid rate: %lu%% of normal - aborting.\n",
			(unsigned long)delta * 100 / PMTMR_EXPECTED_RATE);
		return false;
	}
	return true;
}
} // namespace

u32 acpi_pm_timer_read_checked()
{
	u32 v1, v2, v3;
	// Three reads in an order no counting or wrapping counter produces
	// mean a badly latched value: read again.
	do {
		v1 = read_pmtmr();
		v2 = read_pmtmr();
		v3 = read_pmtmr();
	} while ((v1 > v2 && v1 < v3) || (v2 > v3 && v2 < v1) || (v3 > v1 && v3 < v2));
	return v2;
}

int acpi_pm_clocksource_init()
{
	if (!pmtmr_ioport)
		return -ENODEV;
	for (int i = 0; i < 10; i++) {
		udelay(100 * i);
		u64 value1 = acpi_pm_source.read(&acpi_pm_source), value2 = value1;
		int j;
		for (j = 0; j < 10000; j++) {
			value2 = acpi_pm_source.read(&acpi_pm_source);
			if (value2 != value1)
				break;
		}
		if (j == 10000) {
			pr_info("PM-Timer failed consistency check  (%#llx) - aborting.\n",
				(unsigned long long)value1);
			pmtmr_ioport = 0;
			return -ENODEV;
		}
		if (value2 < value1 && value2 > 0xfff) {
			pr_info("PM-Timer had inconsistent results: %#llx, %#llx - aborting.\n",
				(unsigned long long)value1, (unsigned long long)value2);
			pmtmr_ioport = 0;
			return -EINVAL;
		}
	}
	if (!verify_pmtmr_rate()) {
		pmtmr_ioport = 0;
		return -ENODEV;
	}
	return __clocksource_register_scale(&acpi_pm_source, 1, PMTMR_TICKS_PER_SEC);
}
// After the clock-source layer finished booting, so it competes at once.
device_initcall(acpi_pm_clocksource_init);
} // namespace vorix
