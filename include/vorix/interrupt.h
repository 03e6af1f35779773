// Drivers' view of interrupts: handler records (`irq_action`) and the
// request flags, requesting and freeing lines, nested disable and enable,
// synchronisation with running handlers, the affinity notifier, and the
// deferred-work layers run from interrupt exit: softirqs and tasklets.
#pragma once
#include <vorix/bitops.h>
#include <vorix/cpumask.h>
#include <vorix/irq.h>
#include <vorix/workqueue.h>

namespace vorix {
struct task_struct;

// Request flags (`irq_action.flags`); the low four bits are a trigger type.
enum : unsigned long {
	IRQ_FLAG_TRIGGER_MASK = 0x0f,
	IRQ_FLAG_SHARED = 0x80,
	IRQ_FLAG_PROBE_SHARED = 0x100,
	IRQ_FLAG_TIMER_CLASS = 0x200,
	IRQ_FLAG_PERCPU = 0x400,
	IRQ_FLAG_NOBALANCING = 0x800,
	IRQ_FLAG_IRQPOLL = 0x1000,
	IRQ_FLAG_ONESHOT = 0x2000,
	IRQ_FLAG_NO_SUSPEND = 0x4000,
	IRQ_FLAG_FORCE_RESUME = 0x8000,
	IRQ_FLAG_NO_THREAD = 0x10000,
	IRQ_FLAG_COND_SUSPEND = 0x40000,
	IRQ_FLAG_NO_AUTOEN = 0x80000,
	IRQ_FLAG_NO_DEBUG = 0x100000,
	IRQ_FLAG_TIMER = IRQ_FLAG_TIMER_CLASS | IRQ_FLAG_NO_SUSPEND | IRQ_FLAG_NO_THREAD,
};

// Bits of `irq_action.thread_state_bits`.
enum : unsigned int {
	IRQ_THREAD_RUN = 0,
	IRQ_THREAD_WARNED = 1,
	IRQ_THREAD_AFFINITY = 2,
	IRQ_THREAD_FORCED = 3,
	IRQ_THREAD_READY = 4,
};

struct irq_action {
	irq_handler_t handler;
	void *dev_id;
	void *percpu_cookie; // one per possible CPU (per_cpu_ptr_array of pointers)
	irq_action *next;
	irq_handler_t thread_handler;
	task_struct *thread;
	irq_action *secondary;
	unsigned int irq;
	unsigned int flags;
	unsigned long thread_state_bits;
	unsigned long oneshot_bit;
	const char *name;
	void *dir;
};

// Fixed primary handlers the request code installs.
irq_result_t irq_wake_only_handler(int irq, void *dev_id);
irq_result_t irq_nested_line_guard_handler(int irq, void *dev_id);
irq_result_t irq_forced_second_guard_handler(int irq, void *dev_id);
// The only action of a line that carries a chained flow handler.
extern irq_action irq_chained_action;

[[nodiscard]] int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_handler,
				       unsigned long flags, const char *name, void *dev_id);
[[nodiscard]] inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
				     void *dev_id)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev_id);
}
[[nodiscard]] int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					  const char *name, void *dev_id);
// Returns the name of the freed action, null when nothing was freed.
const char *free_irq(unsigned int irq, void *dev_id);
bool irq_line_can_be_requested(unsigned int irq, unsigned long flags);
bool irq_has_action(unsigned int irq);
bool irq_check_status_bit(unsigned int irq, u32 bitmask);

// Per-CPU-cookie lines: one handler, a cookie per CPU, enabled CPU by CPU.
[[nodiscard]] int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
				       const char *name, void *percpu_cookie);
int irq_setup_percpu_action(unsigned int irq, irq_action *action);
void free_percpu_irq(unsigned int irq, void *percpu_cookie);
void irq_remove_percpu_action(unsigned int irq, irq_action *action);
void enable_percpu_irq(unsigned int irq, unsigned int type);
void disable_percpu_irq(unsigned int irq);
bool irq_percpu_is_enabled(unsigned int irq);

// NMI lines.
[[nodiscard]] int irq_request_nmi(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
				  void *dev_id);
const char *irq_free_nmi(unsigned int irq, void *dev_id);
[[nodiscard]] int irq_request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *name,
					 void *percpu_cookie);
int prepare_percpu_nmi(unsigned int irq);
void irq_teardown_percpu_nmi(unsigned int irq);
void irq_free_percpu_nmi(unsigned int irq, void *percpu_cookie);
void irq_enable_percpu_nmi(unsigned int irq, unsigned int type);
void irq_disable_percpu_nmi(unsigned int irq);
void irq_enable_nmi(unsigned int irq);
void irq_disable_nmi_nosync(unsigned int irq);

// Nested disable and enable; the line runs again when depth returns to 0.
void disable_irq_nosync(unsigned int irq);
void disable_irq(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void enable_irq(unsigned int irq);
bool synchronize_hardirq(unsigned int irq);
void synchronize_irq(unsigned int irq);

// Affinity notification: `notify` runs (from a work item) with the line's
// new affinity after each change; `release` when the last reference goes.
struct irq_affinity_notify_record {
	unsigned int irq;
	unsigned int ref;
	work_struct work;
	void (*notify)(irq_affinity_notify_record *notify, const cpumask *mask);
	void (*release)(irq_affinity_notify_record *notify);
};
// Registers notify for irq (null removes the current one); 0 or -errno.
int irq_set_affinity_notifier(unsigned int irq, irq_affinity_notify_record *notify);

// Softirqs: ten numbered classes, a lower number runs first in every pass.
enum : unsigned int {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS,
};
extern const char *const softirq_names[NR_SOFTIRQS];

struct softirq_vector_entry {
	void (*action)(softirq_vector_entry *entry);
};
extern softirq_vector_entry softirq_vector[NR_SOFTIRQS];

void softirq_register_handler(unsigned int nr, void (*action)(softirq_vector_entry *entry));
void softirq_mark_pending(unsigned int nr);
void softirq_raise_irqs_off(unsigned int nr);
void softirq_raise_irqsave(unsigned int nr);
// The run loop: entered and left with interrupts disabled.
void softirq_run_pending(bool from_thread);
void softirq_run_now();
u16 softirq_pending_mask();
unsigned int softirq_run_count(unsigned int cpu, unsigned int nr);
void softirq_start_up();
// The CPU's softirq thread, null until it exists.
task_struct *softirq_thread_of(unsigned int cpu);
void softirq_set_thread(unsigned int cpu, task_struct *thread);
bool softirq_thread_should_run(unsigned int cpu);
void softirq_thread_fn(unsigned int cpu);
// Forced interrupt threading ("threadirqs"): interrupt exit hands softirqs
// to the thread once it exists.
extern bool force_irqthreads;

// Tasklets: one function run soon in softirq context on the scheduling CPU;
// never on two CPUs at once, once however often it was scheduled.
enum : unsigned int {
	TASKLET_STATE_SCHED = 0,
	TASKLET_STATE_RUN = 1,
};
struct tasklet {
	tasklet *next;
	unsigned long state;
	int count; // atomic; runs only at 0
	bool takes_tasklet;
	union {
		void (*func)(unsigned long data);
		void (*callback)(tasklet *t);
	};
	unsigned long data;
};
// A per-CPU list of scheduled tasklets: appending is O(1) through the
// pointer to the last `next` field (to `head` itself when empty).
struct tasklet_list {
	tasklet *head;
	tasklet **tail;
};

void tasklet_setup(tasklet *t, void (*callback)(tasklet *t));
void tasklet_init(tasklet *t, void (*func)(unsigned long data), unsigned long data);
void __tasklet_schedule(tasklet *t);
void __tasklet_hi_schedule(tasklet *t);
inline void tasklet_schedule(tasklet *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_schedule(t);
}
inline void tasklet_hi_schedule(tasklet *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule(t);
}
inline void tasklet_disable_nosync(tasklet *t) { __atomic_add_fetch(&t->count, 1, __ATOMIC_SEQ_CST); }
inline void tasklet_enable(tasklet *t) { __atomic_sub_fetch(&t->count, 1, __ATOMIC_SEQ_CST); }
void tasklet_unlock(tasklet *t);
void tasklet_unlock_wait(tasklet *t);
void tasklet_unlock_spin_wait(tasklet *t);
inline void tasklet_disable(tasklet *t)
{
	tasklet_disable_nosync(t);
	tasklet_unlock_wait(t);
}
void tasklet_kill(tasklet *t);
bool tasklet_take_scheduled(tasklet *t);
void tasklet_softirq_action(softirq_vector_entry *entry);
void tasklet_hi_softirq_action(softirq_vector_entry *entry);
int tasklet_takeover_dead_cpu(unsigned int cpu);
} // namespace vorix
