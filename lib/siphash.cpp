// SipHash-2-4 and HalfSipHash-1-3 (interface in vorix/siphash.h).
//
// The byte-string forms read unaligned little-endian words directly (the
// platform allows it); the fixed-length forms take their words as arguments
// and run the same rounds unrolled, so each equals the byte-string form over
// the little-endian bytes of its arguments. Pure functions, any context.
#include <vorix/siphash.h>

namespace vorix {
namespace {
inline u64 rol64(u64 w, unsigned s) { return (w << s) | (w >> (64 - s)); }
inline u32 rol32(u32 w, unsigned s) { return (w << s) | (w >> (32 - s)); }

struct sip_state {
	u64 v0, v1, v2, v3;
	explicit sip_state(const siphash_key *key)
		: v0(0x736f6d6570736575ULL ^ key->key[0]), v1(0x646f72616e646f6dULL ^ key->key[1]),
		  v2(0x6c7967656e657261ULL ^ key->key[0]), v3(0x7465646279746573ULL ^ key->key[1])
	{
	}
	__attribute__((always_inline)) void round()
	{
		v0 += v1; v1 = rol64(v1, 13); v1 ^= v0; v0 = rol64(v0, 32);
		v2 += v3; v3 = rol64(v3, 16); v3 ^= v2;
		v0 += v3; v3 = rol64(v3, 21); v3 ^= v0;
		v2 += v1; v1 = rol64(v1, 17); v1 ^= v2; v2 = rol64(v2, 32);
	}
	__attribute__((always_inline)) void word(u64 m)
	{
		v3 ^= m;
		round();
		round();
		v0 ^= m;
	}
	__attribute__((always_inline)) u64 finish(u64 b)
	{
		word(b);
		v2 ^= 0xff;
		round();
		round();
		round();
		round();
		return (v0 ^ v1) ^ (v2 ^ v3);
	}
};

struct hsip_state {
	u32 v0, v1, v2, v3;
	explicit hsip_state(const hsiphash_key *key)
		: v0(key->key[0]), v1(key->key[1]), v2(0x6c796765U ^ key->key[0]), v3(0x74656462U ^ key->key[1])
	{
	}
	__attribute__((always_inline)) void round()
	{
		v0 += v1; v1 = rol32(v1, 5); v1 ^= v0; v0 = rol32(v0, 16);
		v2 += v3; v3 = rol32(v3, 8); v3 ^= v2;
		v0 += v3; v3 = rol32(v3, 7); v3 ^= v0;
		v2 += v1; v1 = rol32(v1, 13); v1 ^= v2; v2 = rol32(v2, 16);
	}
	__attribute__((always_inline)) void word(u32 m)
	{
		v3 ^= m;
		round();
		v0 ^= m;
	}
	__attribute__((always_inline)) u32 finish(u32 b)
	{
		word(b);
		v2 ^= 0xff;
		round();
		round();
		round();
		return v1 ^ v3;
	}
};

// Little-endian loads (the platform is little-endian).
inline u64 le64(const u8 *p)
{
	u64 v;
	__builtin_memcpy(&v, p, 8);
	return v;
}
inline u32 le32(const u8 *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return v;
}
} // namespace

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key *key)
{
	const u8 *p = static_cast<const u8 *>(data);
	const u8 *end = p + len - (len % 8);
	u64 b = ((u64)len) << 56;
	sip_state s(key);
	for (; p != end; p += 8)
		s.word(le64(p));
	for (unsigned i = 0; i < len % 8; i++)
		b |= (u64)p[i] << (8 * i);
	return s.finish(b);
}

u64 siphash_1u64(u64 first, const siphash_key *key)
{
	sip_state s(key);
	s.word(first);
	return s.finish(8ULL << 56);
}

u64 siphash_2u64(u64 first, u64 second, const siphash_key *key)
{
	sip_state s(key);
	s.word(first);
	s.word(second);
	return s.finish(16ULL << 56);
}

u64 siphash_3u64(u64 first, u64 second, u64 third, const siphash_key *key)
{
	sip_state s(key);
	s.word(first);
	s.word(second);
	s.word(third);
	return s.finish(24ULL << 56);
}

u64 siphash_4u64(u64 first, u64 second, u64 third, u64 forth, const siphash_key *key)
{
	sip_state s(key);
	s.word(first);
	s.word(second);
	s.word(third);
	s.word(forth);
	return s.finish(32ULL << 56);
}

u64 siphash_1u32(u32 first, const siphash_key *key)
{
	sip_state s(key);
	return s.finish((4ULL << 56) | first);
}

u64 siphash_3u32(u32 first, u32 second, u32 third, const siphash_key *key)
{
	sip_state s(key);
	s.word(((u64)second << 32) | first);
	return s.finish((12ULL << 56) | third);
}

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key *key)
{
	const u8 *p = static_cast<const u8 *>(data);
	const u8 *end = p + len - (len % 4);
	u32 b = ((u32)len) << 24;
	hsip_state s(key);
	for (; p != end; p += 4)
		s.word(le32(p));
	for (unsigned i = 0; i < len % 4; i++)
		b |= (u32)p[i] << (8 * i);
	return s.finish(b);
}

u32 hsiphash_1u32(u32 first, const hsiphash_key *key)
{
	hsip_state s(key);
	s.word(first);
	return s.finish(4U << 24);
}

u32 hsiphash_2u32(u32 first, u32 second, const hsiphash_key *key)
{
	hsip_state s(key);
	s.word(first);
	s.word(second);
	return s.finish(8U << 24);
}

u32 hsiphash_3u32(u32 first, u32 second, u32 third, const hsiphash_key *key)
{
	hsip_state s(key);
	s.word(first);
	s.word(second);
	s.word(third);
	return s.finish(12U << 24);
}

u32 hsiphash_4u32(u32 first, u32 second, u32 third, u32 forth, const hsiphash_key *key)
{
	hsip_state s(key);
	s.word(first);
	s.word(second);
	s.word(third);
	s.word(forth);
	return s.finish(16U << 24);
}
} // namespace vorix
