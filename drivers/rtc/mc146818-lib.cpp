// The MC146818 clock protocol shared by the CMOS clock driver and the x86
// start-up clock code: a read window clear of the once-a-second update, and
// calendar reads and writes with BCD and century handling.
#include <asm/cpufeature.h>
#include <vorix/bcd.h>
#include <vorix/delay.h>
#include <vorix/errno.h>
#include <vorix/mc146818rtc.h>
#include <vorix/printk.h>
#include <vorix/string.h>

namespace vorix {
DEFINE_SPINLOCK(rtc_lock);
u8 acpi_rtc_century_reg;

bool mc146818_avoid_UIP(void (*callback)(unsigned char seconds, void *param),
			unsigned int timeout_ms, void *param)
{
	// Ten passes stand for one millisecond: each wait below is 100 us.
	for (unsigned int i = 0; i / 10 < timeout_ms; i++) {
		unsigned long flags;
		spin_lock_irqsave(&rtc_lock, flags);
		u8 seconds = rtc_cmos_read(RTC_SECONDS);
		if (rtc_cmos_read(RTC_REG_A) & RTC_UIP) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			udelay(100);
			continue;
		}
		// The update may have come and gone between the two reads.
		if (seconds != rtc_cmos_read(RTC_SECONDS)) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			continue;
		}
		if (callback)
			callback(seconds, param);
		// And once more around the callback's reads.
		if (rtc_cmos_read(RTC_REG_A) & RTC_UIP) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			udelay(100);
			continue;
		}
		if (seconds != rtc_cmos_read(RTC_SECONDS)) {
			spin_unlock_irqrestore(&rtc_lock, flags);
			continue;
		}
		spin_unlock_irqrestore(&rtc_lock, flags);
		if (i / 10 >= 100)
			pr_warn("Reading current time from RTC took around %li ms\n", (long)(i / 10));
		return true;
	}
	return false;
}

bool mc146818_does_rtc_work() { return mc146818_avoid_UIP(nullptr, 1000, nullptr); }

namespace {
struct get_time_params {
	rtc_time *time;
	u8 ctrl;
	u8 century;
};

void mc146818_get_time_callback(unsigned char seconds, void *param_in)
{
	auto *p = static_cast<get_time_params *>(param_in);
	p->time->tm_sec = seconds;
	p->time->tm_min = rtc_cmos_read(RTC_MINUTES);
	p->time->tm_hour = rtc_cmos_read(RTC_HOURS);
	p->time->tm_mday = rtc_cmos_read(RTC_DAY_OF_MONTH);
	p->time->tm_mon = rtc_cmos_read(RTC_MONTH);
	p->time->tm_year = rtc_cmos_read(RTC_YEAR);
	p->century = acpi_rtc_century_reg ? rtc_cmos_read(acpi_rtc_century_reg) : 0;
	p->ctrl = rtc_cmos_read(RTC_REG_B);
}
} // namespace

int mc146818_get_time(rtc_time *time, int timeout_ms)
{
	get_time_params p = {time, 0, 0};
	if (!mc146818_avoid_UIP(mc146818_get_time_callback, timeout_ms, &p)) {
		memset(time, 0, sizeof(*time));
		return -ETIMEDOUT;
	}
	// This platform's clocks always count in BCD, whatever the data-mode
	// bit claims.
	time->tm_sec = bcd2bin(time->tm_sec);
	time->tm_min = bcd2bin(time->tm_min);
	time->tm_hour = bcd2bin(time->tm_hour);
	time->tm_mday = bcd2bin(time->tm_mday);
	time->tm_mon = bcd2bin(time->tm_mon);
	time->tm_year = bcd2bin(time->tm_year);
	unsigned int century = bcd2bin(p.century);
	if (century > 19)
		time->tm_year += (century - 19) * 100;
	// Without a century register, 00-69 mean 2000-2069.
	if (time->tm_year <= 69)
		time->tm_year += 100;
	time->tm_mon--;
	return 0;
}

namespace {
bool apply_amd_register_a_behavior()
{
	return boot_cpu_data.vendor == X86_VENDOR_AMD || boot_cpu_data.vendor == X86_VENDOR_HYGON;
}
} // namespace

int mc146818_set_time(rtc_time *time)
{
	unsigned int yrs = time->tm_year;
	unsigned char mon = time->tm_mon + 1;
	unsigned char day = time->tm_mday;
	unsigned char hrs = time->tm_hour;
	unsigned char min = time->tm_min;
	unsigned char sec = time->tm_sec;
	unsigned char century = 0;

	if (yrs > 255)
		return -EINVAL;
	if (acpi_rtc_century_reg) {
		century = (yrs + 1900) / 100;
		yrs %= 100;
	} else {
		// The year register holds 00-99 for 1970-2069.
		if (yrs > 169)
			return -EINVAL;
		if (yrs >= 100)
			yrs -= 100;
	}

	unsigned long flags;
	spin_lock_irqsave(&rtc_lock, flags);
	(void)rtc_cmos_read(RTC_REG_B);
	spin_unlock_irqrestore(&rtc_lock, flags);

	sec = bin2bcd(sec);
	min = bin2bcd(min);
	hrs = bin2bcd(hrs);
	day = bin2bcd(day);
	mon = bin2bcd(mon);
	yrs = bin2bcd(yrs);
	century = bin2bcd(century);

	spin_lock_irqsave(&rtc_lock, flags);
	u8 save_control = rtc_cmos_read(RTC_REG_B);
	rtc_cmos_write(save_control | RTC_SET, RTC_REG_B);
	u8 save_freq_select = rtc_cmos_read(RTC_REG_A);
	// On these processors bit 4 of A selects the register bank instead of
	// being part of the divider.
	if (apply_amd_register_a_behavior())
		rtc_cmos_write(save_freq_select & ~RTC_AMD_BANK_SEL, RTC_REG_A);
	else
		rtc_cmos_write(save_freq_select | RTC_DIV_RESET2, RTC_REG_A);

	rtc_cmos_write(yrs, RTC_YEAR);
	rtc_cmos_write(mon, RTC_MONTH);
	rtc_cmos_write(day, RTC_DAY_OF_MONTH);
	rtc_cmos_write(hrs, RTC_HOURS);
	rtc_cmos_write(min, RTC_MINUTES);
	rtc_cmos_write(sec, RTC_SECONDS);
	if (acpi_rtc_century_reg)
		rtc_cmos_write(century, acpi_rtc_century_reg);

	rtc_cmos_write(save_control, RTC_REG_B);
	rtc_cmos_write(save_freq_select, RTC_REG_A);
	spin_unlock_irqrestore(&rtc_lock, flags);
	return 0;
}
} // namespace vorix
