// Flow handlers and the action loop. The architecture calls a line's flow
// handler with interrupts off; the handler drives the chip in the order its
// kind of line needs, and runs the actions with the descriptor lock dropped
// and IRQ_STATE_INPROGRESS set. An interrupt that arrives while the line is
// disabled, has no action or runs elsewhere is never dropped: IRQS_PENDING
// records it for the edge replay loop, the next enable or a resend.
#include "internals.h"
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/smp.h>

namespace vorix {
namespace {
irq_result_t chained_action_handler(int irq, void *)
{
	WARN_ONCE(true, "Chained irq %d should not call an action\n", irq);
	return IRQ_UNCLAIMED;
}

irq_chip *chip_of(irq_descriptor *desc) { return desc->irq_data.chip; }

void mask_ack_line(irq_descriptor *desc)
{
	irq_chip *chip = chip_of(desc);
	if (chip->mask_ack) {
		chip->mask_ack(&desc->irq_data);
		irq_state_set(desc, IRQ_STATE_MASKED);
	} else {
		irq_mask_line(desc);
		if (chip->ack)
			chip->ack(&desc->irq_data);
	}
}

bool line_idle(irq_descriptor *desc) { return !desc->action || irq_state_test(desc, IRQ_STATE_DISABLED); }

void cond_unmask_line(irq_descriptor *desc)
{
	if (!irq_state_test(desc, IRQ_STATE_DISABLED) && irq_state_test(desc, IRQ_STATE_MASKED) &&
	    !desc->oneshot_threads_pending)
		irq_unmask_line(desc);
}
} // namespace

irq_action irq_chained_action = { .handler = chained_action_handler };

irq_result_t irq_wake_only_handler(int, void *) { return IRQ_WAKE_THREAD; }

irq_result_t irq_nested_line_guard_handler(int irq, void *)
{
	WARN(true, "Primary handler called for nested irq %d\n", irq);
	return IRQ_UNCLAIMED;
}

irq_result_t irq_forced_second_guard_handler(int irq, void *)
{
	WARN(true, "Secondary action handler called for irq %d\n", irq);
	return IRQ_UNCLAIMED;
}

void irq_wake_action_thread(irq_descriptor *desc, irq_action *action)
{
	// Interrupt threads are created with the kernel-thread service; until
	// then no action has one and the request code refuses thread handlers.
	if (!action->thread)
		return;
	if (test_and_set_bit(IRQ_THREAD_RUN, &action->thread_state_bits))
		return;
	desc->oneshot_threads_pending |= action->oneshot_bit;
	__atomic_add_fetch(&desc->running_threads, 1, __ATOMIC_SEQ_CST);
}

irq_result_t irq_run_actions(irq_descriptor *desc)
{
	irq_result_t ret = IRQ_UNCLAIMED;
	unsigned int irq = desc->irq_data.irq;
	for (irq_action *action = desc->action; action; action = action->next) {
		irq_result_t res = action->handler((int)irq, action->dev_id);
		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pS enabled interrupts\n", irq,
			      (void *)action->handler))
			local_irq_disable();
		if (res == IRQ_WAKE_THREAD) {
			if (!action->thread_handler) {
				if (!test_and_set_bit(IRQ_THREAD_WARNED, &action->thread_state_bits))
					pr_warn("IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.",
						(int)irq, action->name);
			} else {
				irq_wake_action_thread(desc, action);
			}
		}
		ret |= res;
	}
	return ret;
}

irq_result_t irq_run_actions_and_note(irq_descriptor *desc)
{
	irq_result_t ret = irq_run_actions(desc);
	// The entropy pool takes interrupt timings once the random driver is in.
	if (!(desc->settings & IRQ_NOSPURIOUSCHECK))
		irq_note_result(desc, ret);
	return ret;
}

irq_result_t irq_handle_event(irq_descriptor *desc)
{
	desc->internal_state &= ~IRQS_PENDING;
	irq_state_set(desc, IRQ_STATE_INPROGRESS);
	spin_unlock(&desc->lock);
	irq_result_t ret = irq_run_actions_and_note(desc);
	spin_lock(&desc->lock);
	irq_state_clear(desc, IRQ_STATE_INPROGRESS);
	return ret;
}

// Whether the handlers may run now (lock held).
bool irq_may_run(irq_descriptor *desc)
{
	if (!irq_state_test(desc, IRQ_STATE_INPROGRESS | IRQ_STATE_WAKEUP_ARMED))
		return true;
	// Wake-up lines armed for suspend are handled by the power-management
	// code, which comes with system sleep; none is armed before it.
	if (irq_state_test(desc, IRQ_STATE_WAKEUP_ARMED))
		return false;
	if (desc->internal_state & IRQS_POLLING)
		return irq_wait_for_poller(desc);
	return false;
}

void handle_level_irq(irq_descriptor *desc)
{
	spin_lock(&desc->lock);
	mask_ack_line(desc);
	if (!irq_may_run(desc))
		goto out;
	desc->internal_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (line_idle(desc)) {
		desc->internal_state |= IRQS_PENDING;
		goto out;
	}
	irq_count_on_this_cpu(desc);
	irq_handle_event(desc);
	cond_unmask_line(desc);
out:
	spin_unlock(&desc->lock);
}

void handle_edge_irq(irq_descriptor *desc)
{
	spin_lock(&desc->lock);
	desc->internal_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (!irq_may_run(desc) || line_idle(desc)) {
		desc->internal_state |= IRQS_PENDING;
		mask_ack_line(desc);
		goto out;
	}
	irq_count_on_this_cpu(desc);
	chip_of(desc)->ack(&desc->irq_data);
	do {
		if (!desc->action) {
			irq_mask_line(desc);
			goto out;
		}
		// An edge that came in on another CPU meanwhile was masked there:
		// open the line again before replaying it.
		if ((desc->internal_state & IRQS_PENDING) && !irq_state_test(desc, IRQ_STATE_DISABLED) &&
		    irq_state_test(desc, IRQ_STATE_MASKED))
			irq_unmask_line(desc);
		irq_handle_event(desc);
	} while ((desc->internal_state & IRQS_PENDING) && !irq_state_test(desc, IRQ_STATE_DISABLED));
out:
	spin_unlock(&desc->lock);
}

void handle_fasteoi_irq(irq_descriptor *desc)
{
	irq_chip *chip = chip_of(desc);
	spin_lock(&desc->lock);
	if (!irq_may_run(desc)) {
		if (irq_state_test(desc, IRQ_STATE_RESEND_IN_PROGRESS))
			desc->internal_state |= IRQS_PENDING;
		goto out_eoi;
	}
	desc->internal_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (line_idle(desc)) {
		desc->internal_state |= IRQS_PENDING;
		irq_mask_line(desc);
		goto out_eoi;
	}
	irq_count_on_this_cpu(desc);
	if (desc->internal_state & IRQS_ONESHOT_HELD)
		irq_mask_line(desc);
	irq_handle_event(desc);
	if (!(desc->internal_state & IRQS_ONESHOT_HELD)) {
		chip->eoi(&desc->irq_data);
	} else if (!irq_state_test(desc, IRQ_STATE_DISABLED) && irq_state_test(desc, IRQ_STATE_MASKED) &&
		   !desc->oneshot_threads_pending) {
		chip->eoi(&desc->irq_data);
		irq_unmask_line(desc);
	} else if (!(chip->flags & CHIP_EOI_AFTER_THREAD)) {
		chip->eoi(&desc->irq_data);
	}
	if (desc->internal_state & IRQS_PENDING)
		irq_check_resend(desc, false);
	spin_unlock(&desc->lock);
	return;
out_eoi:
	if (!(chip->flags & CHIP_EOI_ONLY_IF_HANDLED))
		chip->eoi(&desc->irq_data);
	spin_unlock(&desc->lock);
}

void handle_simple_irq(irq_descriptor *desc)
{
	spin_lock(&desc->lock);
	if (!irq_may_run(desc))
		goto out;
	desc->internal_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (line_idle(desc)) {
		desc->internal_state |= IRQS_PENDING;
		goto out;
	}
	irq_count_on_this_cpu(desc);
	irq_handle_event(desc);
out:
	spin_unlock(&desc->lock);
}

void handle_untracked_irq(irq_descriptor *desc)
{
	spin_lock(&desc->lock);
	if (!irq_may_run(desc))
		goto out;
	desc->internal_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (line_idle(desc)) {
		desc->internal_state |= IRQS_PENDING;
		goto out;
	}
	desc->internal_state &= ~IRQS_PENDING;
	irq_state_set(desc, IRQ_STATE_INPROGRESS);
	spin_unlock(&desc->lock);
	irq_run_actions(desc);
	spin_lock(&desc->lock);
	irq_state_clear(desc, IRQ_STATE_INPROGRESS);
out:
	spin_unlock(&desc->lock);
}

void handle_percpu_line_irq(irq_descriptor *desc)
{
	irq_chip *chip = chip_of(desc);
	irq_count_percpu_on_this_cpu(desc);
	if (chip->ack)
		chip->ack(&desc->irq_data);
	irq_run_actions_and_note(desc);
	if (chip->eoi)
		chip->eoi(&desc->irq_data);
}

namespace {
void *this_cpu_cookie(irq_action *action)
{
	return *per_cpu_ptr_array(static_cast<void **>(action->percpu_cookie), smp_processor_id());
}
} // namespace

void handle_percpu_cookie_irq(irq_descriptor *desc)
{
	irq_chip *chip = chip_of(desc);
	irq_action *action = desc->action;
	unsigned int irq = desc->irq_data.irq;
	irq_count_percpu_on_this_cpu(desc);
	if (chip->ack)
		chip->ack(&desc->irq_data);
	if (action) {
		action->handler((int)irq, this_cpu_cookie(action));
	} else {
		unsigned int cpu = smp_processor_id();
		bool enabled = cpumask_test_cpu(cpu, desc->percpu_enabled_cpus);
		if (enabled)
			irq_line_percpu_disable(desc, cpu);
		static bool reported;
		if (!__atomic_exchange_n(&reported, true, __ATOMIC_RELAXED))
			pr_err("Spurious%s percpu IRQ%u on CPU%u\n", enabled ? " and unmasked" : "", irq, cpu);
	}
	if (chip->eoi)
		chip->eoi(&desc->irq_data);
}

void handle_fasteoi_nmi(irq_descriptor *desc)
{
	irq_chip *chip = chip_of(desc);
	irq_action *action = desc->action;
	irq_count_percpu_on_this_cpu(desc);
	action->handler((int)desc->irq_data.irq, action->dev_id);
	if (chip->eoi)
		chip->eoi(&desc->irq_data);
}

void handle_percpu_cookie_fasteoi_nmi(irq_descriptor *desc)
{
	irq_chip *chip = chip_of(desc);
	irq_action *action = desc->action;
	irq_count_percpu_on_this_cpu(desc);
	action->handler((int)desc->irq_data.irq, this_cpu_cookie(action));
	if (chip->eoi)
		chip->eoi(&desc->irq_data);
}

void handle_nested_irq(unsigned int irq)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc)
		return;
	spin_lock_irq(&desc->lock);
	desc->internal_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (line_idle(desc)) {
		desc->internal_state |= IRQS_PENDING;
		spin_unlock_irq(&desc->lock);
		return;
	}
	irq_count_on_this_cpu(desc);
	__atomic_add_fetch(&desc->running_threads, 1, __ATOMIC_SEQ_CST);
	spin_unlock_irq(&desc->lock);
	irq_result_t ret = IRQ_UNCLAIMED;
	for (irq_action *action = desc->action; action; action = action->next)
		ret |= action->thread_handler((int)action->irq, action->dev_id);
	if (!(desc->settings & IRQ_NOSPURIOUSCHECK))
		irq_note_result(desc, ret);
	if (__atomic_sub_fetch(&desc->running_threads, 1, __ATOMIC_SEQ_CST) == 0)
		__wake_up(&desc->wait_for_threads, TASK_NORMAL, 0, nullptr);
}
} // namespace vorix
