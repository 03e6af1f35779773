// Deferred work from interrupt context: an embedded item whose callback
// runs soon in hard-interrupt context on the CPU that queued it. Queueing
// is one atomic claim and a lock-less list add; it never allocates and is
// safe from any context, NMI included.
#pragma once
#include <vorix/llist.h>
#include <vorix/types.h>

#define IRQ_WORK_PENDING 0x01
#define IRQ_WORK_BUSY 0x02
#define IRQ_WORK_LAZY 0x04
#define IRQ_WORK_HARD_IRQ 0x08
#define IRQ_WORK_CSD_TYPE 0x20
#define IRQ_WORK_CLAIMED (IRQ_WORK_PENDING | IRQ_WORK_BUSY)

namespace vorix {
struct irq_work {
	llist_node llnode;
	u32 flags;
	void (*func)(irq_work *work);
	void *rcuwait;
};

#define IRQ_WORK_INIT(f) { { nullptr }, 0, f, nullptr }
#define IRQ_WORK_INIT_LAZY(f) { { nullptr }, IRQ_WORK_LAZY, f, nullptr }

bool irq_work_queue(irq_work *work);
bool irq_work_queue_on_cpu(irq_work *work, int cpu);
void irq_work_sync(irq_work *work);
void irq_work_run();
void irq_work_tick_run();
bool irq_work_cpu_busy();
void irq_work_run_one(irq_work *work);

// Set by the architecture: raises the self-interrupt on this CPU (null
// while no local APIC is driven), and whether the tick is stopped here.
extern void (*irq_work_raise_hook)();
extern bool (*irq_work_tick_stopped)();
} // namespace vorix
