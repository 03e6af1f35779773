// Byte-buffer primitives for cryptographic code: a comparison whose time
// depends only on the length, and XOR of two buffers.
#pragma once
#include <vorix/types.h>

namespace vorix {
// 0 when equal, non-zero otherwise; never exits early.
unsigned long __crypto_memneq(const void *a, const void *b, size_t size);
inline int crypto_memneq(const void *a, const void *b, size_t size)
{
	return __crypto_memneq(a, b, size) != 0;
}
void __crypto_xor(u8 *dst, const u8 *src1, const u8 *src2, unsigned int len);
inline void crypto_xor(u8 *dst, const u8 *src, unsigned int len) { __crypto_xor(dst, dst, src, len); }
} // namespace vorix
