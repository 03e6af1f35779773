// Random numbers for seeds and hints (not for keys).
#pragma once
#include <vorix/types.h>

namespace vorix {
void get_random_bytes(void *buf, size_t len);
u32 get_random_u32();
inline u32 get_random_u32_below(u32 ceil) { return ceil ? (u32)(((u64)get_random_u32() * ceil) >> 32) : 0; }
} // namespace vorix
