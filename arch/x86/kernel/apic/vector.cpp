// Vector allocation: what the vector matrix is asked for each line, the
// per-CPU vector tables the interrupt entry reads, moves between CPUs with
// a deferred clean-up of the old vector, managed lines whose affinity the
// driver fixed, global reservations for lines allocated but not started,
// and CPUs entering and leaving the allocation space.
//
// `vector_space_lock` (raw, interrupts off) guards every vector_data, the
// matrix, the vector tables and the clean-up lists; it nests inside the
// descriptor lock. A vector is never freed while it may still arrive: the
// old one of a move is released only after the interrupt has been seen on
// the new CPU and the old CPU's request register shows it idle.
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/irq_matrix.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>

namespace vorix {
irqmatrix *vector_alloc_matrix;
irq_descriptor *(*vector_legacy_desc)(unsigned int line);

namespace {
DEFINE_SPINLOCK(vector_space_lock);
DEFINE_PER_CPU(list_head, cleanup_list);

struct VectorLock {
	unsigned long flags;
	VectorLock() { spin_lock_irqsave(&vector_space_lock, flags); }
	~VectorLock() { spin_unlock_irqrestore(&vector_space_lock, flags); }
};

list_head *cleanup_of(unsigned int cpu)
{
	list_head *l = per_cpu_ptr(&cleanup_list, cpu);
	if (!l->next)
		INIT_LIST_HEAD(l);
	return l;
}

bool online(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_online_mask); }

bool is_marker(irq_desc *d) { return reinterpret_cast<unsigned long>(d) >= static_cast<unsigned long>(-4095L); }

void configure(vector_data *vd, u32 vector, u32 cpu)
{
	vd->hw_vector = vector;
	vd->target_id = apic->dest_id(cpu);
	cpumask_clear(&vd->effective_affinity);
	cpumask_set_cpu(cpu, &vd->effective_affinity);
}

void record_new(vector_data *vd, u32 newvec, u32 newcpu)
{
	vd->prev_vector = 0;
	if (vd->vector && vd->vector != MANAGED_IRQ_SHUTDOWN_VECTOR) {
		if (online(vd->cpu)) {
			vd->moving = true;
			vd->prev_vector = vd->vector;
			vd->prev_cpu = vd->cpu;
			WARN_ON_ONCE(vd->cpu == newcpu);
		} else {
			irqmatrix_release_vector(vector_alloc_matrix, vd->cpu, vd->vector, vd->is_managed);
		}
	}
	vd->vector = newvec;
	vd->cpu = newcpu;
	irq_desc **slot = &x86_vector_table(newcpu)[newvec];
	BUG_ON(*slot && !is_marker(*slot));
	*slot = vd->desc;
}

int assign_locked(vector_data *vd, const cpumask *mask)
{
	if (vd->vector && online(vd->cpu) && cpumask_test_cpu(vd->cpu, mask))
		return 0;
	// A move that is not cleaned up yet holds the old vector: no second.
	if (vd->moving || !list_empty(&vd->cleanup_link))
		return -EBUSY;
	unsigned int cpu;
	int vec = irqmatrix_alloc_vector(vector_alloc_matrix, mask, vd->has_reserved, &cpu);
	if (vec < 0)
		return vec;
	record_new(vd, (u32)vec, cpu);
	configure(vd, (u32)vec, cpu);
	return 0;
}

int assign_any_locked(vector_data *vd)
{
	cpumask search;
	cpumask_and(&search, &vd->affinity, cpu_online_mask);
	int r = assign_locked(vd, &search);
	if (r == 0)
		return 0;
	return assign_locked(vd, cpu_online_mask);
}

int assign_managed_locked(vector_data *vd, const cpumask *mask)
{
	cpumask search;
	cpumask_and(&search, &vd->affinity, mask);
	if (vd->vector && cpumask_test_cpu(vd->cpu, &search))
		return 0;
	unsigned int cpu;
	int vec = irqmatrix_alloc_managed_vector(vector_alloc_matrix, &search, &cpu);
	if (vec < 0)
		return vec;
	record_new(vd, (u32)vec, cpu);
	configure(vd, (u32)vec, cpu);
	return 0;
}

void free_moved_locked(vector_data *vd)
{
	irqmatrix_release_vector(vector_alloc_matrix, vd->prev_cpu, vd->prev_vector, vd->is_managed);
	x86_vector_table(vd->prev_cpu)[vd->prev_vector] = VECTOR_UNUSED;
	list_del_init(&vd->cleanup_link);
	vd->prev_vector = 0;
	vd->moving = false;
}

void clear_locked(vector_data *vd)
{
	if (!vd->vector)
		return;
	x86_vector_table(vd->cpu)[vd->vector] = VECTOR_SHUTDOWN;
	irqmatrix_release_vector(vector_alloc_matrix, vd->cpu, vd->vector, vd->is_managed);
	vd->vector = 0;
	if (vd->prev_vector) {
		x86_vector_table(vd->prev_cpu)[vd->prev_vector] = VECTOR_SHUTDOWN;
		irqmatrix_release_vector(vector_alloc_matrix, vd->prev_cpu, vd->prev_vector, vd->is_managed);
		vd->prev_vector = 0;
		vd->moving = false;
		list_del_init(&vd->cleanup_link);
	}
}

void placeholder_locked(vector_data *vd) { configure(vd, MANAGED_IRQ_SHUTDOWN_VECTOR, cpumask_first(cpu_online_mask)); }
} // namespace

// The timer glue (vector_timer.cpp) arms the real timer; a build without
// timers (host tests) runs the clean-up by hand.
__attribute__((weak)) void vector_cleanup_arm(unsigned int) {}

void vector_lock_acquire() { spin_lock(&vector_space_lock); }
void vector_lock_release() { spin_unlock(&vector_space_lock); }

int vector_space_init()
{
	vector_alloc_matrix = irqmatrix_create(NR_VECTORS, FIRST_EXTERNAL_VECTOR, FIRST_SYSTEM_VECTOR);
	if (!vector_alloc_matrix)
		return -ENOMEM;
	vector_assign_system_vectors();
	return 0;
}

void vector_assign_system_vectors()
{
	for (unsigned int v = FIRST_SYSTEM_VECTOR; v < NR_VECTORS; v++)
		irqmatrix_assign_system_vector(vector_alloc_matrix, v, false);
	if (nr_legacy_irqs() > 1)
		irqmatrix_assign_system_vector(vector_alloc_matrix, ISA_IRQ_VECTOR(PIC_CASCADE_IR), false);
	irqmatrix_cpu_online(vector_alloc_matrix);
	for (int line = 0; line < nr_legacy_irqs(); line++)
		if (line != PIC_CASCADE_IR)
			irqmatrix_assign_vector(vector_alloc_matrix, ISA_IRQ_VECTOR(line));
}

// Without an IO-APIC the PIC delivers the ISA vectors: nobody else may
// have them.
void vector_reserve_legacy_pic()
{
	if (ioapic_count && !ioapic_disabled)
		return;
	for (int line = 0; line < nr_legacy_irqs(); line++)
		if (line != PIC_CASCADE_IR)
			irqmatrix_assign_system_vector(vector_alloc_matrix, ISA_IRQ_VECTOR(line), true);
}

void vector_assign_legacy(unsigned int line, bool replace)
{
	irqmatrix_assign_system_vector(vector_alloc_matrix, ISA_IRQ_VECTOR(line), replace);
}

void vector_data_init(vector_data *vd, unsigned int irq, irq_descriptor *desc)
{
	*vd = vector_data{};
	vd->irq = irq;
	vd->desc = desc;
	INIT_LIST_HEAD(&vd->cleanup_link);
	vd->affinity = *cpu_online_mask;
}

void vector_setup_legacy(vector_data *vd, unsigned int line)
{
	VectorLock g;
	vd->vector = ISA_IRQ_VECTOR(line);
	vd->cpu = 0;
	configure(vd, vd->vector, 0);
}

void vector_reserve_line(vector_data *vd)
{
	VectorLock g;
	irqmatrix_reserve_vector(vector_alloc_matrix);
	vd->can_reserve = vd->has_reserved = true;
	placeholder_locked(vd);
}

int vector_reserve_managed(vector_data *vd)
{
	vd->is_managed = true;
	VectorLock g;
	return irqmatrix_reserve_managed_vectors(vector_alloc_matrix, &vd->affinity);
}

int vector_activate(vector_data *vd, bool reserve, bool managed_shutdown)
{
	VectorLock g;
	if (!vd->is_managed && !vd->can_reserve)
		return assign_any_locked(vd);
	if (reserve || managed_shutdown) {
		placeholder_locked(vd);
		return 0;
	}
	if (vd->is_managed) {
		cpumask search;
		if (!cpumask_and(&search, &vd->affinity, cpu_online_mask)) {
			WARN_ON_ONCE(1);
			printk(KERN_ERR "Managed startup for irq %u, but no CPU\n", vd->irq);
			return -EINVAL;
		}
		int r = assign_managed_locked(vd, &search);
		if (r) {
			WARN_ON_ONCE(1);
			printk(KERN_ERR "Managed startup irq %u, no vector available\n", vd->irq);
		}
		return r;
	}
	if (vd->has_reserved) {
		int r = assign_any_locked(vd);
		if (r)
			return r;
		vd->has_reserved = false;
		cpumask outside;
		if (cpumask_andnot(&outside, &vd->effective_affinity, &vd->affinity))
			printk(KERN_WARNING "irq %u: Affinity broken due to vector space exhaustion.\n", vd->irq);
	}
	return 0;
}

void vector_deactivate(vector_data *vd)
{
	if (!vd->is_managed && !vd->can_reserve)
		return;
	if (vd->has_reserved)
		return;
	{
		VectorLock g;
		clear_locked(vd);
		if (!vd->can_reserve) {
			placeholder_locked(vd);
			return;
		}
	}
	vector_reserve_line(vd);
}

void vector_free(vector_data *vd)
{
	VectorLock g;
	clear_locked(vd);
	if (vd->has_reserved)
		irqmatrix_remove_reserved_vector(vector_alloc_matrix);
	else if (vd->is_managed)
		irqmatrix_remove_managed_vectors(vector_alloc_matrix, &vd->affinity);
	vd->has_reserved = false;
}

int vector_set_affinity(vector_data *vd, const cpumask *dest)
{
	VectorLock g;
	cpumask search;
	cpumask_and(&search, dest, cpu_online_mask);
	if (vd->is_managed)
		return assign_managed_locked(vd, &search);
	int r = assign_locked(vd, &search);
	if (r == 0)
		cpumask_copy(&vd->affinity, dest);
	return r;
}

void vector_complete_move(vector_data *vd)
{
	if (!vd->moving || vd->cpu != smp_processor_id())
		return;
	VectorLock g;
	vd->moving = false;
	if (online(vd->prev_cpu)) {
		list_head *l = cleanup_of(vd->prev_cpu);
		bool first = list_empty(l);
		list_add_tail(&vd->cleanup_link, l);
		if (first)
			vector_cleanup_arm(vd->prev_cpu);
	} else {
		printk(KERN_WARNING "IRQ %u schedule cleanup for offline CPU %u\n", vd->irq, vd->prev_cpu);
		free_moved_locked(vd);
	}
}

void vector_force_complete_move(vector_data *vd)
{
	VectorLock g;
	unsigned int self = smp_processor_id();
	if (!vd->prev_vector || (vd->cpu != self && vd->prev_cpu != self))
		return;
	if (vd->moving)
		printk(KERN_WARNING "IRQ fixup: irq %d move in progress, old vector %d\n", vd->irq, vd->prev_vector);
	free_moved_locked(vd);
}

void vector_cleanup_run()
{
	static bool warned;
	unsigned int cpu = smp_processor_id();
	VectorLock g;
	list_head *l = cleanup_of(cpu);
	list_head *pos, *n;
	bool kept = false;
	list_for_each_safe(pos, n, l) {
		vector_data *vd = list_entry(pos, vector_data, cleanup_link);
		if (lapic_vector_pending(vd->prev_vector)) {
			if (!warned) {
				warned = true;
				printk(KERN_WARNING "Moved interrupt pending in old target APIC %u\n",
				       apic->decode_apic_id(apic_reg_read(APIC_ID)));
			}
			kept = true;
			continue;
		}
		free_moved_locked(vd);
	}
	if (kept)
		vector_cleanup_arm(cpu);
}

void vector_cpu_online(unsigned int cpu)
{
	irqmatrix_cpu_online(vector_alloc_matrix);
	irq_desc **table = x86_vector_table(cpu);
	for (unsigned int v = 0; v < NR_VECTORS; v++)
		table[v] = VECTOR_UNUSED;
	for (int line = 0; line < nr_legacy_irqs(); line++)
		if (!ioapic_owns_legacy((unsigned int)line) && vector_legacy_desc)
			table[ISA_IRQ_VECTOR(line)] = vector_legacy_desc((unsigned int)line);
}

void vector_cpu_offline(unsigned int cpu)
{
	list_head *l = cleanup_of(cpu), *pos, *n;
	list_for_each_safe(pos, n, l)
		free_moved_locked(list_entry(pos, vector_data, cleanup_link));
	irqmatrix_cpu_offline(vector_alloc_matrix);
	WARN_ON_ONCE(!list_empty(l));
}

int vector_cpu_can_unplug()
{
	VectorLock g;
	unsigned int cpu = smp_processor_id();
	unsigned int avail = irqmatrix_available_count(vector_alloc_matrix, true);
	unsigned int rsvd = irqmatrix_reserved_count(vector_alloc_matrix);
	unsigned int tomove = vector_alloc_matrix->maps ? per_cpu_ptr_array(vector_alloc_matrix->maps, cpu)->allocated : 0;
	if (tomove > avail) {
		printk(KERN_WARNING "CPU %u has %u vectors, %u available. Cannot disable CPU\n", cpu, tomove, avail);
		return -ENOSPC;
	}
	if (rsvd > avail)
		printk(KERN_WARNING "Reserved vectors %u > available %u. IRQ request may fail\n", rsvd, avail);
	return 0;
}
} // namespace vorix
