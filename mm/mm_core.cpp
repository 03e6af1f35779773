// The memory core's start-up: after the architecture has built the direct
// map and the zones, make the stack depot's table while start-up memory is
// still at hand (when it was asked for early), hand start-up memory to the
// page allocator, start the slab allocator and the kernel virtual-area
// allocator, and compute the watermarks and reserves.
#include "slab.h"
#include <vorix/stackdepot.h>
#include <vorix/vmalloc.h>
#include <vorix/vmstat.h>

namespace vorix {
void x86_mem_init();
void percpu_vmalloc_ready();

void mm_core_init()
{
	stack_depot_early_init();
	x86_mem_init();
	slab_allocator_init();
	vmap_allocator_init();
	percpu_vmalloc_ready();
	min_free_kbytes_recompute();
	watermarks_recompute();
	stat_thresholds_recompute();
	lowmem_reserve_recompute();
}
} // namespace vorix
