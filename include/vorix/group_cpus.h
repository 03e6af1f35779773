// Even grouping of CPUs for spreading vectors and queues.
#pragma once
#include <vorix/cpumask.h>

namespace vorix {
// numgrps masks (freed by the caller with kfree), or null for 0 groups or
// on allocation failure. May sleep.
cpumask *group_cpus_evenly(unsigned int numgrps);
} // namespace vorix
