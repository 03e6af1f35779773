// What the files of the interrupt core share and nothing outside uses.
#pragma once
#include <vorix/interrupt.h>
#include <vorix/irqdesc.h>

namespace vorix {
// Spurious detection and resend.
void irq_note_result(irq_descriptor *desc, irq_result_t result);
bool irq_wait_for_poller(irq_descriptor *desc);
int irq_check_resend(irq_descriptor *desc, bool inject);
void irq_resend_remove(irq_descriptor *desc);
void irq_resend_reset(irq_descriptor *desc);
extern bool noirqdebug;
extern int irqfixup;

// Action loop helpers.
void irq_wake_action_thread(irq_descriptor *desc, irq_action *action);
bool irq_may_run(irq_descriptor *desc);

// Waits until no hard handler of the line runs (optionally asking the chip
// whether the interrupt is still in flight).
void irq_sync_hardirq(irq_descriptor *desc, bool query_chip);

inline void irq_state_set(irq_descriptor *desc, u32 bits) { desc->common.state |= bits; }
inline void irq_state_clear(irq_descriptor *desc, u32 bits) { desc->common.state &= ~bits; }
inline bool irq_state_test(irq_descriptor *desc, u32 bits) { return desc->common.state & bits; }
inline bool irq_line_is_managed(irq_descriptor *desc) { return desc->common.state & IRQ_STATE_MANAGED; }

// /proc/interrupts rows, one call per row index (see proc.cpp).
struct seq_file;
} // namespace vorix
namespace vorix {
int irq_install_action(unsigned int irq, irq_descriptor *desc, irq_action *action);
void irq_poll_spurious_lines();
int irq_disable_lockup_detection(char *arg);
} // namespace vorix
