// The I/O vector iterator: initialisers, positioning, the copy family, page
// copies and shape queries.
//
// Every copy is one walk (iterate below) with two piece actions, one for
// user memory and one for kernel memory; each returns the bytes it could
// NOT move. The walk stops at the first short piece, so a short count always
// means: everything before it moved, the iterator points at the first byte
// that did not, and a retry after faulting the page in resumes there. User
// pieces pass user_range_ok before their action (a failing piece moves
// nothing). The walk also stops when the segments run out, whatever the
// byte count claimed.
#include <vorix/bug.h>
#include <vorix/mm_lite.h>
#include <vorix/uio.h>
#include <vorix/user_pages.h>
#if __has_include(<vorix/xarray.h>)
#define VORIX_ITER_XARRAY 1
#include <vorix/rcupdate.h>
#include <vorix/xarray.h>
#endif

namespace vorix {
namespace {
inline size_t min_sz(size_t a, size_t b) { return a < b ? a : b; }

// Segment views: user and kernel vectors share the layout.
struct seg {
	char *base;
	size_t len;
};
static_assert(sizeof(seg) == sizeof(iovec) && sizeof(seg) == sizeof(kvec), "segment layout");

#ifdef VORIX_ITER_XARRAY
// The page-cache walk goes index by index, loading each one afresh: a
// missing index (a hole), a reserved or a value entry ends the copy there,
// so no byte is ever taken from or put into another index's page. A
// multi-page folio is found again at each of its indexes; the page used is
// the one the file position falls in.
template <typename K>
size_t iterate_xarray(iov_iter *i, size_t len, K kstep)
{
	loff_t start = i->xarray_pos + (loff_t)i->seg_offset;
	size_t progress = 0;
	rcu_read_lock();
	XA_STATE(xas, static_cast<xarray *>(const_cast<void *>(i->segments)), (unsigned long)(start >> PAGE_SHIFT));
	while (len) {
		loff_t pos = start + (loff_t)progress;
		xas_set(&xas, (unsigned long)(pos >> PAGE_SHIFT));
		void *entry = xas_load(&xas);
		if (xa_is_retry(entry))
			continue;
		if (!entry || xa_is_zero(entry) || xa_is_internal(entry))
			break;
		if (WARN_ON(xa_is_value(entry)))
			break;
		folio *f = static_cast<folio *>(entry);
		size_t offset = (size_t)(pos % (loff_t)folio_size(f));
		page *p = f + offset / PAGE_SIZE;
		offset %= PAGE_SIZE;
		size_t part = min_sz(len, PAGE_SIZE - offset);
		char *kaddr = static_cast<char *>(kmap_local_page(p));
		size_t remain = kstep(kaddr + offset, part, progress);
		kunmap_local(kaddr);
		progress += part - remain;
		len -= part - remain;
		if (remain)
			break;
	}
	rcu_read_unlock();
	i->seg_offset += progress;
	i->remaining -= progress;
	return progress;
}
#endif

// ustep/kstep(base, len, progress) -> bytes not moved. ustep_checks says the
// user action does its own range check.
template <bool ustep_checks = false, typename U, typename K>
size_t iterate(iov_iter *i, size_t len, U ustep, K kstep)
{
	if (len > i->remaining)
		len = i->remaining;
	if (!len)
		return 0;

	size_t progress = 0;
	switch (i->kind) {
	case iter_user_buf: {
		char *base = (char *)i->segments + i->seg_offset;
		size_t remain = len;
		if (ustep_checks || user_range_ok(base, len))
			remain = ustep(base, len, 0);
		progress = len - remain;
		i->seg_offset += progress;
		i->remaining -= progress;
		return progress;
	}
	case iter_user_vec:
	case iter_kernel_vec: {
		const seg *p = static_cast<const seg *>(i->segments);
		const seg *end = p + i->segs_left;
		size_t skip = i->seg_offset;
		bool user = i->kind == iter_user_vec;
		while (len && p < end) {
			size_t part = min_sz(len, p->len - skip);
			if (likely(part)) {
				char *base = p->base + skip;
				size_t remain = part;
				if (!user)
					remain = kstep(base, part, progress);
				else if (ustep_checks || user_range_ok(base, part))
					remain = ustep(base, part, progress);
				size_t consumed = part - remain;
				progress += consumed;
				skip += consumed;
				len -= consumed;
				if (skip < p->len)
					break;
			}
			p++;
			skip = 0;
		}
		i->segs_left -= (u32)(p - static_cast<const seg *>(i->segments));
		i->segments = p;
		i->seg_offset = skip;
		i->remaining -= progress;
		return progress;
	}
	case iter_page_vec: {
		const biovec *p = iter_bvec(i);
		const biovec *end = p + i->segs_left;
		size_t skip = i->seg_offset;
		while (len && p < end) {
			size_t offset = p->offset + skip;
			size_t part = min_sz(min_sz(len, p->length - skip), PAGE_SIZE - offset % PAGE_SIZE);
			size_t remain = 0;
			if (part) {
				char *kaddr = static_cast<char *>(kmap_local_page(p->page + offset / PAGE_SIZE));
				remain = kstep(kaddr + offset % PAGE_SIZE, part, progress);
				kunmap_local(kaddr);
			}
			size_t consumed = part - remain;
			len -= consumed;
			progress += consumed;
			skip += consumed;
			if (skip >= p->length) {
				skip = 0;
				p++;
			}
			if (remain)
				break;
		}
		i->segs_left -= (u32)(p - iter_bvec(i));
		i->segments = p;
		i->seg_offset = skip;
		i->remaining -= progress;
		return progress;
	}
	case iter_discard:
		i->remaining -= len;
		return len;
#ifdef VORIX_ITER_XARRAY
	case iter_xarray:
		return iterate_xarray(i, len, kstep);
#endif
	default:
		WARN_ON_ONCE(1);
		return 0;
	}
}

void init_vec(iov_iter *i, u8 kind, unsigned int direction, const void *segs, unsigned long nr_segs,
	      size_t count)
{
	WARN_ON(direction & ~(ITER_DEST | ITER_SOURCE));
	*i = {};
	i->kind = kind;
	i->is_user = kind == iter_user_vec;
	i->is_source = direction != 0;
	i->segments = segs;
	i->segs_left = (u32)nr_segs;
	i->remaining = count;
}
} // namespace

void iov_iter_init(iov_iter *i, unsigned int direction, const iovec *iov, unsigned long nr_segs, size_t count)
{
	init_vec(i, iter_user_vec, direction, iov, nr_segs, count);
}

void iov_iter_kvec(iov_iter *i, unsigned int direction, const kvec *kvec, unsigned long nr_segs, size_t count)
{
	init_vec(i, iter_kernel_vec, direction, kvec, nr_segs, count);
}

void iov_iter_bvec(iov_iter *i, unsigned int direction, const biovec *bvec, unsigned long nr_segs,
		   size_t count)
{
	init_vec(i, iter_page_vec, direction, bvec, nr_segs, count);
}

void iov_iter_discard(iov_iter *i, unsigned int direction, size_t count)
{
	BUG_ON(direction != ITER_DEST);
	*i = {};
	i->kind = iter_discard;
	i->remaining = count;
}

#ifdef VORIX_ITER_XARRAY
void iov_iter_xarray(iov_iter *i, unsigned int direction, xarray *xa, loff_t start, size_t count)
{
	BUG_ON(direction & ~1u);
	*i = {};
	i->kind = iter_xarray;
	i->is_source = direction & 1;
	i->segments = xa;
	i->remaining = count;
	i->xarray_pos = start;
}
#endif

void iov_iter_advance(iov_iter *i, size_t size)
{
	if (unlikely(i->remaining < size))
		size = i->remaining;
	switch (i->kind) {
	case iter_user_buf:
	case iter_xarray:
		i->seg_offset += size;
		i->remaining -= size;
		return;
	case iter_discard:
		i->remaining -= size;
		return;
	default:
		break;
	}
	if (!i->remaining)
		return;
	i->remaining -= size;
	size += i->seg_offset;
	if (i->kind == iter_page_vec) {
		const biovec *p = iter_bvec(i);
		while (i->segs_left && size >= p->length) {
			size -= p->length;
			p++;
			i->segs_left--;
		}
		i->segments = p;
	} else {
		const seg *p = static_cast<const seg *>(i->segments);
		while (i->segs_left && size >= p->len) {
			size -= p->len;
			p++;
			i->segs_left--;
		}
		i->segments = p;
	}
	i->seg_offset = size;
}

void iov_iter_revert(iov_iter *i, size_t unroll)
{
	if (!unroll)
		return;
	if (WARN_ON(unroll > MAX_RW_BYTES))
		return;
	i->remaining += unroll;
	if (i->kind == iter_discard)
		return;
	if (unroll <= i->seg_offset) {
		i->seg_offset -= unroll;
		return;
	}
	unroll -= i->seg_offset;
	// Reverting past the start of a single-span iterator: the caller
	// reverted more than it consumed.
	BUG_ON(i->kind == iter_user_buf || i->kind == iter_xarray);
	if (i->kind == iter_page_vec) {
		const biovec *p = iter_bvec(i);
		for (;;) {
			size_t n = (--p)->length;
			i->segs_left++;
			if (unroll <= n) {
				i->segments = p;
				i->seg_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	}
	const seg *p = static_cast<const seg *>(i->segments);
	for (;;) {
		size_t n = (--p)->len;
		i->segs_left++;
		if (unroll <= n) {
			i->segments = p;
			i->seg_offset = n - unroll;
			return;
		}
		unroll -= n;
	}
}

size_t iov_iter_single_seg_count(const iov_iter *i)
{
	if (i->segs_left > 1) {
		if (i->kind == iter_user_vec || i->kind == iter_kernel_vec)
			return min_sz(i->remaining, static_cast<const seg *>(i->segments)->len - i->seg_offset);
		if (i->kind == iter_page_vec)
			return min_sz(i->remaining, iter_bvec(i)->length - i->seg_offset);
	}
	return i->remaining;
}

size_t _copy_to_iter(const void *addr, size_t bytes, iov_iter *i)
{
	if (WARN_ON_ONCE(i->is_source))
		return 0;
	const char *from = static_cast<const char *>(addr);
	return iterate(
		i, bytes,
		[&](char *base, size_t len, size_t progress) {
			return (size_t)__copy_user_ll(base, from + progress, len);
		},
		[&](char *base, size_t len, size_t progress) {
			__builtin_memcpy(base, from + progress, len);
			return (size_t)0;
		});
}

size_t _copy_from_iter(void *addr, size_t bytes, iov_iter *i)
{
	if (WARN_ON_ONCE(!i->is_source))
		return 0;
	char *to = static_cast<char *>(addr);
	return iterate(
		i, bytes,
		[&](char *base, size_t len, size_t progress) {
			barrier_nospec();
			return (size_t)__copy_user_ll(to + progress, base, len);
		},
		[&](char *base, size_t len, size_t progress) {
			__builtin_memcpy(to + progress, base, len);
			return (size_t)0;
		});
}

size_t _copy_from_iter_nocache(void *addr, size_t bytes, iov_iter *i)
{
	if (WARN_ON_ONCE(!i->is_source))
		return 0;
	char *to = static_cast<char *>(addr);
	return iterate(
		i, bytes,
		[&](char *base, size_t len, size_t progress) {
			return (size_t)__copy_from_user_ll_nocache_nozero(to + progress, base, len);
		},
		[&](char *base, size_t len, size_t progress) {
			__builtin_memcpy(to + progress, base, len);
			return (size_t)0;
		});
}

size_t iov_iter_zero(size_t bytes, iov_iter *i)
{
	return iterate<true>(
		i, bytes, [&](char *base, size_t len, size_t) { return (size_t)clear_user(base, len); },
		[&](char *base, size_t len, size_t) {
			__builtin_memset(base, 0, len);
			return (size_t)0;
		});
}

size_t csum_and_copy_to_iter(const void *addr, size_t bytes, csum_state *cs, iov_iter *i)
{
	if (WARN_ON_ONCE(i->is_source))
		return 0;
	if (unlikely(iov_iter_is_discard(i))) {
		// Nothing is copied, but the count reported is what the
		// iterator advanced, so that callers' totals stay true.
		bytes = min_sz(bytes, i->remaining);
		cs->csum = csum_block_add(cs->csum, csum_partial(addr, (int)bytes, 0), (int)cs->off);
		cs->off += bytes;
		i->remaining -= bytes;
		return bytes;
	}
	const char *from = static_cast<const char *>(addr);
	__wsum sum = csum_shift(cs->csum, (int)cs->off);
	auto piece = [&](char *base, size_t len, size_t progress) {
		__wsum next = csum_partial_copy_generic(from + progress, base, (int)len);
		if (!next)
			return len;
		sum = csum_block_add(sum, next, (int)progress);
		return (size_t)0;
	};
	bytes = iterate(i, bytes, piece, piece);
	cs->csum = csum_shift(sum, (int)cs->off);
	cs->off += bytes;
	return bytes;
}

size_t csum_and_copy_from_iter(void *addr, size_t bytes, __wsum *csum, iov_iter *i)
{
	if (WARN_ON_ONCE(!i->is_source))
		return 0;
	char *to = static_cast<char *>(addr);
	__wsum sum = *csum;
	auto piece = [&](char *base, size_t len, size_t progress) {
		__wsum next = csum_partial_copy_generic(base, to + progress, (int)len);
		if (!next)
			return len;
		sum = csum_block_add(sum, next, (int)progress);
		return (size_t)0;
	};
	size_t copied = iterate(i, bytes, piece, piece);
	*csum = sum;
	return copied;
}

namespace {
// offset + n must lie within the page, or within the folio the page heads
// or belongs to.
bool page_copy_sane(page *p, size_t offset, size_t n)
{
	size_t v = n + offset;
	if (n <= v && v <= PAGE_SIZE)
		return true;
	page *head = compound_head(p);
	v += (size_t)(p - head) * PAGE_SIZE;
	if (WARN_ON(n > v || v > (PAGE_SIZE << compound_order(head))))
		return false;
	return true;
}
} // namespace

namespace {
// The walk over the pages of [offset, offset + bytes), one local mapping
// at a time: copy(kaddr, n) moves up to n bytes at kaddr and returns how
// many it moved; a move of nothing ends the walk.
template <typename F>
size_t page_walk(page *p, size_t offset, size_t bytes, F copy)
{
	size_t res = 0;
	p += offset / PAGE_SIZE;
	offset %= PAGE_SIZE;
	for (;;) {
		char *kaddr = static_cast<char *>(kmap_local_page(p));
		size_t n = copy(kaddr + offset, min_sz(bytes, PAGE_SIZE - offset));
		kunmap_local(kaddr);
		res += n;
		bytes -= n;
		if (!bytes || !n)
			break;
		offset += n;
		if (offset == PAGE_SIZE) {
			p++;
			offset = 0;
		}
	}
	return res;
}
} // namespace

size_t copy_page_to_iter(page *p, size_t offset, size_t bytes, iov_iter *i)
{
	if (!page_copy_sane(p, offset, bytes))
		return 0;
	if (WARN_ON_ONCE(i->is_source))
		return 0;
	return page_walk(p, offset, bytes, [i](char *from, size_t n) { return _copy_to_iter(from, n, i); });
}

size_t copy_page_from_iter(page *p, size_t offset, size_t bytes, iov_iter *i)
{
	if (!page_copy_sane(p, offset, bytes))
		return 0;
	return page_walk(p, offset, bytes, [i](char *to, size_t n) { return _copy_from_iter(to, n, i); });
}

size_t copy_page_to_iter_nofault(page *p, unsigned int offset, size_t bytes, iov_iter *i)
{
	if (!page_copy_sane(p, offset, bytes))
		return 0;
	if (WARN_ON_ONCE(i->is_source))
		return 0;
	return page_walk(p, offset, bytes, [i](const char *from, size_t n) {
		return iterate<true>(
			i, min_sz(n, i->remaining),
			[from](char *base, size_t len, size_t progress) {
				return copy_to_user_nofault(base, from + progress, len) ? len : (size_t)0;
			},
			[from](char *base, size_t len, size_t progress) {
				__builtin_memcpy(base, from + progress, len);
				return (size_t)0;
			});
	});
}

size_t copy_page_from_iter_atomic(page *p, size_t offset, size_t bytes, iov_iter *i)
{
	size_t n, copied = 0;
	if (!page_copy_sane(p, offset, bytes))
		return 0;
	if (WARN_ON_ONCE(!i->is_source))
		return 0;
	do {
		char *to = static_cast<char *>(kmap_local_page(p + offset / PAGE_SIZE));
		n = bytes - copied;
		if (PageHighMem(p)) {
			// Only one page of high memory is mapped at a time.
			n = min_sz(n, PAGE_SIZE - offset % PAGE_SIZE);
			to += offset % PAGE_SIZE;
		} else {
			to += offset % PAGE_SIZE;
		}
		char *dst = to;
		n = iterate(
			i, n,
			[&](char *base, size_t len, size_t progress) {
				return (size_t)__copy_user_ll(dst + progress, base, len);
			},
			[&](char *base, size_t len, size_t progress) {
				__builtin_memcpy(dst + progress, base, len);
				return (size_t)0;
			});
		kunmap_local(to);
		copied += n;
		offset += n;
	} while (PageHighMem(p) && copied != bytes && n > 0);
	return copied;
}

// Shape queries.

namespace {
// Calls fn(start, len) for every piece the iterator would visit; stops
// when fn returns true.
template <typename F>
void for_each_piece(const iov_iter *i, F fn)
{
	size_t size = i->remaining, skip = i->seg_offset;
	if (i->kind == iter_user_vec || i->kind == iter_kernel_vec) {
		const seg *p = static_cast<const seg *>(i->segments);
		for (u32 k = 0; size && k < i->segs_left; k++, p++, skip = 0) {
			size_t len = min_sz(p->len - skip, size);
			if (len) {
				if (fn((unsigned long)p->base + skip, len))
					return;
				size -= len;
			}
		}
	} else if (i->kind == iter_page_vec) {
		const biovec *p = iter_bvec(i);
		for (u32 k = 0; size && k < i->segs_left; k++, p++, skip = 0) {
			size_t len = min_sz(p->length - skip, size);
			if (len) {
				if (fn((unsigned long)p->offset + skip, len))
					return;
				size -= len;
			}
		}
	}
}
} // namespace

unsigned long iov_iter_alignment(const iov_iter *i)
{
	if (i->kind == iter_user_buf) {
		if (!i->remaining)
			return 0;
		return ((unsigned long)i->segments + i->seg_offset) | i->remaining;
	}
	if (i->kind == iter_xarray)
		return (unsigned long)(i->xarray_pos + i->seg_offset) | i->remaining;
	if (i->kind == iter_discard)
		return 0;
	unsigned long res = 0;
	for_each_piece(i, [&](unsigned long start, size_t len) {
		res |= start | len;
		return false;
	});
	return res;
}

bool iov_iter_is_aligned(const iov_iter *i, unsigned int addr_mask, unsigned int len_mask)
{
	if (i->kind == iter_discard)
		return true;
	if (i->kind == iter_user_buf || i->kind == iter_xarray) {
		unsigned long start = i->kind == iter_user_buf ? (unsigned long)i->segments + i->seg_offset
							       : (unsigned long)(i->xarray_pos + i->seg_offset);
		return !(i->remaining & len_mask) && !(start & addr_mask);
	}
	bool ok = true;
	for_each_piece(i, [&](unsigned long start, size_t len) {
		if ((len & len_mask) || (start & addr_mask))
			ok = false;
		return !ok;
	});
	return ok;
}

unsigned long iov_iter_gap_alignment(const iov_iter *i)
{
	if (i->kind == iter_user_buf)
		return 0;
	if (WARN_ON(i->kind != iter_user_vec))
		return ~0UL;
	unsigned long res = 0, v = 0;
	size_t size = i->remaining;
	const iovec *iov = iter_iov(i);
	for (u32 k = 0; k < i->segs_left; k++) {
		if (iov[k].iov_len) {
			unsigned long base = (unsigned long)iov[k].iov_base;
			if (v) // the end of the previous non-empty segment
				res |= base | v;
			v = base + iov[k].iov_len;
			if (size <= iov[k].iov_len)
				break;
			size -= iov[k].iov_len;
		}
	}
	return res;
}

int iov_iter_npages(const iov_iter *i, int maxpages)
{
	if (!i->remaining || i->kind == iter_discard)
		return 0;
	auto span = [](unsigned long start, size_t len) {
		return (int)(((start & (PAGE_SIZE - 1)) + len + PAGE_SIZE - 1) / PAGE_SIZE);
	};
	if (i->kind == iter_user_buf) {
		int n = span((unsigned long)i->segments + i->seg_offset, i->remaining);
		return n < maxpages ? n : maxpages;
	}
	if (i->kind == iter_xarray) {
		int n = span((unsigned long)(i->xarray_pos + i->seg_offset), i->remaining);
		return n < maxpages ? n : maxpages;
	}
	int npages = 0;
	for_each_piece(i, [&](unsigned long start, size_t len) {
		npages += span(start, len);
		if (npages >= maxpages) {
			npages = maxpages;
			return true;
		}
		return false;
	});
	return npages;
}

namespace {
template <size_t (*fault_in)(const char __user *, size_t)>
size_t fault_in_iter(const iov_iter *i, size_t size)
{
	// The answer is size minus what was faulted in, from the current
	// position and for at most the bytes left in the iterator.
	if (i->kind == iter_user_buf) {
		size_t n = min_sz(size, i->remaining);
		n -= fault_in((const char *)i->segments + i->seg_offset, n);
		return size - n;
	}
	if (i->kind != iter_user_vec)
		return 0;
	size_t count = min_sz(size, i->remaining);
	size -= count;
	size_t skip = i->seg_offset;
	const iovec *p = iter_iov(i);
	for (u32 k = 0; count && k < i->segs_left; k++, p++, skip = 0) {
		size_t len = min_sz(count, p->iov_len - skip);
		if (unlikely(!len))
			continue;
		size_t ret = fault_in((const char *)p->iov_base + skip, len);
		count -= len - ret;
		if (ret)
			break;
	}
	return count + size;
}
} // namespace

size_t fault_in_iov_iter_readable(const iov_iter *i, size_t size)
{
	return fault_in_iter<fault_in_readable>(i, size);
}

size_t fault_in_iov_iter_writeable(const iov_iter *i, size_t size)
{
	return fault_in_iter<fault_in_safe_writeable>(i, size);
}
} // namespace vorix
