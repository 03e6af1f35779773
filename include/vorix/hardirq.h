// Hard-interrupt context accounting. Every device and system interrupt
// handler runs between irqctx_enter_hardirq and irqctx_exit_hardirq, which
// raise and lower the hard-interrupt field of the preemption count, so that
// in_hardirq() and in_interrupt() are true inside the handler (nested
// interrupts add up). Both run with interrupts disabled on the CPU that took
// the interrupt.
#pragma once

namespace vorix {
void irqctx_enter_hardirq();
// Returns with interrupts disabled.
void irqctx_exit_hardirq();
// The same with the context-tracking steps around them.
void irqctx_enter();
void irqctx_exit();
} // namespace vorix
