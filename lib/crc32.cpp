// CRC-32 (0xEDB88320 reflected, 0x04C11DB7 normal order) and CRC-32C
// (0x82F63B78), sliced by sixteen: sixteen 256-entry tables per polynomial
// let one step consume 16 bytes with sixteen lookups, of which only the four
// on the first word wait for the running register; the other twelve overlap
// the previous step's dependent chain. The normal-order tables are
// stored byte-swapped so that the same little-endian loop serves both
// orders. Tables are computed at build time; everything here is a pure
// function of its arguments (any context, no lock).
//
// The shifts advance a register over len zero bytes: the len mod 4 odd
// bytes bit by bit, then whole words by square-and-multiply of x^32 in
// GF(2)[x] modulo the polynomial, so the cost is logarithmic in len.
#include <vorix/crc32.h>
#include <vorix/unaligned.h>

namespace vorix {
struct crc32_slice_tables {
	u32 t[16][256];
};

namespace {
constexpr crc32_slice_tables make_le_tables(u32 poly)
{
	crc32_slice_tables r{};
	for (u32 i = 0; i < 256; i++) {
		u32 v = i;
		for (int k = 0; k < 8; k++)
			v = (v >> 1) ^ ((v & 1) ? poly : 0);
		r.t[0][i] = v;
	}
	for (int k = 1; k < 16; k++)
		for (u32 i = 0; i < 256; i++)
			r.t[k][i] = (r.t[k - 1][i] >> 8) ^ r.t[0][r.t[k - 1][i] & 0xff];
	return r;
}

constexpr u32 bswap32_c(u32 v)
{
	return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

constexpr crc32_slice_tables make_be_tables(u32 poly)
{
	crc32_slice_tables r{};
	for (u32 i = 0; i < 256; i++) {
		u32 v = i << 24;
		for (int k = 0; k < 8; k++)
			v = (v << 1) ^ ((v & 0x80000000u) ? poly : 0);
		r.t[0][i] = v;
	}
	for (int k = 1; k < 16; k++)
		for (u32 i = 0; i < 256; i++)
			r.t[k][i] = (r.t[k - 1][i] << 8) ^ r.t[0][r.t[k - 1][i] >> 24];
	for (int k = 0; k < 16; k++)
		for (u32 i = 0; i < 256; i++)
			r.t[k][i] = bswap32_c(r.t[k][i]);
	return r;
}
} // namespace

constinit const crc32_slice_tables crc32_table_le = make_le_tables(0xEDB88320u);
constinit const crc32_slice_tables crc32c_table_le = make_le_tables(0x82F63B78u);
constinit const crc32_slice_tables crc32_table_be = make_be_tables(0x04C11DB7u);

static inline __attribute__((always_inline)) u32 crc32_slice16_update(u32 crc, const u8 *p, size_t len,
								const crc32_slice_tables *tab)
{
	const u32(*t)[256] = tab->t;
#ifdef __PIC__
	// Position-independent code would otherwise rebuild each table
	// address from the GOT pointer; one base register is far cheaper.
	asm("" : "+r"(t));
#endif

	while (len && ((uintptr_t)p & 3)) {
		crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
		len--;
	}
	for (size_t n = len / 16; n; n--) {
		// Words 1..3 do not depend on crc: their lookups are issued
		// first so they overlap the dependent chain.
		u32 w3 = get_unaligned_le32(p + 12);
		u32 w2 = get_unaligned_le32(p + 8);
		u32 w1 = get_unaligned_le32(p + 4);
		u32 q = crc ^ get_unaligned_le32(p);
		u32 x = t[3][w3 & 0xff] ^ t[2][(w3 >> 8) & 0xff] ^ t[1][(w3 >> 16) & 0xff] ^ t[0][w3 >> 24];
		x ^= t[7][w2 & 0xff] ^ t[6][(w2 >> 8) & 0xff] ^ t[5][(w2 >> 16) & 0xff] ^ t[4][w2 >> 24];
		x ^= t[11][w1 & 0xff] ^ t[10][(w1 >> 8) & 0xff] ^ t[9][(w1 >> 16) & 0xff] ^ t[8][w1 >> 24];
		// Pairwise, so that the dependent lookups meet in two levels.
		crc = x ^ ((t[15][q & 0xff] ^ t[14][(q >> 8) & 0xff]) ^ (t[13][(q >> 16) & 0xff] ^ t[12][q >> 24]));
		p += 16;
	}
	for (len &= 15; len; len--)
		crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
	return crc;
}

u32 crc32_le(u32 crc, const void *p, size_t len)
{
	return crc32_slice16_update(crc, static_cast<const u8 *>(p), len, &crc32_table_le);
}

u32 __crc32c_le(u32 crc, const void *p, size_t len)
{
	return crc32_slice16_update(crc, static_cast<const u8 *>(p), len, &crc32c_table_le);
}

u32 crc32_be(u32 crc, const void *p, size_t len)
{
	crc = __builtin_bswap32(crc);
	crc = crc32_slice16_update(crc, static_cast<const u8 *>(p), len, &crc32_table_be);
	return __builtin_bswap32(crc);
}

// Carry-less product of x and y reduced by the polynomial, reflected order.
static u32 crc32_gf2_multiply(u32 x, u32 y, u32 poly)
{
	u32 product = (x & 1) ? y : 0;
	for (int i = 0; i < 31; i++) {
		product = (product >> 1) ^ ((product & 1) ? poly : 0);
		x >>= 1;
		if (x & 1)
			product ^= y;
	}
	return product;
}

static u32 crc32_shift_zeros(u32 crc, size_t len, u32 poly)
{
	for (size_t i = 8 * (len & 3); i; i--)
		crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);

	size_t n = len / 4;
	u32 power = poly; // x^32 mod P in this bit order
	while (n) {
		if (n & 1)
			crc = crc32_gf2_multiply(crc, power, poly);
		n >>= 1;
		if (n)
			power = crc32_gf2_multiply(power, power, poly);
	}
	return crc;
}

u32 crc32_le_shift(u32 crc, size_t len) { return crc32_shift_zeros(crc, len, 0xEDB88320u); }
u32 __crc32c_le_shift(u32 crc, size_t len) { return crc32_shift_zeros(crc, len, 0x82F63B78u); }
} // namespace vorix
