// Controls of the stand-ins in crypto.cpp.
#pragma once
#include <string>
#include <vector>

namespace vorix {
struct cpumask;
}

namespace vorix_shim {
// What ktime_get returns.
extern long long ktime_ns;
// Work items queued so far (they are marked pending and not run).
extern int work_queued;
// Module names requested so far, and the test's loader for them (null: none).
extern std::vector<std::string> modules_requested;
extern void (*module_loader)(const char *name);
// cond_resched calls so far.
extern int resched_points;
// Delivers an affinity change to irq's notifier; false when it has none.
bool irq_affinity_change(unsigned int irq, const vorix::cpumask *mask);
} // namespace vorix_shim
