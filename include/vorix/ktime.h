// Time values in signed 64-bit nanoseconds; the largest value stands for
// "never", and additions that could overflow saturate there.
#pragma once
#include <vorix/types.h>

namespace vorix {
using ktime_t = s64;
ktime_t ktime_get();
inline u64 ktime_get_ns() { return (u64)ktime_get(); }

constexpr ktime_t KTIME_MAX_VALUE = 0x7fffffffffffffffll;

inline ktime_t ktime_add_safe(ktime_t lhs, ktime_t rhs)
{
	ktime_t res = (ktime_t)((u64)lhs + (u64)rhs);
	if (res < 0 || res < lhs || res < rhs)
		res = KTIME_MAX_VALUE;
	return res;
}

// A time divided by a 64-bit divisor, without a 64-by-64 division.
s64 __ktime_divns(ktime_t kt, s64 div);
} // namespace vorix
