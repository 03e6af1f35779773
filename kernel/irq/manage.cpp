// Requesting and freeing handlers, nested disable and enable, waiting for
// running handlers, wake-up, controller states and affinity.
//
// Lock order for one line: request_mutex, the chip's bus lock, then the
// descriptor lock with interrupts off. The action list changes only under
// the descriptor lock; flow handlers walk it with the lock dropped and
// IRQ_STATE_INPROGRESS set, so free waits for that bit (and the chip's
// in-flight state) before the action's memory goes.
//
// Not here yet: interrupt threads (thread handlers are refused with
// -EOPNOTSUPP until kernel threads exist), forced threading, the /proc/irq
// entries and the power-management counts of suspend.
#include "internals.h"
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/module.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/irqdomain.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/smp.h>

namespace vorix {
void (*irq_affinity_notify_hook)(irq_affinity_notify_record *notify);
// Lines are owned by modules only once the module loader is linked; until
// then every owner is null and these are never called.
bool try_module_get(module *mod) __attribute__((weak));
void module_put(module *mod) __attribute__((weak));

namespace {
irq_chip *chip_of(irq_descriptor *desc) { return desc->irq_data.chip; }

bool owner_get(module *m) { return !m || try_module_get(m); }
void owner_put(module *m)
{
	if (m)
		module_put(m);
}

// Scratch masks for programming an affinity and for the default setup.
DEFINE_SPINLOCK(program_mask_lock);
cpumask program_mask;
DEFINE_SPINLOCK(default_mask_lock);

void wait_for_threads(irq_descriptor *desc)
{
	if (!__atomic_load_n(&desc->running_threads, __ATOMIC_SEQ_CST))
		return;
	wait_entry wait;
	init_waitqueue_entry(&wait, get_current());
	add_wait_queue(&desc->wait_for_threads, &wait);
	for (;;) {
		set_current_state(TASK_SLEEP_NOSIGNALS);
		if (!__atomic_load_n(&desc->running_threads, __ATOMIC_SEQ_CST))
			break;
		schedule();
	}
	set_current_state(TASK_RUNNABLE);
	remove_wait_queue(&desc->wait_for_threads, &wait);
}

void irq_chip_bus_lock(irq_descriptor *desc)
{
	if (chip_of(desc)->bus_lock)
		chip_of(desc)->bus_lock(&desc->irq_data);
}
void irq_chip_bus_sync_unlock(irq_descriptor *desc)
{
	if (chip_of(desc)->bus_sync_unlock)
		chip_of(desc)->bus_sync_unlock(&desc->irq_data);
}

void release_resources(irq_descriptor *desc)
{
	if (chip_of(desc)->release_resources)
		chip_of(desc)->release_resources(&desc->irq_data);
}

void pm_install(irq_descriptor *desc, irq_action *action)
{
	desc->action_count++;
	if (action->flags & IRQ_FLAG_FORCE_RESUME)
		desc->force_resume_count++;
	if (action->flags & IRQ_FLAG_NO_SUSPEND)
		desc->no_suspend_count++;
	else if (action->flags & IRQ_FLAG_COND_SUSPEND)
		desc->cond_suspend_count++;
}

void pm_remove(irq_descriptor *desc, irq_action *action)
{
	desc->action_count--;
	if (action->flags & IRQ_FLAG_FORCE_RESUME)
		desc->force_resume_count--;
	if (action->flags & IRQ_FLAG_NO_SUSPEND)
		desc->no_suspend_count--;
	else if (action->flags & IRQ_FLAG_COND_SUSPEND)
		desc->cond_suspend_count--;
}

int set_wake_real(irq_descriptor *desc, unsigned int on)
{
	irq_chip *chip = chip_of(desc);
	if (chip->flags & CHIP_NO_WAKE_CALL)
		return 0;
	return chip->set_wake ? chip->set_wake(&desc->irq_data, on) : -ENXIO;
}

int disable_nosync(unsigned int irq)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, true, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	if (!desc->depth++)
		irq_line_disable(desc);
	irq_desc_put_locked(desc, flags, true);
	return 0;
}
} // namespace

void irq_sync_hardirq(irq_descriptor *desc, bool query_chip)
{
	bool inprogress;
	do {
		while (irq_state_test(desc, IRQ_STATE_INPROGRESS))
			__builtin_ia32_pause();
		unsigned long flags;
		spin_lock_irqsave(&desc->lock, flags);
		inprogress = irq_state_test(desc, IRQ_STATE_INPROGRESS);
		if (!inprogress && query_chip) {
			// Still in flight at the controller: a handler may yet run.
			for (irq_data *d = &desc->irq_data; d; d = d->parent_level) {
				if (d->chip && d->chip->get_irqchip_state) {
					bool active = false;
					if (!d->chip->get_irqchip_state(d, IRQCHIP_STATE_ACTIVE, &active))
						inprogress = active;
					break;
				}
			}
		}
		spin_unlock_irqrestore(&desc->lock, flags);
	} while (inprogress);
}

void disable_irq_nosync(unsigned int irq) { disable_nosync(irq); }

void disable_irq(unsigned int irq)
{
	if (!disable_nosync(irq))
		synchronize_irq(irq);
}

bool disable_hardirq(unsigned int irq)
{
	if (disable_nosync(irq))
		return false;
	return synchronize_hardirq(irq);
}

void enable_irq(unsigned int irq)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, true, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return;
	if (WARN(!desc->irq_data.chip, KERN_ERR "enable_irq before setup/request_irq: irq %u\n", irq))
		goto out;
	switch (desc->depth) {
	case 0:
	err_out:
		WARN(true, KERN_WARNING "Unbalanced enable for IRQ %d\n", (int)irq);
		break;
	case 1:
		if (desc->internal_state & IRQS_SUSPEND_OFF)
			goto err_out;
		desc->settings |= IRQ_NOPROBE;
		irq_line_startup(desc, true, true);
		break;
	default:
		desc->depth--;
	}
out:
	irq_desc_put_locked(desc, flags, true);
}

bool synchronize_hardirq(unsigned int irq)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc)
		return true;
	irq_sync_hardirq(desc, false);
	return !__atomic_load_n(&desc->running_threads, __ATOMIC_SEQ_CST);
}

void synchronize_irq(unsigned int irq)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc)
		return;
	irq_sync_hardirq(desc, true);
	wait_for_threads(desc);
}

int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, true, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	int ret = 0;
	if (desc->internal_state & IRQS_NMI_MODE) {
		ret = -EINVAL;
	} else if (on) {
		if (desc->wake_nesting++ == 0) {
			ret = set_wake_real(desc, on);
			if (ret)
				desc->wake_nesting = 0;
			else
				irq_state_set(desc, IRQ_STATE_WAKEUP);
		}
	} else if (desc->wake_nesting == 0) {
		WARN(true, "Unbalanced IRQ %d wake disable\n", (int)irq);
	} else if (--desc->wake_nesting == 0) {
		ret = set_wake_real(desc, on);
		if (ret)
			desc->wake_nesting = 1;
		else
			irq_state_clear(desc, IRQ_STATE_WAKEUP);
	}
	irq_desc_put_locked(desc, flags, true);
	return ret;
}

namespace {
int chip_state_op(unsigned int irq, int which, bool *state, bool value, bool get)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, true, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	int ret = -EINVAL;
	for (irq_data *d = &desc->irq_data; d; d = d->parent_level) {
		if (WARN_ON_ONCE(!d->chip)) {
			ret = -ENODEV;
			break;
		}
		if (get && d->chip->get_irqchip_state) {
			ret = d->chip->get_irqchip_state(d, which, state);
			break;
		}
		if (!get && d->chip->set_irqchip_state) {
			ret = d->chip->set_irqchip_state(d, which, value);
			break;
		}
	}
	irq_desc_put_locked(desc, flags, true);
	return ret;
}
} // namespace

int irq_get_irqchip_state(unsigned int irq, int which, bool *state)
{
	return chip_state_op(irq, which, state, false, true);
}

int irq_set_irqchip_state(unsigned int irq, int which, bool value)
{
	return chip_state_op(irq, which, nullptr, value, false);
}

int irq_set_vcpu_affinity(unsigned int irq, void *info)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_ANY);
	if (!desc)
		return -EINVAL;
	int ret = -ENOSYS;
	for (irq_data *d = &desc->irq_data; d; d = d->parent_level) {
		if (d->chip && d->chip->set_vcpu_affinity) {
			ret = d->chip->set_vcpu_affinity(d, info);
			break;
		}
	}
	irq_desc_put_locked(desc, flags, false);
	return ret;
}

int irq_set_parent(unsigned int irq, unsigned int parent_line)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_ANY);
	if (!desc)
		return -EINVAL;
	desc->parent_line = parent_line;
	irq_desc_put_locked(desc, flags, false);
	return 0;
}

void enable_percpu_irq(unsigned int irq, unsigned int type)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		type = desc->common.state & IRQ_STATE_TRIGGER_MASK;
	if (type != IRQ_TYPE_NONE && irq_line_set_trigger(desc, type)) {
		WARN(true, "failed to set type for IRQ%d\n", (int)irq);
		goto out;
	}
	irq_line_percpu_enable(desc, cpu);
out:
	irq_desc_put_locked(desc, flags, false);
}

void disable_percpu_irq(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	irq_line_percpu_disable(desc, cpu);
	irq_desc_put_locked(desc, flags, false);
}

bool irq_percpu_is_enabled(unsigned int irq)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return false;
	bool on = cpumask_test_cpu(cpu, desc->percpu_enabled_cpus);
	irq_desc_put_locked(desc, flags, false);
	return on;
}

// Affinity.

bool irq_affinity_settable(unsigned int irq)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	return desc && !irq_state_test(desc, IRQ_STATE_PER_CPU | IRQ_STATE_AFFINITY_FIXED) &&
	       chip_of(desc) && chip_of(desc)->set_affinity;
}

bool irq_affinity_settable_by_user(unsigned int irq)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	return irq_affinity_settable(irq) && !irq_line_is_managed(desc);
}

int irq_program_affinity(irq_data *data, const cpumask *mask, bool force)
{
	irq_descriptor *desc = irq_data_to_desc(data);
	irq_chip *chip = data->chip;
	if (!chip || !chip->set_affinity)
		return -EINVAL;
	int ret;
	spin_lock(&program_mask_lock);
	// Managed-interrupt housekeeping CPUs come with the scheduler's
	// isolation support; without it every CPU of the mask may serve.
	cpumask_and(&program_mask, mask, cpu_online_mask);
	if (force)
		ret = chip->set_affinity(data, mask, true);
	else if (!cpumask_empty(&program_mask))
		ret = chip->set_affinity(data, &program_mask, false);
	else
		ret = -EINVAL;
	spin_unlock(&program_mask_lock);
	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		cpumask_copy(&desc->common.affinity, mask);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		if (cpumask_empty(&desc->common.effective_affinity)) {
			static bool warned;
			if (!warned) {
				warned = true;
				pr_warn("genirq: irq_chip %s did not update eff. affinity mask of irq %u\n",
					chip->name, data->irq);
			}
		}
		// Interrupt threads follow the new affinity once they exist.
		ret = 0;
	}
	return ret;
}

int irq_set_affinity_under_lock(irq_data *data, const cpumask *mask, bool force)
{
	irq_descriptor *desc = irq_data_to_desc(data);
	if (!data->chip || !data->chip->set_affinity)
		return -EINVAL;
	if (!irq_state_test(desc, IRQ_STATE_ACTIVATED) && irq_state_test(desc, IRQ_STATE_AFFINITY_ON_ACTIVATE)) {
		cpumask_copy(&desc->common.affinity, mask);
		cpumask_copy(&desc->common.effective_affinity, mask);
		irq_state_set(desc, IRQ_STATE_AFFINITY_SET);
		return 0;
	}
	int ret = 0;
	if (irq_state_test(desc, IRQ_STATE_MOVE_IN_PROCESS) && !irq_state_test(desc, IRQ_STATE_MOVE_PENDING)) {
		ret = irq_program_affinity(data, mask, force);
		if (ret == -EBUSY && !force) {
			irq_state_set(desc, IRQ_STATE_MOVE_PENDING);
			cpumask_copy(&desc->deferred_affinity, mask);
			ret = 0;
		}
	} else {
		// Carried out when the interrupt next arrives.
		irq_state_set(desc, IRQ_STATE_MOVE_PENDING);
		cpumask_copy(&desc->deferred_affinity, mask);
	}
	if (desc->affinity_notifier && irq_affinity_notify_hook)
		irq_affinity_notify_hook(desc->affinity_notifier);
	irq_state_set(desc, IRQ_STATE_AFFINITY_SET);
	return ret;
}

namespace {
int set_affinity(unsigned int irq, const cpumask *mask, bool force)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc)
		return -EINVAL;
	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	int ret = irq_set_affinity_under_lock(&desc->irq_data, mask, force);
	spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}
} // namespace

int irq_set_affinity(unsigned int irq, const cpumask *mask) { return set_affinity(irq, mask, false); }
int irq_force_affinity(unsigned int irq, const cpumask *mask) { return set_affinity(irq, mask, true); }

int __irq_apply_affinity_hint(unsigned int irq, const cpumask *mask, bool set)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	desc->affinity_hint = mask;
	irq_desc_put_locked(desc, flags, false);
	if (mask && set)
		(void)irq_set_affinity(irq, mask);
	return 0;
}

int irq_update_affinity_descriptor(unsigned int, const void *) { return -EOPNOTSUPP; }

int irq_apply_default_affinity(irq_descriptor *desc)
{
	if (!desc || irq_state_test(desc, IRQ_STATE_PER_CPU | IRQ_STATE_AFFINITY_FIXED) || !chip_of(desc) ||
	    !chip_of(desc)->set_affinity)
		return 0;
	cpumask mask;
	spin_lock(&default_mask_lock);
	cpumask_copy(&mask, &irq_default_affinity);
	if (irq_line_is_managed(desc) || irq_state_test(desc, IRQ_STATE_AFFINITY_SET)) {
		if (cpumask_intersects(&desc->common.affinity, cpu_online_mask))
			cpumask_copy(&mask, &desc->common.affinity);
		else
			irq_state_clear(desc, IRQ_STATE_AFFINITY_SET);
	}
	if (!cpumask_and(&mask, &mask, cpu_online_mask) || cpumask_empty(&mask))
		cpumask_copy(&mask, cpu_online_mask);
	spin_unlock(&default_mask_lock);
	return irq_program_affinity(&desc->irq_data, &mask, false);
}

// Requesting and freeing.

namespace {
bool can_share(irq_action *old, irq_action *neu)
{
	return (old->flags & neu->flags & IRQ_FLAG_SHARED) &&
	       !((old->flags ^ neu->flags) & (IRQ_FLAG_TRIGGER_MASK | IRQ_FLAG_ONESHOT | IRQ_FLAG_PERCPU));
}
} // namespace

int irq_install_action(unsigned int irq, irq_descriptor *desc, irq_action *neu)
{
	if (!desc)
		return -EINVAL;
	if (chip_of(desc) == &irq_chip_none)
		return -ENOSYS;
	if (!owner_get(desc->owner))
		return -ENODEV;
	neu->irq = irq;
	if (!(neu->flags & IRQ_FLAG_TRIGGER_MASK))
		neu->flags |= desc->common.state & IRQ_STATE_TRIGGER_MASK;

	int ret = 0;
	unsigned long flags;
	irq_action *old, **old_ptr;
	unsigned long thread_mask = 0;
	bool shared = false;
	if (desc->settings & IRQ_IN_PARENT_THREAD) {
		if (!neu->thread_handler) {
			ret = -EINVAL;
			goto out_mput;
		}
		neu->handler = irq_nested_line_guard_handler;
	} else if (neu->thread_handler) {
		// Interrupt threads ("irq/%d-%s") arrive with kernel threads.
		ret = -EOPNOTSUPP;
		goto out_mput;
	}
	if (chip_of(desc)->flags & CHIP_ONESHOT_NEEDLESS)
		neu->flags &= ~IRQ_FLAG_ONESHOT;

	mutex_lock(&desc->request_mutex);
	irq_chip_bus_lock(desc);
	if (!desc->action && chip_of(desc)->request_resources) {
		ret = chip_of(desc)->request_resources(&desc->irq_data);
		if (ret) {
			pr_err("genirq: Failed to request resources for %s (irq %d) on irqchip %s\n", neu->name,
			       (int)irq, chip_of(desc)->name);
			goto out_bus;
		}
	}
	spin_lock_irqsave(&desc->lock, flags);
	old_ptr = &desc->action;
	old = *old_ptr;
	if (old) {
		if (desc->internal_state & IRQS_NMI_MODE) {
			pr_err("genirq: Invalid attempt to share NMI for %s (irq %d) on irqchip %s.\n", neu->name,
			       (int)irq, chip_of(desc)->name);
			ret = -EINVAL;
			goto out_unlock;
		}
		unsigned int oldtype;
		if (irq_state_test(desc, IRQ_STATE_TRIGGER_SET)) {
			oldtype = desc->common.state & IRQ_STATE_TRIGGER_MASK;
		} else {
			oldtype = neu->flags & IRQ_FLAG_TRIGGER_MASK;
			desc->common.state = (desc->common.state & ~IRQ_STATE_TRIGGER_MASK) | oldtype |
					     IRQ_STATE_TRIGGER_SET;
		}
		if (!can_share(old, neu) || (neu->flags & IRQ_FLAG_TRIGGER_MASK) != oldtype) {
			if (!(neu->flags & IRQ_FLAG_PROBE_SHARED))
				pr_err("genirq: Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", (int)irq,
				       neu->flags, neu->name, old->flags, old->name);
			ret = -EBUSY;
			goto out_unlock;
		}
		do {
			thread_mask |= old->oneshot_bit;
			old_ptr = &old->next;
			old = *old_ptr;
		} while (old);
		shared = true;
	}
	if (neu->flags & IRQ_FLAG_ONESHOT) {
		if (thread_mask == ~0UL) {
			ret = -EBUSY;
			goto out_unlock;
		}
		neu->oneshot_bit = 1UL << ffz(thread_mask);
	} else if (neu->handler == irq_wake_only_handler && !(chip_of(desc)->flags & CHIP_ONESHOT_NEEDLESS)) {
		pr_err("genirq: Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n", neu->name,
		       (int)irq);
		ret = -EINVAL;
		goto out_unlock;
	}

	if (!shared) {
		if (neu->flags & IRQ_FLAG_TRIGGER_MASK) {
			ret = irq_line_set_trigger(desc, neu->flags & IRQ_FLAG_TRIGGER_MASK);
			if (ret)
				goto out_unlock;
		}
		ret = irq_line_activate(desc);
		if (ret)
			goto out_unlock;
		desc->internal_state &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_OFF | IRQS_ONESHOT_HELD | IRQS_WAITING);
		irq_state_clear(desc, IRQ_STATE_INPROGRESS);
		if (neu->flags & IRQ_FLAG_PERCPU) {
			irq_state_set(desc, IRQ_STATE_PER_CPU);
			desc->settings |= IRQ_PER_CPU;
			if (neu->flags & IRQ_FLAG_NO_DEBUG)
				desc->settings |= IRQ_NOSPURIOUSCHECK;
		}
		if (noirqdebug)
			desc->settings |= IRQ_NOSPURIOUSCHECK;
		if (neu->flags & IRQ_FLAG_ONESHOT)
			desc->internal_state |= IRQS_ONESHOT_HELD;
		if (neu->flags & IRQ_FLAG_NOBALANCING) {
			desc->settings |= IRQ_AFFINITY_FIXED;
			irq_state_set(desc, IRQ_STATE_AFFINITY_FIXED);
		}
		if (!(neu->flags & IRQ_FLAG_NO_AUTOEN) && !(desc->settings & IRQ_NOAUTOEN)) {
			irq_line_startup(desc, true, false);
		} else {
			WARN_ON_ONCE(neu->flags & IRQ_FLAG_SHARED);
			desc->depth = 1;
		}
	} else {
		unsigned int cur = desc->common.state & IRQ_STATE_TRIGGER_MASK;
		unsigned int want = neu->flags & IRQ_FLAG_TRIGGER_MASK;
		if (want && want != cur)
			pr_warn("genirq: irq %d uses trigger mode %u; requested %u\n", (int)irq, cur, want);
	}
	*old_ptr = neu;
	pm_install(desc, neu);
	desc->irq_count = 0;
	desc->unhandled_count = 0;
	if (shared && (desc->internal_state & IRQS_SPURIOUS_OFF)) {
		desc->internal_state &= ~IRQS_SPURIOUS_OFF;
		// Undo the disable spurious detection did, once.
		if (desc->depth == 1)
			irq_line_startup(desc, true, true);
		else if (desc->depth > 1)
			desc->depth--;
	}
	spin_unlock_irqrestore(&desc->lock, flags);
	irq_chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
	return 0;

out_unlock:
	spin_unlock_irqrestore(&desc->lock, flags);
	if (!desc->action)
		release_resources(desc);
out_bus:
	irq_chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
out_mput:
	owner_put(desc->owner);
	return ret;
}

namespace {
// Keeps the chip powered for as long as the action is installed; on failure
// the chip is released again and the caller still owns the action.
int irq_install_powered(unsigned int irq, irq_descriptor *desc, irq_action *action)
{
	int ret = irq_chip_runtime_get(&desc->irq_data);
	if (ret < 0)
		return ret;
	ret = irq_install_action(irq, desc, action);
	if (ret)
		irq_chip_runtime_put(&desc->irq_data);
	return ret;
}

// Installs a freshly allocated action, freeing it when that fails.
int irq_install_new_action(unsigned int irq, irq_descriptor *desc, irq_action *action)
{
	int ret = irq_install_powered(irq, desc, action);
	if (ret) {
		kfree(action->secondary);
		kfree(action);
	}
	return ret;
}
} // namespace

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_handler,
			 unsigned long flags, const char *name, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (((flags & IRQ_FLAG_SHARED) && !dev_id) ||
	    ((flags & IRQ_FLAG_SHARED) && (flags & IRQ_FLAG_NO_AUTOEN)) ||
	    (!(flags & IRQ_FLAG_SHARED) && (flags & IRQ_FLAG_COND_SUSPEND)) ||
	    ((flags & IRQ_FLAG_NO_SUSPEND) && (flags & IRQ_FLAG_COND_SUSPEND)))
		return -EINVAL;
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc || (desc->settings & IRQ_NOREQUEST))
		return -EINVAL;
	if (WARN_ON(desc->settings & IRQ_PER_CPU_COOKIE))
		return -EINVAL;
	if (!handler) {
		if (!thread_handler)
			return -EINVAL;
		handler = irq_wake_only_handler;
	}
	auto *action = static_cast<irq_action *>(kzalloc(sizeof(irq_action), GFP_KERNEL));
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_handler = thread_handler;
	action->flags = (unsigned int)flags;
	action->name = name;
	action->dev_id = dev_id;
	return irq_install_new_action(irq, desc, action);
}

int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc)
		return -EINVAL;
	if (desc->settings & IRQ_IN_PARENT_THREAD) {
		int ret = request_threaded_irq(irq, nullptr, handler, flags, name, dev_id);
		return ret ? ret : 1;
	}
	return request_irq(irq, handler, flags, name, dev_id);
}

const char *free_irq(unsigned int irq, void *dev_id)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc || WARN_ON(desc->settings & IRQ_PER_CPU_COOKIE))
		return nullptr;
	if (WARN_ON(desc->affinity_notifier))
		desc->affinity_notifier = nullptr;
	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", (int)irq);

	mutex_lock(&desc->request_mutex);
	irq_chip_bus_lock(desc);
	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	irq_action **action_ptr = &desc->action, *action;
	for (;;) {
		action = *action_ptr;
		if (!action) {
			WARN(true, "Trying to free already-free IRQ %d\n", (int)irq);
			spin_unlock_irqrestore(&desc->lock, flags);
			irq_chip_bus_sync_unlock(desc);
			mutex_unlock(&desc->request_mutex);
			return nullptr;
		}
		if (action->dev_id == dev_id)
			break;
		action_ptr = &action->next;
	}
	*action_ptr = action->next;
	pm_remove(desc, action);
	if (!desc->action) {
		desc->settings &= ~IRQ_DISABLE_EAGER;
		irq_line_shutdown(desc);
	}
	if (WARN_ON_ONCE(desc->affinity_hint))
		desc->affinity_hint = nullptr;
	spin_unlock_irqrestore(&desc->lock, flags);
	irq_chip_bus_sync_unlock(desc);

	// No CPU may still be inside this action's handler when it is freed.
	irq_sync_hardirq(desc, true);
	wait_for_threads(desc);

	if (!desc->action) {
		irq_chip_bus_lock(desc);
		spin_lock_irqsave(&desc->lock, flags);
		irq_domain_deactivate_line(&desc->irq_data);
		release_resources(desc);
		spin_unlock_irqrestore(&desc->lock, flags);
		irq_chip_bus_sync_unlock(desc);
	}
	mutex_unlock(&desc->request_mutex);
	irq_chip_runtime_put(&desc->irq_data);
	owner_put(desc->owner);
	const char *name = action->name;
	kfree(action->secondary);
	kfree(action);
	return name;
}

bool irq_line_can_be_requested(unsigned int irq, unsigned long irqflags)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_ANY);
	if (!desc)
		return false;
	bool ok = false;
	if (!(desc->settings & IRQ_NOREQUEST)) {
		if (!desc->action)
			ok = true;
		else if (irqflags & desc->action->flags & IRQ_FLAG_SHARED)
			ok = true;
	}
	irq_desc_put_locked(desc, flags, false);
	return ok;
}

bool irq_has_action(unsigned int irq)
{
	rcu_read_lock();
	irq_descriptor *desc = irq_desc_lookup(irq);
	bool res = desc && desc->action;
	rcu_read_unlock();
	return res;
}

bool irq_check_status_bit(unsigned int irq, u32 bitmask)
{
	rcu_read_lock();
	irq_descriptor *desc = irq_desc_lookup(irq);
	bool res = desc && (desc->settings & bitmask);
	rcu_read_unlock();
	return res;
}

// Per-CPU-cookie lines.

int irq_setup_percpu_action(unsigned int irq, irq_action *action)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc || !(desc->settings & IRQ_PER_CPU_COOKIE))
		return -EINVAL;
	return irq_install_powered(irq, desc, action);
}

int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			 void *percpu_cookie)
{
	if (!percpu_cookie)
		return -EINVAL;
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc || !(desc->settings & IRQ_PER_CPU_COOKIE) || (desc->settings & IRQ_NOREQUEST))
		return -EINVAL;
	if (flags && flags != IRQ_FLAG_TIMER)
		return -EINVAL;
	auto *action = static_cast<irq_action *>(kzalloc(sizeof(irq_action), GFP_KERNEL));
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = (unsigned int)(flags | IRQ_FLAG_PERCPU | IRQ_FLAG_NO_SUSPEND);
	action->name = name;
	action->percpu_cookie = percpu_cookie;
	return irq_install_new_action(irq, desc, action);
}

namespace {
irq_action *free_percpu_action(unsigned int irq, void *cookie)
{
	WARN(in_interrupt(), "Trying to free IRQ %d from IRQ context!\n", (int)irq);
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc)
		return nullptr;
	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	irq_action *action = desc->action;
	if (!action || action->percpu_cookie != cookie) {
		WARN(true, "Trying to free already-free IRQ %d\n", (int)irq);
		spin_unlock_irqrestore(&desc->lock, flags);
		return nullptr;
	}
	if (!cpumask_empty(desc->percpu_enabled_cpus)) {
		WARN(true, "percpu IRQ %d still enabled on CPU%d!\n", (int)irq,
		     (int)cpumask_first(desc->percpu_enabled_cpus));
		spin_unlock_irqrestore(&desc->lock, flags);
		return nullptr;
	}
	desc->internal_state &= ~IRQS_NMI_MODE;
	desc->action = nullptr;
	spin_unlock_irqrestore(&desc->lock, flags);
	irq_chip_runtime_put(&desc->irq_data);
	owner_put(desc->owner);
	return action;
}
} // namespace

void free_percpu_irq(unsigned int irq, void *percpu_cookie)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc || !(desc->settings & IRQ_PER_CPU_COOKIE))
		return;
	irq_chip_bus_lock(desc);
	kfree(free_percpu_action(irq, percpu_cookie));
	irq_chip_bus_sync_unlock(desc);
}

void irq_remove_percpu_action(unsigned int irq, irq_action *action)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (desc && (desc->settings & IRQ_PER_CPU_COOKIE))
		free_percpu_action(irq, action->percpu_cookie);
}

// NMI lines.

namespace {
bool nmi_capable(irq_descriptor *desc)
{
	irq_chip *chip = chip_of(desc);
	return !desc->irq_data.parent_level && !chip->bus_lock && !chip->bus_sync_unlock &&
	       (chip->flags & CHIP_NMI_CAPABLE);
}

const char *cleanup_nmi(irq_descriptor *desc)
{
	const char *name = nullptr;
	desc->internal_state &= ~IRQS_NMI_MODE;
	if (!WARN_ON(!desc->action)) {
		pm_remove(desc, desc->action);
		name = desc->action->name;
		kfree(desc->action);
		desc->action = nullptr;
	}
	desc->settings &= ~IRQ_DISABLE_EAGER;
	irq_line_shutdown_and_deactivate(desc);
	release_resources(desc);
	irq_chip_runtime_put(&desc->irq_data);
	owner_put(desc->owner);
	return name;
}
} // namespace

int irq_request_nmi(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev_id)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	if (flags & (IRQ_FLAG_SHARED | IRQ_FLAG_COND_SUSPEND | IRQ_FLAG_IRQPOLL))
		return -EINVAL;
	if (!(flags & IRQ_FLAG_PERCPU) || !handler)
		return -EINVAL;
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc || (!(flags & IRQ_FLAG_NO_AUTOEN) && !(desc->settings & IRQ_NOAUTOEN)) ||
	    (desc->settings & IRQ_NOREQUEST) || WARN_ON(desc->settings & IRQ_PER_CPU_COOKIE) || !nmi_capable(desc))
		return -EINVAL;
	auto *action = static_cast<irq_action *>(kzalloc(sizeof(irq_action), GFP_KERNEL));
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = (unsigned int)(flags | IRQ_FLAG_NO_THREAD | IRQ_FLAG_NOBALANCING);
	action->name = name;
	action->dev_id = dev_id;
	int ret = irq_install_new_action(irq, desc, action);
	if (ret)
		return ret;
	unsigned long lflags;
	spin_lock_irqsave(&desc->lock, lflags);
	desc->internal_state |= IRQS_NMI_MODE;
	ret = chip_of(desc)->setup_nmi ? chip_of(desc)->setup_nmi(&desc->irq_data) : -EINVAL;
	if (ret) {
		cleanup_nmi(desc);
		ret = -EINVAL;
	}
	spin_unlock_irqrestore(&desc->lock, lflags);
	return ret;
}

const char *irq_free_nmi(unsigned int irq, void *dev_id)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc)
		return nullptr;
	if (WARN_ON(!(desc->internal_state & IRQS_NMI_MODE) || (desc->settings & IRQ_PER_CPU_COOKIE)))
		return nullptr;
	if (WARN_ON(desc->depth == 0))
		disable_irq_nosync(irq);
	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	if (chip_of(desc)->teardown_nmi)
		chip_of(desc)->teardown_nmi(&desc->irq_data);
	const char *name = cleanup_nmi(desc);
	spin_unlock_irqrestore(&desc->lock, flags);
	return name;
}

int irq_request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name, void *percpu_cookie)
{
	if (!handler)
		return -EINVAL;
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc || (desc->settings & IRQ_NOREQUEST) ||
	    (desc->settings & (IRQ_PER_CPU_COOKIE | IRQ_NOAUTOEN)) != (IRQ_PER_CPU_COOKIE | IRQ_NOAUTOEN) ||
	    !nmi_capable(desc) || (desc->internal_state & IRQS_NMI_MODE))
		return -EINVAL;
	auto *action = static_cast<irq_action *>(kzalloc(sizeof(irq_action), GFP_KERNEL));
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = IRQ_FLAG_PERCPU | IRQ_FLAG_NOBALANCING | IRQ_FLAG_NO_SUSPEND | IRQ_FLAG_NO_THREAD;
	action->name = name;
	action->percpu_cookie = percpu_cookie;
	int ret = irq_install_new_action(irq, desc, action);
	if (ret)
		return ret;
	unsigned long flags;
	spin_lock_irqsave(&desc->lock, flags);
	desc->internal_state |= IRQS_NMI_MODE;
	spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

int prepare_percpu_nmi(unsigned int irq)
{
	WARN_ON(!(preempt_count() & 0x00ffffff) && !irqs_disabled());
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return -EINVAL;
	int ret;
	if (WARN(!(desc->internal_state & IRQS_NMI_MODE),
		 "prepare_percpu_nmi called for a non-NMI interrupt: irq %u\n", irq))
		ret = -EINVAL;
	else
		ret = chip_of(desc)->setup_nmi ? chip_of(desc)->setup_nmi(&desc->irq_data) : -EINVAL;
	if (ret)
		pr_err("genirq: Failed to setup NMI delivery: irq %u\n", irq);
	irq_desc_put_locked(desc, flags, false);
	return ret;
}

void irq_teardown_percpu_nmi(unsigned int irq)
{
	WARN_ON(!(preempt_count() & 0x00ffffff) && !irqs_disabled());
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_CHECK_PERCPU);
	if (!desc)
		return;
	if (!WARN_ON(!(desc->internal_state & IRQS_NMI_MODE)) && chip_of(desc)->teardown_nmi)
		chip_of(desc)->teardown_nmi(&desc->irq_data);
	irq_desc_put_locked(desc, flags, false);
}

void irq_free_percpu_nmi(unsigned int irq, void *percpu_cookie)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	if (!desc || !(desc->settings & IRQ_PER_CPU_COOKIE))
		return;
	if (WARN_ON(!(desc->internal_state & IRQS_NMI_MODE)))
		return;
	free_percpu_irq(irq, percpu_cookie);
}

void irq_enable_percpu_nmi(unsigned int irq, unsigned int type) { enable_percpu_irq(irq, type); }
void irq_disable_percpu_nmi(unsigned int irq) { disable_percpu_irq(irq); }
void irq_enable_nmi(unsigned int irq) { enable_irq(irq); }
void irq_disable_nmi_nosync(unsigned int irq) { disable_irq_nosync(irq); }
} // namespace vorix
