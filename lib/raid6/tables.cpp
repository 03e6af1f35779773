// RAID-6 arithmetic tables for GF(2^8) with the polynomial 0x11d and the
// generator {02}, computed at build time.
#include <vorix/raid/pq.h>

namespace vorix {
namespace {
constexpr u8 gfmul(u8 a, u8 b)
{
	u8 v = 0;
	while (b) {
		if (b & 1)
			v ^= a;
		a = (u8)((a << 1) ^ ((a & 0x80) ? 0x1d : 0));
		b >>= 1;
	}
	return v;
}

struct gf_tables {
	u8 mul[256][256];
	u8 vmul[256][32];
	u8 exp[256], log[256], inv[256], exi[256];
	constexpr gf_tables() : mul(), vmul(), exp(), log(), inv(), exi()
	{
		for (int a = 0; a < 256; a++)
			for (int b = 0; b < 256; b++)
				mul[a][b] = gfmul((u8)a, (u8)b);
		for (int c = 0; c < 256; c++)
			for (int n = 0; n < 16; n++) {
				vmul[c][n] = mul[c][n];
				vmul[c][16 + n] = mul[c][n << 4];
			}
		u8 v = 1;
		for (int i = 0; i < 255; i++) {
			exp[i] = v;
			log[v] = (u8)i;
			v = gfmul(v, 2);
		}
		exp[255] = 0;
		log[0] = 255;
		for (int a = 1; a < 256; a++)
			for (int b = 1; b < 256; b++)
				if (mul[a][b] == 1)
					inv[a] = (u8)b;
		inv[0] = 0;
		for (int i = 1; i < 256; i++)
			exi[i] = inv[exp[i] ^ 1];
		exi[0] = 0;
	}
};
constexpr gf_tables gf;
} // namespace

#define R4(t, i) t[i], t[i + 1], t[i + 2], t[i + 3]
#define R16(t, i) R4(t, i), R4(t, i + 4), R4(t, i + 8), R4(t, i + 12)
#define R32(t) R16(t, 0), R16(t, 16)
#define R256(t) \
	R16(t, 0), R16(t, 16), R16(t, 32), R16(t, 48), R16(t, 64), R16(t, 80), R16(t, 96), R16(t, 112), \
		R16(t, 128), R16(t, 144), R16(t, 160), R16(t, 176), R16(t, 192), R16(t, 208), R16(t, 224), R16(t, 240)
#define ROW(t, i) {R256(t[i])}
#define ROW4(t, i) ROW(t, i), ROW(t, i + 1), ROW(t, i + 2), ROW(t, i + 3)
#define ROW16(t, i) ROW4(t, i), ROW4(t, i + 4), ROW4(t, i + 8), ROW4(t, i + 12)
#define ROWS(t) \
	ROW16(t, 0), ROW16(t, 16), ROW16(t, 32), ROW16(t, 48), ROW16(t, 64), ROW16(t, 80), ROW16(t, 96), \
		ROW16(t, 112), ROW16(t, 128), ROW16(t, 144), ROW16(t, 160), ROW16(t, 176), ROW16(t, 192), \
		ROW16(t, 208), ROW16(t, 224), ROW16(t, 240)
#define VROW(t, i) {R32(t[i])}
#define VROW4(t, i) VROW(t, i), VROW(t, i + 1), VROW(t, i + 2), VROW(t, i + 3)
#define VROW16(t, i) VROW4(t, i), VROW4(t, i + 4), VROW4(t, i + 8), VROW4(t, i + 12)
#define VROWS(t) \
	VROW16(t, 0), VROW16(t, 16), VROW16(t, 32), VROW16(t, 48), VROW16(t, 64), VROW16(t, 80), \
		VROW16(t, 96), VROW16(t, 112), VROW16(t, 128), VROW16(t, 144), VROW16(t, 160), \
		VROW16(t, 176), VROW16(t, 192), VROW16(t, 208), VROW16(t, 224), VROW16(t, 240)

alignas(256) const u8 raid6_gfmul[256][256] = {ROWS(gf.mul)};
alignas(256) const u8 raid6_vgfmul[256][32] = {VROWS(gf.vmul)};
alignas(256) const u8 raid6_gfexp[256] = {R256(gf.exp)};
alignas(256) const u8 raid6_gflog[256] = {R256(gf.log)};
alignas(256) const u8 raid6_gfinv[256] = {R256(gf.inv)};
alignas(256) const u8 raid6_gfexi[256] = {R256(gf.exi)};
alignas(4096) const u8 raid6_empty_zero_page[4096] = {};
} // namespace vorix
