// What the per-CPU counters need to know about processors: the current
// one and the masks of possible, online and dying processors (one byte
// each: at most 8). A stand-in with the processor layer's names until that
// layer is merged; its host definitions in tests/shim/data.cpp are weak.
#pragma once
#include <vorix/types.h>

#ifndef NR_CPUS
#define NR_CPUS 8
#endif

namespace vorix {
unsigned int smp_processor_id();
extern u8 __cpu_possible_mask;
extern u8 __cpu_online_mask;
extern u8 __cpu_dying_mask;
extern unsigned int nr_cpu_ids;
inline unsigned int num_online_cpus() { return (unsigned int)__builtin_popcount(__cpu_online_mask); }

// Spreading work over the processors of a mask (bitmaps of nr_cpu_ids
// bits). The distribution helpers remember, per CPU, the processor they
// picked last and continue after it, wrapping around.
unsigned int cpumask_any_distribute(const unsigned long *srcp);
unsigned int cpumask_any_and_distribute(const unsigned long *src1p, const unsigned long *src2p);
unsigned int cpumask_next_wrap(int n, const unsigned long *mask, int start, bool wrap);
unsigned int cpumask_local_spread(unsigned int i, int node);
} // namespace vorix
