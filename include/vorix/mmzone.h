// Zones, free areas, per-CPU page lists and the single memory node.
//
// Each zone's free frames sit in buddy lists per order and migrate type,
// under `zone_lock` (taken with interrupts off). Per-CPU lists cache
// blocks of orders 0 to 3 in front of the zone; their record lock is
// taken first, the zone lock second, never the reverse.
#pragma once
#include <vorix/list.h>
#include <vorix/mm_types.h>
#include <vorix/spinlock.h>
#include <vorix/threads.h>

#define MAX_ORDER 10
#define NR_PAGE_ORDERS (MAX_ORDER + 1)
#define pageblock_order 10
#define pageblock_nr_pages (1ul << pageblock_order)
#define PAGE_ALLOC_COSTLY_ORDER 3

namespace vorix {
enum zone_type { ZONE_DMA, ZONE_NORMAL, ZONE_HIGHMEM, ZONE_MOVABLE, MAX_NR_ZONES };

enum migratetype {
	MIGRATE_UNMOVABLE,
	MIGRATE_MOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_PCPTYPES,
	MIGRATE_HIGHATOMIC = MIGRATE_PCPTYPES,
	MIGRATE_TYPES
};

enum zone_watermarks { WMARK_MIN, WMARK_LOW, WMARK_HIGH, WMARK_PROMO, NR_WMARK };

// Zone statistics items (the subset this build keeps).
enum zone_stat_item {
	NR_FREE_PAGES,
	NR_ZONE_INACTIVE_ANON,
	NR_ZONE_ACTIVE_ANON,
	NR_ZONE_INACTIVE_FILE,
	NR_ZONE_ACTIVE_FILE,
	NR_ZONE_UNEVICTABLE,
	NR_ZONE_WRITE_PENDING,
	NR_MLOCK,
	NR_BOUNCE,
	NR_FREE_CMA_PAGES,
	NR_VM_ZONE_STAT_ITEMS
};

struct free_area {
	list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free;
};

#define NR_PCP_LISTS (MIGRATE_PCPTYPES * (PAGE_ALLOC_COSTLY_ORDER + 1))

struct pageset {
	spinlock_t lock;
	int count;
	int high;
	int batch;
	s16 free_factor;
	list_head lists[NR_PCP_LISTS];
};

struct pglist_data;

struct zone {
	unsigned long watermark[NR_WMARK];
	unsigned long watermark_boost;
	unsigned long reserved_highatomic;
	long lowmem_reserve[MAX_NR_ZONES];
	pglist_data *node;
	pageset *pcp_lists; // one per possible CPU
	int pageset_high;
	int pageset_batch;
	unsigned long *pageblock_bits;
	unsigned long start_pfn;
	long managed; // atomic
	unsigned long spanned_pages;
	unsigned long present;
	const char *name;
	bool initialized;
	free_area area[NR_PAGE_ORDERS];
	unsigned long zone_flags;
	spinlock_t zone_lock;
	unsigned long percpu_drift_mark;
	long vm_stat[NR_VM_ZONE_STAT_ITEMS]; // atomic
};

#define ZONE_BOOSTED_WATERMARK 0
#define ZONE_RECLAIM_ACTIVE 1

struct zoneref {
	zone *z;
	int zone_idx;
};

struct pglist_data {
	zone node_zones[MAX_NR_ZONES];
	zoneref zonelist[MAX_NR_ZONES + 1];
	unsigned long totalreserve_pages;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
};

extern pglist_data contig_page_data;
extern unsigned long totalreserve_pages;
extern long _totalram_pages;
extern long totalhigh_pages;
extern bool mobility_grouping_disabled;

inline bool populated_zone(const zone *z) { return z->present != 0; }
inline bool managed_zone(const zone *z) { return __atomic_load_n(&z->managed, __ATOMIC_RELAXED) != 0; }
inline int zone_idx(const zone *z) { return z - z->node->node_zones; }
inline bool is_highmem_idx(int idx) { return idx == ZONE_HIGHMEM; }

inline long zone_page_state(const zone *z, zone_stat_item item)
{
	long v = __atomic_load_n(&z->vm_stat[item], __ATOMIC_RELAXED);
	return v < 0 ? 0 : v;
}
void zone_page_state_add(long delta, zone *z, zone_stat_item item);

inline unsigned long min_wmark_pages(const zone *z) { return z->watermark[WMARK_MIN] + z->watermark_boost; }
inline unsigned long low_wmark_pages(const zone *z) { return z->watermark[WMARK_LOW] + z->watermark_boost; }
inline unsigned long high_wmark_pages(const zone *z) { return z->watermark[WMARK_HIGH] + z->watermark_boost; }
inline unsigned long wmark_pages(const zone *z, int i) { return z->watermark[i] + z->watermark_boost; }
} // namespace vorix
