// Bitmap library: whole-map logic, runs, shifts and cuts, 64-bit word
// conversion, counting, remapping, region allocation and map allocation.
// The text forms (mask and range list, both directions) live in
// bitmap_str.cpp.
//
// Masking rule: operations whose result must not depend on bits beyond
// nbits (tests, counts, AND, AND-NOT, right shifts) limit the last word with
// BITMAP_LAST_WORD_MASK; the rest compute every bit of every word.
#include <vorix/bitmap.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/slab.h>

namespace vorix {
namespace {
constexpr unsigned int WB = BITS_PER_LONG;
inline unsigned int words(unsigned int nbits) { return BITS_TO_LONGS(nbits); }
} // namespace

bool __bitmap_equal(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = nbits / WB;
	for (k = 0; k < lim; k++)
		if (a[k] != b[k])
			return false;
	if (nbits % WB && ((a[k] ^ b[k]) & BITMAP_LAST_WORD_MASK(nbits)))
		return false;
	return true;
}

bool bitmap_or_equal(const unsigned long *a, const unsigned long *b, const unsigned long *c,
		     unsigned int nbits)
{
	unsigned int k, lim = nbits / WB;
	for (k = 0; k < lim; k++)
		if ((a[k] | b[k]) != c[k])
			return false;
	if (!(nbits % WB))
		return true;
	return !(((a[k] | b[k]) ^ c[k]) & BITMAP_LAST_WORD_MASK(nbits));
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	for (unsigned int k = 0; k < words(nbits); k++)
		dst[k] = ~src[k];
}

bool __bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b,
		  unsigned int nbits)
{
	unsigned int k, lim = nbits / WB;
	unsigned long result = 0;
	for (k = 0; k < lim; k++)
		result |= (dst[k] = a[k] & b[k]);
	if (nbits % WB)
		result |= (dst[k] = a[k] & b[k] & BITMAP_LAST_WORD_MASK(nbits));
	return result != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *a, const unsigned long *b,
		 unsigned int nbits)
{
	for (unsigned int k = 0; k < words(nbits); k++)
		dst[k] = a[k] | b[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *a, const unsigned long *b,
		  unsigned int nbits)
{
	for (unsigned int k = 0; k < words(nbits); k++)
		dst[k] = a[k] ^ b[k];
}

bool __bitmap_andnot(unsigned long *dst, const unsigned long *a, const unsigned long *b,
		     unsigned int nbits)
{
	unsigned int k, lim = nbits / WB;
	unsigned long result = 0;
	for (k = 0; k < lim; k++)
		result |= (dst[k] = a[k] & ~b[k]);
	if (nbits % WB)
		result |= (dst[k] = a[k] & ~b[k] & BITMAP_LAST_WORD_MASK(nbits));
	return result != 0;
}

void __bitmap_replace(unsigned long *dst, const unsigned long *old, const unsigned long *mask_new,
		      const unsigned long *mask, unsigned int nbits)
{
	for (unsigned int k = 0; k < words(nbits); k++)
		dst[k] = (old[k] & ~mask[k]) | (mask_new[k] & mask[k]);
}

bool __bitmap_intersects(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = nbits / WB;
	for (k = 0; k < lim; k++)
		if (a[k] & b[k])
			return true;
	return nbits % WB && (a[k] & b[k] & BITMAP_LAST_WORD_MASK(nbits));
}

bool __bitmap_subset(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, lim = nbits / WB;
	for (k = 0; k < lim; k++)
		if (a[k] & ~b[k])
			return false;
	return !(nbits % WB && (a[k] & ~b[k] & BITMAP_LAST_WORD_MASK(nbits)));
}

unsigned int __bitmap_weight(const unsigned long *a, unsigned int nbits)
{
	unsigned int k, w = 0, lim = nbits / WB;
	for (k = 0; k < lim; k++)
		w += hweight_long(a[k]);
	if (nbits % WB)
		w += hweight_long(a[k] & BITMAP_LAST_WORD_MASK(nbits));
	return w;
}

unsigned int __bitmap_weight_and(const unsigned long *a, const unsigned long *b, unsigned int nbits)
{
	unsigned int k, w = 0, lim = nbits / WB;
	for (k = 0; k < lim; k++)
		w += hweight_long(a[k] & b[k]);
	if (nbits % WB)
		w += hweight_long(a[k] & b[k] & BITMAP_LAST_WORD_MASK(nbits));
	return w;
}

void __bitmap_set(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_set = WB - (start % WB);
	unsigned long mask_to_set = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_set >= 0) {
		*p++ |= mask_to_set;
		len -= bits_to_set;
		bits_to_set = WB;
		mask_to_set = ~0UL;
	}
	if (len) {
		mask_to_set &= BITMAP_LAST_WORD_MASK(size);
		*p |= mask_to_set;
	}
}

void __bitmap_clear(unsigned long *map, unsigned int start, int len)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned int size = start + len;
	int bits_to_clear = WB - (start % WB);
	unsigned long mask_to_clear = BITMAP_FIRST_WORD_MASK(start);

	while (len - bits_to_clear >= 0) {
		*p++ &= ~mask_to_clear;
		len -= bits_to_clear;
		bits_to_clear = WB;
		mask_to_clear = ~0UL;
	}
	if (len) {
		mask_to_clear &= BITMAP_LAST_WORD_MASK(size);
		*p &= ~mask_to_clear;
	}
}

void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift,
			  unsigned int nbits)
{
	unsigned int lim = words(nbits);
	unsigned int off = shift / WB, rem = shift % WB;
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);

	for (unsigned int k = 0; off + k < lim; k++) {
		unsigned long upper = 0, lower;
		if (rem && off + k + 1 < lim) {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= WB - rem;
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		lower >>= rem;
		dst[k] = lower | upper;
	}
	for (unsigned int k = (off < lim ? lim - off : 0); k < lim; k++)
		dst[k] = 0;
}

void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift,
			 unsigned int nbits)
{
	int lim = (int)words(nbits);
	unsigned int off = shift / WB, rem = shift % WB;

	for (int k = lim - (int)off - 1; k >= 0; k--) {
		unsigned long lower = 0;
		if (rem && k > 0)
			lower = src[k - 1] >> (WB - rem);
		dst[k + off] = lower | (src[k] << rem);
	}
	for (unsigned int k = 0; k < off && (int)k < lim; k++)
		dst[k] = 0;
}

void bitmap_cut(unsigned long *dst, const unsigned long *src, unsigned int first, unsigned int cut,
		unsigned int nbits)
{
	unsigned int len = words(nbits);
	unsigned long keep = 0, carry;

	if (first % WB)
		keep = src[first / WB] & (~0UL >> (WB - first % WB));
	__builtin_memmove(dst, src, len * sizeof(*dst));

	while (cut--) {
		for (unsigned int i = first / WB; i < len; i++) {
			carry = (i < len - 1) ? dst[i + 1] & 1UL : 0;
			dst[i] = (dst[i] >> 1) | (carry << (WB - 1));
		}
	}
	dst[first / WB] &= ~0UL << (first % WB);
	dst[first / WB] |= keep;
}

void bitmap_from_arr64(unsigned long *bitmap, const u64 *buf, unsigned int nbits)
{
	unsigned long *p = bitmap;
	for (int n = (int)nbits; n > 0; n -= 64) {
		u64 val = *buf++;
		*p++ = (unsigned long)val;
		if (n > 32)
			*p++ = (unsigned long)(val >> 32);
	}
	if (nbits % WB)
		p[-1] &= BITMAP_LAST_WORD_MASK(nbits);
}

void bitmap_to_arr64(u64 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	const unsigned long *end = bitmap + words(nbits);
	u64 *q = buf;
	while (bitmap < end) {
		*q = *bitmap++;
		if (bitmap < end)
			*q |= (u64)(*bitmap++) << 32;
		q++;
	}
	if (nbits % 64)
		q[-1] &= ~0ULL >> (64 - nbits % 64);
}

int bitmap_ordinal_of_bit(const unsigned long *map, unsigned int pos, unsigned int nbits)
{
	if (pos >= nbits || !test_bit(pos, map))
		return -1;
	return (int)__bitmap_weight(map, pos);
}

int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *mapping_new,
		    int bits)
{
	int w = (int)__bitmap_weight(mapping_new, (unsigned int)bits);
	int n = bitmap_ordinal_of_bit(old, (unsigned int)oldbit, (unsigned int)bits);
	if (n < 0 || w == 0)
		return oldbit;
	return (int)__find_nth_bit(mapping_new, (unsigned long)bits, (unsigned long)(n % w));
}

void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *mapping_new, unsigned int nbits)
{
	if (dst == src) // remapping in place is not supported
		return;
	bitmap_zero(dst, nbits);
	unsigned long oldbit;
	for_each_set_bit(oldbit, src, (unsigned long)nbits)
		set_bit((unsigned long)bitmap_bitremap((int)oldbit, old, mapping_new, (int)nbits), dst);
}

unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size,
					     unsigned long start, unsigned int nr,
					     unsigned long align_mask, unsigned long align_offset)
{
	for (;;) {
		unsigned long index = _find_next_zero_bit(map, size, start);
		index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = _find_next_bit(map, end, index);
		if (i < end) {
			start = i + 1;
			continue;
		}
		return index;
	}
}

namespace {
// Whether [pos, pos + 2^order) has no bit set. Regions of 32 bits or more
// start on a word boundary and cover whole words.
bool region_free(const unsigned long *bitmap, unsigned int pos, int order)
{
	unsigned int nbits = 1U << order;
	if (nbits < WB) {
		unsigned long mask = ((1UL << nbits) - 1) << (pos % WB);
		return !(bitmap[pos / WB] & mask);
	}
	for (unsigned int i = 0; i < nbits / WB; i++)
		if (bitmap[pos / WB + i])
			return false;
	return true;
}
} // namespace

int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order)
{
	unsigned int pos, end;
	for (pos = 0; (end = pos + (1U << order)) <= bits; pos = end) {
		if (!region_free(bitmap, pos, order))
			continue;
		__bitmap_set(bitmap, pos, 1 << order);
		return (int)pos;
	}
	return -ENOMEM;
}

int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order)
{
	if (!region_free(bitmap, pos, order))
		return -EBUSY;
	__bitmap_set(bitmap, pos, 1 << order);
	return 0;
}

void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order)
{
	__bitmap_clear(bitmap, pos, 1 << order);
}

unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return static_cast<unsigned long *>(kmalloc_array(words(nbits), sizeof(unsigned long), flags));
}

unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

// One memory node on this machine: the node argument only keeps the
// interface of multi-node callers.
unsigned long *bitmap_alloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return bitmap_alloc(nbits, flags);
}

unsigned long *bitmap_zalloc_node(unsigned int nbits, gfp_t flags, int node)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}

void bitmap_free(const unsigned long *bitmap) { kfree(bitmap); }

size_t memweight(const void *ptr, size_t bytes)
{
	size_t ret = 0;
	const unsigned char *bitmap = static_cast<const unsigned char *>(ptr);

	for (; bytes > 0 && ((unsigned long)bitmap) % sizeof(long); bytes--, bitmap++)
		ret += hweight32(*bitmap);

	size_t longs = bytes / sizeof(long);
	if (longs) {
		// The bit count of the middle must fit a signed 32-bit value.
		BUG_ON(longs >= 0x0FFFFFFCu / sizeof(long));
		ret += __bitmap_weight(reinterpret_cast<const unsigned long *>(bitmap),
				       (unsigned int)(longs * WB));
		bytes -= longs * sizeof(long);
		bitmap += longs * sizeof(long);
	}
	for (; bytes > 0; bytes--, bitmap++)
		ret += hweight32(*bitmap);
	return ret;
}
} // namespace vorix
