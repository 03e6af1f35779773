// Scatter-gather tables: navigation, chained allocation and freeing,
// building from page arrays (with merging of contiguous frames), lists with
// their own pages, and the page and mapping iterators with the copy helpers.
//
// Chaining: a chunk of max entries that is not the last keeps max - 1 data
// entries and uses its last entry as the link to the next chunk; the free
// walk recomputes the same split from the entry count, so nr_orig (or
// total_ents) must count exactly the data entries plus, after a failed
// allocation, the unfinished link.
#include <vorix/errno.h>
#include <vorix/err.h>
#include <vorix/scatterlist.h>
#include <vorix/slab.h>

namespace vorix {
scatterlist *sg_next(scatterlist *sg)
{
	if (sg_is_last(sg))
		return nullptr;
	sg++;
	if (unlikely(sg_is_chain(sg)))
		sg = sg_chain_ptr(sg);
	return sg;
}

int sg_nents(scatterlist *sg)
{
	int nents;
	for (nents = 0; sg; sg = sg_next(sg))
		nents++;
	return nents;
}

int sg_nents_for_len(scatterlist *sg, u64 len)
{
	if (!len)
		return 0;
	int nents = 0;
	u64 total = 0;
	for (; sg; sg = sg_next(sg)) {
		nents++;
		total += sg->length;
		if (total >= len)
			return nents;
	}
	return -EINVAL;
}

scatterlist *sg_last(scatterlist *sgl, unsigned int nents)
{
	scatterlist *sg, *ret = nullptr;
	unsigned int i;
	for_each_sg(sgl, sg, nents, i)
		ret = sg;
	BUG_ON(!ret || !sg_is_last(ret));
	return ret;
}

void sg_init_table(scatterlist *sgl, unsigned int nents)
{
	__builtin_memset(sgl, 0, sizeof(*sgl) * nents);
	sg_mark_end(&sgl[nents - 1]);
}

void sg_init_one(scatterlist *sg, const void *buf, unsigned int buflen)
{
	sg_init_table(sg, 1);
	sg_set_page(sg, kaddr_page(buf), buflen, (unsigned long)buf & (PAGE_SIZE - 1));
}

scatterlist *sg_chunk_alloc(unsigned int nents, gfp_t gfp)
{
	if (nents == SG_CHUNK_MAX)
		return reinterpret_cast<scatterlist *>(__get_free_pages(gfp, 0));
	if (nents > 214748364)
		return nullptr;
	return static_cast<scatterlist *>(kmalloc_array(nents, sizeof(scatterlist), gfp));
}

void sg_chunk_free(scatterlist *sg, unsigned int nents)
{
	if (nents == SG_CHUNK_MAX)
		free_pages((unsigned long)sg, 0);
	else
		kfree(sg);
}

void __sg_free_table(sg_table *table, unsigned int max_ents, unsigned int nents_first_chunk,
		     sg_free_fn free_fn, unsigned int num_ents)
{
	unsigned int curr_max_ents = nents_first_chunk ? nents_first_chunk : max_ents;
	scatterlist *sgl = table->first;
	if (unlikely(!sgl))
		return;
	while (num_ents) {
		unsigned int alloc_size = num_ents, sg_size;
		scatterlist *next = nullptr;
		if (alloc_size > curr_max_ents) {
			next = sg_chain_ptr(&sgl[curr_max_ents - 1]);
			alloc_size = curr_max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
		}
		num_ents -= sg_size;
		if (nents_first_chunk)
			nents_first_chunk = 0; // the caller's chunk is not ours to free
		else
			free_fn(sgl, alloc_size);
		sgl = next;
		curr_max_ents = max_ents;
	}
	table->first = nullptr;
}

void sg_free_table(sg_table *table) { __sg_free_table(table, SG_CHUNK_MAX, 0, sg_chunk_free, table->nr_orig); }

void sg_free_append_table(sg_append_table *table)
{
	__sg_free_table(&table->table, SG_CHUNK_MAX, 0, sg_chunk_free, table->total_ents);
}

int __sg_alloc_table(sg_table *table, unsigned int nents, unsigned int max_ents,
		     scatterlist *first_chunk, unsigned int nents_first_chunk, gfp_t gfp,
		     sg_alloc_fn alloc_fn)
{
	*table = {};
	if (nents == 0)
		return -EINVAL;
	unsigned int left = nents;
	unsigned int curr_max_ents = nents_first_chunk ? nents_first_chunk : max_ents;
	unsigned int prv_max_ents = 0;
	scatterlist *prv = nullptr;

	do {
		unsigned int sg_size, alloc_size = left;
		if (alloc_size > curr_max_ents) {
			alloc_size = curr_max_ents;
			sg_size = alloc_size - 1;
		} else {
			sg_size = alloc_size;
		}
		left -= sg_size;

		scatterlist *sg;
		if (first_chunk) {
			sg = first_chunk;
			first_chunk = nullptr;
		} else {
			sg = alloc_fn(alloc_size, gfp);
		}
		if (unlikely(!sg)) {
			// Count the previous chunk's link so that the free walk
			// frees that chunk whole.
			if (prv)
				table->nr_mapped = ++table->nr_orig;
			return -ENOMEM;
		}
		sg_init_table(sg, alloc_size);
		table->nr_mapped = table->nr_orig += sg_size;
		if (prv)
			sg_chain(prv, prv_max_ents, sg);
		else
			table->first = sg;
		if (!left)
			sg_mark_end(&sg[sg_size - 1]);
		prv = sg;
		prv_max_ents = curr_max_ents;
		curr_max_ents = max_ents;
	} while (left);
	return 0;
}

int sg_alloc_table(sg_table *table, unsigned int nents, gfp_t gfp)
{
	int ret = __sg_alloc_table(table, nents, SG_CHUNK_MAX, nullptr, 0, gfp, sg_chunk_alloc);
	if (unlikely(ret))
		__sg_free_table(table, SG_CHUNK_MAX, 0, sg_chunk_free, table->nr_orig);
	return ret;
}

namespace {
inline bool pages_mergeable(const page *next, const page *prev) { return page_pfn(next) == page_pfn(prev) + 1; }

// The entry after cur, or a new chunk chained after it when cur's follower
// is the end of its chunk and more than one entry is still needed.
scatterlist *next_entry(sg_append_table *table, scatterlist *cur, unsigned long needed, gfp_t gfp)
{
	scatterlist *next_sg = nullptr;
	if (cur) {
		next_sg = sg_next(cur);
		if (!next_sg)
			return static_cast<scatterlist *>(ERR_PTR(-EINVAL));
		if (!sg_is_last(next_sg) || needed == 1)
			return next_sg;
	}
	if (cur) {
		// The free walk takes every chunk but the last to hold
		// SG_CHUNK_MAX entries; a shorter chunk (sized from an
		// under-announced page count) must not be chained from.
		scatterlist *chunk = table->table.first;
		for (scatterlist *e = chunk; e != next_sg;) {
			scatterlist *n = e + 1;
			if (sg_is_chain(n))
				chunk = n = sg_chain_ptr(n);
			e = n;
		}
		if (WARN_ON(next_sg - chunk + 1 != SG_CHUNK_MAX))
			return static_cast<scatterlist *>(ERR_PTR(-EINVAL));
	}
	unsigned int alloc_size = needed < SG_CHUNK_MAX ? (unsigned int)needed : SG_CHUNK_MAX;
	scatterlist *new_sg = sg_chunk_alloc(alloc_size, gfp);
	if (!new_sg)
		return static_cast<scatterlist *>(ERR_PTR(-ENOMEM));
	sg_init_table(new_sg, alloc_size);
	if (cur) {
		table->total_ents += alloc_size - 1;
		next_sg->offset = 0;
		next_sg->length = 0;
		next_sg->page_word = ((unsigned long)new_sg | SG_CHAIN) & ~SG_END;
	} else {
		table->table.first = new_sg;
		table->total_ents = alloc_size;
	}
	return new_sg;
}
} // namespace

int sg_alloc_append_table_from_pages(sg_append_table *sgt, page **pages, unsigned int n_pages,
				     unsigned int offset, unsigned long size, unsigned int max_segment,
				     unsigned int left_pages, gfp_t gfp)
{
	unsigned int added = 0, prv_len = 0;
	scatterlist *s = sgt->last;

	max_segment &= ~(unsigned int)(PAGE_SIZE - 1);
	if (WARN_ON(max_segment < PAGE_SIZE))
		return -EINVAL;

	if (sgt->last) {
		scatterlist *prv = sgt->last;
		if (WARN_ON(offset))
			return -EINVAL;
		if (WARN_ON(sg_is_last(prv)))
			return -EINVAL; // the table was closed by a call with no pages to come
		unsigned long next_pfn = page_pfn(sg_page(prv)) + (prv->offset + prv->length) / PAGE_SIZE;
		prv_len = prv->length;
		if (n_pages && page_pfn(pages[0]) == next_pfn) {
			const page *last_pg = pfn_page(next_pfn - 1);
			while (n_pages && pages_mergeable(pages[0], last_pg)) {
				if (prv->length + PAGE_SIZE > max_segment)
					break;
				prv->length += PAGE_SIZE;
				last_pg = pages[0];
				pages++;
				n_pages--;
			}
			if (!n_pages)
				goto out;
		}
	}

	{
		unsigned int chunks = 1, seg_len = 0;
		for (unsigned int i = 1; i < n_pages; i++) {
			seg_len += PAGE_SIZE;
			if (seg_len >= max_segment || !pages_mergeable(pages[i], pages[i - 1])) {
				chunks++;
				seg_len = 0;
			}
		}

		unsigned int cur_page = 0;
		for (unsigned int i = 0; i < chunks; i++) {
			unsigned int j;
			seg_len = 0;
			for (j = cur_page + 1; j < n_pages; j++) {
				seg_len += PAGE_SIZE;
				if (seg_len >= max_segment || !pages_mergeable(pages[j], pages[j - 1]))
					break;
			}
			scatterlist *n = next_entry(sgt, s, chunks - i + left_pages, gfp);
			if (IS_ERR(n)) {
				// Entries written so far stay; total_ents covers them.
				if (sgt->last)
					sgt->last->length = prv_len;
				return (int)PTR_ERR(n);
			}
			s = n;
			unsigned long chunk_size = ((unsigned long)(j - cur_page) << PAGE_SHIFT) - offset;
			sg_set_page(s, pages[cur_page], (unsigned int)(size < chunk_size ? size : chunk_size), offset);
			added++;
			size -= chunk_size;
			offset = 0;
			cur_page = j;
		}
		sgt->table.nr_mapped += added;
		sgt->table.nr_orig = sgt->table.nr_mapped;
		sgt->last = s;
	}
out:
	if (!left_pages)
		sg_mark_end(s);
	return 0;
}

int sg_alloc_table_from_pages_segment(sg_table *sgt, page **pages, unsigned int n_pages,
				      unsigned int offset, unsigned long size, unsigned int max_segment,
				      gfp_t gfp)
{
	sg_append_table append = {};
	int err = sg_alloc_append_table_from_pages(&append, pages, n_pages, offset, size, max_segment, 0, gfp);
	if (err) {
		sg_free_append_table(&append);
		return err;
	}
	*sgt = append.table;
	WARN_ON(append.total_ents != sgt->nr_orig);
	return 0;
}

scatterlist *sgl_alloc_order(unsigned long long length, unsigned int order, bool chainable, gfp_t gfp,
			     unsigned int *nent_p)
{
	unsigned int chunk_len = (unsigned int)PAGE_SIZE << order;
	if (length >= (1ULL << 32))
		return nullptr;
	unsigned int nent = (unsigned int)((length + chunk_len - 1) >> (PAGE_SHIFT + order));
	if (length > ((u64)(u32)(nent << (PAGE_SHIFT + order))))
		return nullptr;
	unsigned int nalloc = nent;
	if (chainable && ++nalloc < nent)
		return nullptr;
	if (!nalloc)
		return nullptr;
	scatterlist *sgl = static_cast<scatterlist *>(
		kmalloc_array(nalloc, sizeof(scatterlist), gfp & ~(gfp_t)__GFP_DMA));
	if (!sgl)
		return nullptr;
	sg_init_table(sgl, nalloc);
	scatterlist *sg = sgl;
	while (length) {
		unsigned int elem_len = length < chunk_len ? (unsigned int)length : chunk_len;
		page *p = alloc_pages(gfp, order);
		if (!p) {
			sgl_free_order(sgl, (int)order);
			return nullptr;
		}
		sg_set_page(sg, p, elem_len, 0);
		length -= elem_len;
		sg = sg_next(sg);
	}
	if (nent_p)
		*nent_p = nent;
	return sgl;
}

scatterlist *sgl_alloc(unsigned long long length, gfp_t gfp, unsigned int *nent_p)
{
	return sgl_alloc_order(length, 0, false, gfp, nent_p);
}

void sgl_free_n_order(scatterlist *sgl, int nents, int order)
{
	scatterlist *sg;
	int i;
	for_each_sg(sgl, sg, nents, i) {
		if (!sg)
			break;
		page *p = sg_page(sg);
		if (p)
			__free_pages(p, (unsigned int)order);
	}
	kfree(sgl);
}

void sgl_free_order(scatterlist *sgl, int order) { sgl_free_n_order(sgl, 0x7FFFFFFF, order); }

void sgl_free(scatterlist *sgl) { sgl_free_order(sgl, 0); }

// Page and mapping iterators.

namespace {
inline unsigned int sg_page_count(const scatterlist *sg)
{
	return (unsigned int)((sg->offset + sg->length + PAGE_SIZE - 1) >> PAGE_SHIFT);
}
inline unsigned int sg_dma_page_count(const scatterlist *sg)
{
	return (unsigned int)((sg->offset + sg->dma_len + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

template <unsigned int (*count)(const scatterlist *)>
bool page_iter_next(sg_page_iter *piter)
{
	if (!piter->ents_left || !piter->sg)
		return false;
	piter->pg_index += piter->pg_advance;
	piter->pg_advance = 1;
	while (piter->pg_index >= count(piter->sg)) {
		piter->pg_index -= count(piter->sg);
		piter->sg = sg_next(piter->sg);
		if (!--piter->ents_left || !piter->sg)
			return false;
	}
	return true;
}
} // namespace

void __sg_page_iter_start(sg_page_iter *piter, scatterlist *sglist, unsigned int nents,
			  unsigned long pgoffset)
{
	piter->pg_advance = 0;
	piter->ents_left = nents;
	piter->sg = sglist;
	piter->pg_index = (unsigned int)pgoffset;
}

bool __sg_page_iter_next(sg_page_iter *piter) { return page_iter_next<sg_page_count>(piter); }

bool __sg_page_iter_dma_next(sg_page_iter *piter) { return page_iter_next<sg_dma_page_count>(piter); }

void sg_miter_start(sg_miter *miter, scatterlist *sgl, unsigned int nents, unsigned int flags)
{
	*miter = {};
	__sg_page_iter_start(&miter->piter, sgl, nents, 0);
	WARN_ON(!(flags & (MITER_TO_SG | MITER_FROM_SG)));
	miter->flags = flags;
}

namespace {
bool miter_next_page(sg_miter *miter)
{
	if (!miter->pg_left) {
		if (!__sg_page_iter_next(&miter->piter))
			return false;
		scatterlist *sg = miter->piter.sg;
		unsigned int start = miter->piter.pg_index ? 0 : sg->offset;
		miter->piter.pg_index += start >> PAGE_SHIFT;
		miter->pg_offset = start & (PAGE_SIZE - 1);
		unsigned int left = sg->offset + sg->length - (miter->piter.pg_index << PAGE_SHIFT) -
				    miter->pg_offset;
		unsigned int room = PAGE_SIZE - miter->pg_offset;
		miter->pg_left = left < room ? left : room;
	}
	return true;
}
} // namespace

bool sg_miter_skip(sg_miter *miter, u64 offset)
{
	sg_miter_stop(miter);
	while (offset) {
		if (!miter_next_page(miter))
			return false;
		unsigned int n = offset < miter->pg_left ? (unsigned int)offset : miter->pg_left;
		miter->pg_offset += n;
		miter->pg_left -= n;
		offset -= n;
	}
	return true;
}

bool sg_miter_next(sg_miter *miter)
{
	sg_miter_stop(miter);
	if (!miter_next_page(miter))
		return false;
	miter->page = sg_page_iter_page(&miter->piter);
	miter->consumed = miter->length = miter->pg_left;
	char *base = static_cast<char *>((miter->flags & MITER_ATOMIC) ? kmap_local_page(miter->page)
									: kmap(miter->page));
	miter->addr = base + miter->pg_offset;
	return true;
}

void sg_miter_stop(sg_miter *miter)
{
	WARN_ON(miter->consumed > miter->length);
	if (miter->addr) {
		miter->pg_offset += (unsigned int)miter->consumed;
		miter->pg_left -= (unsigned int)miter->consumed;
		if (miter->flags & MITER_ATOMIC)
			kunmap_local(miter->addr);
		else
			kunmap(miter->page);
	}
	miter->page = nullptr;
	miter->addr = nullptr;
	miter->length = 0;
	miter->consumed = 0;
}

size_t sg_copy_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, u64 skip,
		      bool to_buffer)
{
	size_t offset = 0;
	sg_miter miter;
	unsigned int flags = MITER_ATOMIC | (to_buffer ? MITER_FROM_SG : MITER_TO_SG);
	sg_miter_start(&miter, sgl, nents, flags);
	if (!sg_miter_skip(&miter, skip))
		return 0;
	while (offset < buflen && sg_miter_next(&miter)) {
		size_t len = miter.length < buflen - offset ? miter.length : buflen - offset;
		if (to_buffer)
			__builtin_memcpy(static_cast<char *>(buf) + offset, miter.addr, len);
		else
			__builtin_memcpy(miter.addr, static_cast<char *>(buf) + offset, len);
		offset += len;
	}
	sg_miter_stop(&miter);
	return offset;
}

size_t sg_copy_from_buffer(scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, const_cast<void *>(buf), buflen, 0, false);
}

size_t sg_copy_to_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, 0, true);
}

size_t sg_pcopy_from_buffer(scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen, u64 skip)
{
	return sg_copy_buffer(sgl, nents, const_cast<void *>(buf), buflen, skip, false);
}

size_t sg_pcopy_to_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, u64 skip)
{
	return sg_copy_buffer(sgl, nents, buf, buflen, skip, true);
}

size_t sg_zero_buffer(scatterlist *sgl, unsigned int nents, size_t buflen, u64 skip)
{
	size_t offset = 0;
	sg_miter miter;
	sg_miter_start(&miter, sgl, nents, MITER_ATOMIC | MITER_TO_SG);
	if (!sg_miter_skip(&miter, skip))
		return 0;
	while (offset < buflen && sg_miter_next(&miter)) {
		size_t len = miter.length < buflen - offset ? miter.length : buflen - offset;
		__builtin_memset(miter.addr, 0, len);
		offset += len;
	}
	sg_miter_stop(&miter);
	return offset;
}
} // namespace vorix
