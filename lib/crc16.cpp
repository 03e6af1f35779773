// CRC-16, reflected polynomial 0xA001 (0x8005 bit-reversed), one byte per
// step through a 512-byte table computed at build time.
#include <vorix/crc16.h>

namespace vorix {
namespace {
constexpr u16 crc16_entry(unsigned int i)
{
	u16 v = (u16)i;
	for (int k = 0; k < 8; k++)
		v = (v & 1) ? (u16)((v >> 1) ^ 0xA001) : (u16)(v >> 1);
	return v;
}

struct crc16_tab {
	u16 t[256];
	constexpr crc16_tab() : t()
	{
		for (unsigned int i = 0; i < 256; i++)
			t[i] = crc16_entry(i);
	}
};
constexpr crc16_tab crc16_built;
} // namespace

const u16 crc16_table[256] = {
#define R(i) crc16_built.t[i], crc16_built.t[i + 1], crc16_built.t[i + 2], crc16_built.t[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
	R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
	R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R16
#undef R
};

u16 crc16(u16 crc, const u8 *buffer, size_t len)
{
	while (len--)
		crc = crc16_byte(crc, *buffer++);
	return crc;
}
} // namespace vorix
