// The clock calendar library's edge values, and the MC146818 protocol on a
// fake CMOS chip behind the index and data ports.
#include <gtest/gtest.h>
#include <vector>
#include <asm/cpufeature.h>
#include <asm/io.h>
#include <vorix/errno.h>
#include <vorix/mc146818rtc.h>
#include <vorix/rtc.h>
#include <vorix/time64.h>
#include "shim/printk.h"

namespace vorix {
namespace {
// The chip: 128 registers, an update flag that can be held set, and an
// optional tick that advances the seconds after a number of reads.
struct fake_cmos {
	u8 reg[128];
	u8 index;
	bool uip_stuck;
	int uip_reads_left; // register A reads that still see the flag set
	unsigned long reads;
	std::vector<std::pair<u8, u8>> writes;
} chip;

void chip_reset()
{
	chip = {};
	acpi_rtc_century_reg = 0;
	boot_cpu_data.vendor = 0;
}
} // namespace

u32 host_port_in(u16 port, int width)
{
	EXPECT_EQ(width, 1);
	if (port != RTC_PORT_DATA)
		return 0xff;
	chip.reads++;
	u8 v = chip.reg[chip.index & 0x7f];
	if ((chip.index & 0x7f) == RTC_REG_A) {
		if (chip.uip_stuck || chip.uip_reads_left > 0) {
			v |= RTC_UIP;
			chip.uip_reads_left--;
		}
	}
	return v;
}

void host_port_out(u32 v, u16 port, int width)
{
	EXPECT_EQ(width, 1);
	if (port == RTC_PORT_INDEX) {
		chip.index = v;
	} else if (port == RTC_PORT_DATA) {
		chip.reg[chip.index & 0x7f] = v;
		chip.writes.push_back({(u8)(chip.index & 0x7f), (u8)v});
	}
}

namespace {
void set_clock(u8 year, u8 mon, u8 day, u8 h, u8 m, u8 s)
{
	chip.reg[RTC_YEAR] = year;
	chip.reg[RTC_MONTH] = mon;
	chip.reg[RTC_DAY_OF_MONTH] = day;
	chip.reg[RTC_HOURS] = h;
	chip.reg[RTC_MINUTES] = m;
	chip.reg[RTC_SECONDS] = s;
}

TEST(RtcLib, EdgeValues)
{
	rtc_time tm;
	rtc_time64_to_tm(-1, &tm);
	EXPECT_EQ(tm.tm_year, 69);
	EXPECT_EQ(tm.tm_mon, 11);
	EXPECT_EQ(tm.tm_mday, 31);
	EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 86399);
	EXPECT_EQ(tm.tm_wday, 3);
	EXPECT_EQ(tm.tm_yday, 365);
	rtc_time64_to_tm(mktime64(2024, 12, 31, 12, 0, 0), &tm);
	EXPECT_EQ(tm.tm_yday, 366);
	rtc_time64_to_tm(951782400, &tm);
	EXPECT_EQ(tm.tm_year, 100);
	EXPECT_EQ(tm.tm_mon, 1);
	EXPECT_EQ(tm.tm_mday, 29);

	EXPECT_EQ(rtc_month_days(1, 2000), 29);
	EXPECT_EQ(rtc_month_days(1, 2100), 28);
	EXPECT_EQ(rtc_month_days(1, 1900), 28);
	EXPECT_EQ(rtc_month_days(1, 2024), 29);
	EXPECT_EQ(rtc_year_days(1, 2, 2024), 60);
	EXPECT_EQ(rtc_year_days(1, 2, 2023), 59);
	EXPECT_EQ(rtc_year_days(31, 11, 2024), 365);

	rtc_time ok = {0, 0, 0, 1, 0, 70, 0, 0, 0};
	EXPECT_EQ(rtc_valid_tm(&ok), 0);
	rtc_time bad[] = {
		{0, 0, 0, 1, 0, 69, 0, 0, 0},	      // 1969
		{0, 0, 0, 1, 12, 100, 0, 0, 0},	      // month 12
		{0, 0, 0, 31, 3, 100, 0, 0, 0},	      // 31 April
		{0, 0, 0, 29, 1, 123, 0, 0, 0},	      // 29 February 2023
		{0, 0, 24, 1, 0, 100, 0, 0, 0},	      // hour 24
		{60, 0, 0, 1, 0, 100, 0, 0, 0},	      // second 60
		{0, -1, 0, 1, 0, 100, 0, 0, 0},	      // minute not given
		{0, 0, 0, 0, 0, 100, 0, 0, 0},	      // day 0
		{0, 0, 0, 1, 0, -1, 0, 0, 0},	      // negative year
		{0, 0, 0, 1, 0, 2147481748, 0, 0, 0}, // past the 32-bit year
	};
	for (auto &b : bad)
		EXPECT_EQ(rtc_valid_tm(&b), -EINVAL) << b.tm_year << "-" << b.tm_mon << "-" << b.tm_mday;
	rtc_time leap = {0, 0, 0, 29, 1, 124, 0, 0, 0};
	EXPECT_EQ(rtc_valid_tm(&leap), 0);

	tm = rtc_ktime_to_tm(1000000001);
	EXPECT_EQ(tm.tm_sec, 2);
	tm = rtc_ktime_to_tm(1000000000);
	EXPECT_EQ(tm.tm_sec, 1);
	rtc_time y2300 = {0, 0, 0, 1, 0, 400, 0, 0, 0};
	EXPECT_EQ(rtc_tm_to_ktime(y2300), KTIME_MAX);
	rtc_time y2200 = {0, 0, 0, 1, 0, 300, 0, 0, 0};
	EXPECT_EQ(rtc_tm_to_ktime(y2200), mktime64(2200, 1, 1, 0, 0, 0) * NSEC_PER_SEC);
}

TEST(Mc146818, ReadDecodesBcdAndCentury)
{
	struct {
		u8 century_reg, century, year;
		int want_year;
	} cases[] = {
		{0, 0, 0x24, 124},
		{0, 0, 0x99, 99},
		{0, 0, 0x69, 169},
		{0, 0, 0x70, 70},
		{0x32, 0x20, 0x24, 124},
		{0x32, 0x19, 0x99, 99},
		{0x32, 0x21, 0x05, 205},
	};
	for (auto &c : cases) {
		chip_reset();
		acpi_rtc_century_reg = c.century_reg;
		if (c.century_reg)
			chip.reg[c.century_reg] = c.century;
		set_clock(c.year, 0x12, 0x31, 0x23, 0x59, 0x58);
		rtc_time tm = {};
		tm.tm_wday = 5; // left alone
		ASSERT_EQ(mc146818_get_time(&tm, 1000), 0);
		EXPECT_EQ(tm.tm_year, c.want_year);
		EXPECT_EQ(tm.tm_mon, 11);
		EXPECT_EQ(tm.tm_mday, 31);
		EXPECT_EQ(tm.tm_hour, 23);
		EXPECT_EQ(tm.tm_min, 59);
		EXPECT_EQ(tm.tm_sec, 58);
		EXPECT_EQ(tm.tm_wday, 5);
	}
}

TEST(Mc146818, StuckUpdateFlagTimesOut)
{
	chip_reset();
	set_clock(0x24, 1, 1, 0, 0, 0);
	chip.uip_stuck = true;
	rtc_time tm = {1, 2, 3, 4, 5, 6, 7, 8, 9};
	EXPECT_EQ(mc146818_get_time(&tm, 1000), -ETIMEDOUT);
	rtc_time zero = {};
	EXPECT_EQ(memcmp(&tm, &zero, sizeof(tm)), 0);
	// Two reads per pass (seconds, then A) over 10,000 passes.
	EXPECT_EQ(chip.reads, 20000u);
	EXPECT_FALSE(mc146818_does_rtc_work());
	chip.uip_stuck = false;
	EXPECT_TRUE(mc146818_does_rtc_work());
}

TEST(Mc146818, SlowUpdateWarnsAndSucceeds)
{
	chip_reset();
	set_clock(0x24, 1, 1, 0, 0, 0x30);
	chip.uip_reads_left = 1000; // a thousand passes see the update running
	vorix_shim::printk_clear();
	rtc_time tm = {};
	ASSERT_EQ(mc146818_get_time(&tm, 1000), 0);
	EXPECT_EQ(tm.tm_sec, 30);
	EXPECT_NE(vorix_shim::printk_log_plain().find("Reading current time from RTC took around 100 ms"),
		  std::string::npos);

	chip_reset();
	chip.uip_reads_left = 999;
	vorix_shim::printk_clear();
	ASSERT_EQ(mc146818_get_time(&tm, 1000), 0);
	EXPECT_EQ(vorix_shim::printk_log_plain().find("took around"), std::string::npos);
}

TEST(Mc146818, SetTimeEncodesAndHaltsUpdates)
{
	struct {
		u8 century_reg;
		int year;
		int ret;
		u8 want_year, want_century;
	} cases[] = {
		{0, 170, -EINVAL, 0, 0},
		{0, 256, -EINVAL, 0, 0},
		{0, 169, 0, 0x69, 0},
		{0, 99, 0, 0x99, 0},
		{0x32, 124, 0, 0x24, 0x20},
		{0x32, 256, -EINVAL, 0, 0},
	};
	for (auto &c : cases) {
		chip_reset();
		acpi_rtc_century_reg = c.century_reg;
		chip.reg[RTC_REG_A] = 0x26;
		chip.reg[RTC_REG_B] = 0x02;
		rtc_time tm = {7, 8, 9, 10, 11, c.year, 0, 0, 0};
		ASSERT_EQ(mc146818_set_time(&tm), c.ret) << c.year;
		if (c.ret) {
			EXPECT_TRUE(chip.writes.empty());
			continue;
		}
		EXPECT_EQ(chip.reg[RTC_YEAR], c.want_year);
		EXPECT_EQ(chip.reg[RTC_MONTH], 0x12);
		EXPECT_EQ(chip.reg[RTC_DAY_OF_MONTH], 0x10);
		EXPECT_EQ(chip.reg[RTC_HOURS], 0x09);
		EXPECT_EQ(chip.reg[RTC_MINUTES], 0x08);
		EXPECT_EQ(chip.reg[RTC_SECONDS], 0x07);
		if (c.century_reg) {
			EXPECT_EQ(chip.reg[c.century_reg], c.want_century);
		}
		// Updates halted and the divider held before the first calendar
		// write; both restored after the last.
		ASSERT_GE(chip.writes.size(), 10u);
		EXPECT_EQ(chip.writes[0], std::make_pair(RTC_REG_B, (u8)0x82));
		EXPECT_EQ(chip.writes[1], std::make_pair(RTC_REG_A, (u8)0x76));
		EXPECT_EQ(chip.writes[2].first, RTC_YEAR);
		EXPECT_EQ(chip.writes[chip.writes.size() - 2], std::make_pair(RTC_REG_B, (u8)0x02));
		EXPECT_EQ(chip.writes.back(), std::make_pair(RTC_REG_A, (u8)0x26));
	}
	// On AMD the bank-select bit is cleared instead of resetting the divider.
	chip_reset();
	boot_cpu_data.vendor = X86_VENDOR_AMD;
	chip.reg[RTC_REG_A] = 0x36;
	rtc_time tm = {0, 0, 0, 1, 0, 124, 0, 0, 0};
	ASSERT_EQ(mc146818_set_time(&tm), 0);
	EXPECT_EQ(chip.writes[1], std::make_pair(RTC_REG_A, (u8)0x26));
	EXPECT_EQ(chip.reg[RTC_REG_A], 0x36);
	EXPECT_EQ(cmos_lock, 0u);
}
} // namespace
} // namespace vorix
