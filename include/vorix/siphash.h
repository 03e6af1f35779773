// SipHash-2-4 (128-bit key, 64-bit result) and HalfSipHash-1-3 (64-bit key,
// 32-bit result, the hsiphash family): keyed hashes of short inputs whose
// collisions outsiders can neither predict nor provoke. Inputs are bytes;
// word arguments are the little-endian pieces of the hashed string.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct siphash_key {
	u64 key[2];
};
struct hsiphash_key {
	u32 key[2];
};

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key *key);
u64 siphash_1u64(u64 first, const siphash_key *key);
u64 siphash_2u64(u64 first, u64 second, const siphash_key *key);
u64 siphash_3u64(u64 first, u64 second, u64 third, const siphash_key *key);
u64 siphash_4u64(u64 first, u64 second, u64 third, u64 forth, const siphash_key *key);
u64 siphash_1u32(u32 first, const siphash_key *key);
u64 siphash_3u32(u32 first, u32 second, u32 third, const siphash_key *key);
inline u64 siphash(const void *data, size_t len, const siphash_key *key)
{
	return __siphash_unaligned(data, len, key);
}

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key *key);
u32 hsiphash_1u32(u32 first, const hsiphash_key *key);
u32 hsiphash_2u32(u32 first, u32 second, const hsiphash_key *key);
u32 hsiphash_3u32(u32 first, u32 second, u32 third, const hsiphash_key *key);
u32 hsiphash_4u32(u32 first, u32 second, u32 third, u32 forth, const hsiphash_key *key);
inline u32 hsiphash(const void *data, size_t len, const hsiphash_key *key)
{
	return __hsiphash_unaligned(data, len, key);
}
} // namespace vorix
