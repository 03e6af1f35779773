// Scheduler services the core library calls: a voluntary preemption point.
#pragma once

namespace vorix {
// Gives up the processor when a reschedule is pending; 1 when it did.
int cond_resched();
} // namespace vorix
