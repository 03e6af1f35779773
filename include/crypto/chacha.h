// ChaCha (RFC 8439) and HChaCha block functions over a caller-held
// sixteen-word state: words 0-3 the constant, 4-11 the key, 12 the block
// counter, 13-15 the nonce. Pure computations, any context.
#pragma once
#include <vorix/types.h>

#define CHACHA_KEY_SIZE 32
#define CHACHA_BLOCK_SIZE 64
#define CHACHA_STATE_WORDS (CHACHA_BLOCK_SIZE / sizeof(u32))
#define HCHACHA_OUT_WORDS 8

namespace vorix {
// Writes the 64-byte keystream block of the state and advances word 12
// (modulo 2^32, no carry into word 13). nrounds is 20 or 12.
void chacha_block_generic(u32 *state, u8 *stream, int nrounds);
// Writes the eight-word HChaCha output; the state is not changed.
void hchacha_block_generic(const u32 *state, u32 *out, int nrounds);

inline void chacha_init_consts(u32 *state)
{
	state[0] = 0x61707865; // "expand 32-byte k"
	state[1] = 0x3320646e;
	state[2] = 0x79622d32;
	state[3] = 0x6b206574;
}
} // namespace vorix
