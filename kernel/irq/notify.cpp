// The affinity notifier: a caller's record whose `notify` runs from a work
// item after each affinity change of its line. Registration installs the
// queueing hook the affinity code calls, so lines without a notifier never
// reach the workqueue service.
//
// References: one held by the registration, one by a queued work item; the
// last put calls `release`.
#include "internals.h"
#include <vorix/errno.h>

namespace vorix {
extern void (*irq_affinity_notify_hook)(irq_affinity_notify_record *notify);

namespace {
void notify_put(irq_affinity_notify_record *notify)
{
	if (__atomic_sub_fetch(&notify->ref, 1, __ATOMIC_SEQ_CST) == 0 && notify->release)
		notify->release(notify);
}

// Called under the line's lock after an affinity change.
void notify_queue(irq_affinity_notify_record *notify)
{
	__atomic_add_fetch(&notify->ref, 1, __ATOMIC_SEQ_CST);
	if (!schedule_work(&notify->work))
		notify_put(notify); // already queued: it holds its own reference
}

void notify_work(work_struct *work)
{
	irq_affinity_notify_record *notify = container_of(work, irq_affinity_notify_record, work);
	irq_descriptor *desc = irq_desc_lookup(notify->irq);
	cpumask mask = {};
	if (desc) {
		unsigned long flags;
		spin_lock_irqsave(&desc->lock, flags);
		if (irq_state_test(desc, IRQ_STATE_MOVE_PENDING))
			cpumask_copy(&mask, &desc->deferred_affinity);
		else
			cpumask_copy(&mask, &desc->common.affinity);
		spin_unlock_irqrestore(&desc->lock, flags);
		notify->notify(notify, &mask);
	}
	notify_put(notify);
}
} // namespace

int irq_set_affinity_notifier(unsigned int irq, irq_affinity_notify_record *notify)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc || (desc->internal_state & IRQS_NMI_MODE))
		return -EINVAL;
	if (notify) {
		notify->irq = irq;
		notify->ref = 1;
		INIT_WORK(&notify->work, notify_work);
		irq_affinity_notify_hook = notify_queue;
	}
	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	irq_affinity_notify_record *old = desc->affinity_notifier;
	desc->affinity_notifier = notify;
	spin_unlock_irqrestore(&desc->lock, flags);
	if (old) {
		if (cancel_work_sync(&old->work))
			notify_put(old);
		notify_put(old);
	}
	return 0;
}
} // namespace vorix
