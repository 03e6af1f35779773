// DES and Triple DES.
//
// Inside the rounds both halves are kept rotated left by one bit; then the
// six expansion bits of every S-box lie in one byte of either the half or
// the half rotated right by 4, and one round is eight lookups in tables of
// 64 words that combine each S-box with the P permutation (built at compile
// time from the standard tables). Round subkeys are stored in the same
// layout: per round two words, the first holding the 6-bit groups of S-boxes
// 1, 3, 5, 7 and the second those of 2, 4, 6, 8, one group per byte, most
// significant byte first. The initial and final permutations are short
// networks of masked bit-group exchanges, checked at compile time against
// the standard table; in Triple DES the inner pairs cancel and are skipped.
#include <crypto/des.h>
#include <crypto/utils.h>
#include <vorix/errno.h>
#include <vorix/unaligned.h>

namespace vorix {
namespace {
constexpr u8 SBOX[8][64] = {
	{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11,
	 9, 5, 3, 8, 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5,
	 11, 3, 14, 10, 0, 6, 13},
	{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10,
	 6, 9, 11, 5, 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2,
	 11, 6, 7, 12, 0, 5, 14, 9},
	{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14,
	 12, 11, 15, 1, 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7,
	 4, 15, 14, 3, 11, 5, 2, 12},
	{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12,
	 1, 10, 14, 9, 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8,
	 9, 4, 5, 11, 12, 7, 2, 14},
	{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10,
	 3, 9, 8, 6, 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13,
	 6, 15, 0, 9, 10, 4, 5, 3},
	{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14,
	 0, 11, 3, 8, 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10,
	 11, 14, 1, 7, 6, 0, 8, 13},
	{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12,
	 2, 15, 8, 6, 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7,
	 9, 5, 0, 15, 14, 2, 3, 12},
	{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11,
	 0, 14, 9, 2, 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13,
	 15, 12, 9, 0, 3, 5, 6, 11},
};

constexpr u8 P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
		      2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};

constexpr u8 IP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
		       62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
		       57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
		       61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr u8 PC1[56] = {57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
			10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
			63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
			14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};

constexpr u8 PC2[48] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4,
			26, 8, 16, 7, 27, 20, 13, 2, 41, 52, 31, 37, 47, 55, 30, 40,
			51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr u8 KEY_SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr u32 crol(u32 w, int s) { return s ? (w << s) | (w >> (32 - s)) : w; }

// S-box n (0-based) with its six input bits in standard order (first bit
// most significant), through P, in the rotated-by-one form of the halves.
constexpr u32 sp_entry(int n, unsigned int x)
{
	unsigned int row = ((x >> 4) & 2) | (x & 1);
	unsigned int col = (x >> 1) & 15;
	u32 s = (u32)SBOX[n][row * 16 + col] << (28 - 4 * n);
	u32 out = 0;
	for (int i = 0; i < 32; i++)
		if (s & (0x80000000u >> (P[i] - 1)))
			out |= 0x80000000u >> i;
	return crol(out, 1);
}

struct sp_tables {
	u32 t[8][64];
	constexpr sp_tables() : t()
	{
		for (int n = 0; n < 8; n++)
			for (unsigned int x = 0; x < 64; x++)
				t[n][x] = sp_entry(n, x);
	}
};

struct halves {
	u32 l, r;
};

constexpr void perm_op(u32 &a, u32 &b, int n, u32 m)
{
	u32 t = ((a >> n) ^ b) & m;
	b ^= t;
	a ^= t << n;
}

// Initial permutation: block halves in, rotated halves L, R out.
constexpr halves ip_network(u32 l, u32 r)
{
	perm_op(l, r, 4, 0x0f0f0f0f);
	perm_op(l, r, 16, 0x0000ffff);
	perm_op(r, l, 2, 0x33333333);
	perm_op(r, l, 8, 0x00ff00ff);
	r = crol(r, 1);
	u32 t = (l ^ r) & 0xaaaaaaaa;
	l ^= t;
	r ^= t;
	l = crol(l, 1);
	return {l, r};
}

// Final permutation, the inverse of the network above: rotated halves in
// (the one that takes the left role first), block halves out.
constexpr halves fp_network(u32 l, u32 r)
{
	l = crol(l, 31);
	u32 t = (l ^ r) & 0xaaaaaaaa;
	l ^= t;
	r ^= t;
	r = crol(r, 31);
	perm_op(r, l, 8, 0x00ff00ff);
	perm_op(r, l, 2, 0x33333333);
	perm_op(l, r, 16, 0x0000ffff);
	perm_op(l, r, 4, 0x0f0f0f0f);
	return {l, r};
}

constexpr u64 ip_reference(u64 in)
{
	u64 out = 0;
	for (int i = 0; i < 64; i++)
		if (in & (1ull << (64 - IP[i])))
			out |= 1ull << (63 - i);
	return out;
}

// The networks are linear, so checking every single-bit block proves them.
constexpr bool networks_match_tables()
{
	for (int b = 0; b < 64; b++) {
		u64 in = 1ull << b;
		u64 want = ip_reference(in);
		halves h = ip_network((u32)(in >> 32), (u32)in);
		if (h.l != crol((u32)(want >> 32), 1) || h.r != crol((u32)want, 1))
			return false;
		halves back = fp_network(h.l, h.r);
		if (back.l != (u32)(in >> 32) || back.r != (u32)in)
			return false;
	}
	return true;
}
static_assert(networks_match_tables());
} // namespace

static constexpr sp_tables SP;

static inline u32 des_f(u32 r, const u32 *k)
{
	u32 w = ror32(r, 4) ^ k[0];
	u32 f = SP.t[6][w & 0x3f] ^ SP.t[4][(w >> 8) & 0x3f] ^ SP.t[2][(w >> 16) & 0x3f] ^
		SP.t[0][(w >> 24) & 0x3f];
	w = r ^ k[1];
	f ^= SP.t[7][w & 0x3f] ^ SP.t[5][(w >> 8) & 0x3f] ^ SP.t[3][(w >> 16) & 0x3f] ^
	     SP.t[1][(w >> 24) & 0x3f];
	return f;
}

// Sixteen rounds with the subkey pairs of keys taken in order (step 2) or
// backwards from the last pair (step -2); leaves (L16, R16) unswapped in
// (l, r) as the loop alternates which half it updates.
static inline void des_rounds(u32 &l, u32 &r, const u32 *keys, int step)
{
	for (int i = 0; i < 8; i++) {
		l ^= des_f(r, keys);
		keys += step;
		r ^= des_f(l, keys);
		keys += step;
	}
}

static void des_crypt(const u32 *keys, int step, u8 *dst, const u8 *src)
{
	halves h = ip_network(get_unaligned_be32(src), get_unaligned_be32(src + 4));
	des_rounds(h.l, h.r, keys, step);
	halves out = fp_network(h.r, h.l);
	put_unaligned_be32(out.l, dst);
	put_unaligned_be32(out.r, dst + 4);
}

// Writes the sixteen subkeys of key in round order; returns true for the
// four weak and twelve semi-weak keys (each half after PC-1 constant or
// alternating), parity bits ignored.
static bool des_make_schedule(u32 *schedule, const u8 *key)
{
	u64 k = get_unaligned_be64(key);
	u32 c = 0, d = 0;
	for (int i = 0; i < 28; i++) {
		c = (c << 1) | (u32)((k >> (64 - PC1[i])) & 1);
		d = (d << 1) | (u32)((k >> (64 - PC1[28 + i])) & 1);
	}

	auto special = [](u32 h) { return h == 0 || h == 0x0fffffff || h == 0x05555555 || h == 0x0aaaaaaa; };
	bool weak = special(c) && special(d);

	for (int round = 0; round < 16; round++) {
		for (int s = 0; s < KEY_SHIFTS[round]; s++) {
			c = ((c << 1) | (c >> 27)) & 0x0fffffff;
			d = ((d << 1) | (d >> 27)) & 0x0fffffff;
		}
		u64 cd = ((u64)c << 28) | d;
		u32 w0 = 0, w1 = 0;
		for (int box = 0; box < 8; box++) {
			u32 group = 0;
			for (int j = 0; j < 6; j++)
				group = (group << 1) | (u32)((cd >> (56 - PC2[6 * box + j])) & 1);
			// Boxes 1, 3, 5, 7 into the first word, 2, 4, 6, 8 into the
			// second, most significant byte first.
			if (box % 2 == 0)
				w0 |= group << (24 - 8 * (box / 2));
			else
				w1 |= group << (24 - 8 * (box / 2));
		}
		schedule[2 * round] = w0;
		schedule[2 * round + 1] = w1;
	}
	return weak;
}

int des_expand_key(des_ctx *ctx, const u8 *key, unsigned int keylen)
{
	if (keylen != DES_KEY_SIZE)
		return -EINVAL;
	return des_make_schedule(ctx->expkey, key) ? -ENOKEY : 0;
}

void des_encrypt(const des_ctx *ctx, u8 *dst, const u8 *src) { des_crypt(ctx->expkey, 2, dst, src); }

void des_decrypt(const des_ctx *ctx, u8 *dst, const u8 *src)
{
	des_crypt(ctx->expkey + DES_EXPKEY_WORDS - 2, -2, dst, src);
}

int des3_ede_expand_key(des3_ede_ctx *ctx, const u8 *key, unsigned int keylen)
{
	u8 tmp[DES3_EDE_KEY_SIZE];
	u32 *ek = ctx->expkey;

	if (keylen != DES3_EDE_KEY_SIZE)
		return -EINVAL;

	__builtin_memcpy(tmp, key, sizeof(tmp));
	int err = (!__builtin_memcmp(tmp, tmp + 8, 8) || !__builtin_memcmp(tmp + 8, tmp + 16, 8)) ? -ENOKEY : 0;

	u32 k2[DES_EXPKEY_WORDS];
	des_make_schedule(ek, tmp);
	des_make_schedule(k2, tmp + 8);
	for (int round = 0; round < 16; round++) {
		ek[DES_EXPKEY_WORDS + 2 * round] = k2[2 * (15 - round)];
		ek[DES_EXPKEY_WORDS + 2 * round + 1] = k2[2 * (15 - round) + 1];
	}
	des_make_schedule(ek + 2 * DES_EXPKEY_WORDS, tmp + 16);
	memzero_explicit(k2, sizeof(k2));
	memzero_explicit(tmp, sizeof(tmp));
	return err;
}

// E(K3) D(K2) E(K1) as 48 rounds between one IP and one FP: between
// stages the halves are exchanged, which is what FP then IP would do.
void des3_ede_encrypt(const des3_ede_ctx *dctx, u8 *dst, const u8 *src)
{
	const u32 *k = dctx->expkey;
	halves h = ip_network(get_unaligned_be32(src), get_unaligned_be32(src + 4));
	des_rounds(h.l, h.r, k, 2);
	des_rounds(h.r, h.l, k + 32, 2);
	des_rounds(h.l, h.r, k + 64, 2);
	halves out = fp_network(h.r, h.l);
	put_unaligned_be32(out.l, dst);
	put_unaligned_be32(out.r, dst + 4);
}

void des3_ede_decrypt(const des3_ede_ctx *dctx, u8 *dst, const u8 *src)
{
	const u32 *k = dctx->expkey;
	halves h = ip_network(get_unaligned_be32(src), get_unaligned_be32(src + 4));
	des_rounds(h.l, h.r, k + 94, -2);
	des_rounds(h.r, h.l, k + 62, -2);
	des_rounds(h.l, h.r, k + 30, -2);
	halves out = fp_network(h.r, h.l);
	put_unaligned_be32(out.l, dst);
	put_unaligned_be32(out.r, dst + 4);
}
} // namespace vorix
