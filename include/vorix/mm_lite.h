// The page-frame interface the data-movement library uses: page records,
// the frame/address conversions, local and persistent mappings, folio
// heads, page references and whole-page allocation.
//
// A stand-in with the page allocator's own names and record layout, for
// building and testing this layer before that allocator is merged. At
// integration its body becomes #include <vorix/mm.h> and <vorix/highmem.h>;
// the host definitions in tests/shim/data.cpp are weak and yield to the
// allocator's.
#pragma once
#include <asm/page.h>
#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/types.h>

#define PG_head 6
#define ZONES_PGSHIFT 30

namespace vorix {
struct page {
	unsigned long flags;
	union {
		struct {
			void *lru[2];
			void *mapping;
			unsigned long index;
			unsigned long private_;
		};
		struct {
			unsigned long compound_head;
			unsigned long tail_word1;
			void *tail_mapping;
			unsigned long tail_index;
			unsigned long tail_private;
		};
	};
	union {
		int mapcount;
		unsigned int page_type;
	};
	int _refcount;
	unsigned long memcg_binding;
} __aligned(8);
static_assert(sizeof(page) == 40, "page record");

extern page *mem_map;
extern unsigned long max_mapnr;
#ifdef __VORIX_HOST__
extern unsigned long host_direct_map_base;
#define DIRECT_MAP_BASE (::vorix::host_direct_map_base)
#else
#define DIRECT_MAP_BASE ((unsigned long)__PAGE_OFFSET)
#endif

inline unsigned long page_pfn(const page *p) { return p - mem_map; }
inline page *pfn_page(unsigned long pfn) { return mem_map + pfn; }
inline page *kaddr_page(const void *addr)
{
	return pfn_page(((unsigned long)addr - DIRECT_MAP_BASE) >> PAGE_SHIFT);
}
inline void *lowmem_page_address(const page *p)
{
	return (void *)(DIRECT_MAP_BASE + (page_pfn(p) << PAGE_SHIFT));
}
inline bool PageHead(const page *p) { return (__atomic_load_n(&p->flags, __ATOMIC_RELAXED) >> PG_head) & 1; }
inline page *compound_head(const page *p)
{
	unsigned long h = READ_ONCE(p->compound_head);
	return (h & 1) ? (page *)(h - 1) : const_cast<page *>(p);
}
inline unsigned int compound_order(const page *p) { return PageHead(p) ? (p[1].flags & 0xff) : 0; }
inline void page_ref_get(page *p) { __atomic_fetch_add(&p->_refcount, 1, __ATOMIC_RELAXED); }

bool PageHighMem(const page *p);
void *page_address(const page *p);
void *kmap(page *p);
void kunmap(page *p);
void *kmap_local_page(page *p);
void kunmap_local(const void *addr);

unsigned long __get_free_pages(gfp_t gfp, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
page *__alloc_pages(gfp_t gfp, unsigned int order, int nid, void *nodemask);
void __free_pages(page *p, unsigned int order);
inline page *alloc_pages(gfp_t gfp, unsigned int order) { return __alloc_pages(gfp, order, 0, nullptr); }

// Folios: a head page and its size.
using folio = page;
inline size_t folio_size(const folio *f) { return PAGE_SIZE << compound_order(f); }
inline folio *page_folio(const page *p) { return compound_head(p); }
inline unsigned long folio_page_idx(const folio *f, const page *p) { return p - f; }
} // namespace vorix
