// CRC-32 (IEEE 802.3, both bit orders) and CRC-32C (Castagnoli).
//
// No function inverts the register before or after: the initial value
// (usually ~0) and the final inversion are the caller's. To combine the
// CRCs of pieces A and B (B of n bytes): shift(crc(A), n) ^ crc_from_0(B).
#pragma once
#include <vorix/types.h>

namespace vorix {
u32 crc32_le(u32 crc, const void *p, size_t len);
u32 crc32_be(u32 crc, const void *p, size_t len);
u32 __crc32c_le(u32 crc, const void *p, size_t len);

// The register reached by feeding len zero bytes.
u32 crc32_le_shift(u32 crc, size_t len);
u32 __crc32c_le_shift(u32 crc, size_t len);

inline u32 crc32_le_combine(u32 crc1, u32 crc2, size_t len2) { return crc32_le_shift(crc1, len2) ^ crc2; }
inline u32 __crc32c_le_combine(u32 crc1, u32 crc2, size_t len2)
{
	return __crc32c_le_shift(crc1, len2) ^ crc2;
}

// CRC-32C through the "crc32c" hash of the cryptographic API, whose
// transform libcrc32c_mod_init allocates once at start-up.
u32 crc32c(u32 crc, const void *address, unsigned int length);
int libcrc32c_mod_init();
} // namespace vorix
