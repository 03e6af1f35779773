// BLAKE2s update, final and compression. Whole blocks that are known not to
// be the last are compressed straight from the caller's buffer; the last
// block (even a full one) is always held back for the final operation,
// which alone compresses with the finalisation flag set.
#include <crypto/blake2s.h>
#include <crypto/utils.h>
#include <vorix/unaligned.h>

namespace vorix {
const u32 blake2s_iv[8] = {
	0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
	0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u,
};

static const u8 blake2s_sigma[10][16] = {
	{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
	{14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
	{11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
	{7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
	{9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
	{2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
	{12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
	{13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
	{6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
	{10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

void blake2s_compress_generic(blake2s_state *state, const u8 *block, size_t nblocks, u32 inc)
{
	u32 m[16], v[16];

	while (nblocks--) {
		state->t[0] += inc;
		state->t[1] += (state->t[0] < inc);
		for (int i = 0; i < 16; i++)
			m[i] = get_unaligned_le32(block + 4 * i);
		for (int i = 0; i < 8; i++)
			v[i] = state->h[i];
		v[8] = blake2s_iv[0];
		v[9] = blake2s_iv[1];
		v[10] = blake2s_iv[2];
		v[11] = blake2s_iv[3];
		v[12] = blake2s_iv[4] ^ state->t[0];
		v[13] = blake2s_iv[5] ^ state->t[1];
		v[14] = blake2s_iv[6] ^ state->f[0];
		v[15] = blake2s_iv[7] ^ state->f[1];

#define G(r, i, a, b, c, d)                                  \
	do {                                                 \
		a += b + m[blake2s_sigma[r][2 * i]];         \
		d = ror32(d ^ a, 16);                        \
		c += d;                                      \
		b = ror32(b ^ c, 12);                        \
		a += b + m[blake2s_sigma[r][2 * i + 1]];     \
		d = ror32(d ^ a, 8);                         \
		c += d;                                      \
		b = ror32(b ^ c, 7);                         \
	} while (0)
#define ROUND(r)                                             \
	do {                                                 \
		G(r, 0, v[0], v[4], v[8], v[12]);            \
		G(r, 1, v[1], v[5], v[9], v[13]);            \
		G(r, 2, v[2], v[6], v[10], v[14]);           \
		G(r, 3, v[3], v[7], v[11], v[15]);           \
		G(r, 4, v[0], v[5], v[10], v[15]);           \
		G(r, 5, v[1], v[6], v[11], v[12]);           \
		G(r, 6, v[2], v[7], v[8], v[13]);            \
		G(r, 7, v[3], v[4], v[9], v[14]);            \
	} while (0)
		ROUND(0);
		ROUND(1);
		ROUND(2);
		ROUND(3);
		ROUND(4);
		ROUND(5);
		ROUND(6);
		ROUND(7);
		ROUND(8);
		ROUND(9);
#undef G
#undef ROUND

		for (int i = 0; i < 8; i++)
			state->h[i] ^= v[i] ^ v[i + 8];
		block += BLAKE2S_BLOCK_SIZE;
	}
	memzero_explicit(m, sizeof(m));
	memzero_explicit(v, sizeof(v));
}

void blake2s_update(blake2s_state *state, const u8 *in, size_t inlen)
{
	const size_t fill = BLAKE2S_BLOCK_SIZE - state->buflen;

	if (!inlen)
		return;
	if (inlen > fill) {
		__builtin_memcpy(state->buf + state->buflen, in, fill);
		blake2s_compress_generic(state, state->buf, 1, BLAKE2S_BLOCK_SIZE);
		state->buflen = 0;
		in += fill;
		inlen -= fill;
	}
	if (inlen > BLAKE2S_BLOCK_SIZE) {
		const size_t nblocks = (inlen + BLAKE2S_BLOCK_SIZE - 1) / BLAKE2S_BLOCK_SIZE - 1;
		blake2s_compress_generic(state, in, nblocks, BLAKE2S_BLOCK_SIZE);
		in += nblocks * BLAKE2S_BLOCK_SIZE;
		inlen -= nblocks * BLAKE2S_BLOCK_SIZE;
	}
	__builtin_memcpy(state->buf + state->buflen, in, inlen);
	state->buflen += (unsigned int)inlen;
}

void blake2s_final(blake2s_state *state, u8 *out)
{
	u8 digest[BLAKE2S_HASH_SIZE];

	state->f[0] = 0xFFFFFFFFu;
	__builtin_memset(state->buf + state->buflen, 0, BLAKE2S_BLOCK_SIZE - state->buflen);
	blake2s_compress_generic(state, state->buf, 1, state->buflen);
	for (int i = 0; i < 8; i++)
		put_unaligned_le32(state->h[i], digest + 4 * i);
	__builtin_memcpy(out, digest, state->outlen);
	memzero_explicit(digest, sizeof(digest));
	memzero_explicit(state, sizeof(*state));
}
} // namespace vorix
