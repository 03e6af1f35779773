// Page frames: the memory map, frame/record/address conversions, page
// types and reference counts, and the page allocator's interface.
#pragma once
#include <asm/page.h>
#include <vorix/gfp.h>
#include <vorix/mm_types.h>
#include <vorix/mmzone.h>

namespace vorix {
extern page *mem_map;
extern unsigned long max_mapnr;
extern unsigned long max_low_pfn; // first frame above low memory
extern unsigned long max_pfn;
extern void *high_memory;

#ifdef __VORIX_HOST__
// Host tests place "physical" memory in an arena: this is the address that
// stands for physical 0.
extern unsigned long host_direct_map_base;
#define DIRECT_MAP_BASE (::vorix::host_direct_map_base)
#else
#define DIRECT_MAP_BASE ((unsigned long)__PAGE_OFFSET)
#endif

inline unsigned long page_pfn(const page *p) { return p - mem_map; }
inline page *pfn_page(unsigned long pfn) { return mem_map + pfn; }
inline bool pfn_valid(unsigned long pfn) { return pfn < max_mapnr; }
inline page *kaddr_page(const void *addr)
{
	return pfn_page(((unsigned long)addr - DIRECT_MAP_BASE) >> PAGE_SHIFT);
}
inline void *lowmem_page_address(const page *p)
{
	return (void *)(DIRECT_MAP_BASE + (page_pfn(p) << PAGE_SHIFT));
}
inline bool virt_addr_valid(const void *addr)
{
	unsigned long a = (unsigned long)addr;
	return a >= DIRECT_MAP_BASE && a < (unsigned long)high_memory && pfn_valid((a - DIRECT_MAP_BASE) >> PAGE_SHIFT);
}

inline int page_zonenum(const page *p) { return p->flags >> ZONES_PGSHIFT; }
inline zone *page_zone(const page *p) { return &contig_page_data.node_zones[page_zonenum(p)]; }
inline void set_page_zone(page *p, int z) { p->flags = (p->flags & ~(3ul << ZONES_PGSHIFT)) | ((unsigned long)z << ZONES_PGSHIFT); }
bool PageHighMem(const page *p);
void *page_address(const page *p);

// Flag bits (atomic once the frame is shared).
inline bool test_page_flag(const page *p, int bit) { return (__atomic_load_n(&p->flags, __ATOMIC_RELAXED) >> bit) & 1; }
inline void set_page_flag(page *p, int bit) { __atomic_fetch_or(&p->flags, 1ul << bit, __ATOMIC_RELAXED); }
inline void clear_page_flag(page *p, int bit) { __atomic_fetch_and(&p->flags, ~(1ul << bit), __ATOMIC_RELAXED); }
inline void __set_page_flag(page *p, int bit) { p->flags |= 1ul << bit; }
inline void __clear_page_flag(page *p, int bit) { p->flags &= ~(1ul << bit); }
inline bool PageSlab(const page *p) { return test_page_flag(p, PG_slab); }
inline bool PageHead(const page *p) { return test_page_flag(p, PG_head); }
inline bool PageReserved(const page *p) { return test_page_flag(p, PG_reserved); }
inline bool PageTail(const page *p) { return READ_ONCE(p->compound_head) & 1; }

// Page types: a type is present when its bit is CLEAR under the base.
inline bool page_has_type(const page *p, unsigned int t)
{
	return (p->page_type & (PAGE_TYPE_BASE | t)) == PAGE_TYPE_BASE;
}
inline void page_set_type(page *p, unsigned int t) { p->page_type &= ~t; }
inline void page_clear_type(page *p, unsigned int t) { p->page_type |= t; }
inline void mapcount_reset(page *p) { p->mapcount = -1; }
inline bool PageBuddy(const page *p) { return page_has_type(p, PG_buddy); }

inline page *compound_head(const page *p)
{
	unsigned long h = READ_ONCE(p->compound_head);
	return (h & 1) ? (page *)(h - 1) : const_cast<page *>(p);
}
inline unsigned int compound_order(const page *p)
{
	return PageHead(p) ? (p[1].flags & 0xff) : 0;
}

inline int page_ref_count(const page *p) { return __atomic_load_n(&p->_refcount, __ATOMIC_RELAXED); }
inline void set_page_count(page *p, int v) { __atomic_store_n(&p->_refcount, v, __ATOMIC_RELAXED); }
inline void page_ref_get(page *p) { __atomic_fetch_add(&p->_refcount, 1, __ATOMIC_RELAXED); }
inline bool page_ref_dec_and_test(page *p) { return __atomic_sub_fetch(&p->_refcount, 1, __ATOMIC_ACQ_REL) == 0; }
void page_ref_put(page *p);

// The page allocator.
page *__alloc_pages(gfp_t gfp, unsigned int order, int nid, void *nodemask);
inline page *alloc_pages(gfp_t gfp, unsigned int order) { return __alloc_pages(gfp, order, 0, nullptr); }
inline page *alloc_page(gfp_t gfp) { return alloc_pages(gfp, 0); }
unsigned long __get_free_pages(gfp_t gfp, unsigned int order);
inline unsigned long __get_free_page(gfp_t gfp) { return __get_free_pages(gfp, 0); }
unsigned long get_zeroed_page(gfp_t gfp);
unsigned long __alloc_pages_bulk(gfp_t gfp, int nid, void *nodemask, int nr, list_head *list, page **array);
void __free_pages(page *p, unsigned int order);
inline void __free_page(page *p) { __free_pages(p, 0); }
void free_pages(unsigned long addr, unsigned int order);
inline void free_page(unsigned long addr) { free_pages(addr, 0); }
void *alloc_pages_exact(size_t size, gfp_t gfp);
void free_pages_exact(void *addr, size_t size);
void split_page(page *p, unsigned int order);
void free_contig_range(unsigned long pfn, unsigned long nr);
unsigned long nr_free_buffer_pages();
unsigned long nr_free_pages();
void adjust_managed_page_count(page *p, long count);
unsigned long reserved_range_release(void *start, void *end, int poison, const char *name);
void boot_block_release(page *p, unsigned long pfn, unsigned int order);
bool is_free_buddy_page(const page *p);

inline unsigned int get_order(unsigned long size)
{
	if (size <= PAGE_SIZE)
		return 0;
	return 32 - __builtin_clzl((size - 1) >> PAGE_SHIFT);
}

// Memory-initialisation switches.
extern bool init_on_alloc;
extern bool init_on_free;

// Hash tables sized from memory at start-up (HASH_EARLY: from start-up
// memory; HASH_ZERO: zeroed).
#define HASH_EARLY 0x1
#define HASH_ZERO 0x2
#define SMP_CACHE_BYTES 64
extern unsigned long nr_kernel_pages, nr_all_pages;
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned int *hash_shift, unsigned int *hash_mask,
			      unsigned long low_limit, unsigned long high_limit);

// Memory reports.
struct sysinfo_mem {
	unsigned long totalram, sharedram, freeram, bufferram, totalhigh, freehigh;
	unsigned int mem_unit;
};
void si_meminfo(sysinfo_mem *val);
long si_mem_available();
void dump_page(const page *p, const char *reason);
void mm_print_mem_info(unsigned int filter, void *nodemask, int max_zone_idx);
} // namespace vorix

namespace vorix {
// A page-fragment cache carves small buffers out of one block, counting
// down from its end; it belongs to one user and is not locked.
struct page_frag_cache {
	void *block_va;
	u16 offset;
	u16 size;
	unsigned int bias;
	bool pfmemalloc;
};
void *page_frag_alloc_align(page_frag_cache *nc, unsigned int fragsz, gfp_t gfp, unsigned int align_mask);
inline void *page_frag_alloc(page_frag_cache *nc, unsigned int fragsz, gfp_t gfp)
{
	return page_frag_alloc_align(nc, fragsz, gfp, ~0u);
}
void page_frag_free(void *addr);
void __page_frag_cache_drain(page *p, unsigned int count);
void page_frag_cache_drain(page_frag_cache *nc);
} // namespace vorix
