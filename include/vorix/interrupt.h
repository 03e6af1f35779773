// Interrupt affinity notification, as far as the core library uses it: a
// record whose notify callback runs (from a work item) whenever the
// interrupt's affinity changes and whose release callback runs when its
// last reference goes.
#pragma once
#include <vorix/cpumask.h>
#include <vorix/workqueue.h>

namespace vorix {
struct irq_affinity_notify {
	unsigned int irq;
	unsigned int refcount;
	work_struct work;
	void (*notify)(irq_affinity_notify *notify, const cpumask *mask);
	void (*release)(irq_affinity_notify *notify);
};

// Registers notify for irq (null removes the current one); 0 or -errno.
int irq_set_affinity_notifier(unsigned int irq, irq_affinity_notify *notify);
} // namespace vorix
