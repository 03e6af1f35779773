// VM statistics (see vorix/vmstat.h).
#include <vorix/vmstat.h>

namespace vorix {
unsigned long vm_event_states[NR_CPUS][NR_VM_EVENT_ITEMS];
long vm_node_stat[NR_VM_NODE_STAT_ITEMS];
const char *const vm_event_names[NR_VM_EVENT_ITEMS] = {"pgalloc_dma", "pgalloc_normal", "pgalloc_high",
						       "pgalloc_movable", "pgfree"};

unsigned long sum_vm_event(vm_event_item item)
{
	unsigned long sum = 0;
	for (auto &cpu : vm_event_states)
		sum += cpu[item];
	return sum;
}
} // namespace vorix
