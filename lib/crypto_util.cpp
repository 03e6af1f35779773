// Constant-time comparison and buffer XOR. The comparison reads every
// byte of both buffers exactly once and ORs the differences together: its
// time depends on the size alone, never on where a difference lies.
#include <vorix/crypto_util.h>

namespace vorix {
namespace {
inline u32 load32(const void *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return v;
}
inline void store32(void *p, u32 v) { __builtin_memcpy(p, &v, 4); }

// The optimiser must not learn that the accumulator is only compared with
// zero, or it could branch out early.
inline void opaque(unsigned long &v) { asm("" : "+r"(v)); }
} // namespace

unsigned long __crypto_memneq(const void *a, const void *b, size_t size)
{
	const u8 *p = static_cast<const u8 *>(a), *q = static_cast<const u8 *>(b);
	unsigned long neq = 0;
	if (size == 16) {
		neq |= load32(p) ^ load32(q);
		opaque(neq);
		neq |= load32(p + 4) ^ load32(q + 4);
		opaque(neq);
		neq |= load32(p + 8) ^ load32(q + 8);
		opaque(neq);
		neq |= load32(p + 12) ^ load32(q + 12);
		opaque(neq);
		return neq;
	}
	while (size >= 4) {
		neq |= load32(p) ^ load32(q);
		opaque(neq);
		p += 4;
		q += 4;
		size -= 4;
	}
	while (size > 0) {
		neq |= *p ^ *q;
		opaque(neq);
		p++;
		q++;
		size--;
	}
	return neq;
}

void __crypto_xor(u8 *dst, const u8 *src1, const u8 *src2, unsigned int len)
{
	while (len >= 4) {
		store32(dst, load32(src1) ^ load32(src2));
		dst += 4;
		src1 += 4;
		src2 += 4;
		len -= 4;
	}
	if (len >= 2) {
		u16 x, y;
		__builtin_memcpy(&x, src1, 2);
		__builtin_memcpy(&y, src2, 2);
		x ^= y;
		__builtin_memcpy(dst, &x, 2);
		dst += 2;
		src1 += 2;
		src2 += 2;
		len -= 2;
	}
	if (len)
		*dst = *src1 ^ *src2;
}
} // namespace vorix
