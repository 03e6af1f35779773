// Preemption: the entry points that take the CPU from a running task
// without it sleeping, the voluntary reschedule points, and the choice of
// preemption model ("none", "voluntary", "full").
//
// A model is three call targets: what cond_resched() and might_resched()
// do, and what happens when the preemption count drops to zero with a
// reschedule pending. They are plain pointers switched under
// `preempt_model_lock`; a caller may be inside the old target while the
// pointer changes, which is harmless because every target is a complete
// reschedule point (or nothing).
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/panic.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include "sched.h"

namespace vorix {
namespace {
int static_call_return0() { return 0; }
void preempt_nothing() {}

int (*cond_resched_target)() = static_call_return0;
int (*might_resched_target)() = static_call_return0;
void (*preempt_schedule_target)() = preempt_schedule;
void irq_exit_resched_check();
void (*irq_exit_target)() = irq_exit_resched_check;
bool cond_resched_overridden;
int preempt_model = -1;
DEFINE_SPINLOCK(preempt_model_lock);

__sched void preempt_loop()
{
	do {
		preempt_count_add(PREEMPT_OFFSET);
		sched_pick_and_switch(1);
		preempt_count_sub(PREEMPT_OFFSET);
	} while (need_resched());
}

const char *const model_names[] = { "none", "voluntary", "full" };

void apply_model(int mode)
{
	if (!cond_resched_overridden)
		cond_resched_target = __cond_resched;
	might_resched_target = __cond_resched;
	preempt_schedule_target = preempt_schedule;
	irq_exit_target = irq_exit_resched_check;
	switch (mode) {
	case 0:
		might_resched_target = static_call_return0;
		preempt_schedule_target = preempt_nothing;
		irq_exit_target = preempt_nothing;
		break;
	case 1:
		preempt_schedule_target = preempt_nothing;
		irq_exit_target = preempt_nothing;
		break;
	case 2:
		if (!cond_resched_overridden)
			cond_resched_target = static_call_return0;
		might_resched_target = static_call_return0;
		break;
	}
	if (mode >= 0 && mode <= 2 && preempt_model != mode)
		printk(KERN_INFO "Dynamic Preempt: %s\n", model_names[mode]);
	preempt_model = mode;
}

int setup_preempt_mode(char *str)
{
	int mode = sched_preempt_mode_parse(str);
	if (mode < 0) {
		printk(KERN_WARNING "Dynamic Preempt: unsupported mode: %s\n", str);
		return 0;
	}
	sched_preempt_mode_set(mode);
	return 1;
}
__setup("preempt=", setup_preempt_mode);
} // namespace

namespace {
// Interrupts are off; the interrupted code had them on.
void irq_exit_resched_check()
{
	if (!preempt_count_raw())
		sched_preempt_from_irq();
}
} // namespace

void irq_exit_preempt_check() { irq_exit_target(); }

void preempt_schedule()
{
	if (preempt_count() || irqs_disabled())
		return;
	preempt_loop();
}

void preempt_schedule_notrace() { preempt_schedule(); }

void preempt_schedule_call() { preempt_schedule_target(); }

int __cond_resched()
{
	// The whole word is 0 only with no level held and a reschedule pending.
	if (preempt_count_raw() || irqs_disabled())
		return 0;
	preempt_loop();
	return 1;
}

int cond_resched() { return cond_resched_target(); }
int might_resched() { return might_resched_target(); }

__sched void sched_preempt_from_irq()
{
	if (preempt_count() || !irqs_disabled())
		panic("sched: preemption from an interrupt with count %#x, interrupts %s", preempt_count(),
		      irqs_disabled() ? "off" : "on");
	do {
		preempt_count_add(PREEMPT_OFFSET);
		local_irq_enable();
		sched_pick_and_switch(1);
		local_irq_disable();
		preempt_count_sub(PREEMPT_OFFSET);
	} while (need_resched());
}

int sched_preempt_mode_parse(const char *str)
{
	for (int i = 0; i < 3; i++)
		if (!strcmp(str, model_names[i]))
			return i;
	return -EINVAL;
}

void sched_preempt_mode_set(int mode)
{
	SpinGuard g(&preempt_model_lock);
	apply_model(mode);
}

static int sched_cond_resched_override() { return __cond_resched(); }

void sched_cond_resched_override_on()
{
	SpinGuard g(&preempt_model_lock);
	cond_resched_overridden = true;
	cond_resched_target = sched_cond_resched_override;
}

void sched_cond_resched_override_off()
{
	SpinGuard g(&preempt_model_lock);
	cond_resched_overridden = false;
	apply_model(preempt_model);
}

namespace {
bool model_is(int mode)
{
	WARN_ONCE(preempt_model < 0, "no preemption model yet");
	return preempt_model == mode;
}
} // namespace

bool preempt_model_none() { return model_is(0); }
bool preempt_model_voluntary() { return model_is(1); }
bool preempt_model_full() { return model_is(2); }

// The default targets already are the full column.
void sched_preempt_model_init()
{
	if (preempt_model == -1) {
		preempt_model = 2;
		printk(KERN_INFO "Dynamic Preempt: full\n");
	}
}
} // namespace vorix
