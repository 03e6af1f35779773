// SHA-1 block transform for callers that pad and count themselves.
#pragma once
#include <vorix/types.h>

#define SHA1_DIGEST_SIZE 20
#define SHA1_BLOCK_SIZE 64
#define SHA1_DIGEST_WORDS (SHA1_DIGEST_SIZE / 4)
#define SHA1_WORKSPACE_WORDS 16

namespace vorix {
void sha1_init(u32 *digest);
// One 64-byte block into the five-word chaining value; the caller clears
// the sixteen-word workspace when done with it.
void sha1_transform(u32 *digest, const char *data, u32 *workspace);
} // namespace vorix
