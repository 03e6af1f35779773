// Seconds since the epoch to a calendar date, for every 64-bit value and
// without loops: the year is counted from 1 March so that the leap day
// comes last, and the day count is shifted by whole 400-year cycles so
// that the arithmetic stays unsigned.
#include <vorix/math64.h>
#include <vorix/time64.h>

namespace vorix {
namespace {
constexpr s64 SECS_PER_DAY = 86400;
// 15,782,959,329,850 cycles of 400 years plus the day number of
// 1970-01-01 counted from 0000-03-01.
constexpr u64 DAYS_SHIFT = 2305843009213814918ull;
constexpr u64 YEARS_SHIFT = 6313183731940000ull;
} // namespace

void time64_to_tm(time64_t totalsecs, int offset, tm *result)
{
	s32 rem32;
	s64 days = div_s64_rem(totalsecs, SECS_PER_DAY, &rem32);
	// |rem32| < one day, so with any int offset the sum stays in 64 bits
	// and the loops below bring it into one day.
	s64 rem = (s64)rem32 + offset;
	while (rem < 0) {
		rem += SECS_PER_DAY;
		--days;
	}
	while (rem >= SECS_PER_DAY) {
		rem -= SECS_PER_DAY;
		++days;
	}
	s32 r = (s32)rem;
	result->tm_hour = r / 3600;
	r %= 3600;
	result->tm_min = r / 60;
	result->tm_sec = r % 60;

	s32 wday;
	div_s64_rem(days + 4, 7, &wday);
	result->tm_wday = wday < 0 ? wday + 7 : wday;

	u64 u64tmp = 4 * (u64)days + 4 * DAYS_SHIFT + 3;
	u32 century_rem;
	u64 century = div_u64_rem(u64tmp, 146097, &century_rem);
	u32 day_of_century = century_rem / 4;

	u32 u32tmp = 4 * day_of_century + 3;
	u64tmp = 2939745ull * u32tmp;
	u32 year_of_century = (u32)(u64tmp >> 32);
	u32 day_of_year = (u32)u64tmp / 2939745 / 4;

	u64 year = 100 * century + year_of_century;
	bool is_leap = year_of_century ? !(year_of_century % 4) : !(century & 3);

	u32tmp = 2141 * day_of_year + 132377;
	u32 month = u32tmp >> 16;
	u32 day = ((u16)u32tmp) / 2141;

	// January and February close the March-based year.
	if (day_of_year >= 306) {
		year++;
		month -= 12;
		day_of_year -= 306;
	} else {
		day_of_year += 59 + is_leap;
	}
	day++;
	year -= YEARS_SHIFT;

	result->tm_year = (int)((s64)year - 1900);
	result->tm_mon = month;
	result->tm_mday = day;
	result->tm_yday = day_of_year;
}
} // namespace vorix
