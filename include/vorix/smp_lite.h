// What the per-CPU library code needs of the processor layer beyond the
// masks (the current processor comes from vorix/percpu.h): the mask of
// processors going offline. Host definitions in tests/shim/data.cpp are weak.
#pragma once
#include <vorix/cpumask.h>
#include <vorix/percpu.h>

namespace vorix {
extern cpumask __cpu_dying_mask;
inline unsigned int num_online_cpus() { return cpumask_weight(cpu_online_mask); }

// Spreading work over the processors of a mask. The distribution helpers
// remember, per CPU, the processor they picked last and continue after it,
// wrapping around.
unsigned int cpumask_any_distribute(const cpumask *srcp);
unsigned int cpumask_any_and_distribute(const cpumask *src1p, const cpumask *src2p);
unsigned int cpumask_next_wrap(int n, const cpumask *mask, int start, bool wrap);
unsigned int cpumask_local_spread(unsigned int i, int node);
} // namespace vorix
