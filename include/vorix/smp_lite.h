// What the per-CPU counters and reference counts need to know about
// processors: the current one and the masks of possible, online and dying
// processors, over the shared cpumask record.
#pragma once
#include <vorix/cpumask.h>
#include <vorix/types.h>

#ifndef NR_CPUS
#define NR_CPUS 8
#endif

namespace vorix {
unsigned int smp_processor_id();
extern cpumask __cpu_dying_mask;
inline bool cpu_possible(unsigned int cpu) { return cpumask_test_cpu(cpu, &__cpu_possible_mask); }
inline unsigned int num_online_cpus() { return (unsigned int)__builtin_popcountl(__cpu_online_mask.bits[0]); }
} // namespace vorix
