// 64-bit division and related integer helpers. The kernel is not linked
// with the compiler's support library, so a plain '/' or '%' on a 64-bit
// value does not link: divide through these instead.
#pragma once
#include <vorix/types.h>

namespace vorix {
// u64 by u32: the high word first, then one 64-by-32 hardware division
// whose quotient is known to fit in 32 bits.
inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	u32 high = (u32)(dividend >> 32), low = (u32)dividend, q_high = 0;
	if (high >= divisor) {
		q_high = high / divisor;
		high = high % divisor;
	}
	asm("divl %2" : "=a"(low), "=d"(*remainder) : "rm"(divisor), "0"(low), "1"(high));
	return ((u64)q_high << 32) | low;
}

inline u64 div_u64(u64 dividend, u32 divisor)
{
	u32 remainder;
	return div_u64_rem(dividend, divisor, &remainder);
}

s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder);
inline s64 div_s64(s64 dividend, s32 divisor)
{
	s32 remainder;
	return div_s64_rem(dividend, divisor, &remainder);
}
u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder);
u64 div64_u64(u64 dividend, u64 divisor);
s64 div64_s64(s64 dividend, s64 divisor);
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);
u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c);

// Divides n in place by base and returns the remainder.
#define do_div(n, base) ({ \
	u32 __rem; \
	(n) = ::vorix::div_u64_rem((n), (base), &__rem); \
	__rem; \
})

unsigned long gcd(unsigned long a, unsigned long b);
unsigned long lcm(unsigned long a, unsigned long b);
unsigned long lcm_not_zero(unsigned long a, unsigned long b);
u32 intlog2(u32 value);
u32 intlog10(u32 value);
u64 int_pow(u64 base, unsigned int exp);
unsigned long int_sqrt(unsigned long x);
u32 int_sqrt64(u64 x);

struct reciprocal_divisor {
	u32 multiplier;
	u8 shift1, shift2;
};
reciprocal_divisor reciprocal_value(u32 d);
inline u32 reciprocal_divide(u32 a, reciprocal_divisor r)
{
	u32 t = (u32)(((u64)a * r.multiplier) >> 32);
	return (t + ((a - t) >> r.shift1)) >> r.shift2;
}

struct reciprocal_divisor_adv {
	u32 multiplier;
	u8 post_shift, exponent;
	bool is_wide;
};
reciprocal_divisor_adv reciprocal_value_adv(u32 d, u8 prec);

void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator);
} // namespace vorix
