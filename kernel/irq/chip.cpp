// Interrupt chips and line control: the no-operation chips, the setters on
// a line number, the primitive line operations the flow handlers and the
// request code use (all under the descriptor lock), flow-handler
// installation including chained handlers, and the forwarders to the
// parent level of a hierarchy.
//
// `IRQ_STATE_MASKED` and `IRQ_STATE_DISABLED` mirror what was done at the
// chip, so mask and unmask are only called on a change. A line without
// `IRQ_DISABLE_EAGER` is disabled lazily: only marked, and masked by its
// flow handler if it fires.
#include "internals.h"
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/irqdomain.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>

namespace vorix {
namespace {
unsigned int noop_startup(irq_data *) { return 0; }
void noop(irq_data *) {}
void ack_bad(irq_data *data)
{
	static ratelimit_state ack_bad_rs = RATELIMIT_STATE_INIT(ack_bad_rs, 5000, 5);
	irq_descriptor *desc = irq_data_to_desc(data);
	if (__ratelimit(&ack_bad_rs))
		irq_print_desc(desc);
	arch_ack_bad_irq(data->irq);
}

irq_chip *desc_chip(irq_descriptor *desc) { return desc->irq_data.chip; }
} // namespace

irq_chip irq_chip_none = {
	.name = "none",
	.startup = noop_startup,
	.shutdown = noop,
	.enable = noop,
	.disable = noop,
	.ack = ack_bad,
	.flags = CHIP_NO_WAKE_CALL,
};

irq_chip dummy_irq_chip = {
	.name = "dummy",
	.startup = noop_startup,
	.shutdown = noop,
	.enable = noop,
	.disable = noop,
	.ack = noop,
	.mask = noop,
	.unmask = noop,
	.flags = CHIP_NO_WAKE_CALL,
};

int irq_set_chip(unsigned int irq, irq_chip *chip)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_ANY);
	if (!desc)
		return -EINVAL;
	desc->irq_data.chip = chip ? chip : &irq_chip_none;
	irq_desc_put_locked(desc, flags, false);
	return 0;
}

int irq_set_handler_data(unsigned int irq, void *data)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_ANY);
	if (!desc)
		return -EINVAL;
	desc->common.flow_data = data;
	irq_desc_put_locked(desc, flags, false);
	return 0;
}

int irq_set_chip_data(unsigned int irq, void *data)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_ANY);
	if (!desc)
		return -EINVAL;
	desc->irq_data.chip_private = data;
	irq_desc_put_locked(desc, flags, false);
	return 0;
}

irq_data *irq_get_irq_data(unsigned int irq)
{
	irq_descriptor *desc = irq_desc_lookup(irq);
	return desc ? &desc->irq_data : nullptr;
}

int irq_set_irq_type(unsigned int irq, unsigned int type)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, true, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	int ret = irq_line_set_trigger(desc, type);
	irq_desc_put_locked(desc, flags, true);
	return ret;
}

void irq_modify_status(unsigned int irq, u32 clear, u32 set)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, false, IRQ_GET_DESC_ANY);
	if (!desc)
		return;
	// Auto-enable cannot be turned off behind a line that already runs.
	WARN_ON_ONCE(!desc->depth && (set & IRQ_NOAUTOEN));
	desc->settings &= ~(clear & IRQ_SETTINGS_CHANGEABLE);
	desc->settings |= set & IRQ_SETTINGS_CHANGEABLE;

	u32 trigger = desc->common.state & IRQ_STATE_TRIGGER_MASK;
	desc->common.state &= ~(IRQ_STATE_AFFINITY_FIXED | IRQ_STATE_PER_CPU | IRQ_STATE_TRIGGER_MASK |
				IRQ_STATE_LEVEL | IRQ_STATE_MOVE_IN_PROCESS);
	if (desc->settings & IRQ_AFFINITY_FIXED)
		desc->common.state |= IRQ_STATE_AFFINITY_FIXED;
	if (desc->settings & IRQ_PER_CPU)
		desc->common.state |= IRQ_STATE_PER_CPU;
	if (desc->settings & IRQ_LEVEL)
		desc->common.state |= IRQ_STATE_LEVEL;
	if (desc->settings & IRQ_MOVE_IN_PROCESS)
		desc->common.state |= IRQ_STATE_MOVE_IN_PROCESS;
	if (desc->settings & IRQ_TYPE_SENSE_MASK)
		trigger = desc->settings & IRQ_TYPE_SENSE_MASK;
	desc->common.state |= trigger;
	irq_desc_put_locked(desc, flags, false);
}

int irq_attach_msi_desc_at(unsigned int base, unsigned int offset, msi_descriptor *entry)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(base + offset, &flags, false, IRQ_GET_DESC_CHECK_GLOBAL);
	if (!desc)
		return -EINVAL;
	desc->common.msi_descriptor = entry;
	// The entry's own line number is set by the MSI layer, which owns it.
	irq_desc_put_locked(desc, flags, false);
	return 0;
}

int irq_attach_msi_desc(unsigned int irq, msi_descriptor *entry) { return irq_attach_msi_desc_at(irq, 0, entry); }

void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, bool as_chained, const char *name)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, true, IRQ_GET_DESC_ANY);
	if (!desc)
		return;
	irq_install_flow_handler(desc, handle, as_chained, name);
	irq_desc_put_locked(desc, flags, true);
}

void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data)
{
	unsigned long flags;
	irq_descriptor *desc = irq_desc_get_locked(irq, &flags, true, IRQ_GET_DESC_ANY);
	if (!desc)
		return;
	desc->common.flow_data = data;
	irq_install_flow_handler(desc, handle, true, nullptr);
	irq_desc_put_locked(desc, flags, true);
}

void irq_set_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle, const char *name)
{
	irq_set_chip(irq, chip);
	__irq_set_handler(irq, handle, false, name);
}

// Runtime power management of the controller's device arrives with the
// driver model; until then no domain has a power device and there is
// nothing to resume.
int irq_chip_runtime_get(irq_data *data) { return 0; }
int irq_chip_runtime_put(irq_data *data) { return 0; }

int irq_compose_msi_via_chip(irq_data *data, msi_msg *msg)
{
	for (irq_data *pos = data; pos; pos = pos->parent_level) {
		if (pos->chip && pos->chip->compose_msi_message) {
			pos->chip->compose_msi_message(pos, msg);
			return 0;
		}
	}
	return -ENOSYS;
}

void irq_mask_line(irq_descriptor *desc)
{
	if (irq_state_test(desc, IRQ_STATE_MASKED) || !desc_chip(desc)->mask)
		return;
	desc_chip(desc)->mask(&desc->irq_data);
	irq_state_set(desc, IRQ_STATE_MASKED);
}

void irq_unmask_line(irq_descriptor *desc)
{
	if (!irq_state_test(desc, IRQ_STATE_MASKED) || !desc_chip(desc)->unmask)
		return;
	desc_chip(desc)->unmask(&desc->irq_data);
	irq_state_clear(desc, IRQ_STATE_MASKED);
}

void irq_unmask_threaded_line(irq_descriptor *desc)
{
	irq_chip *chip = desc_chip(desc);
	if (chip->flags & CHIP_EOI_AFTER_THREAD)
		chip->eoi(&desc->irq_data);
	irq_unmask_line(desc);
}

void irq_line_enable(irq_descriptor *desc)
{
	if (!irq_state_test(desc, IRQ_STATE_DISABLED)) {
		irq_unmask_line(desc);
		return;
	}
	irq_state_clear(desc, IRQ_STATE_DISABLED);
	if (desc_chip(desc)->enable) {
		desc_chip(desc)->enable(&desc->irq_data);
		irq_state_clear(desc, IRQ_STATE_MASKED);
	} else {
		irq_unmask_line(desc);
	}
}

void irq_line_disable_with(irq_descriptor *desc, bool mask)
{
	if (irq_state_test(desc, IRQ_STATE_DISABLED)) {
		if (mask)
			irq_mask_line(desc);
		return;
	}
	irq_state_set(desc, IRQ_STATE_DISABLED);
	if (desc_chip(desc)->disable) {
		desc_chip(desc)->disable(&desc->irq_data);
		irq_state_set(desc, IRQ_STATE_MASKED);
	} else if (mask) {
		irq_mask_line(desc);
	}
}

void irq_line_disable(irq_descriptor *desc) { irq_line_disable_with(desc, desc->settings & IRQ_DISABLE_EAGER); }

void irq_line_percpu_enable(irq_descriptor *desc, unsigned int cpu)
{
	if (desc_chip(desc)->enable)
		desc_chip(desc)->enable(&desc->irq_data);
	else
		desc_chip(desc)->unmask(&desc->irq_data);
	__atomic_or_fetch(&desc->percpu_enabled_cpus->bits[0], 1UL << cpu, __ATOMIC_SEQ_CST);
}

void irq_line_percpu_disable(irq_descriptor *desc, unsigned int cpu)
{
	if (desc_chip(desc)->disable)
		desc_chip(desc)->disable(&desc->irq_data);
	else
		desc_chip(desc)->mask(&desc->irq_data);
	__atomic_and_fetch(&desc->percpu_enabled_cpus->bits[0], ~(1UL << cpu), __ATOMIC_SEQ_CST);
}

int irq_line_activate(irq_descriptor *desc)
{
	if (irq_line_is_managed(desc))
		return 0;
	return irq_domain_activate_line(&desc->irq_data, false);
}

namespace {
void start_chip(irq_descriptor *desc, unsigned int *result)
{
	WARN_ON_ONCE(!irq_state_test(desc, IRQ_STATE_ACTIVATED));
	irq_chip *chip = desc_chip(desc);
	if (chip->startup) {
		*result = chip->startup(&desc->irq_data);
		irq_state_clear(desc, IRQ_STATE_DISABLED | IRQ_STATE_MASKED);
	} else {
		irq_line_enable(desc);
		*result = 0;
	}
	irq_state_set(desc, IRQ_STATE_STARTED);
}

// Returns false when the managed line must stay shut down for now.
bool managed_startup(irq_descriptor *desc, bool force)
{
	irq_state_clear(desc, IRQ_STATE_MANAGED_SHUTDOWN);
	if (!cpumask_intersects(&desc->common.affinity, cpu_online_mask)) {
		// The CPU-hotplug code starts it when a CPU of its mask comes up.
		WARN_ON_ONCE(force);
		irq_state_set(desc, IRQ_STATE_MANAGED_SHUTDOWN);
		return false;
	}
	if (WARN_ON(irq_domain_activate_line(&desc->irq_data, false))) {
		irq_state_set(desc, IRQ_STATE_MANAGED_SHUTDOWN);
		return false;
	}
	irq_program_affinity(&desc->irq_data, &desc->common.affinity, false);
	return true;
}
} // namespace

int irq_line_startup(irq_descriptor *desc, bool resend, bool force)
{
	unsigned int result = 0;
	desc->depth = 0;
	if (irq_state_test(desc, IRQ_STATE_STARTED)) {
		irq_line_enable(desc);
	} else if (!irq_line_is_managed(desc)) {
		if (desc_chip(desc)->flags & CHIP_AFFINITY_BEFORE_STARTUP) {
			irq_apply_default_affinity(desc);
			start_chip(desc, &result);
		} else {
			start_chip(desc, &result);
			irq_apply_default_affinity(desc);
		}
	} else {
		if (!managed_startup(desc, force))
			return 0;
		start_chip(desc, &result);
	}
	if (resend)
		irq_check_resend(desc, false);
	return (int)result;
}

int irq_line_activate_and_startup(irq_descriptor *desc, bool resend)
{
	if (WARN_ON(irq_line_activate(desc)))
		return 0;
	return irq_line_startup(desc, resend, true);
}

void irq_line_shutdown(irq_descriptor *desc)
{
	if (!irq_state_test(desc, IRQ_STATE_STARTED))
		return;
	irq_resend_remove(desc);
	desc->depth = 1;
	if (desc_chip(desc)->shutdown) {
		desc_chip(desc)->shutdown(&desc->irq_data);
		irq_state_set(desc, IRQ_STATE_DISABLED | IRQ_STATE_MASKED);
	} else {
		irq_line_disable_with(desc, true);
	}
	irq_state_clear(desc, IRQ_STATE_STARTED);
}

void irq_line_shutdown_and_deactivate(irq_descriptor *desc)
{
	irq_line_shutdown(desc);
	irq_domain_deactivate_line(&desc->irq_data);
}

int irq_line_set_trigger(irq_descriptor *desc, unsigned long flags)
{
	irq_chip *chip = desc_chip(desc);
	if (!chip || !chip->set_type)
		return 0;
	bool unmask = false;
	if (chip->flags & CHIP_MASK_DURING_SET_TYPE) {
		if (!irq_state_test(desc, IRQ_STATE_MASKED))
			irq_mask_line(desc);
		if (!irq_state_test(desc, IRQ_STATE_DISABLED))
			unmask = true;
	}
	flags &= IRQ_TYPE_SENSE_MASK;
	int ret = chip->set_type(&desc->irq_data, (unsigned int)flags);
	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		desc->common.state = (desc->common.state & ~IRQ_STATE_TRIGGER_MASK) | (u32)flags;
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY: {
		u32 type = desc->common.state & IRQ_STATE_TRIGGER_MASK;
		desc->settings = (desc->settings & ~IRQ_TYPE_SENSE_MASK) | type;
		irq_state_clear(desc, IRQ_STATE_LEVEL);
		desc->settings &= ~IRQ_LEVEL;
		if (type & IRQ_TYPE_LEVEL_MASK) {
			irq_state_set(desc, IRQ_STATE_LEVEL);
			desc->settings |= IRQ_LEVEL;
		}
		ret = 0;
		break;
	}
	default:
		pr_err("genirq: Setting trigger mode %lu for irq %u failed (%pS)\n", flags, desc->irq_data.irq,
		       (void *)chip->set_type);
	}
	if (unmask)
		irq_unmask_line(desc);
	return ret;
}

void irq_install_flow_handler(irq_descriptor *desc, irq_flow_handler_t handle, bool as_chained, const char *name)
{
	if (!handle) {
		handle = handle_bad_irq;
	} else {
		irq_data *data = &desc->irq_data;
		// A hierarchy whose outer chip is not set yet can still take a
		// handler: look for a real chip towards the root.
		while (data && data->chip == &irq_chip_none)
			data = data->parent_level;
		if (WARN_ON(as_chained && data != &desc->irq_data))
			return;
		if (WARN_ON(!data || !data->chip))
			return;
	}
	if (handle == handle_bad_irq) {
		if (desc->irq_data.chip != &irq_chip_none) {
			irq_chip *chip = desc_chip(desc);
			if (chip->mask_ack) {
				chip->mask_ack(&desc->irq_data);
				irq_state_set(desc, IRQ_STATE_MASKED);
			} else {
				irq_mask_line(desc);
				if (chip->ack)
					chip->ack(&desc->irq_data);
			}
		}
		irq_state_set(desc, IRQ_STATE_DISABLED);
		if (as_chained) {
			desc->action = nullptr;
			WARN_ON(irq_chip_runtime_put(&desc->irq_data) < 0);
		}
		desc->depth = 1;
	}
	desc->handle_irq = handle;
	desc->name = name;
	if (handle != handle_bad_irq && as_chained) {
		unsigned int type = desc->common.state & IRQ_STATE_TRIGGER_MASK;
		if (type != IRQ_TYPE_NONE) {
			irq_line_set_trigger(desc, type);
			// set_type may have replaced the flow handler.
			desc->handle_irq = handle;
		}
		desc->settings |= IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD;
		desc->action = &irq_chained_action;
		WARN_ON(irq_chip_runtime_get(&desc->irq_data) < 0);
		if (WARN_ON(irq_line_activate(desc)))
			return;
		irq_line_startup(desc, true, true);
	}
}

void irq_chip_ack_parent(irq_data *data)
{
	data = data->parent_level;
	data->chip->ack(data);
}
void irq_chip_mask_parent(irq_data *data)
{
	data = data->parent_level;
	data->chip->mask(data);
}
void irq_chip_mask_ack_parent(irq_data *data)
{
	data = data->parent_level;
	data->chip->mask_ack(data);
}
void irq_chip_unmask_parent(irq_data *data)
{
	data = data->parent_level;
	data->chip->unmask(data);
}
void irq_chip_eoi_parent(irq_data *data)
{
	data = data->parent_level;
	data->chip->eoi(data);
}
void irq_chip_enable_parent(irq_data *data)
{
	data = data->parent_level;
	if (data->chip->enable)
		data->chip->enable(data);
	else
		data->chip->unmask(data);
}
void irq_chip_disable_parent(irq_data *data)
{
	data = data->parent_level;
	if (data->chip->disable)
		data->chip->disable(data);
	else
		data->chip->mask(data);
}
int irq_chip_set_affinity_parent(irq_data *data, const cpumask *mask, bool force)
{
	data = data->parent_level;
	return data->chip->set_affinity ? data->chip->set_affinity(data, mask, force) : -ENOSYS;
}
int irq_chip_set_type_parent(irq_data *data, unsigned int type)
{
	data = data->parent_level;
	return data->chip->set_type ? data->chip->set_type(data, type) : -ENOSYS;
}
int irq_chip_set_vcpu_affinity_parent(irq_data *data, void *info)
{
	data = data->parent_level;
	return data->chip->set_vcpu_affinity ? data->chip->set_vcpu_affinity(data, info) : -ENOSYS;
}
int irq_chip_set_wake_parent(irq_data *data, unsigned int on)
{
	data = data->parent_level;
	if (data->chip->flags & CHIP_NO_WAKE_CALL)
		return 0;
	return data->chip->set_wake ? data->chip->set_wake(data, on) : -ENOSYS;
}
int irq_chip_request_resources_parent(irq_data *data)
{
	data = data->parent_level;
	return data->chip->request_resources ? data->chip->request_resources(data) : 0;
}
void irq_chip_release_resources_parent(irq_data *data)
{
	data = data->parent_level;
	if (data->chip->release_resources)
		data->chip->release_resources(data);
}
int irq_chip_get_parent_state(irq_data *data, int which, bool *state)
{
	data = data->parent_level;
	if (!data || !data->chip->get_irqchip_state)
		return 0;
	return data->chip->get_irqchip_state(data, which, state);
}
int irq_chip_set_parent_state(irq_data *data, int which, bool value)
{
	data = data->parent_level;
	if (!data || !data->chip->set_irqchip_state)
		return 0;
	return data->chip->set_irqchip_state(data, which, value);
}
int irq_chip_retrigger_hierarchy(irq_data *data)
{
	for (data = data->parent_level; data; data = data->parent_level)
		if (data->chip && data->chip->retrigger)
			return data->chip->retrigger(data);
	return 0;
}
} // namespace vorix
