// DES (FIPS 46-3) and three-key EDE Triple DES on 8-byte blocks over
// caller-held expanded keys. Weak, semi-weak and degenerate triple keys are
// reported with -ENOKEY after the schedule is complete; whether to accept
// them is the caller's choice.
#pragma once
#include <vorix/types.h>

#define DES_KEY_SIZE 8
#define DES_EXPKEY_WORDS 32
#define DES_BLOCK_SIZE 8
#define DES3_EDE_KEY_SIZE (3 * DES_KEY_SIZE)
#define DES3_EDE_EXPKEY_WORDS (3 * DES_EXPKEY_WORDS)
#define DES3_EDE_BLOCK_SIZE DES_BLOCK_SIZE

namespace vorix {
struct des_ctx {
	u32 expkey[DES_EXPKEY_WORDS];
};

struct des3_ede_ctx {
	u32 expkey[DES3_EDE_EXPKEY_WORDS];
};

int des_expand_key(des_ctx *ctx, const u8 *key, unsigned int keylen);
void des_encrypt(const des_ctx *ctx, u8 *dst, const u8 *src);
void des_decrypt(const des_ctx *ctx, u8 *dst, const u8 *src);

int des3_ede_expand_key(des3_ede_ctx *ctx, const u8 *key, unsigned int keylen);
void des3_ede_encrypt(const des3_ede_ctx *dctx, u8 *dst, const u8 *src);
void des3_ede_decrypt(const des3_ede_ctx *dctx, u8 *dst, const u8 *src);
} // namespace vorix
