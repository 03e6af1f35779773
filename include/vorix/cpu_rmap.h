// CPU affinity reverse map: for every CPU, the nearest of a driver's
// objects (queues, interrupt vectors) and its distance: 0 affine, 1 a
// hyperthread sibling is affine, 2 a core of the same package, 3 a CPU of
// the same node, RMAP_DIST_UNKNOWN otherwise. Changed from affinity
// notifications, one at a time; readers read each entry as one word.
#pragma once
#include <vorix/cpumask.h>
#include <vorix/gfp.h>

#define RMAP_DIST_UNKNOWN 0xffff

namespace vorix {
struct cpu_rmap {
	unsigned int refcount;
	u16 size;
	void **obj;
	struct {
		u16 index;
		u16 dist;
	} near[];
};

cpu_rmap *alloc_cpu_rmap(unsigned int size, gfp_t flags);
int cpu_rmap_put(cpu_rmap *rmap);
int cpu_rmap_add(cpu_rmap *rmap, void *obj);
int cpu_rmap_update(cpu_rmap *rmap, u16 index, const cpumask *affinity);

inline u16 cpu_rmap_lookup_index(const cpu_rmap *rmap, unsigned int cpu) { return rmap->near[cpu].index; }
inline void *cpu_rmap_lookup_obj(const cpu_rmap *rmap, unsigned int cpu)
{
	return rmap->obj[rmap->near[cpu].index];
}

int irq_cpu_rmap_add(cpu_rmap *rmap, int irq);
int irq_cpu_rmap_remove(cpu_rmap *rmap, int irq);
void free_irq_cpu_rmap(cpu_rmap *rmap);
} // namespace vorix
