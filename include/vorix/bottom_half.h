// Bottom halves: disabling them keeps softirqs from running on this CPU
// (they stay pending); enabling runs what became pending meanwhile.
// Disabling adds twice the softirq unit to the preemption count, so a
// section that only disabled bottom halves is told apart from a running
// softirq (odd multiple of the unit).
#pragma once
#include <vorix/preempt.h>

#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET)

namespace vorix {
// Re-enables bottom halves disabled with cnt; runs pending softirqs when
// that leaves no interrupt context, then offers preemption.
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
// Re-enables without running softirqs.
void _local_bh_enable();

inline void local_bh_disable() { preempt_count_add(SOFTIRQ_DISABLE_OFFSET); }
inline void local_bh_enable()
{
	__local_bh_enable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_DISABLE_OFFSET);
}
inline bool in_softirq() { return preempt_count() & SOFTIRQ_MASK; }
inline bool in_serving_softirq() { return preempt_count() & SOFTIRQ_OFFSET; }
} // namespace vorix
