// The Internet checksum (RFC 1071): 32-bit ones'-complement partial sums
// with end-around carry. csum_partial and the copying form are the x86
// layer's tuned routines; the helpers here combine partial sums.
#pragma once
#include <vorix/types.h>

namespace vorix {
using __wsum = u32;

// Partial checksum of len bytes added to sum.
__wsum csum_partial(const void *buff, int len, __wsum sum);
// Copies len bytes and returns their partial checksum started from
// 0xFFFFFFFF; 0 (never a valid result) when a user access faulted.
__wsum csum_partial_copy_generic(const void *src, void *dst, int len);

inline u32 ror32(u32 w, unsigned int s) { return (w >> s) | (w << ((32 - s) & 31)); }
inline __wsum csum_add(__wsum csum, __wsum addend)
{
	u32 res = csum + addend;
	return res + (res < addend);
}
// Adds the sum of a block that starts offset bytes into the data: a block at
// an odd offset has its bytes in the other lanes.
inline __wsum csum_block_add(__wsum csum, __wsum csum2, int offset)
{
	return csum_add(csum, (offset & 1) ? ror32(csum2, 8) : csum2);
}
inline __wsum csum_shift(__wsum sum, int offset) { return (offset & 1) ? ror32(sum, 8) : sum; }
} // namespace vorix
