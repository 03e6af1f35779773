// The interrupt vector matrix (see vorix/irq_matrix.h for the interface).
//
// Vectors are handed out lowest first from [range_first, range_limit) of the
// chosen CPU's column, skipping system vectors and managed reservations.
// Ordinary allocations go to the online CPU with the most available
// vectors (ties to the lowest number); managed ones to the CPU with the
// fewest managed vectors in use (ties to the highest number), which spreads
// both kinds evenly. The caller serialises everything.
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/irq_matrix.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/smp.h>

namespace vorix {
namespace {
inline bool bit_test(const unsigned long *map, unsigned int bit) { return (map[bit / 32] >> (bit % 32)) & 1; }
inline void bit_set(unsigned long *map, unsigned int bit) { map[bit / 32] |= 1UL << (bit % 32); }
inline void bit_clear(unsigned long *map, unsigned int bit) { map[bit / 32] &= ~(1UL << (bit % 32)); }

irqmatrix_cpumap *column(irqmatrix *m, unsigned int cpu) { return per_cpu_ptr_array(m->maps, cpu); }
irqmatrix_cpumap *this_column(irqmatrix *m) { return this_cpu_ptr_array(m->maps); }

// First free vector of the column, taken into the managed or used map;
// range_limit or above when there is none.
unsigned int alloc_area(irqmatrix *m, irqmatrix_cpumap *cm, bool managed)
{
	for (unsigned int w = 0; w < IRQ_MATRIX_WORDS; w++)
		m->work_bits[w] = cm->managed_bits[w] | m->system_bits[w] | cm->used_bits[w];
	unsigned int bit = m->range_first;
	while (bit < m->range_limit && bit_test(m->work_bits, bit))
		bit++;
	if (bit >= m->range_limit)
		return bit;
	bit_set(managed ? cm->managed_bits : cm->used_bits, bit);
	return bit;
}

// Online CPU of msk with the most available vectors; a strictly larger
// count wins, so ties keep the lowest CPU. nr_cpu_ids when none has any.
unsigned int find_best_cpu(irqmatrix *m, const cpumask *msk)
{
	unsigned int best = nr_cpu_ids, best_avl = 0, cpu;
	for_each_cpu(cpu, msk) {
		irqmatrix_cpumap *cm = column(m, cpu);
		if (!cm->online || cm->available <= best_avl)
			continue;
		best = cpu;
		best_avl = cm->available;
	}
	return best;
}

// Online CPU of msk with the fewest managed vectors in use; an equal count
// replaces the choice, so ties go to the highest CPU.
unsigned int find_best_cpu_managed(irqmatrix *m, const cpumask *msk)
{
	unsigned int best = nr_cpu_ids, best_in_use = ~0u, cpu;
	for_each_cpu(cpu, msk) {
		irqmatrix_cpumap *cm = column(m, cpu);
		if (!cm->online || cm->managed_in_use > best_in_use)
			continue;
		best = cpu;
		best_in_use = cm->managed_in_use;
	}
	return best;
}
} // namespace

irqmatrix *irqmatrix_create(unsigned int vectors_per_cpu, unsigned int range_first, unsigned int range_limit)
{
	if (vectors_per_cpu > IRQ_MATRIX_BITS)
		return nullptr;
	auto *m = static_cast<irqmatrix *>(kzalloc(sizeof(irqmatrix), GFP_KERNEL));
	if (!m)
		return nullptr;
	m->maps = static_cast<irqmatrix_cpumap *>(kcalloc(nr_cpu_ids, sizeof(irqmatrix_cpumap), GFP_KERNEL));
	if (!m->maps) {
		kfree(m);
		return nullptr;
	}
	m->vectors_per_cpu = vectors_per_cpu;
	m->range_first = range_first;
	m->range_limit = range_limit;
	m->range_size = range_limit - range_first;
	return m;
}

void irqmatrix_cpu_online(irqmatrix *m)
{
	irqmatrix_cpumap *cm = this_column(m);
	BUG_ON(cm->online);
	if (!cm->initialized) {
		cm->available = m->range_size - (cm->managed + m->system_in_range);
		cm->initialized = true;
	}
	m->global_available += cm->available;
	cm->online = true;
	m->online_maps++;
}

void irqmatrix_cpu_offline(irqmatrix *m)
{
	irqmatrix_cpumap *cm = this_column(m);
	m->global_available -= cm->available;
	cm->online = false;
	m->online_maps--;
}

void irqmatrix_assign_system_vector(irqmatrix *m, unsigned int bit, bool replace)
{
	irqmatrix_cpumap *cm = this_column(m);
	BUG_ON(bit > m->vectors_per_cpu);
	BUG_ON(m->online_maps > 1 || (m->online_maps && !replace));
	bit_set(m->system_bits, bit);
	if (replace) {
		BUG_ON(!bit_test(cm->used_bits, bit));
		bit_clear(cm->used_bits, bit);
		cm->allocated--;
		m->total_allocated--;
	}
	if (bit >= m->range_first && bit < m->range_limit)
		m->system_in_range++;
}

void irqmatrix_assign_vector(irqmatrix *m, unsigned int bit)
{
	irqmatrix_cpumap *cm = this_column(m);
	if (WARN_ON_ONCE(bit < m->range_first || bit >= m->range_limit))
		return;
	if (WARN_ON_ONCE(bit_test(cm->used_bits, bit)))
		return;
	bit_set(cm->used_bits, bit);
	cm->allocated++;
	m->total_allocated++;
	cm->available--;
	m->global_available--;
}

void irqmatrix_reserve_vector(irqmatrix *m)
{
	if (m->global_reserved == m->global_available)
		pr_warn("Interrupt reservation exceeds available resources\n");
	m->global_reserved++;
}

void irqmatrix_remove_reserved_vector(irqmatrix *m) { m->global_reserved--; }

int irqmatrix_alloc_vector(irqmatrix *m, const cpumask *msk, bool reserved, unsigned int *cpu)
{
	if (cpumask_empty(msk))
		return -EINVAL;
	unsigned int best = find_best_cpu(m, msk);
	if (best >= nr_cpu_ids)
		return -ENOSPC;
	irqmatrix_cpumap *cm = column(m, best);
	unsigned int bit = alloc_area(m, cm, false);
	if (bit >= m->range_limit)
		return -ENOSPC;
	cm->allocated++;
	cm->available--;
	m->total_allocated++;
	m->global_available--;
	if (reserved)
		m->global_reserved--;
	*cpu = best;
	return (int)bit;
}

int irqmatrix_reserve_managed_vectors(irqmatrix *m, const cpumask *msk)
{
	unsigned int cpu, failed = nr_cpu_ids;
	for_each_cpu(cpu, msk) {
		irqmatrix_cpumap *cm = column(m, cpu);
		unsigned int bit = alloc_area(m, cm, true);
		if (bit >= m->range_limit) {
			failed = cpu;
			break;
		}
		cm->managed++;
		if (cm->online) {
			cm->available--;
			m->global_available--;
		}
	}
	if (failed >= nr_cpu_ids)
		return 0;
	// Undo the CPUs before the one that had no room.
	for_each_cpu(cpu, msk) {
		if (cpu == failed)
			break;
		cpumask one = {};
		cpumask_set_cpu(cpu, &one);
		irqmatrix_remove_managed_vectors(m, &one);
	}
	return -ENOSPC;
}

void irqmatrix_remove_managed_vectors(irqmatrix *m, const cpumask *msk)
{
	unsigned int cpu;
	for_each_cpu(cpu, msk) {
		irqmatrix_cpumap *cm = column(m, cpu);
		if (WARN_ON_ONCE(!cm->managed))
			continue;
		unsigned int bit = m->range_first;
		while (bit < m->range_limit && !(bit_test(cm->managed_bits, bit) && !bit_test(cm->used_bits, bit)))
			bit++;
		if (WARN_ON_ONCE(bit >= m->range_limit))
			continue;
		bit_clear(cm->managed_bits, bit);
		cm->managed--;
		if (cm->online) {
			cm->available++;
			m->global_available++;
		}
	}
}

int irqmatrix_alloc_managed_vector(irqmatrix *m, const cpumask *msk, unsigned int *cpu)
{
	if (cpumask_empty(msk))
		return -EINVAL;
	unsigned int best = find_best_cpu_managed(m, msk);
	if (best >= nr_cpu_ids)
		return -ENOSPC;
	irqmatrix_cpumap *cm = column(m, best);
	unsigned int bit = m->range_first;
	while (bit < m->range_limit && !(bit_test(cm->managed_bits, bit) && !bit_test(cm->used_bits, bit)))
		bit++;
	if (bit >= m->range_limit)
		return -ENOSPC;
	bit_set(cm->used_bits, bit);
	cm->allocated++;
	cm->managed_in_use++;
	m->total_allocated++;
	*cpu = best;
	return (int)bit;
}

void irqmatrix_release_vector(irqmatrix *m, unsigned int cpu, unsigned int bit, bool managed)
{
	irqmatrix_cpumap *cm = column(m, cpu);
	if (WARN_ON_ONCE(bit < m->range_first || bit >= m->range_limit))
		return;
	if (WARN_ON_ONCE(!bit_test(cm->used_bits, bit)))
		return;
	bit_clear(cm->used_bits, bit);
	cm->allocated--;
	if (managed) {
		cm->managed_in_use--;
		if (cm->online)
			m->total_allocated--;
		return;
	}
	if (cm->online)
		m->total_allocated--;
	cm->available++;
	if (cm->online)
		m->global_available++;
}

unsigned int irqmatrix_available_count(irqmatrix *m, bool cpu_going_down)
{
	irqmatrix_cpumap *cm = this_column(m);
	return cpu_going_down ? m->global_available - cm->available : m->global_available;
}

unsigned int irqmatrix_reserved_count(irqmatrix *m) { return m->global_reserved; }

unsigned int irqmatrix_allocated_count(irqmatrix *m)
{
	irqmatrix_cpumap *cm = this_column(m);
	return cm->allocated - cm->managed_in_use;
}
} // namespace vorix
