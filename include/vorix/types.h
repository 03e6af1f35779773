// Fixed-width integer names used throughout the kernel.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace vorix {
using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using s8 = int8_t;
using s16 = int16_t;
using s32 = int32_t;
using s64 = int64_t;
using phys_addr_t = u32;
using resource_size_t = u32;
using ssize_t = long;
using loff_t = long long;
using gfp_t = unsigned int;
} // namespace vorix
