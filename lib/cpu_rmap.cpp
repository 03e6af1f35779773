// CPU affinity reverse map. The map is one zeroed block: the header, the
// per-CPU nearest entries, then the object slots. Each entry is written as
// one 32-bit store so that unsynchronised readers see index and distance
// together. Interrupt glue records follow their interrupt's affinity.
#include <vorix/compiler.h>
#include <vorix/cpu_rmap.h>
#include <vorix/errno.h>
#include <vorix/interrupt.h>
#include <vorix/printk.h>
#include <vorix/slab.h>

namespace vorix {
static void set_near(cpu_rmap *rmap, unsigned int cpu, u16 index, u16 dist)
{
	u32 word = (u32)index | (u32)dist << 16;
	static_assert(sizeof(rmap->near[0]) == sizeof(u32));
	__builtin_memcpy((void *)&rmap->near[cpu], &word, sizeof(word));
}

cpu_rmap *alloc_cpu_rmap(unsigned int size, gfp_t flags)
{
	// A size of 0 would divide by zero below.
	if (!size || size > 0xffff)
		return nullptr;
	size_t obj_offset = sizeof(cpu_rmap) + nr_cpu_ids * sizeof(((cpu_rmap *)nullptr)->near[0]);
	obj_offset = (obj_offset + sizeof(void *) - 1) & ~(sizeof(void *) - 1);
	auto *rmap = static_cast<cpu_rmap *>(kzalloc(obj_offset + size * sizeof(void *), flags));
	if (!rmap)
		return nullptr;
	rmap->refcount = 1;
	rmap->obj = reinterpret_cast<void **>(reinterpret_cast<char *>(rmap) + obj_offset);
	rmap->size = (u16)size;
	// Every possible CPU starts with some object at unknown distance.
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		set_near(rmap, cpu, (u16)(cpu % size), RMAP_DIST_UNKNOWN);
	return rmap;
}

static void cpu_rmap_get(cpu_rmap *rmap) { __atomic_add_fetch(&rmap->refcount, 1, __ATOMIC_RELAXED); }

int cpu_rmap_put(cpu_rmap *rmap)
{
	if (__atomic_sub_fetch(&rmap->refcount, 1, __ATOMIC_ACQ_REL) == 0) {
		kfree(rmap);
		return 1;
	}
	return 0;
}

int cpu_rmap_add(cpu_rmap *rmap, void *obj)
{
	for (u16 i = 0; i < rmap->size; i++) {
		if (!rmap->obj[i]) {
			rmap->obj[i] = obj;
			return i;
		}
	}
	return -ENOSPC;
}

// Gives cpu the object of the first neighbour in mask that is at most dist
// away from one, when that is nearer than what cpu has.
static bool cpu_rmap_copy_neigh(cpu_rmap *rmap, unsigned int cpu, const cpumask *mask, u16 dist)
{
	unsigned int neigh;
	for_each_cpu(neigh, mask) {
		if (rmap->near[cpu].dist > dist && rmap->near[neigh].dist <= dist) {
			set_near(rmap, cpu, rmap->near[neigh].index, dist);
			return true;
		}
	}
	return false;
}

int cpu_rmap_update(cpu_rmap *rmap, u16 index, const cpumask *affinity)
{
	cpumask update_mask = {};
	unsigned int cpu;

	// Invalidate the distances of the CPUs for which this object was
	// the nearest.
	for_each_online_cpu(cpu) {
		if (rmap->near[cpu].index == index) {
			set_near(rmap, cpu, index, RMAP_DIST_UNKNOWN);
			cpumask_set_cpu(cpu, &update_mask);
		}
	}
	// Set distance 0 for the CPUs in the affinity mask; every CPU of their
	// node (all online ones) needs a fresh look.
	for_each_cpu(cpu, affinity) {
		set_near(rmap, cpu, index, 0);
		cpumask_or(&update_mask, &update_mask, cpu_online_mask);
	}
	for_each_cpu(cpu, &update_mask) {
		if (cpu_rmap_copy_neigh(rmap, cpu, topology_sibling_cpumask(cpu), 1))
			continue;
		if (cpu_rmap_copy_neigh(rmap, cpu, topology_core_cpumask(cpu), 2))
			continue;
		cpu_rmap_copy_neigh(rmap, cpu, cpu_online_mask, 3);
	}
	return 0;
}

struct irq_rmap_glue {
	irq_affinity_notify_record notify;
	cpu_rmap *rmap;
	u16 index;
};

static void irq_cpu_rmap_notify(irq_affinity_notify_record *notify, const cpumask *mask)
{
	irq_rmap_glue *glue = container_of(notify, irq_rmap_glue, notify);
	int rc = cpu_rmap_update(glue->rmap, glue->index, mask);
	if (rc)
		pr_warn("irq_cpu_rmap_notify: update failed: %d\n", rc);
}

static void irq_cpu_rmap_release(irq_affinity_notify_record *notify)
{
	irq_rmap_glue *glue = container_of(notify, irq_rmap_glue, notify);
	glue->rmap->obj[glue->index] = nullptr;
	cpu_rmap_put(glue->rmap);
	kfree(glue);
}

int irq_cpu_rmap_add(cpu_rmap *rmap, int irq)
{
	auto *glue = static_cast<irq_rmap_glue *>(kzalloc(sizeof(irq_rmap_glue), GFP_KERNEL));
	if (!glue)
		return -ENOMEM;
	glue->notify.notify = irq_cpu_rmap_notify;
	glue->notify.release = irq_cpu_rmap_release;
	glue->rmap = rmap;
	cpu_rmap_get(rmap);
	int rc = cpu_rmap_add(rmap, glue);
	if (rc < 0)
		goto err_add;
	glue->index = (u16)rc;
	rc = irq_set_affinity_notifier((unsigned int)irq, &glue->notify);
	if (rc)
		goto err_set;
	return 0;
err_set:
	rmap->obj[glue->index] = nullptr;
err_add:
	cpu_rmap_put(glue->rmap);
	kfree(glue);
	return rc;
}

int irq_cpu_rmap_remove(cpu_rmap *rmap, int irq) { return irq_set_affinity_notifier((unsigned int)irq, nullptr); }

void free_irq_cpu_rmap(cpu_rmap *rmap)
{
	if (!rmap)
		return;
	for (u16 index = 0; index < rmap->size; index++) {
		auto *glue = static_cast<irq_rmap_glue *>(rmap->obj[index]);
		if (glue)
			irq_set_affinity_notifier(glue->notify.irq, nullptr);
	}
	cpu_rmap_put(rmap);
}
} // namespace vorix
