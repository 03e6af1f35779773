// Out-of-line bitmap searches over arrays of 32-bit words (bit i in word
// i / 32). Every search takes the size in bits and reports "not found" as
// the size itself; bits at or beyond size are never reported, and no word
// that lies wholly beyond size is read.
//
// The short inline searches of bitops.h serve small maps; these are the
// exported forms, with the combined (AND, AND-NOT, OR) and n-th-bit variants.
#pragma once
#include <vorix/bitops.h>
#include <vorix/types.h>

namespace vorix {
unsigned long _find_first_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_first_and_bit(const unsigned long *a, const unsigned long *b, unsigned long size);
unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size);
unsigned long _find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long _find_next_and_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				 unsigned long offset);
unsigned long _find_next_andnot_bit(const unsigned long *a, const unsigned long *b,
				    unsigned long size, unsigned long offset);
unsigned long _find_next_or_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				unsigned long offset);
unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long _find_last_bit(const unsigned long *addr, unsigned long size);
unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n);
unsigned long __find_nth_and_bit(const unsigned long *a, const unsigned long *b, unsigned long size,
				 unsigned long n);
unsigned long __find_nth_andnot_bit(const unsigned long *a, const unsigned long *b,
				    unsigned long size, unsigned long n);
unsigned long __find_nth_and_andnot_bit(const unsigned long *a, const unsigned long *b,
					const unsigned long *c, unsigned long size, unsigned long n);
// Walks the non-zero bytes of a map: the 8-bit clump that holds the next set
// bit at or after offset goes to *clump, its first bit index is returned.
unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr, unsigned long size,
			       unsigned long offset);

inline unsigned long find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	return __find_nth_bit(addr, size, n);
}
inline unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	return _find_last_bit(addr, size);
}
} // namespace vorix

#define for_each_set_bit(bit, addr, size)                                              \
	for ((bit) = ::vorix::_find_next_bit((addr), (size), 0); (bit) < (size);       \
	     (bit) = ::vorix::_find_next_bit((addr), (size), (bit) + 1))
#define for_each_clear_bit(bit, addr, size)                                            \
	for ((bit) = ::vorix::_find_next_zero_bit((addr), (size), 0); (bit) < (size);  \
	     (bit) = ::vorix::_find_next_zero_bit((addr), (size), (bit) + 1))
