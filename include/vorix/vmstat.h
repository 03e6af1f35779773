// VM statistics: event counters kept per CPU and summed on demand, and the
// node counters. Updates are plain per-CPU increments; readers sum without
// a lock and may see slightly stale totals.
#pragma once
#include <vorix/mmzone.h>

namespace vorix {
enum vm_event_item {
	PGALLOC_DMA,
	PGALLOC_NORMAL,
	PGALLOC_HIGH,
	PGALLOC_MOVABLE,
	PGFREE,
	NR_VM_EVENT_ITEMS
};

enum node_stat_item {
	NR_SLAB_RECLAIMABLE_B,
	NR_SLAB_UNRECLAIMABLE_B,
	NR_KERNEL_MISC_RECLAIMABLE,
	NR_VM_NODE_STAT_ITEMS
};

extern unsigned long vm_event_states[NR_CPUS][NR_VM_EVENT_ITEMS];
extern long vm_node_stat[NR_VM_NODE_STAT_ITEMS];

inline void count_vm_events(vm_event_item item, long delta) { vm_event_states[0][item] += delta; }
unsigned long sum_vm_event(vm_event_item item);
inline void mod_node_page_state(node_stat_item item, long delta)
{
	__atomic_fetch_add(&vm_node_stat[item], delta, __ATOMIC_RELAXED);
}
inline long global_node_page_state(node_stat_item item)
{
	long v = __atomic_load_n(&vm_node_stat[item], __ATOMIC_RELAXED);
	return v < 0 ? 0 : v;
}
extern const char *const vm_event_names[NR_VM_EVENT_ITEMS];
} // namespace vorix
