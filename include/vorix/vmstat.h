// VM statistics: zone and node counters with small per-CPU deltas in front
// of them, and per-CPU event counters summed on demand.
//
// A CPU adds to its own signed 8-bit delta and folds it into the shared
// atomic zone (node) and global counters only when the delta passes the
// CPU's threshold, so totals read without a lock may lag by up to
// threshold x online CPUs; `zone_counter_exact` adds the deltas in. The
// plain `__` forms need preemption (or interrupts, for counters changed
// from interrupts) off; the others use a compare-and-exchange on the local
// delta and are safe anywhere. The free-page count is kept exact by the
// page allocator itself and never goes through a delta.
#pragma once
#include <vorix/mmzone.h>
#include <vorix/percpu.h>

namespace vorix {
enum vm_event_item {
	PGPGIN,
	PGPGOUT,
	PSWPIN,
	PSWPOUT,
	PGALLOC_DMA,
	PGALLOC_NORMAL,
	PGALLOC_HIGH,
	PGALLOC_MOVABLE,
	ALLOCSTALL_DMA,
	ALLOCSTALL_NORMAL,
	ALLOCSTALL_HIGH,
	ALLOCSTALL_MOVABLE,
	PGSKIP_DMA,
	PGSKIP_NORMAL,
	PGSKIP_HIGH,
	PGSKIP_MOVABLE,
	PGFREE,
	PGACTIVATE,
	PGDEACTIVATE,
	PGLAZYFREE,
	PGFAULT,
	PGMAJFAULT,
	PGLAZYFREED,
	PGREFILL,
	PGREUSE,
	PGSTEAL_KSWAPD,
	PGSTEAL_DIRECT,
	PGSTEAL_KHUGEPAGED,
	PGDEMOTE_KSWAPD,
	PGDEMOTE_DIRECT,
	PGDEMOTE_KHUGEPAGED,
	PGSCAN_KSWAPD,
	PGSCAN_DIRECT,
	PGSCAN_KHUGEPAGED,
	PGSCAN_DIRECT_THROTTLE,
	PGSCAN_ANON,
	PGSCAN_FILE,
	PGSTEAL_ANON,
	PGSTEAL_FILE,
	PGINODESTEAL,
	SLABS_SCANNED,
	KSWAPD_INODESTEAL,
	KSWAPD_LOW_WMARK_HIT_QUICKLY,
	KSWAPD_HIGH_WMARK_HIT_QUICKLY,
	PAGEOUTRUN,
	PGROTATED,
	DROP_PAGECACHE,
	DROP_SLAB,
	OOM_KILL,
	PGMIGRATE_SUCCESS,
	PGMIGRATE_FAIL,
	THP_MIGRATION_SUCCESS,
	THP_MIGRATION_FAIL,
	THP_MIGRATION_SPLIT,
	COMPACT_MIGRATE_SCANNED,
	COMPACT_FREE_SCANNED,
	COMPACT_ISOLATED,
	COMPACT_STALL,
	COMPACT_FAIL,
	COMPACT_SUCCESS,
	COMPACT_DAEMON_WAKE,
	COMPACT_DAEMON_MIGRATE_SCANNED,
	COMPACT_DAEMON_FREE_SCANNED,
	UNEVICTABLE_PGS_CULLED,
	UNEVICTABLE_PGS_SCANNED,
	UNEVICTABLE_PGS_RESCUED,
	UNEVICTABLE_PGS_MLOCKED,
	UNEVICTABLE_PGS_MUNLOCKED,
	UNEVICTABLE_PGS_CLEARED,
	UNEVICTABLE_PGS_STRANDED,
	BALLOON_INFLATE,
	BALLOON_DEFLATE,
	BALLOON_MIGRATE,
	SWAP_RA,
	SWAP_RA_HIT,
	DIRECT_MAP_LEVEL2_SPLITS,
	DIRECT_MAP_LEVEL3_SPLITS,
	NR_VM_EVENT_ITEMS
};

// Node items 5 and 6 are given in bytes and kept in pages.
enum node_stat_item {
	NR_INACTIVE_ANON,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	NR_SLAB_RECLAIMABLE_B,
	NR_SLAB_UNRECLAIMABLE_B,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	WORKINGSET_NODES,
	WORKINGSET_REFAULT_ANON,
	WORKINGSET_REFAULT_FILE,
	WORKINGSET_ACTIVATE_ANON,
	WORKINGSET_ACTIVATE_FILE,
	WORKINGSET_RESTORE_ANON,
	WORKINGSET_RESTORE_FILE,
	WORKINGSET_NODERECLAIM,
	NR_ANON_PAGES,
	NR_MAPPED,
	NR_FILE_PAGES,
	NR_DIRTY,
	NR_WRITEBACK,
	NR_WRITEBACK_TEMP,
	NR_SHMEM,
	NR_SHMEM_HUGEPAGES,
	NR_SHMEM_PMDMAPPED,
	NR_FILE_HUGEPAGES,
	NR_FILE_PMDMAPPED,
	NR_ANON_TRANSPARENT_HUGEPAGES,
	NR_VMSCAN_WRITE,
	NR_VMSCAN_IMMEDIATE_RECLAIM,
	NR_DIRTIED,
	NR_WRITTEN,
	NR_THROTTLED_WRITTEN,
	NR_KERNEL_MISC_RECLAIMABLE,
	NR_FOLL_PIN_ACQUIRED,
	NR_FOLL_PIN_RELEASED,
	NR_KERNEL_STACK,
	NR_PAGE_TABLE_PAGES,
	NR_SEC_PAGE_TABLE_PAGES,
	NR_SWAPCACHED,
	NR_VM_NODE_STAT_ITEMS
};

#define NR_VM_WRITEBACK_STAT_ITEMS 2
#define NR_VMSTAT_ITEMS \
	((int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_NODE_STAT_ITEMS + NR_VM_WRITEBACK_STAT_ITEMS + (int)NR_VM_EVENT_ITEMS)

struct zone_stat_deltas {
	s8 vm_stat_diff[NR_VM_ZONE_STAT_ITEMS];
	s8 delta_threshold;
};

struct node_stat_deltas {
	s8 delta_threshold;
	s8 vm_node_stat_diff[NR_VM_NODE_STAT_ITEMS];
};

DECLARE_PER_CPU(unsigned long[NR_VM_EVENT_ITEMS], vm_event_states);
extern long vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
extern long vm_node_stat[NR_VM_NODE_STAT_ITEMS];
// Per CPU: one delta record per zone, one for the node.
DECLARE_PER_CPU(zone_stat_deltas[MAX_NR_ZONES], vm_zone_deltas);
DECLARE_PER_CPU(node_stat_deltas, vm_node_deltas);
// CPUs whose deltas count: the boot CPU until others come up.
extern unsigned int vmstat_online_cpus;
// The name table, in the order the full list prints: zone items, node
// items, the two writeback thresholds, events.
extern const char *const vmstat_text[NR_VMSTAT_ITEMS];
extern const char *const *const vm_event_names;

inline void count_vm_events(vm_event_item item, long delta) { this_cpu_add(vm_event_states[item], delta); }
inline void count_vm_event(vm_event_item item) { count_vm_events(item, 1); }
unsigned long sum_vm_event(vm_event_item item);
void all_vm_events(unsigned long *ret);

inline long global_zone_page_state(zone_stat_item item)
{
	long v = __atomic_load_n(&vm_zone_stat[item], __ATOMIC_RELAXED);
	return v < 0 ? 0 : v;
}
inline long global_node_page_state(node_stat_item item)
{
	long v = __atomic_load_n(&vm_node_stat[item], __ATOMIC_RELAXED);
	return v < 0 ? 0 : v;
}
inline long node_page_state(pglist_data *, node_stat_item item) { return global_node_page_state(item); }
long zone_counter_exact(zone *z, zone_stat_item item);

void __mod_zone_page_state(zone *z, zone_stat_item item, long delta);
void __inc_zone_state(zone *z, zone_stat_item item);
void __dec_zone_state(zone *z, zone_stat_item item);
void __inc_zone_page_state(page *p, zone_stat_item item);
void __dec_zone_page_state(page *p, zone_stat_item item);
void mod_zone_page_state(zone *z, zone_stat_item item, long delta);
void inc_zone_page_state(page *p, zone_stat_item item);
void dec_zone_page_state(page *p, zone_stat_item item);

void __mod_node_page_state(pglist_data *pgdat, node_stat_item item, long delta);
void __inc_node_page_state(page *p, node_stat_item item);
void __dec_node_page_state(page *p, node_stat_item item);
void mod_node_page_state(pglist_data *pgdat, node_stat_item item, long delta);
void inc_node_page_state(page *p, node_stat_item item);
void dec_node_page_state(page *p, node_stat_item item);
// The single node's form.
inline void mod_node_page_state(node_stat_item item, long delta) { mod_node_page_state(&contig_page_data, item, delta); }

int stat_threshold_calculate(zone *z);
int stat_pressure_threshold_calculate(zone *z);
void stat_thresholds_recompute();
void node_stat_thresholds_set(pglist_data *pgdat, int (*calculate)(zone *));
int stat_deltas_fold_local();

int zone_fragmentation_index(zone *z, unsigned int order);
int zone_unusable_percent(zone *z, unsigned int order);
} // namespace vorix
