// Interrupt descriptors: one `irq_descriptor` per line, found by its line
// number in a sparse table (lock-free lookup under RCU; insertion and
// removal under the table mutex).
//
// `lock` (raw, interrupts off) guards settings, internal_state, the common
// state word, depth, wake_nesting, the action list and the affinity fields.
// Lock order for one line: request_mutex, then the chip's bus lock, then
// `lock`. The per-CPU counts and running_threads change without `lock`.
#pragma once
#include <vorix/irq.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/rcupdate.h>
#include <vorix/spinlock.h>
#include <vorix/wait.h>

namespace vorix {
struct irq_action;
struct irq_affinity_notify_record;
struct module;
struct seq_file;

// Compile-time limit on line numbers reported at start-up.
constexpr unsigned int NR_IRQS = 2304;

struct irq_descriptor {
	irq_common common;
	struct irq_data irq_data;
	u32 *cpu_counts; // one per possible CPU (per_cpu_ptr_array)
	irq_flow_handler_t handle_irq;
	irq_action *action;
	u32 settings;
	u32 internal_state;
	unsigned int depth;
	unsigned int wake_nesting;
	unsigned int total_count;
	unsigned int irq_count;
	unsigned long unhandled_stamp;
	unsigned int unhandled_count;
	int thread_handled_count; // atomic
	u32 thread_handled_seen;
	spinlock_t lock;
	cpumask *percpu_enabled_cpus;
	const cpumask *percpu_delivery_mask;
	const cpumask *affinity_hint;
	irq_affinity_notify_record *affinity_notifier;
	cpumask deferred_affinity;
	unsigned long oneshot_threads_pending;
	int running_threads; // atomic
	waitqueue_head wait_for_threads;
	unsigned int action_count;
	unsigned int no_suspend_count;
	unsigned int cond_suspend_count;
	unsigned int force_resume_count;
	void *proc_line_dir;
	rcu_head rcu;
	mutex request_mutex;
	unsigned int parent_line;
	module *owner;
	const char *name;
	list_head resend_link; // empty when not on the resend list
};

inline irq_descriptor *irq_common_to_desc(irq_common *c) { return reinterpret_cast<irq_descriptor *>(c); }
inline irq_data *irq_desc_get_irq_data(irq_descriptor *desc) { return &desc->irq_data; }
inline irq_chip *irq_desc_get_chip(irq_descriptor *desc) { return desc->irq_data.chip; }
inline void *irq_desc_get_handler_data(irq_descriptor *desc) { return desc->common.flow_data; }
inline unsigned int irq_desc_get_irq(irq_descriptor *desc) { return desc->irq_data.irq; }

// One more than the highest line number ever allocated.
extern unsigned int nr_irqs;

irq_descriptor *irq_desc_alloc_one(unsigned int irq, int node, u32 state_flags, const cpumask *affinity,
				   module *owner);
// First number of cnt consecutive free numbers at or above `from` (exactly
// `irq` when irq >= 0); the descriptors are created and inserted. Negative
// error when no such range exists or memory runs out.
int __irq_alloc_descs(int irq, unsigned int from, unsigned int cnt, int node, module *owner,
		      const cpumask *affinity_array);
void irq_desc_free_one(unsigned int irq);
void irq_free_descs(unsigned int from, unsigned int cnt);
irq_descriptor *irq_desc_lookup(unsigned int irq);
unsigned int irq_next_active_number(unsigned int offset);
void irq_descs_table_lock();
void irq_descs_table_unlock();

// Locked lookup: `check` bit 0 asks for the per-CPU-cookie setting to match
// bit 1 (0 any line, 1 ordinary lines only, 3 per-CPU-cookie lines only).
enum : unsigned int {
	IRQ_GET_DESC_ANY = 0,
	IRQ_GET_DESC_CHECK_GLOBAL = 1,
	IRQ_GET_DESC_CHECK_PERCPU = 3,
};
irq_descriptor *irq_desc_get_locked(unsigned int irq, unsigned long *flags, bool bus, unsigned int check);
void irq_desc_put_locked(irq_descriptor *desc, unsigned long flags, bool bus);

// Handling by number: 0, or -EINVAL without a descriptor.
int generic_handle_irq(unsigned int irq);
int generic_handle_irq_safe(unsigned int irq);
int generic_handle_domain_irq(irq_domain *domain, unsigned long hwirq);
int generic_handle_domain_irq_safe(irq_domain *domain, unsigned long hwirq);
int irq_handle_domain_nmi(irq_domain *domain, unsigned long hwirq);
// The architecture's entry: run the descriptor's flow handler.
int handle_irq_desc(irq_descriptor *desc);

// Statistics.
void irq_count_on_this_cpu(irq_descriptor *desc);
void irq_count_percpu_on_this_cpu(irq_descriptor *desc);
unsigned int irq_cpu_count(unsigned int irq, unsigned int cpu);
unsigned int irq_total_count(unsigned int irq);
// Interrupts taken on one CPU over all lines.
unsigned int irq_cpu_sum(unsigned int cpu);

int irq_set_percpu_cookie_partition(unsigned int irq, const cpumask *affinity);
inline int irq_set_percpu_cookie(unsigned int irq) { return irq_set_percpu_cookie_partition(irq, nullptr); }
int irq_get_percpu_devid_partition(unsigned int irq, cpumask *affinity);

irq_result_t no_action(int irq, void *dev_id);

// Row i of /proc/interrupts (the header comes with row 0; row nr_irqs is
// the architecture's own rows).
void irq_show_interrupts(seq_file *p, unsigned int i);
extern int irq_proc_prec;

// Start-up: preallocates the architecture's lines.
int early_irq_init();
// The architecture's share of start-up (weak defaults: none preallocated).
int arch_irq_prealloc_count();
int arch_irq_early_setup();
// Acknowledges a bad interrupt at the controller (weak default: nothing).
void arch_ack_bad_irq(unsigned int irq);
// Prints the descriptor report of a bad interrupt.
void irq_print_desc(irq_descriptor *desc);
} // namespace vorix
