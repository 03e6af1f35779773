// Preemption and context queries used by code that keeps per-CPU state.
// preempt_disable / preempt_enable nest; in_interrupt is true in hard or
// soft interrupt context. Provided by the scheduler and interrupt layers
// (host builds: tests/shim).
#pragma once

namespace vorix {
void preempt_disable();
void preempt_enable();
int preempt_count();
bool in_interrupt();
} // namespace vorix
