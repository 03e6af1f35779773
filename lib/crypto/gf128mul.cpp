// GF(2^128) multiplication in three bit orders:
//   lle  byte 0 bit 7 is x^0 and byte 15 bit 0 is x^127 (GHASH);
//   bbe  the 16 bytes as a big-endian number are the coefficients (LRW);
//   ble  the same as a little-endian number (XTS).
// Values are handled as two 64-bit halves. gf128mul_lle is the form for a
// secret multiplier without a table: no branch depends on b, every choice
// between a product and zero indexes a pair of entries in one 32-byte
// block, and its x^8 reduction is computed from the bits, not looked up.
#include <crypto/gf128mul.h>
#include <crypto/utils.h>
#include <vorix/slab.h>
#include <vorix/unaligned.h>

namespace vorix {
namespace {
struct v128 {
	u64 hi, lo; // hi: bytes 0-7, lo: bytes 8-15, big-endian
};

inline v128 load(const gf128_value *v) { return {get_unaligned_be64(v->b), get_unaligned_be64(v->b + 8)}; }
inline void store(gf128_value *v, v128 x)
{
	put_unaligned_be64(x.hi, v->b);
	put_unaligned_be64(x.lo, v->b + 8);
}
inline v128 vxor(v128 a, v128 b) { return {a.hi ^ b.hi, a.lo ^ b.lo}; }

constexpr u16 clmul8(u8 a, u8 b)
{
	u16 r = 0;
	for (int i = 0; i < 8; i++)
		if (b & (1 << i))
			r ^= (u16)(a << i);
	return r;
}

constexpr u8 rev8(u8 v)
{
	u8 r = 0;
	for (int i = 0; i < 8; i++)
		if (v & (1 << i))
			r |= (u8)(0x80 >> i);
	return r;
}

constexpr u16 rev16(u16 v)
{
	u16 r = 0;
	for (int i = 0; i < 16; i++)
		if (v & (1 << i))
			r |= (u16)(0x8000 >> i);
	return r;
}

struct reduce_tables {
	u16 be[256], le[256];
	constexpr reduce_tables() : be(), le()
	{
		for (unsigned int i = 0; i < 256; i++) {
			be[i] = clmul8((u8)i, 0x87);
			le[i] = rev16(clmul8(rev8((u8)i), 0x87));
		}
	}
};
constexpr reduce_tables reduce;
static_assert(reduce.le[0x80] == 0xE100 && reduce.le[0x40] == 0x7080 && reduce.le[0x01] == 0x01C2);

// Multiplication by x.
inline v128 lle_x(v128 v)
{
	u64 carry = v.lo & 1;
	return {(v.hi >> 1) ^ ((0 - carry) & 0xE100000000000000ull), (v.lo >> 1) | (v.hi << 63)};
}
inline v128 bbe_x(v128 v)
{
	u64 carry = v.hi >> 63;
	return {(v.hi << 1) | (v.lo >> 63), (v.lo << 1) ^ ((0 - carry) & 0x87)};
}

// Multiplication by x^8 through the reduction tables.
inline v128 lle_x8(v128 v)
{
	u64 out = v.lo & 0xff;
	return {(v.hi >> 8) ^ ((u64)reduce.le[out] << 48), (v.lo >> 8) | (v.hi << 56)};
}
inline v128 bbe_x8(v128 v)
{
	u64 out = v.hi >> 56;
	return {(v.hi << 8) | (v.lo >> 56), (v.lo << 8) ^ reduce.be[out]};
}
} // namespace

#define T4(t, i) t[i], t[i + 1], t[i + 2], t[i + 3]
#define T16(t, i) T4(t, i), T4(t, i + 4), T4(t, i + 8), T4(t, i + 12)
#define T256(t)                                                                           \
	T16(t, 0), T16(t, 16), T16(t, 32), T16(t, 48), T16(t, 64), T16(t, 80), T16(t, 96), \
		T16(t, 112), T16(t, 128), T16(t, 144), T16(t, 160), T16(t, 176), T16(t, 192), \
		T16(t, 208), T16(t, 224), T16(t, 240)

const u16 gf128_reduce_be[256] = {T256(reduce.be)};
const u16 gf128_reduce_le[256] = {T256(reduce.le)};

void gf128mul_lle(gf128_value *r, const gf128_value *b)
{
	// p[2k] = r x^k, p[2k + 1] = 0: each bit picks one of a pair that
	// shares a 32-byte block.
	alignas(32) v128 p[16] = {};
	v128 acc = {0, 0};

	p[0] = load(r);
	for (int k = 1; k < 8; k++)
		p[2 * k] = lle_x(p[2 * (k - 1)]);

	for (int i = 0; i < 16; i++) {
		u8 ch = b->b[15 - i];
		for (int k = 0; k < 8; k++)
			acc = vxor(acc, p[2 * k + (((ch << k) & 0x80) ^ 0x80) / 0x80]);
		if (i == 15)
			break;
		// acc x^8 with the reduction value built from the bits of the
		// byte shifted out (bit 0x80 >> k contributes 0xE100 >> k).
		u32 out = (u32)(acc.lo & 0xff);
		u32 red = 0;
		for (int k = 0; k < 8; k++)
			red ^= (0u - ((out >> (7 - k)) & 1)) & (0xE100u >> k);
		acc = {(acc.hi >> 8) ^ ((u64)red << 48), (acc.lo >> 8) | (acc.hi << 56)};
	}
	store(r, acc);
	memzero_explicit(p, sizeof(p));
}

void gf128mul_bbe(gf128_value *r, const gf128_value *b)
{
	v128 p[8];
	v128 acc = {0, 0};

	p[0] = load(r);
	for (int k = 1; k < 8; k++)
		p[k] = bbe_x(p[k - 1]);

	for (int i = 0; i < 16; i++) {
		u8 ch = b->b[i];
		for (int j = 0; j < 8; j++)
			if (ch & (0x80 >> j))
				acc = vxor(acc, p[7 - j]);
		if (i != 15)
			acc = bbe_x8(acc);
	}
	store(r, acc);
}

void gf128mul_x8_ble(gf128_value *r, const gf128_value *x)
{
	u64 lo = get_unaligned_le64(x->b), hi = get_unaligned_le64(x->b + 8);
	u64 out = hi >> 56;
	put_unaligned_le64((lo << 8) ^ reduce.be[out], r->b);
	put_unaligned_le64((hi << 8) | (lo >> 56), r->b + 8);
}

// t[j + k] = t[j] ^ t[k] for the powers of two j already placed.
static void gf128_fill_combinations(gf128_value *t)
{
	for (int j = 2; j <= 128; j += j)
		for (int k = 1; k < j; k++)
			store(&t[j + k], vxor(load(&t[j]), load(&t[k])));
}

gf128_table_4k *gf128mul_init_4k_lle(const gf128_value *g)
{
	auto *t = static_cast<gf128_table_4k *>(kzalloc(sizeof(gf128_table_4k), GFP_KERNEL));
	if (!t)
		return nullptr;
	t->t[128] = *g;
	for (int j = 64; j > 0; j >>= 1)
		store(&t->t[j], lle_x(load(&t->t[2 * j])));
	gf128_fill_combinations(t->t);
	return t;
}

gf128_table_4k *gf128mul_init_4k_bbe(const gf128_value *g)
{
	auto *t = static_cast<gf128_table_4k *>(kzalloc(sizeof(gf128_table_4k), GFP_KERNEL));
	if (!t)
		return nullptr;
	t->t[1] = *g;
	for (int j = 1; j <= 64; j += j)
		store(&t->t[2 * j], bbe_x(load(&t->t[j])));
	gf128_fill_combinations(t->t);
	return t;
}

void gf128mul_4k_lle(gf128_value *a, const gf128_table_4k *t)
{
	v128 r = load(&t->t[a->b[15]]);
	for (int i = 14; i >= 0; i--)
		r = vxor(lle_x8(r), load(&t->t[a->b[i]]));
	store(a, r);
}

void gf128mul_4k_bbe(gf128_value *a, const gf128_table_4k *t)
{
	v128 r = load(&t->t[a->b[0]]);
	for (int i = 1; i < 16; i++)
		r = vxor(bbe_x8(r), load(&t->t[a->b[i]]));
	store(a, r);
}

gf128_table_64k *gf128mul_init_64k_bbe(const gf128_value *g)
{
	auto *t = static_cast<gf128_table_64k *>(kzalloc(sizeof(gf128_table_64k), GFP_KERNEL));
	if (!t)
		return nullptr;
	for (int i = 0; i < 16; i++) {
		t->t[i] = static_cast<gf128_table_4k *>(kzalloc(sizeof(gf128_table_4k), GFP_KERNEL));
		if (!t->t[i]) {
			gf128mul_free_64k(t);
			return nullptr;
		}
	}

	t->t[0]->t[1] = *g;
	for (int j = 1; j <= 64; j += j)
		store(&t->t[0]->t[2 * j], bbe_x(load(&t->t[0]->t[j])));
	for (int i = 0;;) {
		gf128_fill_combinations(t->t[i]->t);
		if (++i >= 16)
			break;
		for (int j = 128; j > 0; j >>= 1)
			store(&t->t[i]->t[j], bbe_x8(load(&t->t[i - 1]->t[j])));
	}
	return t;
}

void gf128mul_64k_bbe(gf128_value *a, const gf128_table_64k *t)
{
	v128 r = load(&t->t[0]->t[a->b[15]]);
	for (int i = 1; i < 16; i++)
		r = vxor(r, load(&t->t[i]->t[a->b[15 - i]]));
	store(a, r);
}

void gf128mul_free_64k(gf128_table_64k *t)
{
	for (int i = 0; i < 16; i++)
		kfree_sensitive(t->t[i]);
	kfree_sensitive(t);
}
} // namespace vorix
