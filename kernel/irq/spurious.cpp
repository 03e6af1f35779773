// Spurious interrupt detection and resend.
//
// Every action-loop result of a line passes through irq_note_result. A line
// where more than 99,900 of a window of 100,000 interrupts went unclaimed,
// with the unclaimed ones less than 100 ms apart, is reported, disabled and
// from then on polled. The "irqfixup"/"irqpoll" modes also try the
// handlers of the other shared lines when an interrupt goes unclaimed.
//
// Resend: an interrupt that arrived while its line could not run is raised
// again by the controller (retrigger) or, failing that, by a tasklet that
// calls the flow handler; the resend list has its own lock.
#define MODULE_PARAM_PREFIX "spurious."
#include "internals.h"
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/moduleparam.h>
#include <vorix/printk.h>
#include <vorix/smp.h>
#include <vorix/timer.h>

namespace vorix {
bool noirqdebug;
int irqfixup;

namespace {
constexpr unsigned int WINDOW = 100000;
constexpr unsigned int STUCK = 99900;
constexpr unsigned long SPACING = 100; // jiffies
constexpr u32 THREAD_CHECK_PENDING = 0x80000000u;
constexpr unsigned long POLL_INTERVAL = 100; // jiffies

void poll_timer_fn(wheel_timer *);
wheel_timer poll_timer = { nullptr, nullptr, 0, poll_timer_fn, 0 };

int poll_active;
int poll_cpu = -1;
int report_budget = 100;

DEFINE_SPINLOCK(resend_lock);
LIST_HEAD(resend_list);

void resend_run(unsigned long);
tasklet resend_tasklet = { nullptr, 0, 0, false, { resend_run }, 0 };

void report_bad(irq_descriptor *desc, irq_result_t result)
{
	unsigned int irq = desc->irq_data.irq;
	if (result != IRQ_UNCLAIMED && result != IRQ_CLAIMED && result != IRQ_WAKE_THREAD &&
	    result != (IRQ_CLAIMED | IRQ_WAKE_THREAD))
		pr_err("irq event %d: bogus return value %x\n", (int)irq, (unsigned int)result);
	else
		pr_err("irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", (int)irq);
	dump_stack();
	pr_err("handlers:\n");
	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	for (irq_action *action = desc->action; action; action = action->next) {
		pr_err("[<%p>] %ps", (void *)action->handler, (void *)action->handler);
		if (action->thread_handler)
			pr_cont(" threaded [<%p>] %ps", (void *)action->thread_handler,
				(void *)action->thread_handler);
		pr_cont("\n");
	}
	spin_unlock_irqrestore(&desc->lock, flags);
}

// Runs the handlers of one line on behalf of another (lock taken here).
bool try_line(irq_descriptor *desc, bool force)
{
	bool ok = false;
	spin_lock(&desc->lock);
	irq_action *action = desc->action;
	if (desc->settings & (IRQ_PER_CPU | IRQ_IN_PARENT_THREAD | IRQ_POLLED))
		goto out;
	if (irq_state_test(desc, IRQ_STATE_DISABLED) && !force)
		goto out;
	if (!action || !(action->flags & IRQ_FLAG_SHARED) || (action->flags & IRQ_FLAG_TIMER_CLASS))
		goto out;
	if (irq_state_test(desc, IRQ_STATE_INPROGRESS)) {
		// The CPU running the handlers replays it.
		desc->internal_state |= IRQS_PENDING;
		goto out;
	}
	desc->internal_state |= IRQS_POLLING;
	do {
		if (irq_handle_event(desc) == IRQ_CLAIMED)
			ok = true;
	} while ((desc->internal_state & IRQS_PENDING) && desc->action);
	desc->internal_state &= ~IRQS_POLLING;
out:
	spin_unlock(&desc->lock);
	return ok;
}

int sweep_misrouted(unsigned int line)
{
	int ok = 0;
	if (__atomic_add_fetch(&poll_active, 1, __ATOMIC_SEQ_CST) == 1) {
		poll_cpu = (int)smp_processor_id();
		for (unsigned int i = 1; i < nr_irqs; i++) {
			if (i == line)
				continue;
			irq_descriptor *desc = irq_desc_lookup(i);
			if (desc && try_line(desc, false))
				ok = 1;
		}
	}
	__atomic_sub_fetch(&poll_active, 1, __ATOMIC_SEQ_CST);
	return ok;
}

int noirqdebug_setup(char *)
{
	noirqdebug = true;
	pr_info("IRQ lockup detection disabled\n");
	return 1;
}
__setup("noirqdebug", noirqdebug_setup);

int irqfixup_setup(char *)
{
	irqfixup = 1;
	pr_warn("Misrouted IRQ fixup support enabled.\n");
	pr_warn("This may impact system performance.\n");
	return 1;
}
__setup("irqfixup", irqfixup_setup);

int irqpoll_setup(char *)
{
	irqfixup = 2;
	pr_warn("Misrouted IRQ fixup and polling support enabled\n");
	pr_warn("This may significantly impact system performance\n");
	return 1;
}
__setup("irqpoll", irqpoll_setup);
} // namespace

module_param(noirqdebug, bool, 0644);
module_param(irqfixup, int, 0644);

int irq_disable_lockup_detection(char *arg) { return noirqdebug_setup(arg); }

// The poll of lines disabled as spurious, every 100 ms from the first such
// line on.
void irq_poll_spurious_lines()
{
	if (__atomic_add_fetch(&poll_active, 1, __ATOMIC_SEQ_CST) == 1) {
		poll_cpu = (int)smp_processor_id();
		for (unsigned int i = 1; i < nr_irqs; i++) {
			irq_descriptor *desc = irq_desc_lookup(i);
			if (!desc || !(desc->internal_state & IRQS_SPURIOUS_OFF))
				continue;
			unsigned long flags;
			local_irq_save(flags);
			try_line(desc, true);
			local_irq_restore(flags);
		}
	}
	__atomic_sub_fetch(&poll_active, 1, __ATOMIC_SEQ_CST);
}

bool irq_wait_for_poller(irq_descriptor *desc)
{
	if (WARN_ONCE(poll_cpu == (int)smp_processor_id(), "irq poll in progress on cpu %d for irq %d\n",
		      poll_cpu, (int)desc->irq_data.irq))
		return false;
	do {
		spin_unlock(&desc->lock);
		while (irq_state_test(desc, IRQ_STATE_INPROGRESS))
			__builtin_ia32_pause();
		spin_lock(&desc->lock);
	} while (irq_state_test(desc, IRQ_STATE_INPROGRESS));
	return !irq_state_test(desc, IRQ_STATE_DISABLED) && desc->action;
}

void irq_note_result(irq_descriptor *desc, irq_result_t result)
{
	if ((desc->internal_state & IRQS_POLLING) || (desc->settings & IRQ_POLLED))
		return;
	if (result > (IRQ_CLAIMED | IRQ_WAKE_THREAD)) {
		if (report_budget > 0) {
			report_budget--;
			report_bad(desc, result);
		}
		return;
	}
	if (result & IRQ_WAKE_THREAD) {
		if (result == IRQ_WAKE_THREAD) {
			// Only threads were woken: judge this interrupt by whether a
			// thread handled the previous one.
			if (!(desc->thread_handled_seen & THREAD_CHECK_PENDING)) {
				desc->thread_handled_seen |= THREAD_CHECK_PENDING;
				return;
			}
			u32 handled = (u32)__atomic_load_n(&desc->thread_handled_count, __ATOMIC_RELAXED) |
				      THREAD_CHECK_PENDING;
			if (handled != desc->thread_handled_seen) {
				desc->thread_handled_seen = handled;
				result = IRQ_CLAIMED;
			} else {
				result = IRQ_UNCLAIMED;
			}
		} else {
			desc->thread_handled_seen &= ~THREAD_CHECK_PENDING;
			result = IRQ_CLAIMED;
		}
	}
	if (result == IRQ_UNCLAIMED) {
		if ((long)(jiffies - desc->unhandled_stamp) > (long)SPACING)
			desc->unhandled_count = 1;
		else
			desc->unhandled_count++;
		desc->unhandled_stamp = jiffies;
	}
	if (irqfixup) {
		bool try_others = result == IRQ_UNCLAIMED;
		if (irqfixup == 2 && result != IRQ_UNCLAIMED &&
		    (desc->irq_data.irq == 0 || (desc->action && (desc->action->flags & IRQ_FLAG_IRQPOLL))))
			try_others = true;
		if (try_others) {
			int ok = sweep_misrouted(desc->irq_data.irq);
			if (result == IRQ_UNCLAIMED)
				desc->unhandled_count -= (unsigned int)ok;
		}
	}
	if (!desc->unhandled_count)
		return;
	if (++desc->irq_count < WINDOW)
		return;
	desc->irq_count = 0;
	if (desc->unhandled_count > STUCK) {
		report_bad(desc, result);
		pr_emerg("Disabling IRQ #%d\n", (int)desc->irq_data.irq);
		desc->internal_state |= IRQS_SPURIOUS_OFF;
		desc->depth++;
		irq_line_disable(desc);
		mod_timer(&poll_timer, (u32)(jiffies + POLL_INTERVAL));
	}
	desc->unhandled_count = 0;
}

namespace {
void poll_timer_fn(wheel_timer *)
{
	irq_poll_spurious_lines();
	mod_timer(&poll_timer, (u32)(jiffies + POLL_INTERVAL));
}

void resend_run(unsigned long)
{
	spin_lock_irq(&resend_lock);
	while (!list_empty(&resend_list)) {
		irq_descriptor *desc = list_first_entry(&resend_list, irq_descriptor, resend_link);
		list_del_init(&desc->resend_link);
		spin_unlock(&resend_lock);
		desc->handle_irq(desc);
		spin_lock(&resend_lock);
	}
	spin_unlock_irq(&resend_lock);
}

int software_resend(irq_descriptor *desc)
{
	if (irq_state_test(desc, IRQ_STATE_ENFORCE_IRQ_CONTEXT))
		return -EINVAL;
	if (desc->settings & IRQ_IN_PARENT_THREAD) {
		if (!desc->parent_line)
			return -EINVAL;
		desc = irq_desc_lookup(desc->parent_line);
		if (!desc)
			return -EINVAL;
	}
	spin_lock(&resend_lock);
	if (list_empty(&desc->resend_link))
		list_add(&desc->resend_link, &resend_list);
	spin_unlock(&resend_lock);
	tasklet_schedule(&resend_tasklet);
	return 0;
}
} // namespace

void irq_resend_remove(irq_descriptor *desc)
{
	spin_lock(&resend_lock);
	list_del_init(&desc->resend_link);
	spin_unlock(&resend_lock);
}

void irq_resend_reset(irq_descriptor *desc) { INIT_LIST_HEAD(&desc->resend_link); }

int irq_check_resend(irq_descriptor *desc, bool inject)
{
	if (desc->settings & IRQ_LEVEL) {
		// Level interrupts are raised again by the hardware.
		desc->internal_state &= ~IRQS_PENDING;
		return -EINVAL;
	}
	if (desc->internal_state & IRQS_REPLAY)
		return -EBUSY;
	if (!(desc->internal_state & IRQS_PENDING) && !inject)
		return 0;
	desc->internal_state &= ~IRQS_PENDING;
	irq_chip *chip = desc->irq_data.chip;
	int done = chip->retrigger ? chip->retrigger(&desc->irq_data) : irq_chip_retrigger_hierarchy(&desc->irq_data);
	int ret = done ? 0 : software_resend(desc);
	if (!ret)
		desc->internal_state |= IRQS_REPLAY;
	return ret;
}
} // namespace vorix
