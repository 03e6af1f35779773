// SHA-224 and SHA-256 (FIPS 180-4). Whole blocks are compressed straight
// from the caller's buffer; only a partial block is kept in the state. The
// state record is wiped by the final operations, and the message schedule
// on the stack is wiped after each run of blocks.
#include <crypto/sha2.h>
#include <crypto/utils.h>
#include <vorix/unaligned.h>

namespace vorix {
static const u32 SHA256_K[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
	0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
	0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
	0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
	0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

#define Ch(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The big sigmas, factored so that each needs one copy of its input.
#define e0(x) ror32(ror32(ror32(x, 9) ^ (x), 11) ^ (x), 2)
#define e1(x) ror32(ror32(ror32(x, 14) ^ (x), 5) ^ (x), 6)
#define s0(x) (ror32(x, 7) ^ ror32(x, 18) ^ ((x) >> 3))
#define s1(x) (ror32(x, 17) ^ ror32(x, 19) ^ ((x) >> 10))

// One round with the working words renamed instead of moved. Rounds 16 and
// up extend the message schedule in place, in a rolling 16-word window.
#define SCHED(i) (W[(i) & 15] += s1(W[((i) - 2) & 15]) + W[((i) - 7) & 15] + s0(W[((i) - 15) & 15]))
#define SHA256_ROUND(i, w, a, b, c, d, e, f, g, h)                    \
	do {                                                          \
		u32 t1 = h + e1(e) + Ch(e, f, g) + SHA256_K[i] + (w); \
		u32 ab = a ^ b;                                       \
		u32 t2 = e0(a) + (b ^ (ab & bc));                     \
		bc = ab;                                              \
		d += t1;                                              \
		h = t1 + t2;                                          \
	} while (0)
#define R8(i, WX)                                                     \
	do {                                                          \
		SHA256_ROUND(i + 0, WX(i + 0), a, b, c, d, e, f, g, h); \
		SHA256_ROUND(i + 1, WX(i + 1), h, a, b, c, d, e, f, g); \
		SHA256_ROUND(i + 2, WX(i + 2), g, h, a, b, c, d, e, f); \
		SHA256_ROUND(i + 3, WX(i + 3), f, g, h, a, b, c, d, e); \
		SHA256_ROUND(i + 4, WX(i + 4), e, f, g, h, a, b, c, d); \
		SHA256_ROUND(i + 5, WX(i + 5), d, e, f, g, h, a, b, c); \
		SHA256_ROUND(i + 6, WX(i + 6), c, d, e, f, g, h, a, b); \
		SHA256_ROUND(i + 7, WX(i + 7), b, c, d, e, f, g, h, a); \
	} while (0)
#define LOADW(i) (W[i] = get_unaligned_be32(data + 4 * (i)))

static void sha256_compress_blocks(u32 *state, const u8 *data, size_t nblocks)
{
	u32 W[16];

	while (nblocks--) {
		u32 a = state[0], b = state[1], c = state[2], d = state[3];
		u32 e = state[4], f = state[5], g = state[6], h = state[7];
		u32 bc = b ^ c; // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)); a ^ b is the next b ^ c

		R8(0, LOADW);
		R8(8, LOADW);
		R8(16, SCHED);
		R8(24, SCHED);
		R8(32, SCHED);
		R8(40, SCHED);
		R8(48, SCHED);
		R8(56, SCHED);

		state[0] += a;
		state[1] += b;
		state[2] += c;
		state[3] += d;
		state[4] += e;
		state[5] += f;
		state[6] += g;
		state[7] += h;
		data += SHA256_BLOCK_SIZE;
	}
	memzero_explicit(W, sizeof(W));
}

void sha256_update(sha256_state *sctx, const u8 *data, size_t len)
{
	size_t partial = sctx->count % SHA256_BLOCK_SIZE;

	sctx->count += len;
	if (partial + len >= SHA256_BLOCK_SIZE) {
		if (partial) {
			size_t fill = SHA256_BLOCK_SIZE - partial;
			__builtin_memcpy(sctx->buf + partial, data, fill);
			sha256_compress_blocks(sctx->state, sctx->buf, 1);
			data += fill;
			len -= fill;
		}
		size_t blocks = len / SHA256_BLOCK_SIZE;
		if (blocks) {
			sha256_compress_blocks(sctx->state, data, blocks);
			data += blocks * SHA256_BLOCK_SIZE;
			len %= SHA256_BLOCK_SIZE;
		}
		partial = 0;
	}
	if (len)
		__builtin_memcpy(sctx->buf + partial, data, len);
}

static void sha256_finish(sha256_state *sctx, u8 *out, size_t digest_size)
{
	size_t partial = sctx->count % SHA256_BLOCK_SIZE;

	sctx->buf[partial++] = 0x80;
	if (partial > SHA256_BLOCK_SIZE - 8) {
		__builtin_memset(sctx->buf + partial, 0, SHA256_BLOCK_SIZE - partial);
		sha256_compress_blocks(sctx->state, sctx->buf, 1);
		partial = 0;
	}
	__builtin_memset(sctx->buf + partial, 0, SHA256_BLOCK_SIZE - 8 - partial);
	put_unaligned_be64(sctx->count << 3, sctx->buf + SHA256_BLOCK_SIZE - 8);
	sha256_compress_blocks(sctx->state, sctx->buf, 1);

	for (size_t i = 0; i < digest_size / 4; i++)
		put_unaligned_be32(sctx->state[i], out + 4 * i);
	memzero_explicit(sctx, sizeof(*sctx));
}

void sha256_final(sha256_state *sctx, u8 out[SHA256_DIGEST_SIZE])
{
	sha256_finish(sctx, out, SHA256_DIGEST_SIZE);
}

void sha224_final(sha256_state *sctx, u8 out[SHA224_DIGEST_SIZE])
{
	sha256_finish(sctx, out, SHA224_DIGEST_SIZE);
}

void sha256(const u8 *data, size_t len, u8 out[SHA256_DIGEST_SIZE])
{
	sha256_state sctx;

	sha256_init(&sctx);
	sctx.count = len;
	size_t blocks = len / SHA256_BLOCK_SIZE;
	sha256_compress_blocks(sctx.state, data, blocks);
	if (len % SHA256_BLOCK_SIZE)
		__builtin_memcpy(sctx.buf, data + blocks * SHA256_BLOCK_SIZE, len % SHA256_BLOCK_SIZE);
	sha256_finish(&sctx, out, SHA256_DIGEST_SIZE);
}
} // namespace vorix
