// BLAKE2s (RFC 7693): optional key of 1 to 32 bytes, digest of 1 to 32
// bytes. The caller serialises all use of one state.
#pragma once
#include <vorix/types.h>

#define BLAKE2S_BLOCK_SIZE 64
#define BLAKE2S_HASH_SIZE 32
#define BLAKE2S_KEY_SIZE 32

namespace vorix {
struct blake2s_state {
	u32 h[8];
	u32 t[2]; // bytes compressed so far, low word first
	u32 f[2]; // f[0] is all ones for the last block
	u8 buf[BLAKE2S_BLOCK_SIZE];
	unsigned int buflen;
	unsigned int outlen;
};

extern const u32 blake2s_iv[8];

void blake2s_update(blake2s_state *state, const u8 *in, size_t inlen);
void blake2s_final(blake2s_state *state, u8 *out);
void blake2s_compress_generic(blake2s_state *state, const u8 *block, size_t nblocks, u32 inc);

inline void __blake2s_init(blake2s_state *state, size_t outlen, const void *key, size_t keylen)
{
	state->h[0] = 0x6A09E667u ^ (0x01010000u | (u32)keylen << 8 | (u32)outlen);
	state->h[1] = 0xBB67AE85u;
	state->h[2] = 0x3C6EF372u;
	state->h[3] = 0xA54FF53Au;
	state->h[4] = 0x510E527Fu;
	state->h[5] = 0x9B05688Cu;
	state->h[6] = 0x1F83D9ABu;
	state->h[7] = 0x5BE0CD19u;
	state->t[0] = state->t[1] = 0;
	state->f[0] = state->f[1] = 0;
	state->buflen = 0;
	state->outlen = (unsigned int)outlen;
	if (keylen) {
		// The key block is compressed first, as a full block.
		__builtin_memcpy(state->buf, key, keylen);
		__builtin_memset(state->buf + keylen, 0, BLAKE2S_BLOCK_SIZE - keylen);
		state->buflen = BLAKE2S_BLOCK_SIZE;
	}
}

inline void blake2s_init(blake2s_state *state, size_t outlen) { __blake2s_init(state, outlen, nullptr, 0); }

inline void blake2s_init_key(blake2s_state *state, size_t outlen, const void *key, size_t keylen)
{
	__blake2s_init(state, outlen, key, keylen);
}
} // namespace vorix
