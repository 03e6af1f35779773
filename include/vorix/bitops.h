// Bit operations on words and on arrays of 32-bit words (bit n lies in word
// n / 32). Searches return the size for "not found". The atomic forms use
// the compiler's atomics; the __ forms are plain.
#pragma once
#include <vorix/compiler.h>
#include <vorix/types.h>

#define BITS_PER_LONG 32
#define BIT(n) (1UL << (n))
#define BIT_WORD(n) ((n) / BITS_PER_LONG)
#define BIT_MASK(n) (1UL << ((n) % BITS_PER_LONG))
#define BITS_TO_LONGS(n) (((n) + BITS_PER_LONG - 1) / BITS_PER_LONG)

namespace vorix {
// Lowest set bit; the word must not be 0.
inline unsigned long __ffs(unsigned long w) { return __builtin_ctzl(w); }
// Highest set bit; the word must not be 0.
inline unsigned long __fls(unsigned long w) { return BITS_PER_LONG - 1 - __builtin_clzl(w); }
// Lowest clear bit; the word must not be ~0.
inline unsigned long ffz(unsigned long w) { return __builtin_ctzl(~w); }
// 1-based position of the highest set bit, 0 for 0.
inline int fls(unsigned int x) { return x ? 32 - __builtin_clz(x) : 0; }
inline int fls64(u64 x) { return x ? 64 - __builtin_clzll(x) : 0; }
inline unsigned int hweight32(u32 w) { return __builtin_popcount(w); }
inline unsigned int hweight_long(unsigned long w) { return __builtin_popcountl(w); }

inline bool test_bit(unsigned long nr, const volatile unsigned long *addr)
{
	return (__atomic_load_n(&addr[BIT_WORD(nr)], __ATOMIC_RELAXED) >> (nr % BITS_PER_LONG)) & 1;
}
inline void set_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_RELAXED);
}
inline void clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	__atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_RELAXED);
}
inline bool test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_or(&addr[BIT_WORD(nr)], BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}
inline bool test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	return __atomic_fetch_and(&addr[BIT_WORD(nr)], ~BIT_MASK(nr), __ATOMIC_SEQ_CST) & BIT_MASK(nr);
}
inline void __set_bit(unsigned long nr, unsigned long *addr) { addr[BIT_WORD(nr)] |= BIT_MASK(nr); }
inline void __clear_bit(unsigned long nr, unsigned long *addr) { addr[BIT_WORD(nr)] &= ~BIT_MASK(nr); }
inline bool __test_and_set_bit(unsigned long nr, unsigned long *addr)
{
	bool old = addr[BIT_WORD(nr)] & BIT_MASK(nr);
	addr[BIT_WORD(nr)] |= BIT_MASK(nr);
	return old;
}
inline bool __test_and_clear_bit(unsigned long nr, unsigned long *addr)
{
	bool old = addr[BIT_WORD(nr)] & BIT_MASK(nr);
	addr[BIT_WORD(nr)] &= ~BIT_MASK(nr);
	return old;
}

// First set (or clear, with invert = ~0) bit at or after start, or size.
inline unsigned long __find_next_bit(const unsigned long *addr, unsigned long size,
				     unsigned long start, unsigned long invert)
{
	if (start >= size)
		return size;
	unsigned long w = (addr[BIT_WORD(start)] ^ invert) & (~0UL << (start % BITS_PER_LONG));
	unsigned long base = start - start % BITS_PER_LONG;
	while (!w) {
		base += BITS_PER_LONG;
		if (base >= size)
			return size;
		w = addr[BIT_WORD(base)] ^ invert;
	}
	unsigned long r = base + __ffs(w);
	return r < size ? r : size;
}
inline unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long start)
{
	return __find_next_bit(addr, size, start, 0);
}
inline unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size,
					unsigned long start)
{
	return __find_next_bit(addr, size, start, ~0UL);
}
inline unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_next_bit(addr, size, 0);
}
inline unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_next_zero_bit(addr, size, 0);
}
} // namespace vorix
