// SHA-224 and SHA-256: an incremental hash over a caller-held state and a
// one-shot form. Pure computations: any context, no lock, no failure.
#pragma once
#include <vorix/types.h>

#define SHA224_DIGEST_SIZE 28
#define SHA256_DIGEST_SIZE 32
#define SHA256_BLOCK_SIZE 64
#define SHA256_DIGEST_WORDS 8

#define SHA224_H0 0xc1059ed8u
#define SHA224_H1 0x367cd507u
#define SHA224_H2 0x3070dd17u
#define SHA224_H3 0xf70e5939u
#define SHA224_H4 0xffc00b31u
#define SHA224_H5 0x68581511u
#define SHA224_H6 0x64f98fa7u
#define SHA224_H7 0xbefa4fa4u

#define SHA256_H0 0x6a09e667u
#define SHA256_H1 0xbb67ae85u
#define SHA256_H2 0x3c6ef372u
#define SHA256_H3 0xa54ff53au
#define SHA256_H4 0x510e527fu
#define SHA256_H5 0x9b05688cu
#define SHA256_H6 0x1f83d9abu
#define SHA256_H7 0x5be0cd19u

namespace vorix {
struct sha256_state {
	u32 state[SHA256_DIGEST_WORDS];
	u64 count; // bytes hashed so far
	u8 buf[SHA256_BLOCK_SIZE];
};

inline void sha256_init(sha256_state *sctx)
{
	sctx->state[0] = SHA256_H0;
	sctx->state[1] = SHA256_H1;
	sctx->state[2] = SHA256_H2;
	sctx->state[3] = SHA256_H3;
	sctx->state[4] = SHA256_H4;
	sctx->state[5] = SHA256_H5;
	sctx->state[6] = SHA256_H6;
	sctx->state[7] = SHA256_H7;
	sctx->count = 0;
}

inline void sha224_init(sha256_state *sctx)
{
	sctx->state[0] = SHA224_H0;
	sctx->state[1] = SHA224_H1;
	sctx->state[2] = SHA224_H2;
	sctx->state[3] = SHA224_H3;
	sctx->state[4] = SHA224_H4;
	sctx->state[5] = SHA224_H5;
	sctx->state[6] = SHA224_H6;
	sctx->state[7] = SHA224_H7;
	sctx->count = 0;
}

void sha256_update(sha256_state *sctx, const u8 *data, size_t len);
void sha256_final(sha256_state *sctx, u8 out[SHA256_DIGEST_SIZE]);
void sha224_final(sha256_state *sctx, u8 out[SHA224_DIGEST_SIZE]);
void sha256(const u8 *data, size_t len, u8 out[SHA256_DIGEST_SIZE]);
} // namespace vorix
