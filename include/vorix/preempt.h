// Preemption and context queries used by code that keeps per-CPU state.
// preempt_disable / preempt_enable nest; in_interrupt is true in hard or
// soft interrupt context. Provided by the scheduler and interrupt layers
// (host builds: tests/shim).
//
// The per-CPU preemption count packs the context nesting: bits 0-7 count
// preempt_disable, 8-15 soft interrupts, 16-19 hard interrupts and 20-23
// NMIs (and NMI-like exceptions).
#pragma once

#define PREEMPT_OFFSET 0x1
#define SOFTIRQ_OFFSET 0x100
#define HARDIRQ_OFFSET 0x10000
#define NMI_OFFSET 0x100000
#define PREEMPT_MASK 0xff
#define SOFTIRQ_MASK 0xff00
#define HARDIRQ_MASK 0xf0000
#define NMI_MASK 0xf00000
// Bottom halves disabled: twice the soft-interrupt unit, so that a count
// with SOFTIRQ_OFFSET alone means "serving a soft interrupt".
#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET)
// What a _bh spin lock adds: bottom halves off and one preemption level.
#define SOFTIRQ_LOCK_OFFSET (SOFTIRQ_DISABLE_OFFSET + PREEMPT_OFFSET)

// Bit 31 of the raw word: set while no reschedule is pending.
#define PREEMPT_NEED_RESCHED ((int)0x80000000)

namespace vorix {
void preempt_disable();
// Drops a level; enters the scheduler when that was the last one and a
// reschedule is pending (under the "full" preemption model).
void preempt_enable();
// Drops a level without looking for a pending reschedule.
void preempt_enable_no_resched();
// The count without the need-resched bit; the raw word with it.
int preempt_count();
int preempt_count_raw();
// The local CPU's need-resched request, as the count sees it.
void set_preempt_need_resched();
void clear_preempt_need_resched();
bool test_preempt_need_resched();
// The preemption model's entry point for a count that dropped to zero.
void preempt_schedule_call();
bool in_interrupt();
// Raw changes of the count, without a preemption check (kernel only).
void preempt_count_add(int val);
void preempt_count_sub(int val);
inline bool in_nmi() { return preempt_count() & NMI_MASK; }
inline bool in_hardirq() { return preempt_count() & HARDIRQ_MASK; }
} // namespace vorix
