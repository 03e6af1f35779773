// The page allocator: buddy free lists per zone, per-CPU lists of small
// blocks in front of them, the watermark checks and the allocation and
// free paths.
//
// Locking: each zone's `zone_lock` (interrupts off) guards its free areas,
// its page-block bits while they change type and `reserved_highatomic`.
// A per-CPU list record has its own lock, taken by its CPU with a
// try-lock; it nests outside the zone lock. Page records of free blocks
// belong to the zone lock; fresh allocations belong to their caller.
#include "internal.h"
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/sched.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/highmem.h>
#include <vorix/memblock.h>
#include <vorix/mutex.h>
#include <vorix/delay.h>
#include <vorix/panic.h>
#include <vorix/ratelimit.h>
#include <vorix/vmstat.h>

namespace vorix {
pglist_data contig_page_data;
page *mem_map;
unsigned long max_mapnr;
unsigned long max_low_pfn;
unsigned long max_pfn;
void *high_memory;
#ifdef __VORIX_HOST__
unsigned long host_direct_map_base;
#endif
unsigned long totalreserve_pages;
long _totalram_pages;
long totalhigh_pages;
bool mobility_grouping_disabled;
bool init_on_alloc;
bool init_on_free;
bool page_checking;
gfp_t gfp_allowed_flags = ~0u;
int min_free_kbytes = 1024;
int watermark_boost_factor = 15000;
int watermark_scale_factor = 10;
int percpu_pagelist_high_fraction;
int lowmem_reserve_ratio[MAX_NR_ZONES] = {256, 32, 0, 0};

const char *const zone_names[MAX_NR_ZONES] = {"DMA", "Normal", "HighMem", "Movable"};
const char *const migratetype_names[MIGRATE_TYPES] = {"Unmovable", "Movable", "Reclaimable", "HighAtomic"};

namespace {
const int fallbacks[MIGRATE_PCPTYPES][2] = {
	{MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE},
	{MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE},
	{MIGRATE_UNMOVABLE, MIGRATE_MOVABLE},
};

// The record every zone uses before per-CPU areas exist: caches nothing.
// Its lock is never free, so the owner's try-lock always fails and every
// allocation and free goes to the zone one block at a time, with no test
// for this record on the fast paths.
pageset boot_pageset = {.lock = {1}, .count = 0, .high = 0, .batch = 1, .free_factor = 0, .lists = {}};

inline void set_buddy_order(page *p, unsigned int order)
{
	p->private_ = order;
	page_set_type(p, PG_buddy);
}
inline unsigned int buddy_order(const page *p) { return p->private_; }

inline void add_to_free_list(page *p, zone *z, unsigned int order, int mt, bool tail)
{
	free_area *area = &z->area[order];
	if (tail)
		list_add_tail(&p->lru, &area->free_list[mt]);
	else
		list_add(&p->lru, &area->free_list[mt]);
	area->nr_free++;
}

inline void del_page_from_free_list(page *p, zone *z, unsigned int order)
{
	list_del(&p->lru);
	page_clear_type(p, PG_buddy);
	p->private_ = 0;
	z->area[order].nr_free--;
}

inline void move_to_free_list(page *p, zone *z, unsigned int order, int mt)
{
	list_move_tail(&p->lru, &z->area[order].free_list[mt]);
}

inline bool page_is_buddy(const page *p, const page *buddy, unsigned int order)
{
	if (!PageBuddy(buddy) || buddy_order(buddy) != order)
		return false;
	return page_zonenum(p) == page_zonenum(buddy);
}

inline page *first_free(zone *z, unsigned int order, int mt)
{
	list_head *l = &z->area[order].free_list[mt];
	return list_empty(l) ? nullptr : list_entry(l->next, page, lru);
}

inline void account_free(zone *z, long nr) { zone_page_state_add(nr, z, NR_FREE_PAGES); }

inline int gfp_migratetype(gfp_t gfp)
{
	// Unmovable (0) while grouping is disabled, without a branch.
	return (gfp >> GFP_MOVABLE_SHIFT) & 3 & ((unsigned int)mobility_grouping_disabled - 1);
}

// Highest usable zone by the four zone-modifier bits, two bits per
// combination.
inline int gfp_zone(gfp_t gfp)
{
	constexpr u32 table = 0x1310121;
	return (table >> ((gfp & GFP_ZONEMASK) * 2)) & 3;
}

inline pageset *this_pcp(zone *z)
{
	if (z->pcp_lists == &boot_pageset)
		return &boot_pageset;
	// The record's own lock protects it: a task moved after the lookup
	// works on the other CPU's record, under that record's lock.
	return &z->pcp_lists[raw_smp_processor_id()];
}
} // namespace

void zone_page_state_add(long delta, zone *z, zone_stat_item item)
{
	__atomic_fetch_add(&z->vm_stat[item], delta, __ATOMIC_RELAXED);
	__atomic_fetch_add(&vm_zone_stat[item], delta, __ATOMIC_RELAXED);
}

unsigned long nr_free_pages()
{
	long v = __atomic_load_n(&vm_zone_stat[NR_FREE_PAGES], __ATOMIC_RELAXED);
	return v < 0 ? 0 : v;
}

// ---- page-block bits ----

void pageblock_set_flags(page *p, unsigned long flags, unsigned long pfn, unsigned long mask)
{
	zone *z = page_zone(p);
	unsigned long block = (pfn - (z->start_pfn & ~(pageblock_nr_pages - 1))) >> pageblock_order;
	unsigned long *w = &z->pageblock_bits[block >> 3];
	unsigned int shift = (block & 7) * 4;
	unsigned long old = __atomic_load_n(w, __ATOMIC_RELAXED);
	unsigned long nw;
	do {
		nw = (old & ~(mask << shift)) | ((flags & mask) << shift);
	} while (!__atomic_compare_exchange_n(w, &old, nw, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
}

void pageblock_set_migratetype(page *p, int type)
{
	if (mobility_grouping_disabled && type < MIGRATE_PCPTYPES)
		type = MIGRATE_UNMOVABLE;
	pageblock_set_flags(p, type, page_pfn(p), 7);
}

// ---- buddy core ----

void buddy_free_block(zone *z, page *p, unsigned long pfn, unsigned int order, int mt, unsigned int fo)
{
	account_free(z, 1l << order);
	while (order < MAX_ORDER) {
		unsigned long buddy_pfn = pfn ^ (1ul << order);
		page *buddy = p + (buddy_pfn - pfn);
		if (!pfn_valid(buddy_pfn) || !page_is_buddy(p, buddy, order))
			break;
		del_page_from_free_list(buddy, z, order);
		unsigned long combined = buddy_pfn & pfn;
		p = p + (combined - pfn);
		pfn = combined;
		order++;
	}
	set_buddy_order(p, order);
	bool tail = fo & FO_TO_TAIL;
	if (!tail && order < MAX_ORDER - 1) {
		// When the enclosing block's buddy is free, this block is likely
		// to merge soon: keep it at the tail, away from allocations.
		unsigned long higher = pfn & ~((2ul << order) - 1);
		unsigned long hbuddy = higher ^ (2ul << order);
		if (pfn_valid(hbuddy) && page_is_buddy(p, p + (hbuddy - pfn), order + 1))
			tail = true;
	}
	add_to_free_list(p, z, order, mt, tail);
}

page *buddy_take_smallest(zone *z, unsigned int order, int mt)
{
	for (unsigned int cur = order; cur <= MAX_ORDER; cur++) {
		page *p = first_free(z, cur, mt);
		if (!p)
			continue;
		del_page_from_free_list(p, z, cur);
		// Split: the upper halves go back at the head of the lower orders.
		while (cur > order) {
			cur--;
			page *upper = p + (1ul << cur);
			set_buddy_order(upper, cur);
			add_to_free_list(upper, z, cur, mt, false);
		}
		p->index = mt;
		return p;
	}
	return nullptr;
}

int pageblock_move_free_blocks(zone *z, page *p, int mt, int *num_movable)
{
	unsigned long pfn = page_pfn(p);
	unsigned long start = pfn & ~(pageblock_nr_pages - 1);
	unsigned long end = start + pageblock_nr_pages - 1;
	if (start < z->start_pfn)
		start = pfn;
	if (end >= z->start_pfn + z->spanned_pages)
		return 0;
	int moved = 0;
	if (num_movable)
		*num_movable = 0;
	for (unsigned long cur = start; cur <= end;) {
		page *q = pfn_page(cur);
		if (PageBuddy(q)) {
			unsigned int o = buddy_order(q);
			move_to_free_list(q, z, o, mt);
			moved += 1 << o;
			cur += 1ul << o;
			continue;
		}
		if (num_movable) {
			page *h = compound_head(q);
			if (test_page_flag(h, PG_lru) || ((unsigned long)h->mapping & 3) == 2)
				(*num_movable)++;
		}
		cur++;
	}
	return moved;
}

namespace {
int fallback_type_find(free_area *area, unsigned int order, int mt, bool only_claim, bool *claim)
{
	if (!area->nr_free)
		return -1;
	for (int i = 0; i < 2; i++) {
		int f = fallbacks[mt][i];
		if (list_empty(&area->free_list[f]))
			continue;
		*claim = order >= pageblock_order / 2 || mt == MIGRATE_UNMOVABLE || mt == MIGRATE_RECLAIMABLE ||
			 mobility_grouping_disabled;
		if (*claim || !only_claim)
			return f;
	}
	return -1;
}

void boost_watermark(zone *z)
{
	if (!watermark_boost_factor || z->managed < (long)pageblock_nr_pages * 4)
		return;
	unsigned long max_boost = mul_div(z->watermark[WMARK_HIGH], watermark_boost_factor, 10000);
	if (!max_boost)
		return;
	if (max_boost < pageblock_nr_pages)
		max_boost = pageblock_nr_pages;
	unsigned long b = z->watermark_boost + pageblock_nr_pages;
	z->watermark_boost = b < max_boost ? b : max_boost;
}

void fallback_block_claim(zone *z, page *p, unsigned int ap, int mt, bool whole)
{
	int old = pageblock_migratetype(p);
	unsigned int cur = buddy_order(p);
	if (old == MIGRATE_HIGHATOMIC) {
		move_to_free_list(p, z, cur, mt);
		return;
	}
	if (cur >= pageblock_order) {
		for (unsigned long i = 0; i < (1ul << cur); i += pageblock_nr_pages)
			pageblock_set_migratetype(p + i, mt);
		move_to_free_list(p, z, cur, mt);
		return;
	}
	boost_watermark(z);
	if (ap & AP_KSWAPD)
		__atomic_fetch_or(&z->zone_flags, 1ul << ZONE_BOOSTED_WATERMARK, __ATOMIC_RELAXED);
	if (!whole) {
		move_to_free_list(p, z, cur, mt);
		return;
	}
	int movable = 0;
	int free = pageblock_move_free_blocks(z, p, mt, &movable);
	if (!free) {
		move_to_free_list(p, z, cur, mt);
		return;
	}
	int alike;
	if (mt == MIGRATE_MOVABLE)
		alike = movable;
	else if (old == MIGRATE_MOVABLE)
		alike = pageblock_nr_pages - free - movable;
	else
		alike = 0;
	if (free + alike >= (int)(pageblock_nr_pages >> 1) || mobility_grouping_disabled)
		pageblock_set_migratetype(p, mt);
}
} // namespace

page *buddy_steal_fallback(zone *z, int order, int start_mt, unsigned int ap)
{
	bool claim = false;
	int fmt = -1, cur;
	for (cur = MAX_ORDER; cur >= order; cur--) {
		fmt = fallback_type_find(&z->area[cur], cur, start_mt, false, &claim);
		if (fmt != -1)
			break;
	}
	if (fmt == -1)
		return nullptr;
	if (!claim && start_mt == MIGRATE_MOVABLE && cur > order) {
		// Cannot take the block over: split the smallest fitting block.
		for (cur = order; cur <= MAX_ORDER; cur++) {
			fmt = fallback_type_find(&z->area[cur], cur, start_mt, false, &claim);
			if (fmt != -1)
				break;
		}
		if (fmt == -1)
			return nullptr;
	}
	page *p = first_free(z, cur, fmt);
	fallback_block_claim(z, p, ap, start_mt, claim);
	return buddy_take_smallest(z, order, start_mt);
}

int free_block_isolate(page *p, unsigned int order)
{
	zone *z = page_zone(p);
	unsigned long w = z->watermark[WMARK_MIN] + (1ul << order);
	long free = zone_page_state(z, NR_FREE_PAGES);
	if (free - (long)z->reserved_highatomic <= (long)w + z->lowmem_reserve[0])
		return 0;
	account_free(z, -(1l << order));
	del_page_from_free_list(p, z, order);
	if (order >= pageblock_order - 1)
		for (page *q = p; q < p + (1ul << order); q += pageblock_nr_pages)
			if (pageblock_migratetype(q) < MIGRATE_PCPTYPES)
				pageblock_set_migratetype(q, MIGRATE_MOVABLE);
	return 1 << order;
}

void free_block_putback(page *p, unsigned int order, int mt)
{
	buddy_free_block(page_zone(p), p, page_pfn(p), order, mt, FO_TO_TAIL | FO_SKIP_REPORT);
}

int free_block_split(page *p, unsigned int order, unsigned long split_pfn_offset)
{
	if (!split_pfn_offset)
		return 0;
	zone *z = page_zone(p);
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&z->zone_lock);
	if (!PageBuddy(p) || buddy_order(p) != order) {
		spin_unlock(&z->zone_lock);
		local_irq_restore(flags);
		return -ENOENT;
	}
	int mt = pageblock_migratetype(p);
	account_free(z, -(1l << order));
	del_page_from_free_list(p, z, order);
	unsigned long pfn = page_pfn(p), end = pfn + (1ul << order);
	unsigned long count = split_pfn_offset;
	while (pfn < end) {
		// The largest piece aligned at pfn that fits in the split count.
		unsigned int o = pfn ? __builtin_ctzl(pfn) : order;
		if (o > order)
			o = order;
		unsigned int hi = 31 - __builtin_clzl(count);
		if (o > hi)
			o = hi;
		buddy_free_block(z, pfn_page(pfn), pfn, o, mt, 0);
		pfn += 1ul << o;
		count -= 1ul << o;
		if (!count)
			count = end - pfn;
	}
	spin_unlock(&z->zone_lock);
	local_irq_restore(flags);
	return 0;
}

// ---- watermarks ----

bool zone_watermark_check(zone *z, unsigned int order, unsigned long mark, int highest_zoneidx, unsigned int ap,
			  long free_pages)
{
	long min = mark;
	free_pages -= (1l << order) - 1;
	if (!(ap & AP_RESERVES))
		free_pages -= z->reserved_highatomic;
	else {
		if (ap & AP_MIN_RESERVE) {
			min -= min / 2;
			if (ap & AP_NON_BLOCK)
				min -= min / 4;
		}
		if (ap & AP_OOM)
			min -= min / 2;
	}
	if (free_pages <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;
	for (unsigned int o = order; o <= MAX_ORDER; o++) {
		free_area *area = &z->area[o];
		if (!area->nr_free)
			continue;
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
			if (!list_empty(&area->free_list[mt]))
				return true;
		if ((ap & (AP_HIGHATOMIC | AP_OOM)) && !list_empty(&area->free_list[MIGRATE_HIGHATOMIC]))
			return true;
	}
	return false;
}

bool zone_free_above_watermark(zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			       unsigned int ap)
{
	return zone_watermark_check(z, order, mark, highest_zoneidx, ap, zone_page_state(z, NR_FREE_PAGES));
}

// Near the minimum the shared free count may lag the truth by the per-CPU
// deltas; below the drift mark the check adds them in.
bool zone_free_above_watermark_exact(zone *z, unsigned int order, unsigned long mark, int highest_zoneidx)
{
	long free_pages = zone_page_state(z, NR_FREE_PAGES);
	if (z->percpu_drift_mark && (unsigned long)free_pages < z->percpu_drift_mark)
		free_pages = zone_counter_exact(z, NR_FREE_PAGES);
	return zone_watermark_check(z, order, mark, highest_zoneidx, 0, free_pages);
}

namespace {
__always_inline bool zone_watermark_fast(zone *z, unsigned int order, unsigned long mark, int highest_zoneidx, unsigned int ap)
{
	long free_pages = zone_page_state(z, NR_FREE_PAGES);
	if (!order) {
		long reserved = (ap & AP_RESERVES) ? 0 : z->reserved_highatomic;
		long usable = free_pages - (reserved < free_pages ? reserved : free_pages);
		if (usable > (long)mark + z->lowmem_reserve[highest_zoneidx])
			return true;
	}
	if (zone_watermark_check(z, order, mark, highest_zoneidx, ap, free_pages))
		return true;
	if (!order && (ap & AP_MIN_RESERVE) && z->watermark_boost && (ap & AP_WMARK_MASK) == AP_WMARK_MIN)
		return zone_watermark_check(z, order, z->watermark[WMARK_MIN], highest_zoneidx, ap, free_pages);
	return false;
}

// ---- bad pages ----

const char *page_bad_reason(const page *p, unsigned long flags)
{
	const char *reason = nullptr;
	if (p->mapcount != -1)
		reason = "nonzero mapcount";
	if (p->mapping)
		reason = "non-NULL mapping";
	if (page_ref_count(p))
		reason = "nonzero _refcount";
	if (p->flags & flags) {
		reason = flags == PAGE_FLAGS_CHECK_AT_FREE ? "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"
							   : "PAGE_FLAGS_CHECK_AT_PREP flag(s) set";
	}
	if (p->memcg_binding)
		reason = "page still charged to cgroup";
	return reason;
}

bool new_page_bad(page *p)
{
	const char *reason = page_bad_reason(p, PAGE_FLAGS_CHECK_AT_PREP);
	if (!reason)
		return false;
	bad_page_report(p, reason);
	return true;
}

__attribute__((noinline)) bool check_new_block_slow(page *p, unsigned int order)
{
	for (unsigned long i = 0; i < (1ul << order); i++)
		if (new_page_bad(p + i))
			return true;
	return false;
}

__always_inline bool check_new_block(page *p, unsigned int order)
{
	return unlikely(page_checking) && check_new_block_slow(p, order);
}

struct {
	unsigned long resume;
	unsigned long nr_shown;
	unsigned long nr_unshown;
} bad_page_state;
} // namespace

void bad_page_report(page *p, const char *reason)
{
	// At most 60 reports in a row; the suppression window needs a clock,
	// so without one every 60th report restarts the burst.
	if (bad_page_state.nr_shown == 60) {
		if (bad_page_state.nr_unshown < 60) {
			bad_page_state.nr_unshown++;
			goto out;
		}
		printk(KERN_ALERT "BUG: Bad page state: %lu messages suppressed\n", bad_page_state.nr_unshown);
		bad_page_state.nr_unshown = 0;
		bad_page_state.nr_shown = 0;
	}
	bad_page_state.nr_shown++;
	printk(KERN_ALERT "BUG: Bad page state in process %s  pfn:%05lx\n", current->comm, page_pfn(p));
	dump_page(p, reason);
	dump_stack();
out:
	mapcount_reset(p);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

// ---- per-CPU lists ----

int pcp_batch_size(long managed)
{
	long x = 1;
	if (managed >= 4096) {
		long b = managed >> 10;
		if (b > 256)
			b = 256;
		x = (b >> 2) + (b >> 3);
	}
	long pow = 1;
	while (pow * 2 <= x)
		pow *= 2;
	long batch = pow - 1;
	return batch < 1 ? 1 : batch;
}

void pcp_limits_update(zone *z, int cpu_online)
{
	int batch = pcp_batch_size(z->managed);
	long total;
	if (percpu_pagelist_high_fraction)
		total = z->managed / percpu_pagelist_high_fraction;
	else
		total = low_wmark_pages(z);
	int n = 1 + cpu_online; // online CPUs: the boot CPU until SMP comes up
	long high = total / n;
	if (high < 4l * batch)
		high = 4l * batch;
	if (high == z->pageset_high && batch == z->pageset_batch)
		return;
	z->pageset_high = high;
	z->pageset_batch = batch;
	if (z->pcp_lists == &boot_pageset)
		return;
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		WRITE_ONCE(z->pcp_lists[cpu].high, (int)high);
		WRITE_ONCE(z->pcp_lists[cpu].batch, batch);
	}
}

// Until per-CPU memory exists a zone uses the boot record: nothing is
// cached, every free goes straight back and every allocation takes one
// block from the zone.
void zone_pcp_boot(zone *z)
{
	z->pcp_lists = &boot_pageset;
	z->pageset_high = 0;
	z->pageset_batch = 1;
}

void zone_pcp_init(zone *z)
{
	// One record per possible CPU, kept in start-up memory for good.
	pageset *sets = (pageset *)memblock_alloc(sizeof(pageset) * NR_CPUS, 64);
	if (!sets) {
		z->pcp_lists = &boot_pageset;
		return;
	}
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		spin_lock_init(&sets[cpu].lock);
		for (auto &l : sets[cpu].lists)
			INIT_LIST_HEAD(&l);
		sets[cpu].high = 0;
		sets[cpu].batch = 1;
	}
	z->pcp_lists = sets;
	z->pageset_high = z->pageset_batch = 0;
	pcp_limits_update(z, 0);
}

namespace {
inline int pcp_index(unsigned int order, int mt) { return MIGRATE_PCPTYPES * order + mt; }

// Returns `count` frames from the record to the zone, oldest first,
// round robin over the lists starting after `pindex`.
void pcp_free_batch(zone *z, int count, pageset *pcp, int pindex)
{
	if (count > pcp->count)
		count = pcp->count;
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&z->zone_lock);
	while (count > 0) {
		list_head *l;
		do {
			if (++pindex >= NR_PCP_LISTS)
				pindex = 0;
			l = &pcp->lists[pindex];
		} while (list_empty(l));
		unsigned int order = pindex / MIGRATE_PCPTYPES;
		do {
			page *p = list_entry(l->prev, page, lru);
			int mt = p->index;
			list_del(&p->lru);
			count -= 1 << order;
			pcp->count -= 1 << order;
			buddy_free_block(z, p, page_pfn(p), order, mt, 0);
		} while (count > 0 && !list_empty(l));
	}
	spin_unlock(&z->zone_lock);
	local_irq_restore(flags);
}

int zone_take_batch(zone *z, unsigned int order, int n, list_head *l, int mt, unsigned int ap)
{
	int taken = 0;
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&z->zone_lock);
	for (int i = 0; i < n; i++) {
		page *p = buddy_take_smallest(z, order, mt);
		if (!p)
			p = buddy_steal_fallback(z, order, mt, ap);
		if (!p)
			break;
		list_add_tail(&p->lru, l);
		taken++;
	}
	account_free(z, -((long)taken << order));
	spin_unlock(&z->zone_lock);
	local_irq_restore(flags);
	return taken;
}

// Takes a block from a locked per-CPU record, refilling it from the zone.
__always_inline page *pcp_take_locked(pageset *pcp, zone *z, unsigned int order, int mt, unsigned int ap)
{
	list_head *l = &pcp->lists[pcp_index(order, mt)];
	for (;;) {
		if (list_empty(l)) {
			int n = READ_ONCE(pcp->batch);
			if (n > 1) {
				n >>= order;
				if (n < 2)
					n = 2;
			}
			pcp->count += zone_take_batch(z, order, n, l, mt, ap) << order;
			if (list_empty(l))
				return nullptr;
		}
		page *p = list_entry(l->next, page, lru);
		list_del(&p->lru);
		pcp->count -= 1 << order;
		if (!check_new_block(p, order))
			return p;
	}
}

__always_inline page *pcp_take(zone *z, unsigned int order, int mt, unsigned int ap)
{
	pageset *pcp = this_pcp(z);
	if (!spin_trylock(&pcp->lock))
		return nullptr;
	pcp->free_factor >>= 1;
	page *p = pcp_take_locked(pcp, z, order, mt, ap);
	spin_unlock(&pcp->lock);
	return p;
}

__always_inline void pcp_add_block(zone *z, pageset *pcp, page *p, int mt, unsigned int order)
{
	int pindex = pcp_index(order, mt);
	count_vm_events(PGFREE, 1l << order);
	list_add(&p->lru, &pcp->lists[pindex]);
	pcp->count += 1 << order;
	int high = READ_ONCE(pcp->high);
	// Usually the limit is the high mark and the count below it: one test
	// (a high mark of 0 fails it too, the count being at least 1 here).
	bool free_high = pcp->free_factor && order - 1 < PAGE_ALLOC_COSTLY_ORDER;
	bool reclaim = z->zone_flags & (1ul << ZONE_RECLAIM_ACTIVE);
	if (likely(!either(free_high | reclaim, pcp->count >= high)))
		return;
	int batch = READ_ONCE(pcp->batch);
	int limit;
	if (free_high || !high)
		limit = 0;
	else if (reclaim)
		limit = 4 * batch < high ? 4 * batch : high;
	else
		limit = high;
	if (pcp->count < limit)
		return;
	int n;
	if (free_high)
		n = pcp->count;
	else if (limit < batch)
		n = 1;
	else {
		int lo = batch, hi = limit - batch;
		int want = batch << pcp->free_factor;
		if (want < hi && pcp->free_factor < 5)
			pcp->free_factor++;
		n = want < lo ? lo : (want > hi ? hi : want);
	}
	pcp_free_batch(z, n, pcp, pindex);
}
} // namespace

void pcp_drain_zone(int cpu, zone *z)
{
	if (z->pcp_lists == &boot_pageset)
		return;
	pageset *pcp = &z->pcp_lists[cpu];
	spin_lock(&pcp->lock);
	while (pcp->count) {
		int n = pcp->batch << 5;
		pcp_free_batch(z, n < pcp->count ? n : pcp->count, pcp, 0);
	}
	spin_unlock(&pcp->lock);
}

void pcp_drain_local(zone *z)
{
	// "Local" only means something if the tick cannot move us to another
	// CPU between reading the number and emptying that CPU's lists.
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	if (z) {
		pcp_drain_zone(cpu, z);
	} else {
		for (auto &zz : contig_page_data.node_zones)
			if (populated_zone(&zz))
				pcp_drain_zone(cpu, &zz);
	}
	preempt_enable();
}

namespace {
DEFINE_MUTEX(pcp_limits_lock);
DEFINE_SPINLOCK(pcp_drain_lock);
unsigned int pcp_online_cpus = 1;
} // namespace

void pcp_drain_all_cpus(zone *z, bool force)
{
	if (!spin_trylock(&pcp_drain_lock)) {
		if (!z)
			return;
		spin_lock(&pcp_drain_lock);
	}
	for (unsigned int cpu = 0; cpu < pcp_online_cpus; cpu++) {
		for (auto &zz : contig_page_data.node_zones) {
			if (!populated_zone(&zz) || (z && &zz != z) || zz.pcp_lists == &boot_pageset || !zz.pcp_lists)
				continue;
			if (force || zz.pcp_lists[cpu].count)
				pcp_drain_zone(cpu, &zz);
		}
	}
	spin_unlock(&pcp_drain_lock);
}

void pcp_drain_all(zone *z) { pcp_drain_all_cpus(z, false); }

void pcp_limits_store(zone *z, int high, int batch)
{
	if (!z->pcp_lists || z->pcp_lists == &boot_pageset)
		return;
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		WRITE_ONCE(z->pcp_lists[cpu].high, high);
		WRITE_ONCE(z->pcp_lists[cpu].batch, batch);
	}
}

// Stops caching in a zone's per-CPU lists until pcp_lists_enable.
void pcp_lists_disable(zone *z)
{
	mutex_lock(&pcp_limits_lock);
	pcp_limits_store(z, 0, 1);
	pcp_drain_all_cpus(z, true);
}

void pcp_lists_enable(zone *z)
{
	pcp_limits_store(z, z->pageset_high, z->pageset_batch);
	mutex_unlock(&pcp_limits_lock);
}

// ---- allocation ----

namespace {
void compound_block_prepare(page *p, unsigned int order)
{
	__set_page_flag(p, PG_head);
	for (unsigned long i = 1; i < (1ul << order); i++) {
		page *t = p + i;
		t->tail_mapping = COMPOUND_TAIL_MAPPING;
		t->compound_head = (unsigned long)p + 1;
		t->tail_private = 0;
	}
	page *t1 = p + 1;
	t1->flags = (t1->flags & ~0xfful) | order;
	t1->tail_mapping = (void *)-1;   // entire_mapcount
	t1->tail_index = 0;              // nr_pages_mapped
	t1->tail_private = 0;            // pincount
	if (order >= 2) {
		page *t2 = p + 2;
		// Deferred-split list head: second link word and mapping.
		list_head *h = (list_head *)&t2->tail_word1;
		INIT_LIST_HEAD(h);
	}
}

void pages_zero_fill(page *p, unsigned int order);

__always_inline void new_block_prepare(page *p, unsigned int order, gfp_t gfp, unsigned int ap)
{
	p->private_ = 0;
	set_page_count(p, 1);
	if (unlikely(either(either(init_on_alloc, gfp & __GFP_ZERO), order && (gfp & __GFP_COMP)))) {
		if (!init_on_free && (init_on_alloc || (gfp & __GFP_ZERO)))
			pages_zero_fill(p, order);
		if (order && (gfp & __GFP_COMP))
			compound_block_prepare(p, order);
	}
	p->lru.next = (ap & AP_NO_WATERMARKS) ? (list_head *)2 : nullptr;
}

page *take_highatomic(zone *z, unsigned int order)
{
	page *p = buddy_take_smallest(z, order, MIGRATE_HIGHATOMIC);
	return p;
}

void highatomic_reserve_block(page *p, zone *z)
{
	unsigned long max = z->managed / 100 + pageblock_nr_pages;
	if (z->reserved_highatomic >= max)
		return;
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&z->zone_lock);
	if (z->reserved_highatomic < max) {
		int mt = pageblock_migratetype(p);
		if (mt < MIGRATE_PCPTYPES) {
			z->reserved_highatomic += pageblock_nr_pages;
			pageblock_set_migratetype(p, MIGRATE_HIGHATOMIC);
			pageblock_move_free_blocks(z, p, MIGRATE_HIGHATOMIC, nullptr);
		}
	}
	spin_unlock(&z->zone_lock);
	local_irq_restore(flags);
}

__always_inline page *zone_take_block(zone *z, unsigned int order, gfp_t gfp, unsigned int ap, int mt)
{
	if (order > 1 && (gfp & __GFP_NOFAIL))
		WARN_ON_ONCE(true);
	page *p = nullptr;
	if (order <= PAGE_ALLOC_COSTLY_ORDER) {
		p = pcp_take(z, order, mt, ap);
		if (p) {
			count_vm_events((vm_event_item)(PGALLOC_DMA + page_zonenum(p)), 1l << order);
			return p;
		}
	}
	for (;;) {
		unsigned long flags;
		local_irq_save(flags);
		spin_lock(&z->zone_lock);
		p = nullptr;
		if (ap & AP_HIGHATOMIC)
			p = take_highatomic(z, order);
		if (!p) {
			p = buddy_take_smallest(z, order, mt);
			if (!p)
				p = buddy_steal_fallback(z, order, mt, ap);
			if (!p && (ap & (AP_OOM | AP_NON_BLOCK)))
				p = take_highatomic(z, order);
		}
		if (!p) {
			spin_unlock(&z->zone_lock);
			local_irq_restore(flags);
			return nullptr;
		}
		account_free(z, -(1l << order));
		spin_unlock(&z->zone_lock);
		local_irq_restore(flags);
		if (!check_new_block(p, order)) {
			count_vm_events((vm_event_item)(PGALLOC_DMA + page_zonenum(p)), 1l << order);
			return p;
		}
	}
}

__always_inline page *freelist_walk(gfp_t gfp, unsigned int order, unsigned int ap, alloc_context *ac)
{
	for (zoneref *zr = ac->preferred_zoneref; zr && zr->z; zr++) {
		if (zr->zone_idx > ac->highest_zoneidx)
			continue;
		zone *z = zr->z;
		if (!(ap & AP_NO_WATERMARKS)) {
			unsigned long mark = wmark_pages(z, ap & AP_WMARK_MASK);
			if (!zone_watermark_fast(z, order, mark, ac->highest_zoneidx, ap))
				continue;
		}
		page *p = zone_take_block(z, order, gfp, ap, ac->migratetype);
		if (p) {
			new_block_prepare(p, order, gfp, ap);
			if ((ap & AP_HIGHATOMIC) && order)
				highatomic_reserve_block(p, z);
			return p;
		}
	}
	return nullptr;
}

zoneref *first_zone_at_or_below(zoneref *zl, int highest)
{
	for (zoneref *zr = zl; zr->z; zr++)
		if (zr->zone_idx <= highest)
			return zr;
	return nullptr;
}

ratelimit_state warn_alloc_rs = RATELIMIT_STATE_INIT(warn_alloc_rs, 10 * HZ, 1);
} // namespace

bool dma_zone_managed() { return managed_zone(&contig_page_data.node_zones[ZONE_DMA]); }

void warn_alloc(gfp_t gfp, void *nodemask, const char *fmt, ...)
{
	if (gfp & __GFP_NOWARN)
		return;
	// One message per ten seconds.
	if (!__ratelimit(&warn_alloc_rs))
		return;
	if ((gfp & __GFP_DMA) && !dma_zone_managed())
		return;
	va_list args;
	va_start(args, fmt);
	printk(KERN_WARNING "%s: ", current->comm);
	vprintk(fmt, args);
	va_end(args);
	printk(KERN_CONT ", mode:%#x(%pGg), nodemask=(null)\n", gfp, &gfp);
	dump_stack();
	mm_print_mem_info(0, nodemask, gfp_zone(gfp));
}

namespace {
page *alloc_slowpath(gfp_t gfp, unsigned int order, alloc_context *ac)
{
	bool can_reclaim = gfp & __GFP_DIRECT_RECLAIM;
	unsigned int ap = AP_WMARK_MIN | AP_CPUSET;
	ap |= gfp & (__GFP_HIGH | __GFP_KSWAPD_RECLAIM); // AP_MIN_RESERVE, AP_KSWAPD
	if (!can_reclaim) {
		if (!(gfp & __GFP_NOMEMALLOC)) {
			ap |= AP_NON_BLOCK;
			if (order > 0 && (gfp & __GFP_HIGH))
				ap |= AP_HIGHATOMIC;
		}
		if (gfp & __GFP_HIGH)
			ap &= ~AP_CPUSET;
	}
	ac->preferred_zoneref = first_zone_at_or_below(ac->zonelist, ac->highest_zoneidx);
	if (!ac->preferred_zoneref)
		goto fail;
	for (;;) {
		page *p = freelist_walk(gfp, order, ap, ac);
		if (p)
			return p;
		if (unsigned int reserves = gfp_reserves_allowed(gfp)) {
			p = freelist_walk(gfp, order, reserves | (ap & AP_KSWAPD), ac);
			if (p)
				return p;
		}
		// Nothing to reclaim, compact or kill from yet: a failure is final,
		// except that __GFP_NOFAIL digs into the minimum reserve first.
		if (!(gfp & __GFP_NOFAIL) || !can_reclaim)
			break;
		p = freelist_walk(gfp, order, AP_CPUSET | AP_MIN_RESERVE, ac);
		if (!p)
			p = freelist_walk(gfp, order, AP_MIN_RESERVE, ac);
		if (!p)
			p = freelist_walk(gfp, order, AP_NO_WATERMARKS, ac);
		if (p)
			return p;
		break;
	}
fail:
	warn_alloc(gfp, ac->nodemask, "page allocation failure: order:%u", order);
	return nullptr;
}
} // namespace

namespace {
page *alloc_pages_walk(gfp_t gfp, unsigned int order, void *nodemask);

// The commonest request, a single frame from the first allowed zone's
// per-CPU list, in as few steps as possible: the same walk, watermark test
// and list take as the full road, but it hands over to that road (with
// nothing changed) whenever the zone fails the test, the list is busy or
// empty, or page checking is on.
__always_inline page *alloc_frame_fast(gfp_t gfp, void *nodemask)
{
	gfp_t allowed = gfp & gfp_allowed_flags;
	int highest = gfp_zone(allowed);
	zoneref *zr = contig_page_data.zonelist;
	while (unlikely(zr->zone_idx > highest))
		zr++;
	zone *z = zr->z;
	if (unlikely(!z))
		return alloc_pages_walk(gfp, 0, nodemask);
	long free = zone_page_state(z, NR_FREE_PAGES);
	long reserved = z->reserved_highatomic;
	long usable = free - (reserved < free ? reserved : free);
	if (unlikely(usable <= (long)wmark_pages(z, WMARK_LOW) + z->lowmem_reserve[highest]))
		return alloc_pages_walk(gfp, 0, nodemask);
	pageset *pcp = this_pcp(z);
	if (unlikely(!spin_trylock(&pcp->lock)))
		return alloc_pages_walk(gfp, 0, nodemask);
	list_head *l = &pcp->lists[pcp_index(0, gfp_migratetype(allowed))];
	if (unlikely(either(list_empty(l), page_checking))) {
		spin_unlock(&pcp->lock);
		return alloc_pages_walk(gfp, 0, nodemask);
	}
	pcp->free_factor >>= 1;
	page *p = list_entry(l->next, page, lru);
	list_del(&p->lru);
	pcp->count--;
	spin_unlock(&pcp->lock);
	count_vm_events((vm_event_item)(PGALLOC_DMA + zr->zone_idx), 1);
	new_block_prepare(p, 0, allowed, 0);
	return p;
}

__attribute__((noinline)) page *alloc_pages_walk(gfp_t gfp, unsigned int order, void *nodemask)
{
	if (order > MAX_ORDER) {
		if (!(gfp & __GFP_NOWARN))
			WARN_ON_ONCE(true);
		return nullptr;
	}
	gfp &= gfp_allowed_flags;
	alloc_context ac;
	ac.zonelist = contig_page_data.zonelist;
	ac.nodemask = nodemask;
	ac.highest_zoneidx = gfp_zone(gfp);
	ac.migratetype = gfp_migratetype(gfp);
	ac.spread_dirty_pages = gfp & __GFP_WRITE;
	ac.preferred_zoneref = first_zone_at_or_below(ac.zonelist, ac.highest_zoneidx);
	if (!ac.preferred_zoneref)
		return nullptr;
	unsigned int ap = AP_WMARK_LOW | AP_CPUSET;
	if (gfp & __GFP_KSWAPD_RECLAIM)
		ap |= AP_KSWAPD;
	page *p = freelist_walk(gfp, order, ap, &ac);
	if (likely(p))
		return p;
	ac.nodemask = nodemask;
	ac.spread_dirty_pages = false;
	return alloc_slowpath(gfp, order, &ac);
}
} // namespace

__hot page *__alloc_pages(gfp_t gfp, unsigned int order, int nid, void *nodemask)
{
	if (likely(order == 0))
		return alloc_frame_fast(gfp, nodemask);
	return alloc_pages_walk(gfp, order, nodemask);
}

unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	page *p = alloc_pages(gfp & ~__GFP_HIGHMEM, order);
	return p ? (unsigned long)page_address(p) : 0;
}

page *__folio_alloc(gfp_t gfp, unsigned int order, int nid, void *nodemask)
{
	return __alloc_pages(gfp | __GFP_COMP, order, nid, nodemask);
}

// The emergency reserves a request may use: none with __GFP_NOMEMALLOC,
// all of them with __GFP_MEMALLOC. Reclaim context and out-of-memory
// victims, which would also earn them, do not exist yet.
unsigned int gfp_reserves_allowed(gfp_t gfp)
{
	if (gfp & __GFP_NOMEMALLOC)
		return 0;
	if (gfp & __GFP_MEMALLOC)
		return AP_NO_WATERMARKS;
	return 0;
}

unsigned long get_zeroed_page(gfp_t gfp) { return __get_free_pages(gfp | __GFP_ZERO, 0); }

unsigned long __alloc_pages_bulk(gfp_t gfp, int nid, void *nodemask, int nr, list_head *list, page **array)
{
	int populated = 0;
	if (array)
		for (int i = 0; i < nr; i++)
			populated += array[i] != nullptr;
	if (nr <= 0 || populated >= nr)
		return populated;
	gfp &= gfp_allowed_flags;
	alloc_context ac;
	ac.zonelist = contig_page_data.zonelist;
	ac.nodemask = nodemask;
	ac.highest_zoneidx = gfp_zone(gfp);
	ac.migratetype = gfp_migratetype(gfp);
	ac.preferred_zoneref = first_zone_at_or_below(ac.zonelist, ac.highest_zoneidx);
	zone *z = nullptr;
	int slot = 0;
	auto put = [&](page *p) {
		if (array) {
			while (array[slot])
				slot++;
			array[slot] = p;
		} else
			list_add(&p->lru, list);
		populated++;
	};
	if (nr - populated > 1 && !(gfp & __GFP_ACCOUNT) && ac.preferred_zoneref) {
		for (zoneref *zr = ac.preferred_zoneref; zr->z; zr++) {
			if (zr->zone_idx > ac.highest_zoneidx)
				continue;
			unsigned long mark = wmark_pages(zr->z, WMARK_LOW) + nr;
			if (zone_watermark_fast(zr->z, 0, mark, ac.highest_zoneidx, AP_WMARK_LOW)) {
				z = zr->z;
				break;
			}
		}
	}
	pageset *pcp = z ? this_pcp(z) : nullptr;
	if (pcp && pcp != &boot_pageset && spin_trylock(&pcp->lock)) {
		bool first = true;
		int taken_before = populated;
		while (populated < nr) {
			page *p = pcp_take_locked(pcp, z, 0, ac.migratetype, AP_WMARK_LOW);
			if (!p)
				break;
			first = false;
			new_block_prepare(p, 0, gfp, 0);
			put(p);
		}
		spin_unlock(&pcp->lock);
		if (!first) {
			count_vm_events((vm_event_item)(PGALLOC_DMA + zone_idx(z)), populated - taken_before);
			return populated;
		}
	}
	// The single-page road adds one page.
	if (page *p = __alloc_pages(gfp, 0, nid, nodemask))
		put(p);
	return populated;
}

// ---- freeing ----

namespace {
bool free_tail_bad(page *head, page *t, unsigned long idx)
{
	const char *reason = nullptr;
	if (page_checking) {
		if (idx == 1) {
			if ((long)t->tail_mapping != -1)
				reason = "nonzero entire_mapcount";
			else if (t->tail_index)
				reason = "nonzero nr_pages_mapped";
			else if (t->tail_private)
				reason = "nonzero pincount";
		} else if (idx == 2) {
			list_head *h = (list_head *)&t->tail_word1;
			if (h->next != h)
				reason = "on deferred list";
		} else if (t->tail_mapping != COMPOUND_TAIL_MAPPING)
			reason = "corrupted mapping in tail page";
		if (!reason && !PageTail(t))
			reason = "PageTail not set";
		if (!reason && compound_head(t) != head)
			reason = "compound_head not consistent";
	}
	t->tail_mapping = nullptr;
	t->compound_head = 0;
	if (idx == 2)
		t->tail_word1 = 0;
	if (reason) {
		bad_page_report(t, reason);
		return true;
	}
	if (page_checking) {
		const char *r2 = page_bad_reason(t, PAGE_FLAGS_CHECK_AT_FREE);
		if (r2) {
			bad_page_report(t, r2);
			return true;
		}
	}
	t->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	return false;
}

__attribute__((noinline)) bool free_block_prepare_slow(page *p, unsigned int order)
{
	bool bad = false;
	if (test_page_flag(p, PG_mlocked)) {
		clear_page_flag(p, PG_mlocked);
		zone_page_state_add(-(1l << order), page_zone(p), NR_MLOCK);
	}
	if (order) {
		bool compound = PageHead(p);
		if (compound) {
			p[1].flags &= ~0x6fful;
			if (order >= 2) {
				// The tail checks read the order byte; it is gone already.
			}
		}
		if (!compound && !page_checking) {
			// Nothing to check: only the preparation flags go.
			for (unsigned long i = 1; i < (1ul << order); i++)
				p[i].flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
		} else
		for (unsigned long i = 1; i < (1ul << order); i++) {
			if (compound)
				bad |= free_tail_bad(p, p + i, i);
			else if (page_checking) {
				const char *r = page_bad_reason(p + i, PAGE_FLAGS_CHECK_AT_FREE);
				if (r) {
					bad_page_report(p + i, r);
					bad = true;
				}
			}
			if (!bad)
				p[i].flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
		}
	}
	if ((unsigned long)p->mapping & 3)
		p->mapping = nullptr;
	if (page_checking) {
		const char *r = page_bad_reason(p, PAGE_FLAGS_CHECK_AT_FREE);
		if (r) {
			bad_page_report(p, r);
			bad = true;
		}
	}
	if (bad)
		return false;
	p->private_ = 0;
	p->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	if (init_on_free)
		pages_zero_fill(p, order);
	p->index = pageblock_migratetype(p);
	return true;
}

__always_inline bool free_block_prepare(page *p, unsigned int order)
{
	unsigned long flags = p->flags;
	// A single frame with nothing to check, account or zero: one test.
	if (unlikely(either(either(order, flags & (1ul << PG_mlocked)), either(page_checking, init_on_free))))
		return free_block_prepare_slow(p, order);
	unsigned long m = (unsigned long)p->mapping;
	p->mapping = (void *)(m & ((m & 3) ? 0 : ~0ul)); // an anonymous or movable mark goes
	p->private_ = 0;
	p->flags = flags & ~PAGE_FLAGS_CHECK_AT_PREP;
	p->index = pageblock_migratetype(p);
	return true;
}

void free_block_to_zone(page *p, unsigned int order, unsigned int fo)
{
	zone *z = page_zone(p);
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&z->zone_lock);
	buddy_free_block(z, p, page_pfn(p), order, p->index, fo);
	spin_unlock(&z->zone_lock);
	local_irq_restore(flags);
	count_vm_events(PGFREE, 1l << order);
}

__always_inline void free_page_to_pcp(page *p, unsigned int order)
{
	if (!free_block_prepare(p, order))
		return;
	int mt = p->index;
	zone *z = page_zone(p);
	if (mt >= MIGRATE_PCPTYPES)
		mt = MIGRATE_MOVABLE;
	pageset *pcp = this_pcp(z);
	if (likely(spin_trylock(&pcp->lock))) {
		pcp_add_block(z, pcp, p, mt, order);
		spin_unlock(&pcp->lock);
		return;
	}
	free_block_to_zone(p, order, 0);
}

__always_inline void free_the_block(page *p, unsigned int order)
{
	if (order <= PAGE_ALLOC_COSTLY_ORDER)
		free_page_to_pcp(p, order);
	else if (free_block_prepare(p, order))
		free_block_to_zone(p, order, 0);
}
} // namespace

__hot void __free_pages(page *p, unsigned int order)
{
	if (likely(order == 0)) {
		// The same steps as below with the order known, so that the
		// single-frame free compiles to straight code.
		if (page_ref_dec_and_test(p))
			free_page_to_pcp(p, 0);
		return;
	}
	bool head = PageHead(p);
	if (page_ref_dec_and_test(p)) {
		free_the_block(p, order);
		return;
	}
	if (!head) {
		// Someone else holds the first frame: give back the upper parts.
		while (order-- > 0)
			free_the_block(p + (1ul << order), order);
	}
}

void page_ref_put(page *p)
{
	page *h = compound_head(p);
	if (page_ref_dec_and_test(h))
		free_the_block(h, compound_order(h));
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(kaddr_page((void *)addr), order);
}

void split_page(page *p, unsigned int order)
{
	for (unsigned long i = 1; i < (1ul << order); i++)
		set_page_count(p + i, 1);
}

void *alloc_pages_exact(size_t size, gfp_t gfp)
{
	unsigned int order = get_order(size);
	if (gfp & (__GFP_COMP | __GFP_HIGHMEM)) {
		WARN_ON_ONCE(true);
		gfp &= ~(__GFP_COMP | __GFP_HIGHMEM);
	}
	page *p = alloc_pages(gfp, order);
	if (!p)
		return nullptr;
	unsigned long keep = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	split_page(p, order);
	for (unsigned long i = keep; i < (1ul << order); i++) {
		page *q = p + i;
		if (page_ref_dec_and_test(q) && free_block_prepare(q, 0))
			free_block_to_zone(q, 0, FO_TO_TAIL);
	}
	return page_address(p);
}

void free_pages_exact(void *addr, size_t size)
{
	if (!addr)
		return;
	unsigned long n = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	page *p = kaddr_page(addr);
	for (unsigned long i = 0; i < n; i++)
		__free_pages(p + i, 0);
}

void free_contig_range(unsigned long pfn, unsigned long nr)
{
	unsigned long busy = 0;
	for (unsigned long i = 0; i < nr; i++) {
		page *p = pfn_page(pfn + i);
		busy += page_ref_count(p) != 1;
		__free_pages(p, 0);
	}
	WARN(busy, "%lu pages are still in use!\n", busy);
}

void adjust_managed_page_count(page *p, long count)
{
	__atomic_fetch_add(&page_zone(p)->managed, count, __ATOMIC_RELAXED);
	__atomic_fetch_add(&_totalram_pages, count, __ATOMIC_RELAXED);
	if (PageHighMem(p))
		__atomic_fetch_add(&totalhigh_pages, count, __ATOMIC_RELAXED);
}

unsigned long reserved_range_release(void *start, void *end, int poison, const char *name)
{
	unsigned long s = ((unsigned long)start + PAGE_SIZE - 1) & PAGE_MASK;
	unsigned long e = (unsigned long)end & PAGE_MASK;
	unsigned long pages = 0;
	for (unsigned long a = s; a < e; a += PAGE_SIZE, pages++) {
		page *p = kaddr_page((void *)a);
		if (poison >= 0 && poison <= 0xff)
			__builtin_memset((void *)a, poison, PAGE_SIZE);
		clear_page_flag(p, PG_reserved);
		set_page_count(p, 1);
		__free_pages(p, 0);
		adjust_managed_page_count(p, 1);
	}
	if (pages && name)
		printk(KERN_INFO "Freeing %s memory: %ldK\n", name, (long)pages << (PAGE_SHIFT - 10));
	return pages;
}

void boot_block_release(page *p, unsigned long pfn, unsigned int order)
{
	for (unsigned long i = 0; i < (1ul << order); i++) {
		__clear_page_flag(p + i, PG_reserved);
		set_page_count(p + i, 0);
	}
	__atomic_fetch_add(&page_zone(p)->managed, 1l << order, __ATOMIC_RELAXED);
	__atomic_fetch_add(&_totalram_pages, 1l << order, __ATOMIC_RELAXED);
	if (PageHighMem(p))
		__atomic_fetch_add(&totalhigh_pages, 1l << order, __ATOMIC_RELAXED);
	p->index = pageblock_migratetype(p);
	free_block_to_zone(p, order, FO_TO_TAIL);
}

bool is_free_buddy_page(const page *p)
{
	unsigned long pfn = page_pfn(p);
	for (unsigned int o = 0; o <= MAX_ORDER; o++) {
		const page *h = pfn_page(pfn & ~((1ul << o) - 1));
		if (PageBuddy(h) && buddy_order(h) >= o)
			return true;
	}
	return false;
}

namespace {
void pages_zero_fill(page *p, unsigned int order)
{
	for (unsigned long i = 0; i < (1ul << order); i++) {
		void *va = page_address(p + i);
		if (va) {
			__builtin_memset(va, 0, PAGE_SIZE);
			continue;
		}
		void *m = kmap_local_page(p + i);
		__builtin_memset(m, 0, PAGE_SIZE);
		kunmap_local(m);
	}
}
} // namespace

// ---- page fragments ----

namespace {
constexpr unsigned int PAGE_FRAG_CACHE_MAX_SIZE = 32768;
constexpr unsigned int FRAG_BIAS = PAGE_FRAG_CACHE_MAX_SIZE + 1;

page *page_frag_refill(page_frag_cache *nc, gfp_t gfp)
{
	gfp_t big = (gfp & ~__GFP_DIRECT_RECLAIM) | __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC;
	page *p = alloc_pages(big, 3);
	nc->size = p ? PAGE_FRAG_CACHE_MAX_SIZE : PAGE_SIZE;
	if (!p)
		p = alloc_pages(gfp, 0);
	nc->block_va = p ? page_address(p) : nullptr;
	return p;
}

inline void frag_put(page *h, unsigned int count)
{
	if (__atomic_sub_fetch(&h->_refcount, count, __ATOMIC_ACQ_REL) == 0) {
		set_page_count(h, 1);
		__free_pages(h, compound_order(h));
	}
}
} // namespace

void *page_frag_alloc_align(page_frag_cache *nc, unsigned int fragsz, gfp_t gfp, unsigned int align_mask)
{
	page *p;
	if (!nc->block_va) {
	refill:
		p = page_frag_refill(nc, gfp);
		if (!p)
			return nullptr;
		__atomic_fetch_add(&p->_refcount, PAGE_FRAG_CACHE_MAX_SIZE, __ATOMIC_RELAXED);
		nc->pfmemalloc = (unsigned long)p->lru.next & 2;
		nc->bias = FRAG_BIAS;
		nc->offset = nc->size;
	}
	int offset = (int)nc->offset - (int)fragsz;
	if (offset < 0) {
		p = kaddr_page(nc->block_va);
		if (__atomic_sub_fetch(&p->_refcount, nc->bias, __ATOMIC_ACQ_REL) != 0)
			goto refill; // fragments of the old block are still in use
		if (nc->pfmemalloc) {
			set_page_count(p, 1);
			__free_pages(p, compound_order(p));
			goto refill;
		}
		set_page_count(p, FRAG_BIAS);
		nc->bias = FRAG_BIAS;
		offset = (int)nc->size - (int)fragsz;
		if (offset < 0)
			return nullptr;
	}
	nc->bias--;
	offset &= align_mask;
	nc->offset = offset;
	return (char *)nc->block_va + offset;
}

void page_frag_free(void *addr) { frag_put(compound_head(kaddr_page(addr)), 1); }

void __page_frag_cache_drain(page *p, unsigned int count) { frag_put(compound_head(p), count); }

void page_frag_cache_drain(page_frag_cache *nc)
{
	if (!nc->block_va)
		return;
	__page_frag_cache_drain(kaddr_page(nc->block_va), nc->bias);
	nc->block_va = nullptr;
}

unsigned long nr_free_buffer_pages()
{
	unsigned long sum = 0;
	for (int i = 0; i <= ZONE_NORMAL; i++) {
		zone *z = &contig_page_data.node_zones[i];
		long size = z->managed - (long)high_wmark_pages(z);
		if (size > 0)
			sum += size;
	}
	return sum;
}
} // namespace vorix
