// String and memory routines (interface in vorix/string.h).
//
// Block copies and fills use the string instructions (rep movs/stos) for
// bulk and plain word moves for short blocks; no vector registers. The
// word-at-a-time readers (strlen, strscpy, memcmp, memchr_inv) load whole
// 32-bit words: strlen only aligned words, strscpy unaligned words but never
// across the source's page boundary, since the next page may be unmapped
// when the string ends before it. Loads may cover bytes after a terminator
// inside the same word; those bytes are never copied or counted.
//
// No state, no locks: every routine may run in any context.
#include <vorix/string.h>
#include <vorix/bug.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/limits.h>
#include <vorix/word_at_a_time.h>

// The loops below must stay loops: turned into calls to memcpy/memset they
// would recurse into the routines that the C-linkage versions forward to.
#pragma GCC optimize("no-tree-loop-distribute-patterns")


namespace vorix {
namespace {
using namespace word_at_a_time;
constexpr size_t PAGE = 4096;

__always_inline u32 load32(const void *p)
{
	u32 v;
	__builtin_memcpy(&v, p, 4);
	return v;
}
__always_inline void store32(void *p, u32 v) { __builtin_memcpy(p, &v, 4); }

// Non-zero exactly when w holds a zero byte; the lowest 0x80 bit set marks
// the first one.

// Index (0..3) of the first zero byte, from has_zero()'s value.
__always_inline unsigned zero_index(u32 d) { return (unsigned)__builtin_ctz(d) >> 3; }

// The bytes before the first zero byte, all others cleared.
__always_inline u32 zero_bytemask(u32 d) { return ((d - 1) & ~d) >> 7; }

// Copies up to 16 bytes without a loop over bytes where possible.
__always_inline void copy_small(char *d, const char *s, size_t n)
{
	if (n >= 8) {
		u32 a = load32(s), b = load32(s + 4);
		u32 c = load32(s + n - 8), e = load32(s + n - 4);
		store32(d, a);
		store32(d + 4, b);
		store32(d + n - 8, c);
		store32(d + n - 4, e);
	} else if (n >= 4) {
		u32 a = load32(s), b = load32(s + n - 4);
		store32(d, a);
		store32(d + n - 4, b);
	} else if (n) {
		char a = s[0], b = s[n >> 1], c = s[n - 1];
		d[0] = a;
		d[n >> 1] = b;
		d[n - 1] = c;
	}
}
} // namespace

namespace {
// Below this the string instructions' start-up costs more than a plain
// loop of word moves.
constexpr size_t REP_THRESHOLD = 512;

// Byte-granular string moves: on current processors the microcode moves
// whole cache lines for "rep movsb" and beats the word form on large blocks.
__always_inline void rep_movs(char *d, const char *s, size_t n)
{
	int d0, d1, d2;
	asm volatile("rep movsb" : "=&c"(d0), "=&D"(d1), "=&S"(d2) : "0"(n), "1"(d), "2"(s) : "memory");
}

// Forward copy of n > 16 bytes, 16 per step: correct also when the
// destination lies below an overlapping source (each step loads before
// it stores). The last 16 bytes are loaded first and stored last.
__always_inline void copy_fwd(char *d, const char *s, size_t n)
{
	u32 t0 = load32(s + n - 16), t1 = load32(s + n - 12), t2 = load32(s + n - 8), t3 = load32(s + n - 4);
	char *tail = d + n - 16;
	for (size_t i = 0; i + 16 < n; i += 16) {
		u32 a = load32(s + i), b = load32(s + i + 4), c = load32(s + i + 8), e = load32(s + i + 12);
		store32(d + i, a);
		store32(d + i + 4, b);
		store32(d + i + 8, c);
		store32(d + i + 12, e);
	}
	store32(tail, t0);
	store32(tail + 4, t1);
	store32(tail + 8, t2);
	store32(tail + 12, t3);
}

// Backward copy of n > 16 bytes for a destination above an overlapping
// source; the head is loaded first and stored last.
__always_inline void copy_bwd(char *d, const char *s, size_t n)
{
	u32 h0 = load32(s), h1 = load32(s + 4), h2 = load32(s + 8), h3 = load32(s + 12);
	size_t i = n;
	while (i > 16) {
		i -= 16;
		u32 a = load32(s + i), b = load32(s + i + 4), c = load32(s + i + 8), e = load32(s + i + 12);
		store32(d + i + 12, e);
		store32(d + i + 8, c);
		store32(d + i + 4, b);
		store32(d + i, a);
	}
	store32(d, h0);
	store32(d + 4, h1);
	store32(d + 8, h2);
	store32(d + 12, h3);
}
} // namespace

void *memcpy(void *dest, const void *src, size_t n)
{
	char *d = static_cast<char *>(dest);
	const char *s = static_cast<const char *>(src);
	if (n <= 16)
		copy_small(d, s, n);
	else if (n < REP_THRESHOLD)
		copy_fwd(d, s, n);
	else
		rep_movs(d, s, n);
	return dest;
}

void *memmove(void *dest, const void *src, size_t n)
{
	char *d = static_cast<char *>(dest);
	const char *s = static_cast<const char *>(src);
	// Short blocks load everything before storing anything: overlap-safe.
	if (n <= 16) {
		copy_small(d, s, n);
		return dest;
	}
	size_t up = (uintptr_t)d - (uintptr_t)s; // distance when d is above s
	size_t down = (uintptr_t)s - (uintptr_t)d;
	if (up >= n && down >= n)
		return memcpy(dest, src, n); // no overlap
	// Overlap. Whole chunks no longer than the distance never overlap
	// themselves; taken in the safe order they can use the fast copy.
	if (down < n) {
		// Destination below the source: forward.
		// The string move goes byte by byte when the distance is short.
		if (down >= 64 && n >= REP_THRESHOLD)
			rep_movs(d, s, n);
		else
			copy_fwd(d, s, n);
		return dest;
	}
	// Destination above the source: from the end.
	if (up >= 256 && n >= REP_THRESHOLD) {
		size_t i = n;
		while (i) {
			size_t chunk = i < up ? i : up;
			i -= chunk;
			rep_movs(d + i, s + i, chunk);
		}
		return dest;
	}
	copy_bwd(d, s, n);
	return dest;
}

void *memset(void *s, int c, size_t n)
{
	char *d = static_cast<char *>(s);
	u32 v = (u8)c * ONES;
	if (n <= 16) {
		if (n >= 8) {
			store32(d, v);
			store32(d + 4, v);
			store32(d + n - 8, v);
			store32(d + n - 4, v);
		} else if (n >= 4) {
			store32(d, v);
			store32(d + n - 4, v);
		} else if (n) {
			d[0] = (char)c;
			d[n >> 1] = (char)c;
			d[n - 1] = (char)c;
		}
		return s;
	}
	if (n < REP_THRESHOLD) {
		store32(d + n - 16, v);
		store32(d + n - 12, v);
		store32(d + n - 8, v);
		store32(d + n - 4, v);
		for (size_t i = 0; i + 16 < n; i += 16) {
			store32(d + i, v);
			store32(d + i + 4, v);
			store32(d + i + 8, v);
			store32(d + i + 12, v);
		}
		return s;
	}
	// Align the destination, then whole words, then the tail.
	store32(d + n - 4, v);
	size_t head = (4 - ((uintptr_t)d & 3)) & 3;
	store32(d, v);
	d += head;
	n -= head;
	int d0, d1;
	asm volatile("rep stosl"
		     : "=&c"(d0), "=&D"(d1)
		     : "a"(v), "0"(n / 4), "1"(d)
		     : "memory");
	return s;
}

void *memset64(u64 *s, u64 v, size_t count)
{
	u64 *xs = s;
	while (count--)
		*xs++ = v;
	return s;
}

int memcmp(const void *a, const void *b, size_t n)
{
	const unsigned char *p = static_cast<const unsigned char *>(a);
	const unsigned char *q = static_cast<const unsigned char *>(b);
	while (n >= 4) {
		if (load32(p) != load32(q))
			break;
		p += 4;
		q += 4;
		n -= 4;
	}
	for (; n; n--, p++, q++) {
		int r = *p - *q;
		if (r)
			return r;
	}
	return 0;
}

int bcmp(const void *a, const void *b, size_t n) { return memcmp(a, b, n); }

void *memchr(const void *s, int c, size_t n)
{
	const unsigned char *p = static_cast<const unsigned char *>(s);
	for (; n; n--, p++)
		if (*p == (unsigned char)c)
			return const_cast<unsigned char *>(p);
	return nullptr;
}

void *memscan(void *addr, int c, size_t size)
{
	unsigned char *p = static_cast<unsigned char *>(addr);
	for (; size; size--, p++)
		if (*p == (unsigned char)c)
			break;
	return p;
}

namespace {
void *check_bytes8(const u8 *start, u8 value, unsigned int bytes)
{
	for (; bytes; bytes--, start++)
		if (*start != value)
			return const_cast<u8 *>(start);
	return nullptr;
}
} // namespace

void *memchr_inv(const void *start, int c, size_t bytes)
{
	u8 value = (u8)c;
	const u8 *p = static_cast<const u8 *>(start);
	if (bytes <= 16)
		return check_bytes8(p, value, bytes);
	u32 value32 = value * ONES;
	unsigned int prefix = (uintptr_t)p & 7;
	if (prefix) {
		prefix = 8 - prefix;
		if (void *r = check_bytes8(p, value, prefix))
			return r;
		p += prefix;
		bytes -= prefix;
	}
	size_t words = bytes / 8;
	while (words--) {
		if (load32(p) != value32 || load32(p + 4) != value32)
			return check_bytes8(p, value, 8);
		p += 8;
	}
	return check_bytes8(p, value, bytes % 8);
}

void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad)
{
	if (dest_len > count) {
		memcpy(dest, src, count);
		memset(static_cast<char *>(dest) + count, pad, dest_len - count);
	} else {
		memcpy(dest, src, dest_len);
	}
}

__word_reader size_t strlen(const char *s)
{
	const char *p = s;
	// Bytes up to the first aligned word, then aligned words: an aligned
	// load never crosses a page boundary.
	while ((uintptr_t)p & 3) {
		if (!*p)
			return p - s;
		p++;
	}
	// Words up to a 16-byte boundary, then 16-byte blocks tested at once
	// (an aligned block never crosses a page either).
	while ((uintptr_t)p & 15) {
		u32 d = has_zero(*reinterpret_cast<const u32 *>(p));
		if (d)
			return p - s + zero_index(d);
		p += 4;
	}
	for (;;) {
		// Cheap test first: without a zero byte nothing borrows, so a top
		// bit after subtracting 1 per byte needs a byte of 0x81 or more.
		for (;;) {
			const u32 *w = reinterpret_cast<const u32 *>(p);
			if (((w[0] - ONES) | (w[1] - ONES) | (w[2] - ONES) | (w[3] - ONES)) & HIGHS)
				break;
			p += 16;
		}
		// The exact test, word by word, for this block only.
		for (int k = 0; k < 4; k++, p += 4) {
			u32 d = has_zero(*reinterpret_cast<const u32 *>(p));
			if (d)
				return p - s + zero_index(d);
		}
	}
}

size_t strnlen(const char *s, size_t count)
{
	const char *p = s;
	while (count-- && *p)
		p++;
	return p - s;
}

char *strcpy(char *dest, const char *src)
{
	char *d = dest;
	while ((*d++ = *src++) != '\0')
		;
	return dest;
}

char *strncpy(char *dest, const char *src, size_t count)
{
	char *d = dest;
	while (count) {
		if ((*d = *src) != 0)
			src++;
		d++;
		count--;
	}
	return dest;
}

char *stpcpy(char *dest, const char *src)
{
	while ((*dest++ = *src++) != '\0')
		;
	return --dest;
}

char *strcat(char *dest, const char *src)
{
	strcpy(dest + strlen(dest), src);
	return dest;
}

char *strncat(char *dest, const char *src, size_t count)
{
	char *d = dest + strlen(dest);
	while (count-- && *src)
		*d++ = *src++;
	*d = '\0';
	return dest;
}

size_t strlcpy(char *dest, const char *src, size_t size)
{
	size_t ret = strlen(src);
	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src, len);
		dest[len] = '\0';
	}
	return ret;
}

size_t strlcat(char *dest, const char *src, size_t count)
{
	size_t dsize = strlen(dest);
	size_t len = strlen(src);
	size_t res = dsize + len;
	// The string already in dest must be shorter than its buffer.
	BUG_ON(dsize >= count);
	dest += dsize;
	count -= dsize;
	if (len >= count)
		len = count - 1;
	memcpy(dest, src, len);
	dest[len] = 0;
	return res;
}

__word_reader ssize_t strscpy(char *dest, const char *src, size_t count)
{
	if (count == 0 || WARN_ON_ONCE(count > INT_MAX))
		return -E2BIG;
	size_t res = 0;
	// Whole words only while they stay inside the buffer and inside the
	// source's page: past the page the string may have ended already and
	// the next page need not be mapped.
	size_t max = count;
	size_t in_page = PAGE - ((uintptr_t)src & (PAGE - 1));
	if (max > in_page)
		max = in_page;
	while (max >= 4) {
		u32 c = load32(src + res);
		u32 d = has_zero(c);
		if (d) {
			store32(dest + res, c & zero_bytemask(d));
			return res + zero_index(d);
		}
		store32(dest + res, c);
		res += 4;
		max -= 4;
	}
	while (res < count) {
		char c = src[res];
		dest[res] = c;
		if (!c)
			return res;
		res++;
	}
	// The source did not fit: keep what fits and terminate.
	dest[count - 1] = '\0';
	return -E2BIG;
}

ssize_t strscpy_pad(char *dest, const char *src, size_t count)
{
	ssize_t written = strscpy(dest, src, count);
	if (written < 0 || (size_t)written == count - 1)
		return written;
	memset(dest + written + 1, 0, count - written - 1);
	return written;
}

int strcmp(const char *a, const char *b)
{
	unsigned char c1, c2;
	for (;;) {
		c1 = *a++;
		c2 = *b++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			return 0;
	}
}

int strncmp(const char *a, const char *b, size_t n)
{
	unsigned char c1, c2;
	while (n--) {
		c1 = *a++;
		c2 = *b++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
	}
	return 0;
}

int strcasecmp(const char *s1, const char *s2)
{
	int c1, c2;
	do {
		c1 = tolower(*s1++);
		c2 = tolower(*s2++);
	} while (c1 == c2 && c1 != 0);
	return c1 - c2;
}

int strncasecmp(const char *s1, const char *s2, size_t len)
{
	unsigned char c1, c2;
	if (!len)
		return 0;
	do {
		c1 = *s1++;
		c2 = *s2++;
		if (!c1 || !c2)
			break;
		if (c1 == c2)
			continue;
		c1 = __tolower(c1);
		c2 = __tolower(c2);
		if (c1 != c2)
			break;
	} while (--len);
	return (int)c1 - (int)c2;
}

char *strchr(const char *s, int c)
{
	for (; *s != (char)c; ++s)
		if (*s == '\0')
			return nullptr;
	return const_cast<char *>(s);
}

char *strchrnul(const char *s, int c)
{
	while (*s && *s != (char)c)
		s++;
	return const_cast<char *>(s);
}

char *strrchr(const char *s, int c)
{
	const char *last = nullptr;
	do {
		if (*s == (char)c)
			last = s;
	} while (*s++);
	return const_cast<char *>(last);
}

char *strnchr(const char *s, size_t count, int c)
{
	while (count--) {
		if (*s == (char)c)
			return const_cast<char *>(s);
		if (*s++ == '\0')
			break;
	}
	return nullptr;
}

char *strnchr_or_end(const char *s, size_t count, int c)
{
	while (count && *s && *s != (char)c) {
		s++;
		count--;
	}
	return const_cast<char *>(s);
}

char *strstr(const char *s1, const char *s2)
{
	size_t l2 = strlen(s2);
	if (!l2)
		return const_cast<char *>(s1);
	size_t l1 = strlen(s1);
	while (l1 >= l2) {
		l1--;
		if (!memcmp(s1, s2, l2))
			return const_cast<char *>(s1);
		s1++;
	}
	return nullptr;
}

char *strnstr(const char *s1, const char *s2, size_t len)
{
	size_t l2 = strlen(s2);
	if (!l2)
		return const_cast<char *>(s1);
	while (len >= l2) {
		len--;
		if (!memcmp(s1, s2, l2))
			return const_cast<char *>(s1);
		s1++;
	}
	return nullptr;
}

size_t strspn(const char *s, const char *accept)
{
	const char *p = s;
	while (*p && strchr(accept, *p))
		p++;
	return p - s;
}

size_t strcspn(const char *s, const char *reject)
{
	const char *p = s;
	while (*p && !strchr(reject, *p))
		p++;
	return p - s;
}

char *strpbrk(const char *s, const char *set)
{
	for (; *s; s++)
		if (strchr(set, *s))
			return const_cast<char *>(s);
	return nullptr;
}

char *strsep(char **s, const char *ct)
{
	char *sbegin = *s;
	if (!sbegin)
		return nullptr;
	char *end = strpbrk(sbegin, ct);
	if (end)
		*end++ = '\0';
	*s = end;
	return sbegin;
}

char *skip_spaces(const char *str)
{
	while (isspace(*str))
		++str;
	return const_cast<char *>(str);
}

char *strim(char *s)
{
	size_t size = strlen(s);
	if (!size)
		return s;
	char *end = s + size - 1;
	while (end >= s && isspace(*end))
		end--;
	*(end + 1) = '\0';
	return skip_spaces(s);
}

char *strreplace(char *s, char old, char new_)
{
	for (char *p = s; *p; p++)
		if (*p == old)
			*p = new_;
	return s;
}

bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}

int match_string(const char *const *array, size_t n, const char *string)
{
	for (size_t i = 0; i < n; i++) {
		if (!array[i])
			break;
		if (!strcmp(array[i], string))
			return (int)i;
	}
	return -EINVAL;
}

int __sysfs_match_string(const char *const *array, size_t n, const char *s)
{
	for (size_t i = 0; i < n; i++) {
		if (!array[i])
			break;
		if (sysfs_streq(array[i], s))
			return (int)i;
	}
	return -EINVAL;
}
} // namespace vorix
