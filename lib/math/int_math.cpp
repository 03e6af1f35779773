// Greatest common divisor and least common multiple, integer powers and
// square roots, fixed-point logarithms, reciprocal divisors and the best
// rational approximation under bounds (interface in vorix/math64.h). Pure
// functions of their arguments; overflow wraps silently.
#include <vorix/math64.h>
#include <vorix/bug.h>

namespace vorix {
unsigned long gcd(unsigned long a, unsigned long b)
{
	unsigned long r = a | b;
	if (!a || !b)
		return r;
	b >>= __builtin_ctzl(b);
	if (b == 1)
		return r & -r;
	for (;;) {
		a >>= __builtin_ctzl(a);
		if (a == 1)
			return r & -r;
		if (a == b)
			return a << __builtin_ctzl(r);
		if (a < b) {
			unsigned long t = a;
			a = b;
			b = t;
		}
		a -= b;
	}
}

unsigned long lcm(unsigned long a, unsigned long b)
{
	if (a && b)
		return (a / gcd(a, b)) * b;
	return 0;
}

unsigned long lcm_not_zero(unsigned long a, unsigned long b)
{
	unsigned long l = lcm(a, b);
	if (l)
		return l;
	return b ? b : a;
}

u64 int_pow(u64 base, unsigned int exp)
{
	u64 result = 1;
	while (exp) {
		if (exp & 1)
			result *= base;
		exp >>= 1;
		base *= base;
	}
	return result;
}

unsigned long int_sqrt(unsigned long x)
{
	if (x <= 1)
		return x;
	unsigned long m = 1ul << ((31 - __builtin_clzl(x)) & ~1u);
	unsigned long y = 0;
	while (m != 0) {
		unsigned long b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
		m >>= 2;
	}
	return y;
}

u32 int_sqrt64(u64 x)
{
	if (!(x >> 32))
		return (u32)int_sqrt((unsigned long)x);
	u64 m = 1ull << ((63 - __builtin_clzll(x)) & ~1u);
	u64 y = 0;
	while (m != 0) {
		u64 b = y + m;
		y >>= 1;
		if (x >= b) {
			x -= b;
			y += m;
		}
		m >>= 2;
	}
	return (u32)y;
}

namespace {
// log2(1 + i/256) in 16-bit fixed point, i = 0..255.
constexpr u16 logtable[256] = {
#include "log2_table.inc"
};
} // namespace

u32 intlog2(u32 value)
{
	if (unlikely(value == 0)) {
		WARN_ON(1);
		return 0;
	}
	unsigned int msb = 31 - __builtin_clz(value);
	value <<= 31 - msb; // the highest set bit becomes bit 31
	// Bits 30..23 index the table; bits 22..0 interpolate towards the
	// next entry (entry 256 would be log2(2): the 16-bit step wraps to it).
	unsigned int i = (value >> 23) & 0xff;
	unsigned int f = value & 0x7fffff;
	u32 step = (u16)(logtable[(i + 1) & 0xff] - logtable[i]);
	return (msb << 24) + ((u32)logtable[i] << 8) + ((step * f) >> 15);
}

u32 intlog10(u32 value)
{
	if (unlikely(value == 0)) {
		WARN_ON(1);
		return 0;
	}
	u64 log = intlog2(value);
	return (u32)((log * 646456993) >> 31);
}

reciprocal_divisor reciprocal_value(u32 d)
{
	reciprocal_divisor R;
	int l = d > 1 ? 32 - __builtin_clz(d - 1) : 0;
	u64 m = div64_u64(((1ull << 32) * ((1ull << l) - d)), d) + 1;
	R.multiplier = (u32)m;
	R.shift1 = l < 1 ? l : 1;
	R.shift2 = l > 1 ? l - 1 : 0;
	return R;
}

reciprocal_divisor_adv reciprocal_value_adv(u32 d, u8 prec)
{
	reciprocal_divisor_adv R;
	u32 l = d > 1 ? 32 - __builtin_clz(d - 1) : (d == 0 ? 32 : 0);
	WARN(l == 32, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor", d, "reciprocal_value_adv");
	u32 post_shift = l;
	// 2^(32+l) needs 65 bits at l = 32: the result is not meaningful then.
	u64 mlow, mhigh;
	if (l < 32 && 32 + l >= prec) {
		mlow = div64_u64(1ull << (32 + l), d ? d : 1);
		mhigh = div64_u64((1ull << (32 + l)) + (1ull << (32 + l - prec)), d ? d : 1);
	} else {
		mlow = mhigh = ~0ull;
	}
	for (; post_shift > 0; post_shift--) {
		u64 lo = mlow >> 1, hi = mhigh >> 1;
		if (lo >= hi)
			break;
		mlow = lo;
		mhigh = hi;
	}
	R.multiplier = (u32)mhigh;
	R.post_shift = (u8)post_shift;
	R.exponent = (u8)l;
	R.is_wide = mhigh >> 32;
	return R;
}

void rational_best_approximation(unsigned long given_numerator, unsigned long given_denominator,
				 unsigned long max_numerator, unsigned long max_denominator,
				 unsigned long *best_numerator, unsigned long *best_denominator)
{
	unsigned long n = given_numerator, d = given_denominator;
	unsigned long n0 = 0, d0 = 1, n1 = 1, d1 = 0;
	for (;;) {
		if (d == 0)
			break;
		unsigned long dp = d;
		unsigned long a = n / d;
		d = n % d;
		n = dp;
		unsigned long n2 = n0 + a * n1;
		unsigned long d2 = d0 + a * d1;
		if (n2 > max_numerator || d2 > max_denominator) {
			unsigned long t = ~0ul;
			if (d1)
				t = (max_denominator - d0) / d1;
			if (n1)
				t = t < (max_numerator - n0) / n1 ? t : (max_numerator - n0) / n1;
			// The semiconvergent when it is the closer one.
			if (!d1 || 2u * t > a || (2u * t == a && d0 * dp > d1 * d)) {
				n1 = n0 + t * n1;
				d1 = d0 + t * d1;
			}
			break;
		}
		n0 = n1;
		n1 = n2;
		d0 = d1;
		d1 = d2;
	}
	*best_numerator = n1;
	*best_denominator = d1;
}
} // namespace vorix
