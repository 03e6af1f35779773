// AES (FIPS 197) on single 16-byte blocks over a caller-held expanded key.
// Only the 256-byte S-box of each direction is indexed by data, and it is
// read whole before the first data-dependent lookup. The context is read
// only while encrypting, so concurrent users may share one.
#pragma once
#include <vorix/types.h>

#define AES_MIN_KEY_SIZE 16
#define AES_MAX_KEY_SIZE 32
#define AES_KEYSIZE_128 16
#define AES_KEYSIZE_192 24
#define AES_KEYSIZE_256 32
#define AES_BLOCK_SIZE 16
#define AES_MAX_KEYLENGTH (15 * 16)
#define AES_MAX_KEYLENGTH_U32 (AES_MAX_KEYLENGTH / sizeof(u32))

namespace vorix {
struct aes_ctx {
	u32 key_enc[AES_MAX_KEYLENGTH_U32];
	u32 key_dec[AES_MAX_KEYLENGTH_U32];
	u32 key_length;
};

extern const u8 crypto_aes_sbox[256];
extern const u8 crypto_aes_inv_sbox[256];

// 0, or -EINVAL (ctx untouched) when key_len is not 16, 24 or 32.
int aes_expandkey(aes_ctx *ctx, const u8 *in_key, unsigned int key_len);
void aes_encrypt(const aes_ctx *ctx, u8 *out, const u8 *in);
void aes_decrypt(const aes_ctx *ctx, u8 *out, const u8 *in);
} // namespace vorix
