// Interrupt lines as the controllers see them: the per-level interrupt data
// (`irq_data`), the record every level of one line shares (`irq_common`), the
// controller's table of operations (`irq_chip`), the bit values of the line's
// configuration, state and internal words, the handler results, and the
// operations that install a chip and flow handler on a line and drive it.
//
// Line operations (`irq_mask_line` ... `irq_line_set_trigger`) expect the
// descriptor's lock held with interrupts off; the setters on a line number
// take it themselves (and the chip's bus lock where the operation says so).
#pragma once
#include <vorix/cpumask.h>
#include <vorix/types.h>

namespace vorix {
struct irq_descriptor;
struct irq_domain;
struct irq_chip;
struct msi_descriptor;
struct msi_msg;

// Handler results, ORed over the actions of a line; anything above 3 is bogus.
enum : int {
	IRQ_UNCLAIMED = 0,
	IRQ_CLAIMED = 1,
	IRQ_WAKE_THREAD = 2,
};
using irq_result_t = int;
using irq_handler_t = irq_result_t (*)(int irq, void *dev_id);
using irq_flow_handler_t = void (*)(irq_descriptor *desc);

// Trigger types (the low four bits of the settings, state and request flags).
enum : unsigned int {
	IRQ_TYPE_NONE = 0,
	IRQ_TYPE_EDGE_RISING = 1,
	IRQ_TYPE_EDGE_FALLING = 2,
	IRQ_TYPE_EDGE_BOTH = 3,
	IRQ_TYPE_LEVEL_HIGH = 4,
	IRQ_TYPE_LEVEL_LOW = 8,
	IRQ_TYPE_LEVEL_MASK = 0xc,
	IRQ_TYPE_SENSE_MASK = 0xf,
};

// `settings`: the line's configuration.
enum : u32 {
	IRQ_LEVEL = 0x100,
	IRQ_PER_CPU = 0x200,
	IRQ_NOPROBE = 0x400,
	IRQ_NOREQUEST = 0x800,
	IRQ_NOAUTOEN = 0x1000,
	IRQ_AFFINITY_FIXED = 0x2000,
	IRQ_MOVE_IN_PROCESS = 0x4000,
	IRQ_IN_PARENT_THREAD = 0x8000,
	IRQ_NOTHREAD = 0x10000,
	IRQ_PER_CPU_COOKIE = 0x20000,
	IRQ_POLLED = 0x40000,
	IRQ_DISABLE_EAGER = 0x80000,
	IRQ_NOT_LISTED = 0x100000,
	IRQ_NOSPURIOUSCHECK = 0x200000,
	// What irq_modify_status may change: the trigger and bits 8-20.
	IRQ_SETTINGS_CHANGEABLE = 0x1fff0f,
};

// `internal_state`: bookkeeping of the core.
enum : u32 {
	IRQS_AUTODETECT = 0x1,
	IRQS_SPURIOUS_OFF = 0x2,
	IRQS_POLLING = 0x8,
	IRQS_ONESHOT_HELD = 0x20,
	IRQS_REPLAY = 0x40,
	IRQS_WAITING = 0x80,
	IRQS_PENDING = 0x200,
	IRQS_SUSPEND_OFF = 0x800,
	IRQS_NMI_MODE = 0x2000,
	IRQS_SYSFS_DONE = 0x4000,
};

// `state` of `irq_common`, shared by every level of a line.
enum : u32 {
	IRQ_STATE_TRIGGER_MASK = 0xf,
	IRQ_STATE_MOVE_PENDING = 0x100,
	IRQ_STATE_ACTIVATED = 0x200,
	IRQ_STATE_AFFINITY_FIXED = 0x400,
	IRQ_STATE_PER_CPU = 0x800,
	IRQ_STATE_AFFINITY_SET = 0x1000,
	IRQ_STATE_LEVEL = 0x2000,
	IRQ_STATE_WAKEUP = 0x4000,
	IRQ_STATE_MOVE_IN_PROCESS = 0x8000,
	IRQ_STATE_DISABLED = 0x10000,
	IRQ_STATE_MASKED = 0x20000,
	IRQ_STATE_INPROGRESS = 0x40000,
	IRQ_STATE_WAKEUP_ARMED = 0x80000,
	IRQ_STATE_MANAGED = 0x200000,
	IRQ_STATE_STARTED = 0x400000,
	IRQ_STATE_MANAGED_SHUTDOWN = 0x800000,
	IRQ_STATE_SINGLE_TARGET = 0x1000000,
	IRQ_STATE_TRIGGER_SET = 0x2000000,
	IRQ_STATE_CAN_RESERVE = 0x4000000,
	IRQ_STATE_ENFORCE_IRQ_CONTEXT = 0x8000000,
	IRQ_STATE_AFFINITY_ON_ACTIVATE = 0x10000000,
	IRQ_STATE_ENABLED_ON_SUSPEND = 0x20000000,
	IRQ_STATE_RESEND_IN_PROGRESS = 0x40000000,
};

// The line number that stands for "not connected".
constexpr unsigned int IRQ_NOTCONNECTED = 0x80000000u;

// Shared by all levels of one line; the first member of the descriptor, so
// the descriptor of any level starts where that level's `common` points.
struct irq_common {
	u32 state;
	void *flow_data;
	struct msi_descriptor *msi_descriptor;
	cpumask affinity;
	cpumask effective_affinity;
};

// One level of a line's hierarchy (the descriptor embeds the top level).
struct irq_data {
	u32 mask;
	unsigned int irq;
	unsigned long hwirq;
	irq_common *common;
	irq_chip *chip;
	irq_domain *domain;
	irq_data *parent_level;
	void *chip_private;
};

// Results of set_affinity and set_type besides errors.
enum : int {
	IRQ_SET_MASK_OK = 0,
	IRQ_SET_MASK_OK_NOCOPY = 1,
	IRQ_SET_MASK_OK_DONE = 2,
};

// Which hardware state get/set_irqchip_state read or force.
enum : int { IRQCHIP_STATE_ACTIVE = 1 };

struct irq_chip {
	const char *name;
	unsigned int (*startup)(irq_data *data);
	void (*shutdown)(irq_data *data);
	void (*enable)(irq_data *data);
	void (*disable)(irq_data *data);
	void (*ack)(irq_data *data);
	void (*mask)(irq_data *data);
	void (*mask_ack)(irq_data *data);
	void (*unmask)(irq_data *data);
	void (*eoi)(irq_data *data);
	int (*set_affinity)(irq_data *data, const cpumask *mask, bool force);
	int (*retrigger)(irq_data *data);
	int (*set_type)(irq_data *data, unsigned int type);
	int (*set_wake)(irq_data *data, unsigned int on);
	void (*bus_lock)(irq_data *data);
	void (*bus_sync_unlock)(irq_data *data);
	void (*suspend)(irq_data *data);
	void (*resume)(irq_data *data);
	void (*power_off)(irq_data *data);
	void (*compute_mask)(irq_data *data);
	void (*show_chip)(irq_data *data, void *seq);
	int (*request_resources)(irq_data *data);
	void (*release_resources)(irq_data *data);
	void (*compose_msi_message)(irq_data *data, msi_msg *msg);
	void (*write_msi_message)(irq_data *data, msi_msg *msg);
	int (*get_irqchip_state)(irq_data *data, int which, bool *state);
	int (*set_irqchip_state)(irq_data *data, int which, bool value);
	int (*set_vcpu_affinity)(irq_data *data, void *info);
	void (*send_ipi_one)(irq_data *data, unsigned int cpu);
	void (*send_ipi_many)(irq_data *data, const cpumask *dest);
	int (*setup_nmi)(irq_data *data);
	void (*teardown_nmi)(irq_data *data);
	unsigned long flags;
};

// Chip flags.
enum : unsigned long {
	CHIP_MASK_DURING_SET_TYPE = 0x1,
	CHIP_EOI_ONLY_IF_HANDLED = 0x2,
	CHIP_SUSPEND_BY_MASK = 0x4,
	CHIP_NO_WAKE_CALL = 0x10,
	CHIP_ONESHOT_NEEDLESS = 0x20,
	CHIP_EOI_AFTER_THREAD = 0x40,
	CHIP_LEVEL_MSI_CAPABLE = 0x80,
	CHIP_NMI_CAPABLE = 0x100,
	CHIP_WAKEUP_ENABLED_IN_SUSPEND = 0x200,
	CHIP_AFFINITY_BEFORE_STARTUP = 0x400,
};

// The no-operation chips: "none" (every new line; its ack reports a bad
// interrupt) and "dummy" (lines that need no controller action).
extern irq_chip irq_chip_none;
extern irq_chip dummy_irq_chip;

// Flow handlers, called by the architecture with interrupts disabled.
void handle_level_irq(irq_descriptor *desc);
void handle_edge_irq(irq_descriptor *desc);
void handle_fasteoi_irq(irq_descriptor *desc);
void handle_simple_irq(irq_descriptor *desc);
void handle_untracked_irq(irq_descriptor *desc);
void handle_percpu_line_irq(irq_descriptor *desc);
void handle_percpu_cookie_irq(irq_descriptor *desc);
void handle_fasteoi_nmi(irq_descriptor *desc);
void handle_percpu_cookie_fasteoi_nmi(irq_descriptor *desc);
void handle_bad_irq(irq_descriptor *desc);
// From the thread of a parent line; may sleep.
void handle_nested_irq(unsigned int irq);

// Action loop.
irq_result_t irq_run_actions(irq_descriptor *desc);
irq_result_t irq_run_actions_and_note(irq_descriptor *desc);
irq_result_t irq_handle_event(irq_descriptor *desc);

// Setters on a line number: 0, or -EINVAL when the line has no descriptor.
int irq_set_chip(unsigned int irq, irq_chip *chip);
int irq_set_handler_data(unsigned int irq, void *data);
int irq_set_chip_data(unsigned int irq, void *data);
irq_data *irq_get_irq_data(unsigned int irq);
int irq_set_irq_type(unsigned int irq, unsigned int type);
void irq_modify_status(unsigned int irq, u32 clear, u32 set);
inline void irq_set_status_flags(unsigned int irq, u32 set) { irq_modify_status(irq, 0, set); }
inline void irq_clear_status_flags(unsigned int irq, u32 clear) { irq_modify_status(irq, clear, 0); }
int irq_attach_msi_desc_at(unsigned int base, unsigned int offset, msi_descriptor *entry);
int irq_attach_msi_desc(unsigned int irq, msi_descriptor *entry);
void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, bool as_chained, const char *name);
inline void irq_set_handler(unsigned int irq, irq_flow_handler_t handle) { __irq_set_handler(irq, handle, false, nullptr); }
void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data);
void irq_set_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle, const char *name);
inline void irq_set_chip_and_handler(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle)
{
	irq_set_chip_and_handler_name(irq, chip, handle, nullptr);
}
int irq_chip_runtime_get(irq_data *data);
int irq_chip_runtime_put(irq_data *data);
int irq_compose_msi_via_chip(irq_data *data, msi_msg *msg);

// Line operations on a descriptor (lock held).
void irq_mask_line(irq_descriptor *desc);
void irq_unmask_line(irq_descriptor *desc);
void irq_unmask_threaded_line(irq_descriptor *desc);
void irq_line_enable(irq_descriptor *desc);
void irq_line_disable_with(irq_descriptor *desc, bool mask);
void irq_line_disable(irq_descriptor *desc);
void irq_line_percpu_enable(irq_descriptor *desc, unsigned int cpu);
void irq_line_percpu_disable(irq_descriptor *desc, unsigned int cpu);
int irq_line_activate(irq_descriptor *desc);
int irq_line_startup(irq_descriptor *desc, bool resend, bool force);
int irq_line_activate_and_startup(irq_descriptor *desc, bool resend);
void irq_line_shutdown(irq_descriptor *desc);
void irq_line_shutdown_and_deactivate(irq_descriptor *desc);
int irq_line_set_trigger(irq_descriptor *desc, unsigned long flags);
void irq_install_flow_handler(irq_descriptor *desc, irq_flow_handler_t handle, bool as_chained, const char *name);

// Forwarders to the parent level of a hierarchy.
void irq_chip_ack_parent(irq_data *data);
void irq_chip_mask_parent(irq_data *data);
void irq_chip_mask_ack_parent(irq_data *data);
void irq_chip_unmask_parent(irq_data *data);
void irq_chip_eoi_parent(irq_data *data);
void irq_chip_enable_parent(irq_data *data);
void irq_chip_disable_parent(irq_data *data);
int irq_chip_set_affinity_parent(irq_data *data, const cpumask *mask, bool force);
int irq_chip_set_type_parent(irq_data *data, unsigned int type);
int irq_chip_set_vcpu_affinity_parent(irq_data *data, void *info);
int irq_chip_set_wake_parent(irq_data *data, unsigned int on);
int irq_chip_request_resources_parent(irq_data *data);
void irq_chip_release_resources_parent(irq_data *data);
int irq_chip_get_parent_state(irq_data *data, int which, bool *state);
int irq_chip_set_parent_state(irq_data *data, int which, bool value);
int irq_chip_retrigger_hierarchy(irq_data *data);

// Accessors of one level.
inline unsigned int irqd_get_trigger_type(const irq_data *d) { return d->common->state & IRQ_STATE_TRIGGER_MASK; }
inline bool irqd_is_level_type(const irq_data *d) { return d->common->state & IRQ_STATE_LEVEL; }
inline bool irqd_is_activated(const irq_data *d) { return d->common->state & IRQ_STATE_ACTIVATED; }
inline bool irqd_is_started(const irq_data *d) { return d->common->state & IRQ_STATE_STARTED; }
inline bool irqd_irq_disabled(const irq_data *d) { return d->common->state & IRQ_STATE_DISABLED; }
inline bool irqd_irq_masked(const irq_data *d) { return d->common->state & IRQ_STATE_MASKED; }
inline bool irqd_affinity_is_managed(const irq_data *d) { return d->common->state & IRQ_STATE_MANAGED; }
inline cpumask *irq_data_get_affinity_mask(irq_data *d) { return &d->common->affinity; }
inline cpumask *irq_data_get_effective_affinity_mask(irq_data *d) { return &d->common->effective_affinity; }
inline void irq_data_update_effective_affinity(irq_data *d, const cpumask *m)
{
	cpumask_copy(&d->common->effective_affinity, m);
}
inline void *irq_data_get_irq_chip_data(irq_data *d) { return d->chip_private; }
irq_descriptor *irq_data_to_desc(irq_data *data);

// Affinity (the line may be moved only where its chip can set it).
int irq_set_affinity(unsigned int irq, const cpumask *mask);
int irq_force_affinity(unsigned int irq, const cpumask *mask);
int irq_set_affinity_under_lock(irq_data *data, const cpumask *mask, bool force);
int irq_program_affinity(irq_data *data, const cpumask *mask, bool force);
int irq_apply_default_affinity(irq_descriptor *desc);
bool irq_affinity_settable(unsigned int irq);
bool irq_affinity_settable_by_user(unsigned int irq);
int __irq_apply_affinity_hint(unsigned int irq, const cpumask *mask, bool set_affinity);
int irq_update_affinity_descriptor(unsigned int irq, const void *affinity);
int irq_set_vcpu_affinity(unsigned int irq, void *info);
int irq_set_parent(unsigned int irq, unsigned int parent_line);
int irq_get_irqchip_state(unsigned int irq, int which, bool *state);
int irq_set_irqchip_state(unsigned int irq, int which, bool value);
int irq_set_irq_wake(unsigned int irq, unsigned int on);
inline int enable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 1); }
inline int disable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 0); }

// The default affinity of new lines.
extern cpumask irq_default_affinity;
} // namespace vorix
