// CRC-16 with the reflected 0x8005 polynomial (0xA001), byte at a time.
// The caller supplies the initial value and any final inversion.
#pragma once
#include <vorix/types.h>

namespace vorix {
extern const u16 crc16_table[256];
u16 crc16(u16 crc, const u8 *buffer, size_t len);

inline u16 crc16_byte(u16 crc, u8 data) { return (crc >> 8) ^ crc16_table[(crc ^ data) & 0xff]; }
} // namespace vorix
