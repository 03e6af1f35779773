// Processor masks: one word (at most 8 processors), bit n for CPU n, and
// the topology masks of each processor. Only what the core library uses.
#pragma once
#include <vorix/types.h>
#include <vorix/threads.h>

namespace vorix {
struct cpumask {
	unsigned long bits[1];
};

extern unsigned int nr_cpu_ids;
extern cpumask __cpu_possible_mask, __cpu_present_mask, __cpu_online_mask;
// Hyperthread siblings and cores of the package, per processor (self included).
extern cpumask cpu_sibling_map[NR_CPUS], cpu_core_map[NR_CPUS];

#define cpu_possible_mask (&::vorix::__cpu_possible_mask)
#define cpu_present_mask (&::vorix::__cpu_present_mask)
#define cpu_online_mask (&::vorix::__cpu_online_mask)

inline const cpumask *topology_sibling_cpumask(unsigned int cpu) { return &cpu_sibling_map[cpu]; }
inline const cpumask *topology_core_cpumask(unsigned int cpu) { return &cpu_core_map[cpu]; }
// A single memory node holds every processor.
inline int cpu_to_node(unsigned int) { return 0; }

// The mask of one processor.
inline constexpr cpumask cpu_single_masks[NR_CPUS] = {{{1}}, {{2}}, {{4}}, {{8}}, {{16}}, {{32}}, {{64}}, {{128}}};
inline const cpumask *cpumask_of(unsigned int cpu) { return &cpu_single_masks[cpu]; }
inline bool cpumask_equal(const cpumask *a, const cpumask *b) { return a->bits[0] == b->bits[0]; }

inline unsigned long cpumask_valid_bits() { return nr_cpu_ids >= 32 ? ~0UL : (1UL << nr_cpu_ids) - 1; }
inline bool cpumask_test_cpu(unsigned int cpu, const cpumask *m) { return (m->bits[0] >> cpu) & 1; }
inline void cpumask_set_cpu(unsigned int cpu, cpumask *m) { m->bits[0] |= 1UL << cpu; }
inline void cpumask_clear_cpu(unsigned int cpu, cpumask *m) { m->bits[0] &= ~(1UL << cpu); }
inline bool cpumask_test_and_clear_cpu(unsigned int cpu, cpumask *m)
{
	bool was = cpumask_test_cpu(cpu, m);
	cpumask_clear_cpu(cpu, m);
	return was;
}
inline void cpumask_clear(cpumask *m) { m->bits[0] = 0; }
inline void cpumask_copy(cpumask *d, const cpumask *s) { d->bits[0] = s->bits[0]; }
inline bool cpumask_and(cpumask *d, const cpumask *a, const cpumask *b)
{
	d->bits[0] = a->bits[0] & b->bits[0];
	return d->bits[0] != 0;
}
inline bool cpumask_andnot(cpumask *d, const cpumask *a, const cpumask *b)
{
	d->bits[0] = a->bits[0] & ~b->bits[0];
	return d->bits[0] != 0;
}
inline void cpumask_or(cpumask *d, const cpumask *a, const cpumask *b) { d->bits[0] = a->bits[0] | b->bits[0]; }
inline bool cpumask_empty(const cpumask *m) { return !(m->bits[0] & cpumask_valid_bits()); }
inline bool cpumask_intersects(const cpumask *a, const cpumask *b)
{
	return (a->bits[0] & b->bits[0] & cpumask_valid_bits()) != 0;
}
// Counted by hand: i686 has no population-count instruction and the kernel
// is not linked with the compiler's support library.
inline unsigned int cpumask_weight(const cpumask *m)
{
	unsigned long w = m->bits[0] & cpumask_valid_bits();
	w = w - ((w >> 1) & 0x55555555UL);
	w = (w & 0x33333333UL) + ((w >> 2) & 0x33333333UL);
	w = (w + (w >> 4)) & 0x0f0f0f0fUL;
	return (unsigned int)((w * 0x01010101UL) >> 24);
}
// The next set CPU after n (n = -1 for the first), or nr_cpu_ids.
inline unsigned int cpumask_next(int n, const cpumask *m)
{
	unsigned long w = m->bits[0] & cpumask_valid_bits();
	unsigned int from = (unsigned int)(n + 1);
	w = from >= 32 ? 0 : w & (~0UL << from);
	return w ? (unsigned int)__builtin_ctzl(w) : nr_cpu_ids;
}
inline unsigned int cpumask_first(const cpumask *m) { return cpumask_next(-1, m); }

#define for_each_cpu(cpu, mask) \
	for ((cpu) = ::vorix::cpumask_first(mask); (cpu) < ::vorix::nr_cpu_ids; (cpu) = ::vorix::cpumask_next((int)(cpu), mask))
#define for_each_online_cpu(cpu) for_each_cpu(cpu, cpu_online_mask)
#define for_each_possible_cpu(cpu) for_each_cpu(cpu, cpu_possible_mask)
} // namespace vorix
