// The Internet checksum over a buffer, alone or while copying it.
//
// The accumulator is a 32-bit ones' complement sum (end-around carry),
// not folded. An odd start address is handled by summing the first byte
// and rotating the accumulator by 8 bits, which the final rotation undoes,
// so the folded result does not depend on the alignment. Loads of the
// copying form carry exception-table entries: a fault ends the copy with
// the result 0, which a successful copy never gives (its seed is all ones).
#include <asm/checksum.h>
#ifndef __VORIX_HOST__
#include <asm/extable_types.h>
#endif

namespace vorix {
namespace {
inline u32 add32(u32 a, u32 b)
{
	u64 s = (u64)a + b;
	return (u32)s + (u32)(s >> 32);
}
inline u32 rol8(u32 v) { return v << 8 | v >> 24; }
inline u16 load16(const u8 *p) { return (u16)(p[0] | p[1] << 8); }
inline u32 load32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }

// Memory accesses of the copying form: false on a fault.
#ifdef __VORIX_HOST__
template <typename T> bool get(const void *p, T *v)
{
	__builtin_memcpy(v, p, sizeof(T));
	return true;
}
template <typename T> bool put(void *p, T v)
{
	__builtin_memcpy(p, &v, sizeof(T));
	return true;
}
#else
template <typename T> bool get(const void *p, T *v)
{
	int err;
	T val;
	asm volatile(".Lcsum_ld%=:\tmov (%2), %1\n"
		     "\txorl %0, %0\n"
		     ".Lcsum_ld_end%=:\n" _ASM_EXTABLE_TYPE(.Lcsum_ld%=, .Lcsum_ld_end%=,
							    FIXUP_DATA(FIXUP_IMM_REG, FIXUP_REG_AX, -14))
		     : "=a"(err), "=q"(val)
		     : "r"(p)
		     : "memory");
	*v = val;
	return !err;
}
template <typename T> bool put(void *p, T v)
{
	int err;
	asm volatile(".Lcsum_st%=:\tmov %2, (%1)\n"
		     "\txorl %0, %0\n"
		     ".Lcsum_st_end%=:\n" _ASM_EXTABLE_TYPE(.Lcsum_st%=, .Lcsum_st_end%=,
							    FIXUP_DATA(FIXUP_IMM_REG, FIXUP_REG_AX, -14))
		     : "=a"(err)
		     : "r"(p), "q"(v)
		     : "memory");
	return !err;
}
#endif
} // namespace

u32 csum_partial(const void *buff, int len, u32 sum)
{
	const u8 *p = static_cast<const u8 *>(buff);
	bool odd = (unsigned long)p & 1;
	if (len <= 0)
		return sum;
	if (odd) {
		sum = rol8(add32(sum, *p++));
		len--;
	}
	if (((unsigned long)p & 3) == 2 && len > 0) {
		if (len >= 2) {
			sum = add32(sum, load16(p));
			p += 2;
			len -= 2;
		} else {
			sum = add32(sum, *p++);
			len--;
		}
	}
	for (; len >= 4; len -= 4, p += 4)
		sum = add32(sum, load32(p));
	if (len) {
		u32 tail = p[0];
		if (len > 1)
			tail |= p[1] << 8;
		if (len > 2)
			tail |= p[2] << 16;
		sum = add32(sum, tail);
	}
	if (odd)
		sum = rol8(sum);
	return sum;
}

// On the host, user memory and its faults are the shim's: its copy-and-sum
// stands in there.
#ifndef __VORIX_HOST__
u32 csum_partial_copy_generic(const void *src, void *dst, int len)
{
	const u8 *s = static_cast<const u8 *>(src);
	u8 *d = static_cast<u8 *>(dst);
	u32 sum = 0xffffffff;
	for (; len >= 4; len -= 4, s += 4, d += 4) {
		u32 v;
		if (!get(s, &v) || !put(d, v))
			return 0;
		sum = add32(sum, v);
	}
	if (len) {
		u32 tail = 0;
		if (len >= 2) {
			u16 w;
			if (!get(s, &w) || !put(d, w))
				return 0;
			tail = w;
			s += 2;
			d += 2;
		}
		if (len != 2) {
			u8 b;
			if (!get(s, &b) || !put(d, b))
				return 0;
			tail = len == 3 ? (tail << 16 | b) : b;
		}
		sum = add32(sum, tail);
	}
	return sum;
}
#endif
} // namespace vorix
