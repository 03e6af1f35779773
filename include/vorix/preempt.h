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

namespace vorix {
void preempt_disable();
void preempt_enable();
int preempt_count();
bool in_interrupt();
// Raw changes of the count, without a preemption check (kernel only).
void preempt_count_add(int val);
void preempt_count_sub(int val);
inline bool in_nmi() { return preempt_count() & NMI_MASK; }
inline bool in_hardirq() { return preempt_count() & HARDIRQ_MASK; }
} // namespace vorix
