// Page-allocator internals shared by the mm files (not a public interface).
#pragma once
#include <vorix/mm.h>
#include <vorix/bug.h>
#include <vorix/printk.h>

// Allocation-permission flags of one request.
#define AP_WMARK_MIN 0x00u
#define AP_WMARK_LOW 0x01u
#define AP_WMARK_HIGH 0x02u
#define AP_WMARK_MASK 0x03u
#define AP_NO_WATERMARKS 0x04u
#define AP_OOM 0x08u
#define AP_NON_BLOCK 0x10u
#define AP_MIN_RESERVE 0x20u
#define AP_CPUSET 0x40u
#define AP_CMA 0x80u
#define AP_HIGHATOMIC 0x200u
#define AP_KSWAPD 0x800u
#define AP_RESERVES (AP_NON_BLOCK | AP_MIN_RESERVE | AP_HIGHATOMIC | AP_OOM)

// Free-path options.
#define FO_SKIP_REPORT 0x1u
#define FO_TO_TAIL 0x2u

namespace vorix {
struct alloc_context {
	zoneref *zonelist;
	void *nodemask;
	zoneref *preferred_zoneref;
	int highest_zoneidx;
	int migratetype;
	bool spread_dirty_pages;
};

extern const char *const zone_names[MAX_NR_ZONES];
extern const char *const migratetype_names[MIGRATE_TYPES];
extern int min_free_kbytes;
extern int watermark_boost_factor;
extern int watermark_scale_factor;
extern int percpu_pagelist_high_fraction;
extern int lowmem_reserve_ratio[MAX_NR_ZONES];
extern gfp_t gfp_allowed_flags;
extern bool page_checking;

// True when either holds, tested with one branch. Under an emulator every
// conditional branch ends a translated block and costs several times an
// arithmetic instruction, so the fast paths fold their rare-case tests;
// the empty asm keeps the compiler from splitting the test again.
__always_inline bool either(bool a, bool b)
{
	unsigned int r = (unsigned int)a | (unsigned int)b;
	asm("" : "+r"(r));
	return r;
}

// a * b / c for a result that fits 32 bits, without a 64-bit division
// routine.
inline u32 mul_div(u32 a, u32 b, u32 c)
{
	u64 p = (u64)a * b;
#ifdef __VORIX_HOST__
	return p / c;
#else
	u32 q, r;
	asm("divl %4" : "=a"(q), "=d"(r) : "a"((u32)p), "d"((u32)(p >> 32)), "rm"(c));
	return q;
#endif
}

// Buddy core (zone lock held).
inline unsigned long pageblock_get_flags(const page *p, unsigned long pfn, unsigned long mask)
{
	zone *z = page_zone(p);
	unsigned long block = (pfn - (z->start_pfn & ~(pageblock_nr_pages - 1))) >> pageblock_order;
	unsigned long word = __atomic_load_n(&z->pageblock_bits[block >> 3], __ATOMIC_RELAXED);
	return (word >> ((block & 7) * 4)) & mask;
}
void pageblock_set_flags(page *p, unsigned long flags, unsigned long pfn, unsigned long mask);
inline int pageblock_migratetype(const page *p) { return pageblock_get_flags(p, page_pfn(p), 7); }
void pageblock_set_migratetype(page *p, int type);
void buddy_free_block(zone *z, page *p, unsigned long pfn, unsigned int order, int mt, unsigned int fo);
page *buddy_take_smallest(zone *z, unsigned int order, int mt);
page *buddy_steal_fallback(zone *z, int order, int start_mt, unsigned int ap);
int pageblock_move_free_blocks(zone *z, page *p, int mt, int *num_movable);
int free_block_isolate(page *p, unsigned int order);
void free_block_putback(page *p, unsigned int order, int mt);
int free_block_split(page *p, unsigned int order, unsigned long split_pfn_offset);
bool zone_watermark_check(zone *z, unsigned int order, unsigned long mark, int highest_zoneidx, unsigned int ap,
			  long free_pages);
bool zone_free_above_watermark(zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			       unsigned int ap);
bool zone_free_above_watermark_exact(zone *z, unsigned int order, unsigned long mark, int highest_zoneidx);
unsigned int gfp_reserves_allowed(gfp_t gfp);
page *__folio_alloc(gfp_t gfp, unsigned int order, int nid, void *nodemask);
void bad_page_report(page *p, const char *reason);
void zonelists_build_all();
void watermarks_recompute();
void lowmem_reserve_recompute();
void totalreserve_recompute();
void min_free_kbytes_recompute();
int pcp_batch_size(long managed);
void pcp_limits_update(zone *z, int cpu_online);
void pcp_drain_zone(int cpu, zone *z);
void pcp_drain_local(zone *z);
void pcp_drain_all(zone *z);
void pcp_drain_all_cpus(zone *z, bool force);
void pcp_limits_store(zone *z, int high, int batch);
void pcp_lists_disable(zone *z);
void pcp_lists_enable(zone *z);
void zone_pcp_boot(zone *z);
void zone_pcp_init(zone *z);
// Sets the zone layout: zone i spans [zone_start[i], zone_end[i]) frames.
void free_area_init(const unsigned long *zone_start, const unsigned long *zone_end);
void memblock_free_all();
// Start and end addresses of the kernel image's sections, for the summary.
struct image_sections {
	unsigned long text, etext, start_rodata, end_rodata, init_begin, init_end, sinittext, einittext, sdata,
		edata, bss_start, bss_stop;
};
void mem_init_sizes_set(const image_sections &s);
void mem_init_print_info();
} // namespace vorix
