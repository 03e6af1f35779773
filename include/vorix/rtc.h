// Broken-down calendar time, as real-time clocks and '%ptR' use it, and the
// calendar arithmetic every clock path shares.
#pragma once
#include <vorix/ktime.h>
#include <vorix/types.h>

namespace vorix {
struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;  // 0..11
	int tm_year; // years since 1900
	int tm_wday;
	int tm_yday; // 1-based when rtc_time64_to_tm fills it
	int tm_isdst;
};
static_assert(sizeof(rtc_time) == 36);

int rtc_month_days(unsigned int month, unsigned int year);
int rtc_year_days(unsigned int day, unsigned int month, unsigned int year);
int rtc_valid_tm(const rtc_time *tm);
s64 rtc_tm_to_time64(const rtc_time *tm);
void rtc_time64_to_tm(s64 time, rtc_time *tm);
ktime_t rtc_tm_to_ktime(rtc_time tm);
rtc_time rtc_ktime_to_tm(ktime_t kt);

inline bool is_leap_year(unsigned int year)
{
	return (!(year % 4) && (year % 100)) || !(year % 400);
}
} // namespace vorix
