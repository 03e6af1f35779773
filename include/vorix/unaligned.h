// Loads and stores of little- and big-endian words at any alignment.
//
// i686 handles unaligned accesses in hardware; going through memcpy keeps
// the compiler honest about aliasing and alignment and still compiles to a
// single load or store.
#pragma once
#include <vorix/types.h>

namespace vorix {
inline u16 get_unaligned_le16(const void *p)
{
	u16 v;
	__builtin_memcpy(&v, p, 2);
	return v;
}
inline u32 get_unaligned_le32(const void *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return v;
}
inline u64 get_unaligned_le64(const void *p)
{
	u64 v;
	__builtin_memcpy(&v, p, 8);
	return v;
}
inline u16 get_unaligned_be16(const void *p) { return __builtin_bswap16(get_unaligned_le16(p)); }
inline u32 get_unaligned_be32(const void *p) { return __builtin_bswap32(get_unaligned_le32(p)); }
inline u64 get_unaligned_be64(const void *p) { return __builtin_bswap64(get_unaligned_le64(p)); }

inline void put_unaligned_le16(u16 v, void *p) { __builtin_memcpy(p, &v, 2); }
inline void put_unaligned_le32(u32 v, void *p) { __builtin_memcpy(p, &v, 4); }
inline void put_unaligned_le64(u64 v, void *p) { __builtin_memcpy(p, &v, 8); }
inline void put_unaligned_be16(u16 v, void *p) { put_unaligned_le16(__builtin_bswap16(v), p); }
inline void put_unaligned_be32(u32 v, void *p) { put_unaligned_le32(__builtin_bswap32(v), p); }
inline void put_unaligned_be64(u64 v, void *p) { put_unaligned_le64(__builtin_bswap64(v), p); }
} // namespace vorix
