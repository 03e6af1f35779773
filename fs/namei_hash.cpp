// Name hashing, a word at a time. Loads never reach into the page after
// the one that holds the name's last byte: a name may end right before an
// unmapped page. A word that would cross a page boundary is gathered byte
// by byte up to the terminator instead.
#include <asm/page.h>
#include <vorix/namei.h>
#include <vorix/word_at_a_time.h>


namespace vorix {
namespace {
using namespace word_at_a_time;
constexpr u32 SLASHES = 0x2f2f2f2fu;
constexpr u32 GOLDEN = 0x61C88647u;

inline u32 rol32(u32 w, unsigned s) { return (w << s) | (w >> (32 - s)); }

inline void hash_mix(u32 &x, u32 &y, u32 a)
{
	x ^= a;
	y ^= x;
	x = rol32(x, 7);
	x += y;
	y = rol32(y, 20);
	y *= 9;
}

inline u32 fold_hash(u32 x, u32 y) { return (y ^ (x * GOLDEN)) * GOLDEN; }

// Lowest 0x80 bit set marks the first zero byte (higher ones may be false).
// The bytes before the first flagged byte, the others cleared.
inline u32 bytes_before(u32 d) { return ((d - 1) & ~d) >> 7; }

__word_reader u32 load_word(const char *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return v;
}

// The four bytes at p, or when they straddle a page boundary the bytes up
// to and including the first terminator, zeros after it.
__word_reader u32 load_name_word(const char *p, bool slash)
{
	if (((unsigned long)p & (PAGE_SIZE - 1)) <= PAGE_SIZE - 4)
		return load_word(p);
	u32 w = 0;
	for (unsigned i = 0; i < 4; i++) {
		u8 c = (u8)p[i];
		w |= (u32)c << (8 * i);
		if (!c || (slash && c == '/'))
			break;
	}
	return w;
}

u64 hash_scan(const void *salt, const char *name, bool slash)
{
	u32 x = 0, y = (u32)(unsigned long)salt;
	u32 len = 0;
	for (;;) {
		u32 a = load_name_word(name + len, slash);
		u32 d = has_zero(a);
		if (slash)
			d |= has_zero(a ^ SLASHES);
		if (d) {
			u32 mask = bytes_before(d);
			x ^= a & mask;
			len += (u32)__builtin_popcount(mask) / 8;
			return hashlen_create(fold_hash(x, y), len);
		}
		hash_mix(x, y, a);
		len += 4;
	}
}
} // namespace

u32 full_name_hash(const void *salt, const char *name, unsigned int len)
{
	u32 x = 0, y = (u32)(unsigned long)salt;
	for (; len >= 4; len -= 4, name += 4)
		hash_mix(x, y, load_word(name));
	if (len) {
		// The tail is read byte by byte: nothing after the name counts or
		// is touched.
		u32 a = 0;
		for (unsigned i = 0; i < len; i++)
			a |= (u32)(u8)name[i] << (8 * i);
		x ^= a;
	}
	return fold_hash(x, y);
}

u64 hashlen_string(const void *salt, const char *name) { return hash_scan(salt, name, false); }

u64 hash_name(const void *salt, const char *name) { return hash_scan(salt, name, true); }
} // namespace vorix
