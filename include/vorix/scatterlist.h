// Scatter-gather lists: page fragments (page, offset, length, bus address,
// bus length) for DMA, crypto and block I/O.
//
// The page word carries two marks in its low bits: SG_CHAIN (this entry is a
// link to the next array of entries) and SG_END (last entry). Long lists are
// chained chunks: a full chunk is one page of SG_CHUNK_MAX entries, 203 of
// data and a chain link. Mapping iterators (sg_miter) map the pages piece by
// piece for the copy helpers; between sg_miter_next and sg_miter_stop with
// MITER_ATOMIC the caller must not sleep.
#pragma once
#include <vorix/bug.h>
#include <vorix/gfp.h>
#include <vorix/mm_lite.h>
#include <vorix/types.h>

#define SG_CHAIN 0x01UL
#define SG_END 0x02UL
#define SG_PAGE_LINK_MASK (SG_CHAIN | SG_END)

#define MITER_ATOMIC (1 << 0)
#define MITER_TO_SG (1 << 1)
#define MITER_FROM_SG (1 << 2)

namespace vorix {
struct scatterlist {
	unsigned long page_word;
	unsigned int offset;
	unsigned int length;
	u32 dma_addr;
	unsigned int dma_len;
};
static_assert(sizeof(scatterlist) == 20, "scatterlist entry");

constexpr unsigned int SG_CHUNK_MAX = 4096 / sizeof(scatterlist);
constexpr unsigned int SG_POOL_CHUNK = 128;

struct sg_table {
	scatterlist *first;
	unsigned int nr_mapped;
	unsigned int nr_orig;
};

struct sg_append_table {
	sg_table table;
	scatterlist *last;
	unsigned int total_ents;
};

using sg_alloc_fn = scatterlist *(*)(unsigned int, gfp_t);
using sg_free_fn = void (*)(scatterlist *, unsigned int);

inline bool sg_is_chain(const scatterlist *sg) { return sg->page_word & SG_CHAIN; }
inline bool sg_is_last(const scatterlist *sg) { return sg->page_word & SG_END; }
inline scatterlist *sg_chain_ptr(const scatterlist *sg)
{
	return reinterpret_cast<scatterlist *>(sg->page_word & ~SG_PAGE_LINK_MASK);
}
inline page *sg_page(const scatterlist *sg) { return reinterpret_cast<page *>(sg->page_word & ~SG_PAGE_LINK_MASK); }
inline void sg_assign_page(scatterlist *sg, page *p)
{
	unsigned long page_word = sg->page_word & SG_PAGE_LINK_MASK;
	// A page record is at least 4-aligned; the low bits are the marks.
	BUG_ON((unsigned long)p & SG_PAGE_LINK_MASK);
	sg->page_word = page_word | (unsigned long)p;
}
inline void sg_set_page(scatterlist *sg, page *p, unsigned int len, unsigned int offset)
{
	sg_assign_page(sg, p);
	sg->offset = offset;
	sg->length = len;
}
inline void sg_mark_end(scatterlist *sg)
{
	sg->page_word |= SG_END;
	sg->page_word &= ~SG_CHAIN;
}
inline void sg_unmark_end(scatterlist *sg) { sg->page_word &= ~SG_END; }
// Turns prv[prv_nents - 1] into a link to sgl.
inline void sg_chain(scatterlist *prv, unsigned int prv_nents, scatterlist *sgl)
{
	scatterlist *link = &prv[prv_nents - 1];
	link->offset = 0;
	link->length = 0;
	link->page_word = ((unsigned long)sgl | SG_CHAIN) & ~SG_END;
}
inline void *sg_virt(const scatterlist *sg) { return (char *)page_address(sg_page(sg)) + sg->offset; }

scatterlist *sg_next(scatterlist *sg);
int sg_nents(scatterlist *sg);
int sg_nents_for_len(scatterlist *sg, u64 len);
scatterlist *sg_last(scatterlist *sgl, unsigned int nents);
void sg_init_table(scatterlist *sgl, unsigned int nents);
void sg_init_one(scatterlist *sg, const void *buf, unsigned int buflen);

scatterlist *sg_chunk_alloc(unsigned int nents, gfp_t gfp);
void sg_chunk_free(scatterlist *sg, unsigned int nents);
int __sg_alloc_table(sg_table *table, unsigned int nents, unsigned int max_ents,
		     scatterlist *first_chunk, unsigned int nents_first_chunk, gfp_t gfp,
		     sg_alloc_fn alloc_fn);
int sg_alloc_table(sg_table *table, unsigned int nents, gfp_t gfp);
void __sg_free_table(sg_table *table, unsigned int max_ents, unsigned int nents_first_chunk,
		     sg_free_fn free_fn, unsigned int num_ents);
void sg_free_table(sg_table *table);
void sg_free_append_table(sg_append_table *table);

int sg_alloc_append_table_from_pages(sg_append_table *sgt, page **pages, unsigned int n_pages,
				     unsigned int offset, unsigned long size, unsigned int max_segment,
				     unsigned int left_pages, gfp_t gfp);
int sg_alloc_table_from_pages_segment(sg_table *sgt, page **pages, unsigned int n_pages,
				      unsigned int offset, unsigned long size, unsigned int max_segment,
				      gfp_t gfp);

scatterlist *sgl_alloc_order(unsigned long long length, unsigned int order, bool chainable, gfp_t gfp,
			     unsigned int *nent_p);
scatterlist *sgl_alloc(unsigned long long length, gfp_t gfp, unsigned int *nent_p);
void sgl_free_n_order(scatterlist *sgl, int nents, int order);
void sgl_free_order(scatterlist *sgl, int order);
void sgl_free(scatterlist *sgl);

// Mempool-backed chunks for storage drivers.
int sg_pool_init();
scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp);
void sg_pool_free(scatterlist *sgl, unsigned int nents);
int sg_alloc_table_chained(sg_table *table, int nents, scatterlist *first_chunk,
			   unsigned int nents_first_chunk);
void sg_free_table_chained(sg_table *table, unsigned int nents_first_chunk);

// Page and mapping iterators.
struct sg_page_iter {
	scatterlist *sg;
	unsigned int pg_index;
	unsigned int ents_left;
	int pg_advance;
};

struct sg_miter {
	struct page *page;
	void *addr;
	size_t length;
	size_t consumed;
	sg_page_iter piter;
	unsigned int pg_offset;
	unsigned int pg_left;
	unsigned int flags;
};

void __sg_page_iter_start(sg_page_iter *piter, scatterlist *sglist, unsigned int nents,
			  unsigned long pgoffset);
bool __sg_page_iter_next(sg_page_iter *piter);
bool __sg_page_iter_dma_next(sg_page_iter *piter);
inline page *sg_page_iter_page(sg_page_iter *piter) { return sg_page(piter->sg) + piter->pg_index; }

void sg_miter_start(sg_miter *miter, scatterlist *sgl, unsigned int nents, unsigned int flags);
bool sg_miter_skip(sg_miter *miter, u64 offset);
bool sg_miter_next(sg_miter *miter);
void sg_miter_stop(sg_miter *miter);

size_t sg_copy_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, u64 skip,
		      bool to_buffer);
size_t sg_copy_from_buffer(scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen);
size_t sg_copy_to_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen);
size_t sg_pcopy_from_buffer(scatterlist *sgl, unsigned int nents, const void *buf, size_t buflen,
			    u64 skip);
size_t sg_pcopy_to_buffer(scatterlist *sgl, unsigned int nents, void *buf, size_t buflen, u64 skip);
size_t sg_zero_buffer(scatterlist *sgl, unsigned int nents, size_t buflen, u64 skip);
} // namespace vorix

#define for_each_sg(sglist, sg, nr, __i) \
	for (__i = 0, sg = (sglist); __i < (nr); __i++, sg = ::vorix::sg_next(sg))
