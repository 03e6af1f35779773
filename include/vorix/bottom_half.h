// Bottom halves (soft interrupts) held off on this CPU. Disabling adds
// SOFTIRQ_DISABLE_OFFSET to the preemption count, so it nests and also
// keeps the task on its CPU; enabling the last level outside interrupt
// context runs what was raised meanwhile.
#pragma once
#include <vorix/preempt.h>

namespace vorix {
// Ends a section that added cnt (SOFTIRQ_DISABLE_OFFSET, or
// SOFTIRQ_LOCK_OFFSET for the _bh spin locks); ip is the caller.
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
// Lowers the count only; never runs soft interrupts.
void _local_bh_enable();

inline void local_bh_disable()
{
	preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	asm volatile("" ::: "memory");
}
__attribute__((always_inline)) inline void local_bh_enable()
{
	__local_bh_enable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_DISABLE_OFFSET);
}
} // namespace vorix

namespace vorix {
// Bottom halves disabled or a soft interrupt being served.
inline bool in_softirq() { return preempt_count() & SOFTIRQ_MASK; }
// A soft-interrupt handler is running (odd multiple of the unit).
inline bool in_serving_softirq() { return preempt_count() & SOFTIRQ_OFFSET; }
} // namespace vorix
