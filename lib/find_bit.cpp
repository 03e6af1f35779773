// Bitmap searches: first, next, last and n-th set (or clear) bit, alone or
// over two or three maps combined word by word.
//
// Interface: find.h. All searches are one word at a time with count-trailing-
// zeros and population count, take no locks, never allocate, and never read
// a word whose first bit index is at or beyond size; bits of the last word
// beyond size may be set in the map but are reported only as size.
#include <vorix/find.h>

namespace vorix {
namespace {
constexpr unsigned long WORD_BITS = BITS_PER_LONG;

inline unsigned long first_word_mask(unsigned long start) { return ~0UL << (start % WORD_BITS); }
inline unsigned long last_word_mask(unsigned long nbits) { return ~0UL >> (-nbits % WORD_BITS); }

// The next-bit walk of every variant: fetch(i) yields word i already combined.
template <typename Fetch>
inline unsigned long find_next(unsigned long size, unsigned long start, Fetch fetch)
{
	if (start >= size)
		return size;
	unsigned long idx = start / WORD_BITS;
	unsigned long w = fetch(idx) & first_word_mask(start);
	while (!w) {
		idx++;
		if (idx * WORD_BITS >= size)
			return size;
		w = fetch(idx);
	}
	unsigned long r = idx * WORD_BITS + __ffs(w);
	return r < size ? r : size;
}

template <typename Fetch>
inline unsigned long find_nth(unsigned long size, unsigned long n, Fetch fetch)
{
	if (size >= WORD_BITS && n >= size)
		return size;
	unsigned long idx = 0;
	unsigned long w = 0;
	for (; (idx + 1) * WORD_BITS <= size; idx++) {
		w = fetch(idx);
		unsigned long cnt = hweight_long(w);
		if (n < cnt)
			goto found;
		n -= cnt;
		if ((idx + 1) * WORD_BITS + n >= size)
			return size;
	}
	if (size % WORD_BITS) {
		w = fetch(idx) & last_word_mask(size);
		if (n < hweight_long(w))
			goto found;
	}
	return size;
found:
	while (n--)
		w &= w - 1;
	unsigned long r = idx * WORD_BITS + __ffs(w);
	return r < size ? r : size;
}
} // namespace

unsigned long _find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_next(size, 0, [&](unsigned long i) { return addr[i]; });
}

unsigned long _find_first_and_bit(const unsigned long *a, const unsigned long *b, unsigned long size)
{
	return find_next(size, 0, [&](unsigned long i) { return a[i] & b[i]; });
}

unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_next(size, 0, [&](unsigned long i) { return ~addr[i]; });
}

unsigned long _find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next(size, offset, [&](unsigned long i) { return addr[i]; });
}

unsigned long _find_next_and_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				 unsigned long offset)
{
	return find_next(size, offset, [&](unsigned long i) { return a[i] & b[i]; });
}

unsigned long _find_next_andnot_bit(const unsigned long *a, const unsigned long *b,
				    unsigned long size, unsigned long offset)
{
	return find_next(size, offset, [&](unsigned long i) { return a[i] & ~b[i]; });
}

unsigned long _find_next_or_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				unsigned long offset)
{
	return find_next(size, offset, [&](unsigned long i) { return a[i] | b[i]; });
}

unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next(size, offset, [&](unsigned long i) { return ~addr[i]; });
}

unsigned long _find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (!size)
		return 0;
	unsigned long idx = (size - 1) / WORD_BITS;
	unsigned long w = addr[idx] & last_word_mask(size);
	for (;;) {
		if (w)
			return idx * WORD_BITS + __fls(w);
		if (!idx)
			return size;
		w = addr[--idx];
	}
}

unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	return find_nth(size, n, [&](unsigned long i) { return addr[i]; });
}

unsigned long __find_nth_and_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				 unsigned long n)
{
	return find_nth(size, n, [&](unsigned long i) { return a[i] & b[i]; });
}

unsigned long __find_nth_andnot_bit(const unsigned long *a, const unsigned long *b,
				    unsigned long size, unsigned long n)
{
	return find_nth(size, n, [&](unsigned long i) { return a[i] & ~b[i]; });
}

unsigned long __find_nth_and_andnot_bit(const unsigned long *a, const unsigned long *b,
					const unsigned long *c, unsigned long size, unsigned long n)
{
	return find_nth(size, n, [&](unsigned long i) { return a[i] & b[i] & ~c[i]; });
}

unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset)
{
	unsigned long b = _find_next_bit(addr, size, offset);
	if (b == size)
		return size;
	b &= ~7UL;
	*clump = (addr[b / WORD_BITS] >> (b & 24)) & 0xFF;
	return b;
}
} // namespace vorix
