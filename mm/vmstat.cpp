// VM statistics: the counter names, the per-CPU delta and threshold rules,
// folding, exact reads and the fragmentation indices (see vorix/vmstat.h).
//
// Deltas of one CPU change only on that CPU. The shared counters are
// atomic; thresholds change only at start-up (and later when CPUs come
// and go), while no update can run on the CPUs concerned.
#include "internal.h"
#include <vorix/bitops.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/vmstat.h>

namespace vorix {
DEFINE_PER_CPU(unsigned long[NR_VM_EVENT_ITEMS], vm_event_states);
long vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
long vm_node_stat[NR_VM_NODE_STAT_ITEMS];
DEFINE_PER_CPU(zone_stat_deltas[MAX_NR_ZONES], vm_zone_deltas);
DEFINE_PER_CPU(node_stat_deltas, vm_node_deltas);
unsigned int vmstat_online_cpus = 1;

const char *const vmstat_text[NR_VMSTAT_ITEMS] = {
	"nr_free_pages", "nr_zone_inactive_anon", "nr_zone_active_anon", "nr_zone_inactive_file",
	"nr_zone_active_file", "nr_zone_unevictable", "nr_zone_write_pending", "nr_mlock", "nr_bounce",
	"nr_free_cma",
	"nr_inactive_anon", "nr_active_anon", "nr_inactive_file", "nr_active_file", "nr_unevictable",
	"nr_slab_reclaimable", "nr_slab_unreclaimable", "nr_isolated_anon", "nr_isolated_file", "workingset_nodes",
	"workingset_refault_anon", "workingset_refault_file", "workingset_activate_anon",
	"workingset_activate_file", "workingset_restore_anon", "workingset_restore_file", "workingset_nodereclaim",
	"nr_anon_pages", "nr_mapped", "nr_file_pages", "nr_dirty", "nr_writeback", "nr_writeback_temp", "nr_shmem",
	"nr_shmem_hugepages", "nr_shmem_pmdmapped", "nr_file_hugepages", "nr_file_pmdmapped",
	"nr_anon_transparent_hugepages", "nr_vmscan_write", "nr_vmscan_immediate_reclaim", "nr_dirtied",
	"nr_written", "nr_throttled_written", "nr_kernel_misc_reclaimable", "nr_foll_pin_acquired",
	"nr_foll_pin_released", "nr_kernel_stack", "nr_page_table_pages", "nr_sec_page_table_pages",
	"nr_swapcached",
	"nr_dirty_threshold", "nr_dirty_background_threshold",
	"pgpgin", "pgpgout", "pswpin", "pswpout", "pgalloc_dma", "pgalloc_normal", "pgalloc_high",
	"pgalloc_movable", "allocstall_dma", "allocstall_normal", "allocstall_high", "allocstall_movable",
	"pgskip_dma", "pgskip_normal", "pgskip_high", "pgskip_movable", "pgfree", "pgactivate", "pgdeactivate",
	"pglazyfree", "pgfault", "pgmajfault", "pglazyfreed", "pgrefill", "pgreuse", "pgsteal_kswapd",
	"pgsteal_direct", "pgsteal_khugepaged", "pgdemote_kswapd", "pgdemote_direct", "pgdemote_khugepaged",
	"pgscan_kswapd", "pgscan_direct", "pgscan_khugepaged", "pgscan_direct_throttle", "pgscan_anon",
	"pgscan_file", "pgsteal_anon", "pgsteal_file", "pginodesteal", "slabs_scanned", "kswapd_inodesteal",
	"kswapd_low_wmark_hit_quickly", "kswapd_high_wmark_hit_quickly", "pageoutrun", "pgrotated",
	"drop_pagecache", "drop_slab", "oom_kill", "pgmigrate_success", "pgmigrate_fail", "thp_migration_success",
	"thp_migration_fail", "thp_migration_split", "compact_migrate_scanned", "compact_free_scanned",
	"compact_isolated", "compact_stall", "compact_fail", "compact_success", "compact_daemon_wake",
	"compact_daemon_migrate_scanned", "compact_daemon_free_scanned", "unevictable_pgs_culled",
	"unevictable_pgs_scanned", "unevictable_pgs_rescued", "unevictable_pgs_mlocked",
	"unevictable_pgs_munlocked", "unevictable_pgs_cleared", "unevictable_pgs_stranded", "balloon_inflate",
	"balloon_deflate", "balloon_migrate", "swap_ra", "swap_ra_hit", "direct_map_level2_splits",
	"direct_map_level3_splits",
};
// The events are the last part of the full list.
const char *const *const vm_event_names =
	vmstat_text + (int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_NODE_STAT_ITEMS + NR_VM_WRITEBACK_STAT_ITEMS;

unsigned long sum_vm_event(vm_event_item item)
{
	unsigned long sum = 0;
	for (unsigned int cpu = 0; cpu < vmstat_online_cpus; cpu++)
		sum += per_cpu(vm_event_states, cpu)[item];
	return sum;
}

void all_vm_events(unsigned long *ret)
{
	for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
		ret[i] = sum_vm_event((vm_event_item)i);
}

namespace {
// Keeps the task on its CPU from finding its delta to changing it.
struct PreemptOff {
	PreemptOff() { preempt_disable(); }
	~PreemptOff() { preempt_enable(); }
	PreemptOff(const PreemptOff &) = delete;
	PreemptOff &operator=(const PreemptOff &) = delete;
};

inline bool byte_item(node_stat_item item)
{
	return item == NR_SLAB_RECLAIMABLE_B || item == NR_SLAB_UNRECLAIMABLE_B;
}

inline void node_counter_add(long delta, node_stat_item item)
{
	__atomic_fetch_add(&vm_node_stat[item], delta, __ATOMIC_RELAXED);
}

inline s8 *zone_delta(zone *z, zone_stat_item item, s8 **threshold)
{
	zone_stat_deltas *d = &this_cpu_ptr(&vm_zone_deltas)[0][zone_idx(z)];
	*threshold = &d->delta_threshold;
	return &d->vm_stat_diff[item];
}

inline s8 *node_delta(node_stat_item item, s8 **threshold)
{
	node_stat_deltas *d = this_cpu_ptr(&vm_node_deltas);
	*threshold = &d->delta_threshold;
	return &d->vm_node_stat_diff[item];
}

// One plain update of a local delta: returns the amount to fold into the
// shared counters (0 when the delta absorbed it).
inline long delta_plain(s8 *diff, long t, long delta)
{
	long x = delta + *diff;
	if (x > t || x < -t) {
		*diff = 0;
		return x;
	}
	*diff = (s8)x;
	return 0;
}

inline long delta_inc(s8 *diff, long t)
{
	long v = *diff + 1;
	if (v > t) {
		long overstep = t / 2;
		*diff = (s8)-overstep;
		return v + overstep;
	}
	*diff = (s8)v;
	return 0;
}

inline long delta_dec(s8 *diff, long t)
{
	long v = *diff - 1;
	if (v < -t) {
		long overstep = t / 2;
		*diff = (s8)overstep;
		return v - overstep;
	}
	*diff = (s8)v;
	return 0;
}

// The same arithmetic as one compare-and-exchange on the local delta, safe
// against an interrupt updating it in between. mode: 0 add, +1 increment,
// -1 decrement (the direction the fold oversteps).
long delta_safe(s8 *diff, s8 *threshold, long delta, int mode)
{
	s8 o = __atomic_load_n(diff, __ATOMIC_RELAXED);
	for (;;) {
		long t = __atomic_load_n(threshold, __ATOMIC_RELAXED);
		long n = o + delta;
		long fold = 0;
		long overstep = mode * (t / 2);
		if (n > t || n < -t) {
			fold = n + overstep;
			n = -overstep;
		}
		if (__atomic_compare_exchange_n(diff, &o, (s8)n, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
			return fold;
	}
}
} // namespace

void __mod_zone_page_state(zone *z, zone_stat_item item, long delta)
{
	s8 *t;
	s8 *diff = zone_delta(z, item, &t);
	if (long fold = delta_plain(diff, *t, delta))
		zone_page_state_add(fold, z, item);
}

void __inc_zone_state(zone *z, zone_stat_item item)
{
	s8 *t;
	s8 *diff = zone_delta(z, item, &t);
	if (long fold = delta_inc(diff, *t))
		zone_page_state_add(fold, z, item);
}

void __dec_zone_state(zone *z, zone_stat_item item)
{
	s8 *t;
	s8 *diff = zone_delta(z, item, &t);
	if (long fold = delta_dec(diff, *t))
		zone_page_state_add(fold, z, item);
}

void __inc_zone_page_state(page *p, zone_stat_item item) { __inc_zone_state(page_zone(p), item); }
void __dec_zone_page_state(page *p, zone_stat_item item) { __dec_zone_state(page_zone(p), item); }

void mod_zone_page_state(zone *z, zone_stat_item item, long delta)
{
	PreemptOff pinned;
	s8 *t;
	s8 *diff = zone_delta(z, item, &t);
	if (long fold = delta_safe(diff, t, delta, 0))
		zone_page_state_add(fold, z, item);
}

void inc_zone_page_state(page *p, zone_stat_item item)
{
	PreemptOff pinned;
	s8 *t;
	zone *z = page_zone(p);
	s8 *diff = zone_delta(z, item, &t);
	if (long fold = delta_safe(diff, t, 1, 1))
		zone_page_state_add(fold, z, item);
}

void dec_zone_page_state(page *p, zone_stat_item item)
{
	PreemptOff pinned;
	s8 *t;
	zone *z = page_zone(p);
	s8 *diff = zone_delta(z, item, &t);
	if (long fold = delta_safe(diff, t, -1, -1))
		zone_page_state_add(fold, z, item);
}

void __mod_node_page_state(pglist_data *, node_stat_item item, long delta)
{
	if (byte_item(item))
		delta >>= PAGE_SHIFT;
	s8 *t;
	s8 *diff = node_delta(item, &t);
	if (long fold = delta_plain(diff, *t, delta))
		node_counter_add(fold, item);
}

void __inc_node_page_state(page *, node_stat_item item)
{
	s8 *t;
	s8 *diff = node_delta(item, &t);
	if (long fold = delta_inc(diff, *t))
		node_counter_add(fold, item);
}

void __dec_node_page_state(page *, node_stat_item item)
{
	s8 *t;
	s8 *diff = node_delta(item, &t);
	if (long fold = delta_dec(diff, *t))
		node_counter_add(fold, item);
}

void mod_node_page_state(pglist_data *, node_stat_item item, long delta)
{
	PreemptOff pinned;
	if (byte_item(item))
		delta >>= PAGE_SHIFT;
	s8 *t;
	s8 *diff = node_delta(item, &t);
	if (long fold = delta_safe(diff, t, delta, 0))
		node_counter_add(fold, item);
}

void inc_node_page_state(page *, node_stat_item item)
{
	PreemptOff pinned;
	s8 *t;
	s8 *diff = node_delta(item, &t);
	if (long fold = delta_safe(diff, t, 1, 1))
		node_counter_add(fold, item);
}

void dec_node_page_state(page *, node_stat_item item)
{
	PreemptOff pinned;
	s8 *t;
	s8 *diff = node_delta(item, &t);
	if (long fold = delta_safe(diff, t, -1, -1))
		node_counter_add(fold, item);
}

long zone_counter_exact(zone *z, zone_stat_item item)
{
	long x = __atomic_load_n(&z->vm_stat[item], __ATOMIC_RELAXED);
	for (unsigned int cpu = 0; cpu < vmstat_online_cpus; cpu++)
		x += __atomic_load_n(&per_cpu(vm_zone_deltas, cpu)[zone_idx(z)].vm_stat_diff[item], __ATOMIC_RELAXED);
	return x < 0 ? 0 : x;
}

int stat_threshold_calculate(zone *z)
{
	unsigned long mem = (unsigned long)z->managed >> (27 - PAGE_SHIFT); // 128 MiB units
	int t = 2 * fls(vmstat_online_cpus) * (1 + fls(mem));
	return t > 125 ? 125 : t;
}

int stat_pressure_threshold_calculate(zone *z)
{
	int t = (int)((low_wmark_pages(z) - min_wmark_pages(z)) / vmstat_online_cpus);
	if (t < 1)
		t = 1;
	return t > 125 ? 125 : t;
}

void stat_thresholds_recompute()
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		per_cpu(vm_node_deltas, cpu).delta_threshold = 0;
	for (auto &zz : contig_page_data.node_zones) {
		zone *z = &zz;
		if (!populated_zone(z))
			continue;
		int t = stat_threshold_calculate(z);
		for (unsigned int cpu = 0; cpu < vmstat_online_cpus; cpu++) {
			per_cpu(vm_zone_deltas, cpu)[zone_idx(z)].delta_threshold = (s8)t;
			if (per_cpu(vm_node_deltas, cpu).delta_threshold < t)
				per_cpu(vm_node_deltas, cpu).delta_threshold = (s8)t;
		}
		// Near the minimum watermark the lagging total could hide the real
		// shortage: below this mark the checks add the deltas in.
		unsigned long drift = (unsigned long)t * vmstat_online_cpus;
		if (z->watermark[WMARK_LOW] - z->watermark[WMARK_MIN] < drift)
			z->percpu_drift_mark = high_wmark_pages(z) + drift;
	}
}

void node_stat_thresholds_set(pglist_data *pgdat, int (*calculate)(zone *))
{
	for (auto &zz : pgdat->node_zones) {
		if (!populated_zone(&zz))
			continue;
		int t = calculate(&zz);
		for (unsigned int cpu = 0; cpu < vmstat_online_cpus; cpu++)
			per_cpu(vm_zone_deltas, cpu)[zone_idx(&zz)].delta_threshold = (s8)t;
	}
}

int stat_deltas_fold_local()
{
	long zone_sum[NR_VM_ZONE_STAT_ITEMS] = {};
	long node_sum[NR_VM_NODE_STAT_ITEMS] = {};
	int changes = 0;
	int cpu = smp_processor_id();
	for (auto &zz : contig_page_data.node_zones) {
		if (!populated_zone(&zz))
			continue;
		zone_stat_deltas *d = &per_cpu(vm_zone_deltas, cpu)[zone_idx(&zz)];
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
			long v = __atomic_exchange_n(&d->vm_stat_diff[i], 0, __ATOMIC_RELAXED);
			if (v) {
				__atomic_fetch_add(&zz.vm_stat[i], v, __ATOMIC_RELAXED);
				zone_sum[i] += v;
			}
		}
	}
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		node_sum[i] = __atomic_exchange_n(&per_cpu(vm_node_deltas, cpu).vm_node_stat_diff[i], 0, __ATOMIC_RELAXED);
	for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		if (zone_sum[i]) {
			__atomic_fetch_add(&vm_zone_stat[i], zone_sum[i], __ATOMIC_RELAXED);
			changes++;
		}
	for (int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		if (node_sum[i]) {
			node_counter_add(node_sum[i], (node_stat_item)i);
			changes++;
		}
	return changes;
}

namespace {
struct contig_page_info {
	unsigned long free_pages;
	unsigned long free_blocks_total;
	unsigned long free_blocks_suitable;
};

void fill_contig_page_info(zone *z, unsigned int order, contig_page_info *info)
{
	*info = {};
	for (unsigned int o = 0; o <= MAX_ORDER; o++) {
		unsigned long blocks = READ_ONCE(z->area[o].nr_free);
		info->free_blocks_total += blocks;
		info->free_pages += blocks << o;
		if (o >= order)
			info->free_blocks_suitable += blocks << (o - order);
	}
}
} // namespace

int zone_fragmentation_index(zone *z, unsigned int order)
{
	contig_page_info info;
	fill_contig_page_info(z, order, &info);
	if (!info.free_blocks_total)
		return 0;
	if (info.free_blocks_suitable)
		return -1000;
	return 1000 - (int)((1000 + info.free_pages * 1000 / (1ul << order)) / info.free_blocks_total);
}

int zone_unusable_percent(zone *z, unsigned int order)
{
	contig_page_info info;
	fill_contig_page_info(z, order, &info);
	if (!info.free_pages)
		return 0;
	return (int)((info.free_pages - (info.free_blocks_suitable << order)) * 100 / info.free_pages);
}
} // namespace vorix
