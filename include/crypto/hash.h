// Synchronous hash transforms of the cryptographic API, as far as the core
// library reaches them: allocation by algorithm name and the update step.
// A descriptor is the transform pointer followed by the algorithm's
// context; for "crc32c" the context starts with the 32-bit running value.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct crypto_shash;

struct shash_desc {
	crypto_shash *tfm;
	alignas(8) u8 __ctx[];
};

// Room for the largest context the library keeps on its stack.
#define HASH_MAX_DESCSIZE 360

crypto_shash *crypto_alloc_shash(const char *alg_name, u32 type, u32 mask);
int crypto_shash_update(shash_desc *desc, const u8 *data, unsigned int len);
void crypto_free_shash(crypto_shash *tfm);

inline void *shash_desc_ctx(shash_desc *desc) { return desc->__ctx; }
} // namespace vorix
