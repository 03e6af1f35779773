// What alloc_workqueue makes of its caller's arguments, apart from any
// allocation: the flags it adds, the active limit and the stored name.
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/workqueue.h>
#include "workqueue_internal.h"

namespace vorix {
bool wq_power_efficient;

int wq_clamp_max_active(int max_active, const char *name)
{
	if (max_active < 1 || max_active > WQ_MAX_ACTIVE) {
		printk(KERN_WARNING "workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
		       max_active, name, 1, WQ_MAX_ACTIVE);
		return max_active < 1 ? 1 : WQ_MAX_ACTIVE;
	}
	return max_active;
}

void wq_resolve_params(wq_params *p, const char *fmt, unsigned int flags, int max_active, va_list args)
{
	// Ordering follows from what the caller asked for, not from what the
	// power-saving switch turns the workqueue into.
	if ((flags & WQ_UNBOUND) && max_active == 1)
		flags |= __WQ_ORDERED;
	if ((flags & WQ_POWER_EFFICIENT) && wq_power_efficient)
		flags |= WQ_UNBOUND;
	vsnprintf(p->name, sizeof(p->name), fmt, args);
	p->flags = flags;
	p->max_active = max_active ? wq_clamp_max_active(max_active, p->name) : WQ_DFL_ACTIVE;
}
} // namespace vorix
