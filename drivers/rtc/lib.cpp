// Calendar arithmetic for real-time clocks: seconds to and from a
// broken-down date, nanosecond time, month lengths and the validity test a
// clock value must pass before anything trusts it.
#include <vorix/errno.h>
#include <vorix/math64.h>
#include <vorix/rtc.h>
#include <vorix/time64.h>

namespace vorix {
namespace {
const unsigned char rtc_days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const unsigned short rtc_ydays[2][13] = {
	{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
	{0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};
} // namespace

int rtc_month_days(unsigned int month, unsigned int year)
{
	return rtc_days_in_month[month] + (is_leap_year(year) && month == 1);
}

int rtc_year_days(unsigned int day, unsigned int month, unsigned int year)
{
	return rtc_ydays[is_leap_year(year)][month] + day - 1;
}

void rtc_time64_to_tm(s64 time, rtc_time *tm)
{
	// Floor division: times before 1970 count back from the previous day.
	s32 secs;
	s64 days = div_s64_rem(time, 86400, &secs);
	if (secs < 0) {
		secs += 86400;
		days--;
	}

	s32 wday;
	div_s64_rem(days + 4, 7, &wday);
	tm->tm_wday = wday < 0 ? wday + 7 : wday;

	// Day 0 is 1 March of year 0, scaled by four for the century split.
	u32 udays = (u32)days + 719468;
	u32 tmp = 4 * udays + 3;
	u32 century = tmp / 146097;
	u32 day_of_century = tmp % 146097 / 4;

	tmp = 4 * day_of_century + 3;
	u64 prod = (u64)tmp * 2939745;
	u32 year_of_century = (u32)(prod >> 32);
	u32 day_of_year = (u32)prod / 2939745 / 4;

	u32 year = 100 * century + year_of_century;
	bool is_leap = year_of_century ? !(year_of_century % 4) : !(century % 4);

	tmp = 2141 * day_of_year + 132377;
	u32 month = tmp >> 16;
	u32 day = (u16)tmp / 2141;

	if (day_of_year >= 306) {
		year++;
		month -= 12;
		day_of_year -= 306;
	} else {
		day_of_year += 59 + is_leap;
	}

	tm->tm_year = (int)(year - 1900);
	tm->tm_mon = (int)month;
	tm->tm_mday = (int)day + 1;
	tm->tm_yday = (int)day_of_year + 1;

	tm->tm_hour = secs / 3600;
	secs -= tm->tm_hour * 3600;
	tm->tm_min = secs / 60;
	tm->tm_sec = secs - tm->tm_min * 60;
	tm->tm_isdst = 0;
}

int rtc_valid_tm(const rtc_time *tm)
{
	if (tm->tm_year < 70 || (unsigned int)tm->tm_year > (0x7fffffffu - 1900) ||
	    (unsigned int)tm->tm_mon >= 12 || tm->tm_mday < 1 ||
	    tm->tm_mday > rtc_month_days(tm->tm_mon, (unsigned int)tm->tm_year + 1900) ||
	    (unsigned int)tm->tm_hour >= 24 || (unsigned int)tm->tm_min >= 60 ||
	    (unsigned int)tm->tm_sec >= 60)
		return -EINVAL;
	return 0;
}

s64 rtc_tm_to_time64(const rtc_time *tm)
{
	return mktime64((unsigned int)tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
			tm->tm_hour, tm->tm_min, tm->tm_sec);
}

ktime_t rtc_tm_to_ktime(rtc_time tm)
{
	s64 secs = rtc_tm_to_time64(&tm);
	if (secs >= KTIME_SEC_MAX)
		return KTIME_MAX;
	return secs * NSEC_PER_SEC;
}

rtc_time rtc_ktime_to_tm(ktime_t kt)
{
	s32 frac;
	s64 secs = div_s64_rem(kt, NSEC_PER_SEC, &frac);
	// An alarm must never fire early: a part second counts as a whole one.
	if (frac > 0)
		secs++;
	rtc_time ret;
	rtc_time64_to_tm(secs, &ret);
	return ret;
}
} // namespace vorix
