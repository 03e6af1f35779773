// Building iterators from what a process passes (one buffer, or an array of
// iovec in user memory) under the transfer limits, saving and restoring
// positions, duplicating iterators, and handing out the pages behind them.
//
// Limits: at most IOV_MAX_SEGS segments; a single transfer covers at most
// MAX_RW_BYTES, later segments being cut so that the total stays there; a
// negative segment length is -EINVAL; any segment outside user space is
// -EFAULT. Page handout and extraction advance the iterator by exactly the
// bytes they report.
#include <vorix/bug.h>
#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/mm_lite.h>
#include <vorix/printk.h>
#include <vorix/scatterlist.h>
#include <vorix/slab.h>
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

void init_ubuf(iov_iter *i, int type, void __user *buf, size_t count)
{
	*i = {};
	i->kind = iter_user_buf;
	i->is_user = true;
	i->is_source = type != ITER_DEST;
	i->segments = buf;
	i->segs_left = 1;
	i->remaining = count;
}

// One user iovec: 0, -EFAULT or -EINVAL (negative length).
int read_user_iovec(iovec *out, const iovec __user *uvec)
{
	u32 base, len;
	if (__get_user_word_nocheck(&base, &uvec->iov_base) || __get_user_word_nocheck(&len, &uvec->iov_len))
		return -EFAULT;
	if ((s32)len < 0)
		return -EINVAL;
	out->iov_base = reinterpret_cast<void *>(base);
	out->iov_len = len;
	return 0;
}
} // namespace

int import_ubuf(int type, void __user *buf, size_t len, iov_iter *i)
{
	WARN_ON(type & ~(ITER_DEST | ITER_SOURCE));
	if (len > MAX_RW_BYTES)
		len = MAX_RW_BYTES;
	if (unlikely(!user_range_ok(buf, len)))
		return -EFAULT;
	init_ubuf(i, type, buf, len);
	return 0;
}

int import_single_range(int type, void __user *buf, size_t len, iovec *iov, iov_iter *i)
{
	return import_ubuf(type, buf, len, i);
}

iovec *iovec_from_user(const iovec __user *uvec, unsigned long nr_segs, unsigned long fast_segs,
		       iovec *fast_iov, bool compat)
{
	iovec *iov = fast_iov;
	if (nr_segs == 0)
		return iov;
	if (nr_segs > IOV_MAX_SEGS)
		return static_cast<iovec *>(ERR_PTR(-EINVAL));
	if (nr_segs > fast_segs) {
		iov = static_cast<iovec *>(kmalloc_array(nr_segs, sizeof(iovec), GFP_KERNEL));
		if (!iov)
			return static_cast<iovec *>(ERR_PTR(-ENOMEM));
	}
	int ret = 0;
	if (!user_range_ok(uvec, nr_segs * sizeof(iovec)))
		ret = -EFAULT;
	for (unsigned long k = 0; !ret && k < nr_segs; k++)
		ret = read_user_iovec(&iov[k], &uvec[k]);
	if (ret) {
		if (iov != fast_iov)
			kfree(iov);
		return static_cast<iovec *>(ERR_PTR(ret));
	}
	return iov;
}

ssize_t iovec_import(int type, const iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		     iovec **iovp, iov_iter *i, bool compat)
{
	if (nr_segs == 1) {
		*iovp = nullptr;
		iovec one;
		if (!user_range_ok(uvec, sizeof(iovec)))
			return -EFAULT;
		int ret = read_user_iovec(&one, uvec);
		if (ret)
			return ret;
		ret = import_ubuf(type, one.iov_base, one.iov_len, i);
		if (ret)
			return ret;
		return (ssize_t)i->remaining;
	}

	iovec *iov = iovec_from_user(uvec, nr_segs, fast_segs, *iovp, compat);
	if (IS_ERR(iov)) {
		*iovp = nullptr;
		return PTR_ERR(iov);
	}
	size_t total = 0;
	for (unsigned int seg = 0; seg < nr_segs; seg++) {
		size_t len = iov[seg].iov_len;
		if (!user_range_ok(iov[seg].iov_base, len)) {
			if (iov != *iovp)
				kfree(iov);
			*iovp = nullptr;
			return -EFAULT;
		}
		if (len > MAX_RW_BYTES - total) {
			len = MAX_RW_BYTES - total;
			iov[seg].iov_len = len;
		}
		total += len;
	}
	iov_iter_init(i, type, iov, nr_segs, total);
	*iovp = iov == *iovp ? nullptr : iov;
	return (ssize_t)total;
}

ssize_t import_iovec(int type, const iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		     iovec **iovp, iov_iter *i)
{
	return iovec_import(type, uvec, nr_segs, fast_segs, iovp, i, false);
}

void iov_iter_restore_state(iov_iter *i, const iov_iter_state *state)
{
	if (WARN_ON_ONCE(i->kind != iter_page_vec && i->kind != iter_user_vec && i->kind != iter_user_buf)) {
		if (i->kind != iter_kernel_vec)
			return;
	}
	i->seg_offset = state->seg_offset;
	i->remaining = state->remaining;
	if (i->kind == iter_user_buf)
		return;
	if (i->kind == iter_page_vec)
		i->segments = iter_bvec(i) - (state->segs_left - i->segs_left);
	else
		i->segments = iter_iov(i) - (state->segs_left - i->segs_left);
	i->segs_left = state->segs_left;
}

const void *dup_iter(iov_iter *new_iter, const iov_iter *old, gfp_t flags)
{
	*new_iter = *old;
	size_t size;
	if (new_iter->kind == iter_page_vec)
		size = new_iter->segs_left * sizeof(biovec);
	else if (new_iter->kind == iter_user_vec || new_iter->kind == iter_kernel_vec)
		size = new_iter->segs_left * sizeof(iovec);
	else
		return nullptr;
	void *copy = kmalloc(size, flags);
	if (copy)
		__builtin_memcpy(copy, new_iter->segments, size);
	new_iter->segments = copy;
	return copy;
}

// Page handout.

namespace {
// The array to fill: the caller's, or a new one of n pointers.
page **want_pages_array(page ***res, size_t n)
{
	if (!*res) {
		*res = static_cast<page **>(kmalloc_array(n, sizeof(page *), GFP_KERNEL));
		if (!*res)
			return nullptr;
	}
	return *res;
}

// The address of the current position of a user iterator, with *size cut
// to the rest of its segment (only the first non-empty piece is handed out).
unsigned long first_user_piece(const iov_iter *i, size_t *size)
{
	if (i->kind == iter_user_buf)
		return (unsigned long)i->segments + i->seg_offset;
	const iovec *iov = iter_iov(i);
	size_t skip = i->seg_offset;
	for (u32 k = 0; k < i->segs_left; k++, iov++, skip = 0) {
		size_t len = iov->iov_len - skip;
		if (!len)
			continue;
		if (*size > len)
			*size = len;
		return (unsigned long)iov->iov_base + skip;
	}
	BUG();
}

// The page-vector segment at the current position, stepping over
// exhausted and empty ones when asked to.
const biovec *current_bvec(iov_iter *i, bool step_over)
{
	if (step_over)
		while (i->segs_left && i->seg_offset >= iter_bvec(i)->length) {
			i->segments = iter_bvec(i) + 1;
			i->segs_left--;
			i->seg_offset = 0;
		}
	return i->segs_left ? iter_bvec(i) : nullptr;
}

ssize_t pages_of_bvec(iov_iter *i, page ***pages, size_t maxsize, unsigned int maxpages, size_t *start,
		      bool take_ref)
{
	const biovec *bv = current_bvec(i, !take_ref);
	if (!bv)
		return 0;
	maxsize = min_sz(maxsize, bv->length - i->seg_offset);
	size_t pos = bv->offset + i->seg_offset;
	size_t offset = pos & (PAGE_SIZE - 1);
	*start = offset;
	size_t n = min_sz((offset + maxsize + PAGE_SIZE - 1) / PAGE_SIZE, maxpages);
	page **p = want_pages_array(pages, n);
	if (!p)
		return -ENOMEM;
	page *first = bv->page + pos / PAGE_SIZE;
	for (size_t k = 0; k < n; k++) {
		p[k] = first + k;
		if (take_ref)
			page_ref_get(compound_head(p[k]));
	}
	size_t bytes = min_sz(maxsize, n * PAGE_SIZE - offset);
	iov_iter_advance(i, bytes);
	return (ssize_t)bytes;
}

ssize_t pages_of_user(iov_iter *i, page ***pages, size_t maxsize, unsigned int maxpages, size_t *start,
		      unsigned int gup_flags, bool pin)
{
	if (!i->is_source)
		gup_flags |= FOLL_WRITE;
	if (i->nofault)
		gup_flags |= FOLL_NOFAULT;
	unsigned long addr = first_user_piece(i, &maxsize);
	size_t offset = addr & (PAGE_SIZE - 1);
	*start = offset;
	size_t n = min_sz((offset + maxsize + PAGE_SIZE - 1) / PAGE_SIZE, maxpages);
	page **p = want_pages_array(pages, n);
	if (!p)
		return -ENOMEM;
	addr &= ~(PAGE_SIZE - 1);
	int res = pin ? pin_user_pages_fast(addr, (int)n, gup_flags, p)
		      : get_user_pages_fast(addr, (int)n, gup_flags, p);
	if (unlikely(res <= 0))
		return res;
	size_t bytes = min_sz(maxsize, (size_t)res * PAGE_SIZE - offset);
	iov_iter_advance(i, bytes);
	return (ssize_t)bytes;
}

#ifdef VORIX_ITER_XARRAY
// The folio holding file position pos, or null at a hole (a missing, a
// reserved or a value entry): page handout stops there.
folio *xarray_folio_at(xarray *xa, loff_t pos)
{
	XA_STATE(xas, xa, (unsigned long)(pos >> PAGE_SHIFT));
	for (;;) {
		void *entry = xas_load(&xas);
		if (xa_is_retry(entry)) {
			xas_reset(&xas);
			continue;
		}
		if (!entry || xa_is_internal(entry) || xa_is_value(entry))
			return nullptr;
		return static_cast<folio *>(entry);
	}
}

ssize_t pages_of_xarray(iov_iter *i, page ***pages, size_t maxsize, unsigned int maxpages, size_t *start,
			bool take_ref)
{
	xarray *xa = static_cast<xarray *>(const_cast<void *>(i->segments));
	loff_t pos = i->xarray_pos + (loff_t)i->seg_offset;
	size_t offset = (size_t)(pos & (PAGE_SIZE - 1));
	*start = offset;
	size_t n = min_sz((offset + maxsize + PAGE_SIZE - 1) / PAGE_SIZE, maxpages);
	page **p = want_pages_array(pages, n);
	if (!p)
		return -ENOMEM;
	size_t stored = 0;
	rcu_read_lock();
	for (; stored < n; stored++) {
		loff_t at = (pos & ~(loff_t)(PAGE_SIZE - 1)) + (loff_t)(stored * PAGE_SIZE);
		folio *f = xarray_folio_at(xa, at);
		if (!f)
			break;
		p[stored] = f + (size_t)(at % (loff_t)folio_size(f)) / PAGE_SIZE;
		if (take_ref)
			page_ref_get(f);
	}
	rcu_read_unlock();
	if (!stored)
		return 0;
	size_t bytes = min_sz(maxsize, stored * PAGE_SIZE - offset);
	iov_iter_advance(i, bytes);
	return (ssize_t)bytes;
}
#endif

ssize_t get_pages_core(iov_iter *i, page ***pages, size_t maxsize, unsigned int maxpages, size_t *start)
{
	maxsize = min_sz(maxsize, i->remaining);
	if (!maxsize)
		return 0;
	maxsize = min_sz(maxsize, MAX_RW_BYTES);
	if (i->kind == iter_user_buf || i->kind == iter_user_vec)
		return pages_of_user(i, pages, maxsize, maxpages, start, 0, false);
	if (i->kind == iter_page_vec)
		return pages_of_bvec(i, pages, maxsize, maxpages, start, true);
#ifdef VORIX_ITER_XARRAY
	if (i->kind == iter_xarray)
		return pages_of_xarray(i, pages, maxsize, maxpages, start, true);
#endif
	return -EFAULT;
}
} // namespace

ssize_t iov_iter_get_pages2(iov_iter *i, page **pages, size_t maxsize, unsigned int maxpages, size_t *start)
{
	if (!maxpages)
		return 0;
	BUG_ON(!pages);
	return get_pages_core(i, &pages, maxsize, maxpages, start);
}

ssize_t iov_iter_get_pages_alloc2(iov_iter *i, page ***pages, size_t maxsize, size_t *start)
{
	*pages = nullptr;
	ssize_t len = get_pages_core(i, pages, maxsize, ~0U, start);
	if (len <= 0) {
		kfree(*pages);
		*pages = nullptr;
	}
	return len;
}

ssize_t iov_iter_extract_pages(iov_iter *i, page ***pages, size_t maxsize, unsigned int maxpages,
			       unsigned int extraction_flags, size_t *offset0)
{
	maxsize = min_sz(min_sz(maxsize, i->remaining), MAX_RW_BYTES);
	if (!maxsize)
		return 0;
	switch (i->kind) {
	case iter_user_buf:
	case iter_user_vec:
		return pages_of_user(i, pages, maxsize, maxpages, offset0,
				     (extraction_flags & 1) ? FOLL_PCI_P2PDMA : 0, true);
	case iter_page_vec:
		return pages_of_bvec(i, pages, maxsize, maxpages, offset0, false);
	case iter_kernel_vec: {
		while (i->segs_left && i->seg_offset >= iter_kvec(i)->kv_len) {
			i->segments = iter_kvec(i) + 1;
			i->segs_left--;
			i->seg_offset = 0;
		}
		if (!i->segs_left)
			return 0;
		unsigned long kaddr = (unsigned long)iter_kvec(i)->kv_base + i->seg_offset;
		size_t len = min_sz(maxsize, iter_kvec(i)->kv_len - i->seg_offset);
		size_t offset = kaddr & (PAGE_SIZE - 1);
		*offset0 = offset;
		size_t n = min_sz((offset + len + PAGE_SIZE - 1) / PAGE_SIZE, maxpages);
		page **p = want_pages_array(pages, n);
		if (!p)
			return -ENOMEM;
		kaddr -= offset;
		// Direct-mapped memory only: the vmalloc area comes with the
		// allocator that owns it.
		for (size_t k = 0; k < n; k++)
			p[k] = kaddr_page((void *)(kaddr + k * PAGE_SIZE));
		size_t bytes = min_sz(len, n * PAGE_SIZE - offset);
		iov_iter_advance(i, bytes);
		return (ssize_t)bytes;
	}
#ifdef VORIX_ITER_XARRAY
	case iter_xarray:
		return pages_of_xarray(i, pages, maxsize, maxpages, offset0, false);
#endif
	default:
		return -EFAULT;
	}
}

namespace {
void sg_add(sg_table *t, page *p, unsigned int len, unsigned int off)
{
	sg_set_page(&t->first[t->nr_mapped], p, len, off);
	t->nr_mapped++;
}

ssize_t extract_user_to_sg(iov_iter *iter, size_t maxsize, sg_table *t, unsigned int sg_max,
			   unsigned int flags)
{
	ssize_t ret = 0;
	unsigned int n_mapped = t->nr_mapped;
	// The page pointers lie over the tail of the entries still to fill:
	// each is read before the entry that overlaps it is written.
	do {
		scatterlist *sg = t->first + t->nr_mapped;
		page **pages = reinterpret_cast<page **>(sg + sg_max) - sg_max;
		size_t off;
		ssize_t res = iov_iter_extract_pages(iter, &pages, maxsize, sg_max, flags, &off);
		if (res <= 0) {
			while (t->nr_mapped > n_mapped)
				unpin_user_page(sg_page(&t->first[--t->nr_mapped]));
			return res;
		}
		maxsize -= (size_t)res;
		ret += res;
		size_t left = (size_t)res;
		unsigned int npages = (unsigned int)((off + left + PAGE_SIZE - 1) / PAGE_SIZE);
		for (unsigned int k = 0; k < npages; k++) {
			page *p = pages[k];
			size_t len = min_sz(left, PAGE_SIZE - off);
			sg_add(t, p, (unsigned int)len, (unsigned int)off);
			sg_max--;
			left -= len;
			off = 0;
		}
	} while (maxsize > 0 && sg_max > 0);
	return ret;
}
} // namespace

ssize_t extract_iter_to_sg(iov_iter *iter, size_t maxsize, sg_table *t, unsigned int sg_max,
			   unsigned int flags)
{
	if (maxsize == 0 || sg_max == 0)
		return 0;
	maxsize = min_sz(maxsize, iter->remaining);
	ssize_t ret = 0;
	switch (iter->kind) {
	case iter_user_vec:
	case iter_user_buf:
		return extract_user_to_sg(iter, maxsize, t, sg_max, flags);
	case iter_page_vec: {
		const biovec *bv = iter_bvec(iter);
		size_t skip = iter->seg_offset;
		for (u32 k = 0; k < iter->segs_left && maxsize && sg_max; k++, skip = 0) {
			size_t len = min_sz(maxsize, bv[k].length - skip);
			if (!len)
				continue;
			sg_add(t, bv[k].page, (unsigned int)len, (unsigned int)(bv[k].offset + skip));
			sg_max--;
			maxsize -= len;
			ret += (ssize_t)len;
		}
		break;
	}
	case iter_kernel_vec: {
		const kvec *kv = iter_kvec(iter);
		size_t skip = iter->seg_offset;
		for (u32 k = 0; k < iter->segs_left && maxsize && sg_max; k++, skip = 0) {
			size_t seg_len = min_sz(maxsize, kv[k].kv_len - skip);
			unsigned long kaddr = (unsigned long)kv[k].kv_base + skip;
			while (seg_len && sg_max) {
				size_t off = kaddr & (PAGE_SIZE - 1);
				size_t len = min_sz(seg_len, PAGE_SIZE - off);
				sg_add(t, kaddr_page((void *)(kaddr - off)), (unsigned int)len, (unsigned int)off);
				sg_max--;
				seg_len -= len;
				maxsize -= len;
				kaddr += len;
				ret += (ssize_t)len;
			}
		}
		break;
	}
#ifdef VORIX_ITER_XARRAY
	case iter_xarray: {
		xarray *xa = static_cast<xarray *>(const_cast<void *>(iter->segments));
		loff_t pos = iter->xarray_pos + (loff_t)iter->seg_offset;
		rcu_read_lock();
		while (maxsize && sg_max) {
			folio *f = xarray_folio_at(xa, pos);
			if (!f)
				break; // a hole ends the extraction
			size_t off = (size_t)(pos % (loff_t)folio_size(f));
			size_t len = min_sz(maxsize, folio_size(f) - off);
			sg_add(t, f, (unsigned int)len, (unsigned int)off);
			sg_max--;
			maxsize -= len;
			pos += (loff_t)len;
			ret += (ssize_t)len;
		}
		rcu_read_unlock();
		break;
	}
#endif
	case iter_discard:
		pr_err("%s(%u) unsupported\n", "extract_iter_to_sg", iter->kind);
		WARN_ON_ONCE(1);
		return -EIO;
	default:
		return -EFAULT;
	}
	if (ret > 0)
		iov_iter_advance(iter, (size_t)ret);
	return ret;
}
} // namespace vorix
