// AES library cipher, small-table form: the S-box (or its inverse) is the
// only data-indexed memory, 256 bytes on a 64-byte boundary, and every one
// of its cache lines is read before the first data-dependent lookup, so that
// later lookups hit the cache whatever the data. MixColumns and its inverse
// are computed on packed column words with shifts and XORs.
//
// Words hold state and key bytes little-endian: byte 0 of a column is the
// least significant byte of its word.
#include <crypto/aes.h>
#include <crypto/utils.h>
#include <vorix/errno.h>
#include <vorix/unaligned.h>

namespace vorix {
namespace {
constexpr u8 gf_mul(u8 a, u8 b)
{
	u8 r = 0;
	while (b) {
		if (b & 1)
			r ^= a;
		a = (u8)((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
		b >>= 1;
	}
	return r;
}

constexpr u8 sbox_entry(unsigned int i)
{
	u8 inv = 0;
	if (i)
		for (unsigned int j = 1; j < 256; j++)
			if (gf_mul((u8)i, (u8)j) == 1)
				inv = (u8)j;
	u8 s = inv;
	for (int k = 1; k < 5; k++)
		s ^= (u8)((inv << k) | (inv >> (8 - k)));
	return s ^ 0x63;
}

struct sbox_pair {
	u8 fwd[256];
	u8 inv[256];
	constexpr sbox_pair() : fwd(), inv()
	{
		for (unsigned int i = 0; i < 256; i++)
			fwd[i] = sbox_entry(i);
		for (unsigned int i = 0; i < 256; i++)
			inv[fwd[i]] = (u8)i;
	}
};
constexpr sbox_pair sboxes;
} // namespace

#define S4(t, i) t[i], t[i + 1], t[i + 2], t[i + 3]
#define S16(t, i) S4(t, i), S4(t, i + 4), S4(t, i + 8), S4(t, i + 12)
#define S256(t)                                                                           \
	S16(t, 0), S16(t, 16), S16(t, 32), S16(t, 48), S16(t, 64), S16(t, 80), S16(t, 96), \
		S16(t, 112), S16(t, 128), S16(t, 144), S16(t, 160), S16(t, 176), S16(t, 192), \
		S16(t, 208), S16(t, 224), S16(t, 240)

alignas(64) const u8 crypto_aes_sbox[256] = {S256(sboxes.fwd)};
alignas(64) const u8 crypto_aes_inv_sbox[256] = {S256(sboxes.inv)};

static_assert(sboxes.fwd[0] == 0x63 && sboxes.fwd[1] == 0x7c && sboxes.fwd[0x53] == 0xed);
static_assert((sboxes.fwd[0] ^ sboxes.fwd[64] ^ sboxes.fwd[134] ^ sboxes.fwd[195]) == 0);
static_assert((sboxes.fwd[16] ^ sboxes.fwd[82] ^ sboxes.fwd[158] ^ sboxes.fwd[221]) == 0);
static_assert((sboxes.fwd[32] ^ sboxes.fwd[96] ^ sboxes.fwd[160] ^ sboxes.fwd[234]) == 0);
static_assert((sboxes.fwd[48] ^ sboxes.fwd[112] ^ sboxes.fwd[186] ^ sboxes.fwd[241]) == 0);
static_assert((sboxes.inv[0] ^ sboxes.inv[64] ^ sboxes.inv[129] ^ sboxes.inv[200]) == 0);
static_assert((sboxes.inv[16] ^ sboxes.inv[83] ^ sboxes.inv[150] ^ sboxes.inv[212]) == 0);
static_assert((sboxes.inv[32] ^ sboxes.inv[96] ^ sboxes.inv[160] ^ sboxes.inv[236]) == 0);
static_assert((sboxes.inv[48] ^ sboxes.inv[112] ^ sboxes.inv[187] ^ sboxes.inv[247]) == 0);

// Each byte of w times x (and times x^2) in GF(2^8).
static inline u32 mul_by_x(u32 w)
{
	u32 x = w & 0x7f7f7f7f;
	u32 y = w & 0x80808080;
	return (x << 1) ^ (y >> 7) * 0x1b;
}

static inline u32 mul_by_x2(u32 w)
{
	u32 x = w & 0x3f3f3f3f;
	u32 y = w & 0x80808080;
	u32 z = w & 0x40404040;
	return (x << 2) ^ (y >> 7) * 0x36 ^ (z >> 6) * 0x1b;
}

// out_i = 2 a_i + 3 a_(i+1) + a_(i+2) + a_(i+3)
static inline u32 mix_columns(u32 x)
{
	u32 y = mul_by_x(x) ^ ror32(x, 16);
	return y ^ ror32(x ^ y, 8);
}

// InvMixColumns = MixColumns after multiplying by (4 x^2 + 5): with y = 4x,
// that is MixColumns(x ^ y ^ ror(y, 16)).
static inline u32 inv_mix_columns(u32 x)
{
	u32 y = mul_by_x2(x);
	return mix_columns(x ^ y ^ ror32(y, 16));
}

static inline u32 aes_sub_word(u32 w)
{
	const u8 *s = crypto_aes_sbox;
	return s[w & 0xff] | (u32)s[(w >> 8) & 0xff] << 8 | (u32)s[(w >> 16) & 0xff] << 16 |
	       (u32)s[w >> 24] << 24;
}

static u32 aes_inv_mix_column_word(u32 w) { return inv_mix_columns(w); }

int aes_expandkey(aes_ctx *ctx, const u8 *in_key, unsigned int key_len)
{
	if (key_len != AES_KEYSIZE_128 && key_len != AES_KEYSIZE_192 && key_len != AES_KEYSIZE_256)
		return -EINVAL;

	const unsigned int kwords = key_len / 4;
	const unsigned int rounds = 6 + kwords;
	const unsigned int total = 4 * (rounds + 1);
	u32 *rk = ctx->key_enc;
	u32 rc = 1;

	for (unsigned int i = 0; i < kwords; i++)
		rk[i] = get_unaligned_le32(in_key + 4 * i);

	for (unsigned int i = kwords; i < total; i++) {
		u32 t = rk[i - 1];
		if (i % kwords == 0) {
			t = aes_sub_word(ror32(t, 8)) ^ rc;
			rc = ((rc << 1) ^ ((rc & 0x80) ? 0x1b : 0)) & 0xff;
		} else if (kwords == 8 && i % kwords == 4) {
			t = aes_sub_word(t);
		}
		rk[i] = rk[i - kwords] ^ t;
	}

	// Equivalent inverse cipher: round keys in reverse order, the inner
	// ones passed through InvMixColumns.
	u32 *dk = ctx->key_dec;
	for (unsigned int j = 0; j < 4; j++)
		dk[j] = rk[4 * rounds + j];
	for (unsigned int r = rounds - 1, o = 4; r >= 1; r--, o += 4)
		for (unsigned int j = 0; j < 4; j++)
			dk[o + j] = aes_inv_mix_column_word(rk[4 * r + j]);
	for (unsigned int j = 0; j < 4; j++)
		dk[4 * rounds + j] = rk[j];

	ctx->key_length = key_len;
	return 0;
}

// Reads one line-spread set of four table bytes whose XOR is zero; volatile
// keeps the compiler from folding the known zero away.
static inline u32 touch4(const u8 *table, int a, int b, int c, int d)
{
	const volatile u8 *t = table;
	return t[a] ^ t[b] ^ t[c] ^ t[d];
}

#define SB(t, w, n) ((u32)(t)[((w) >> (8 * (n))) & 0xff])

void aes_encrypt(const aes_ctx *ctx, u8 *out, const u8 *in)
{
	const u8 *s = crypto_aes_sbox;
	const u32 *rk = ctx->key_enc;
	const unsigned int rounds = 6 + ctx->key_length / 4;
	u32 st0 = get_unaligned_le32(in), st1 = get_unaligned_le32(in + 4);
	u32 st2 = get_unaligned_le32(in + 8), st3 = get_unaligned_le32(in + 12);

	st0 ^= touch4(s, 0, 64, 134, 195);
	st1 ^= touch4(s, 16, 82, 158, 221);
	st2 ^= touch4(s, 32, 96, 160, 234);
	st3 ^= touch4(s, 48, 112, 186, 241);

	st0 ^= rk[0];
	st1 ^= rk[1];
	st2 ^= rk[2];
	st3 ^= rk[3];
	rk += 4;

	for (unsigned int r = 1;; r++, rk += 4) {
		u32 t0 = SB(s, st0, 0) | SB(s, st1, 1) << 8 | SB(s, st2, 2) << 16 | SB(s, st3, 3) << 24;
		u32 t1 = SB(s, st1, 0) | SB(s, st2, 1) << 8 | SB(s, st3, 2) << 16 | SB(s, st0, 3) << 24;
		u32 t2 = SB(s, st2, 0) | SB(s, st3, 1) << 8 | SB(s, st0, 2) << 16 | SB(s, st1, 3) << 24;
		u32 t3 = SB(s, st3, 0) | SB(s, st0, 1) << 8 | SB(s, st1, 2) << 16 | SB(s, st2, 3) << 24;
		if (r == rounds) {
			st0 = t0 ^ rk[0];
			st1 = t1 ^ rk[1];
			st2 = t2 ^ rk[2];
			st3 = t3 ^ rk[3];
			break;
		}
		st0 = mix_columns(t0) ^ rk[0];
		st1 = mix_columns(t1) ^ rk[1];
		st2 = mix_columns(t2) ^ rk[2];
		st3 = mix_columns(t3) ^ rk[3];
	}

	put_unaligned_le32(st0, out);
	put_unaligned_le32(st1, out + 4);
	put_unaligned_le32(st2, out + 8);
	put_unaligned_le32(st3, out + 12);
}

void aes_decrypt(const aes_ctx *ctx, u8 *out, const u8 *in)
{
	const u8 *s = crypto_aes_inv_sbox;
	const u32 *rk = ctx->key_dec;
	const unsigned int rounds = 6 + ctx->key_length / 4;
	u32 st0 = get_unaligned_le32(in), st1 = get_unaligned_le32(in + 4);
	u32 st2 = get_unaligned_le32(in + 8), st3 = get_unaligned_le32(in + 12);

	st0 ^= touch4(s, 0, 64, 129, 200);
	st1 ^= touch4(s, 16, 83, 150, 212);
	st2 ^= touch4(s, 32, 96, 160, 236);
	st3 ^= touch4(s, 48, 112, 187, 247);

	st0 ^= rk[0];
	st1 ^= rk[1];
	st2 ^= rk[2];
	st3 ^= rk[3];
	rk += 4;

	for (unsigned int r = 1;; r++, rk += 4) {
		u32 t0 = SB(s, st0, 0) | SB(s, st3, 1) << 8 | SB(s, st2, 2) << 16 | SB(s, st1, 3) << 24;
		u32 t1 = SB(s, st1, 0) | SB(s, st0, 1) << 8 | SB(s, st3, 2) << 16 | SB(s, st2, 3) << 24;
		u32 t2 = SB(s, st2, 0) | SB(s, st1, 1) << 8 | SB(s, st0, 2) << 16 | SB(s, st3, 3) << 24;
		u32 t3 = SB(s, st3, 0) | SB(s, st2, 1) << 8 | SB(s, st1, 2) << 16 | SB(s, st0, 3) << 24;
		if (r == rounds) {
			st0 = t0 ^ rk[0];
			st1 = t1 ^ rk[1];
			st2 = t2 ^ rk[2];
			st3 = t3 ^ rk[3];
			break;
		}
		st0 = inv_mix_columns(t0) ^ rk[0];
		st1 = inv_mix_columns(t1) ^ rk[1];
		st2 = inv_mix_columns(t2) ^ rk[2];
		st3 = inv_mix_columns(t3) ^ rk[3];
	}

	put_unaligned_le32(st0, out);
	put_unaligned_le32(st1, out + 4);
	put_unaligned_le32(st2, out + 8);
	put_unaligned_le32(st3, out + 12);
}
} // namespace vorix
