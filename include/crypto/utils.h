// Small helpers shared by the ciphers and hashes: word rotations and a
// wipe of key material that the compiler may not drop as a dead store.
#pragma once
#include <vorix/types.h>

namespace vorix {
inline u32 rol32(u32 w, unsigned int s) { return (w << (s & 31)) | (w >> ((-s) & 31)); }
inline u32 ror32(u32 w, unsigned int s) { return (w >> (s & 31)) | (w << ((-s) & 31)); }

// Clears len bytes at p; the barrier tells the compiler the zeros are
// observed, so the store survives even right before the memory dies.
inline void memzero_explicit(void *p, size_t len)
{
	__builtin_memset(p, 0, len);
	asm volatile("" : : "r"(p) : "memory");
}
} // namespace vorix
