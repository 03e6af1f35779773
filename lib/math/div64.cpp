// 64-bit divisions built from the processor's 64-by-32 division
// (interface in vorix/math64.h). A zero divisor faults like a hardware
// division by zero; nothing here checks for it.
#include <vorix/math64.h>

namespace vorix {
s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	u32 rem;
	u64 mag = dividend < 0 ? -(u64)dividend : (u64)dividend;
	u32 dmag = divisor < 0 ? -(u32)divisor : (u32)divisor;
	s64 quotient = (s64)div_u64_rem(mag, dmag, &rem);
	*remainder = dividend < 0 ? -(s32)rem : (s32)rem;
	return (dividend < 0) != (divisor < 0) ? -quotient : quotient;
}

u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	u32 high = (u32)(divisor >> 32);
	if (high == 0) {
		u32 rem32;
		u64 quot = div_u64_rem(dividend, (u32)divisor, &rem32);
		*remainder = rem32;
		return quot;
	}
	int n = 32 - __builtin_clz(high);
	u64 quot = div_u64(dividend >> n, (u32)(divisor >> n));
	if (quot != 0)
		quot--;
	*remainder = dividend - quot * divisor;
	if (*remainder >= divisor) {
		quot++;
		*remainder -= divisor;
	}
	return quot;
}

u64 div64_u64(u64 dividend, u64 divisor)
{
	u64 remainder;
	return div64_u64_rem(dividend, divisor, &remainder);
}

s64 div64_s64(s64 dividend, s64 divisor)
{
	u64 a = dividend < 0 ? -(u64)dividend : (u64)dividend;
	u64 b = divisor < 0 ? -(u64)divisor : (u64)divisor;
	u64 quot = div64_u64(a, b);
	return (dividend < 0) != (divisor < 0) ? -(s64)quot : (s64)quot;
}

u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 ret = 0;
	while (dividend >= divisor) {
		// The barrier keeps the loop a loop: folded back into a
		// division it would need the library routine we do not link.
		asm("" : "+rm"(dividend));
		dividend -= divisor;
		ret++;
	}
	*remainder = dividend;
	return ret;
}

namespace {
int ilog2_u64(u64 v) { return v ? 63 - __builtin_clzll(v) : -1; }
} // namespace

u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c)
{
	u64 res = 0;
	int shift = ilog2_u64(a) + ilog2_u64(b) - 62;
	if (shift > 0) {
		// a·b would overflow: take the whole multiples of c out of b,
		// then drop low bits of b and c until the rest fits.
		u64 rem;
		res = div64_u64_rem(b, c, &rem) * a;
		b = rem;
		shift = ilog2_u64(a) + ilog2_u64(b) - 62;
		if (shift > 0) {
			c >>= shift;
			if (!c)
				return res;
			b >>= shift;
		}
	}
	return res + div64_u64(a * b, c);
}
} // namespace vorix
