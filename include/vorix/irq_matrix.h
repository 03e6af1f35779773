// The interrupt vector matrix: per CPU a bitmap of allocated vectors over a
// common table of vectors reserved for the system, managed reservations,
// and the global counters from which the architecture decides where a line
// goes and whether a CPU can be taken down.
//
// The matrix has no lock: the caller holds the architecture's vector lock
// with interrupts off. Online, offline, assign and the count queries act on
// the calling CPU's column and run on that CPU.
#pragma once
#include <vorix/cpumask.h>
#include <vorix/types.h>

namespace vorix {
constexpr unsigned int IRQ_MATRIX_BITS = 256;
constexpr unsigned int IRQ_MATRIX_WORDS = IRQ_MATRIX_BITS / 32;

struct irqmatrix_cpumap {
	unsigned int available;
	unsigned int allocated;
	unsigned int managed;
	unsigned int managed_in_use;
	bool initialized;
	bool online;
	unsigned long used_bits[IRQ_MATRIX_WORDS];
	unsigned long managed_bits[IRQ_MATRIX_WORDS];
};

struct irqmatrix {
	unsigned int vectors_per_cpu;
	unsigned int range_first;
	unsigned int range_limit;
	unsigned int range_size;
	unsigned int global_available;
	unsigned int global_reserved;
	unsigned int system_in_range;
	unsigned int total_allocated;
	unsigned int online_maps;
	irqmatrix_cpumap *maps; // one per possible CPU (per_cpu_ptr_array)
	unsigned long work_bits[IRQ_MATRIX_WORDS];
	unsigned long system_bits[IRQ_MATRIX_WORDS];
};

irqmatrix *irqmatrix_create(unsigned int vectors_per_cpu, unsigned int range_first, unsigned int range_limit);
void irqmatrix_cpu_online(irqmatrix *m);
void irqmatrix_cpu_offline(irqmatrix *m);
void irqmatrix_assign_system_vector(irqmatrix *m, unsigned int bit, bool replace);
void irqmatrix_assign_vector(irqmatrix *m, unsigned int bit);
void irqmatrix_reserve_vector(irqmatrix *m);
void irqmatrix_remove_reserved_vector(irqmatrix *m);
// The vector, or -EINVAL (empty mask) / -ENOSPC; *cpu gets the chosen CPU.
int irqmatrix_alloc_vector(irqmatrix *m, const cpumask *msk, bool reserved, unsigned int *cpu);
int irqmatrix_reserve_managed_vectors(irqmatrix *m, const cpumask *msk);
void irqmatrix_remove_managed_vectors(irqmatrix *m, const cpumask *msk);
int irqmatrix_alloc_managed_vector(irqmatrix *m, const cpumask *msk, unsigned int *cpu);
void irqmatrix_release_vector(irqmatrix *m, unsigned int cpu, unsigned int bit, bool managed);
unsigned int irqmatrix_available_count(irqmatrix *m, bool cpu_going_down);
unsigned int irqmatrix_reserved_count(irqmatrix *m);
unsigned int irqmatrix_allocated_count(irqmatrix *m);
} // namespace vorix
