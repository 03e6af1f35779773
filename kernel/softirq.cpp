// Softirqs, tasklets and interrupt-context accounting.
//
// Every hardware interrupt passes irqctx_enter_hardirq and
// irqctx_exit_hardirq, which move the hard-interrupt field of the
// preemption count; leaving the last interrupt level runs the pending
// softirqs on the CPU's softirq stack. Softirqs also run when bottom halves
// are re-enabled (__local_bh_enable_ip). The run loop serves at most ten
// passes or two jiffies; what is left waits for the next exit or enable
// (or, once per-CPU kernel threads exist, for "ksoftirqd/%u").
//
// All softirq and tasklet state is per CPU and changed by its own CPU with
// interrupts off; handlers run with interrupts on and the softirq unit of
// the count held, so an interrupt during a handler never starts a pass.
#include <asm/irq_stack.h>
#include <vorix/bitops.h>
#include <vorix/bottom_half.h>
#include <vorix/bug.h>
#include <vorix/hardirq.h>
#include <vorix/interrupt.h>
#include <vorix/jiffies.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>

namespace vorix {
const char *const softirq_names[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};
softirq_vector_entry softirq_vector[NR_SOFTIRQS];
// The tick code's counter replaces this one once it is linked; until then
// jiffies stand still and only the restart budget bounds the run loop.
__attribute__((weak)) volatile unsigned long jiffies;
bool force_irqthreads;

namespace {
constexpr unsigned int MAX_RESTART = 10;
constexpr unsigned long MAX_JIFFIES = 2;
constexpr int CONTEXT_MASK = SOFTIRQ_MASK | HARDIRQ_MASK | NMI_MASK;

DEFINE_PER_CPU(u16, pending_softirqs);
DEFINE_PER_CPU(task_struct *, softirq_thread);
DEFINE_PER_CPU(unsigned int[NR_SOFTIRQS], softirq_run_counts);
DEFINE_PER_CPU(tasklet_list, tasklet_normal_list);
DEFINE_PER_CPU(tasklet_list, tasklet_high_list);

inline unsigned long now() { return jiffies; }
// The pending mask is read and written with single per-CPU instructions:
// this is the hot path of every interrupt exit and bottom-half enable.
inline u16 pending() { return this_cpu_read(pending_softirqs); }
inline void set_pending(u16 mask) { this_cpu_write(pending_softirqs, mask); }
inline bool context_busy() { return preempt_count() & CONTEXT_MASK; }

// Interrupt exit and bottom-half enable cannot serve softirqs forever:
// what is left goes to the CPU's softirq thread once it exists.
void wakeup_softirq_thread()
{
	task_struct *t = this_cpu_read(softirq_thread);
	if (t)
		wake_up_process(t);
}

// While softirqs run, the interrupted task may not dip into memory
// reserves on their behalf.
constexpr unsigned int PF_MEMALLOC_FLAG = 0x00000800;

void run_pending_on_stack(void *) { softirq_run_pending(false); }
} // namespace

void softirq_register_handler(unsigned int nr, void (*action)(softirq_vector_entry *entry))
{
	softirq_vector[nr].action = action;
}

void softirq_mark_pending(unsigned int nr) { set_pending((u16)(pending() | (1u << nr))); }

void softirq_raise_irqs_off(unsigned int nr)
{
	softirq_mark_pending(nr);
	// Outside interrupt context nothing else would run it soon.
	if (!in_interrupt())
		wakeup_softirq_thread();
}

void softirq_raise_irqsave(unsigned int nr)
{
	unsigned long flags;
	local_irq_save(flags);
	softirq_raise_irqs_off(nr);
	local_irq_restore(flags);
}

u16 softirq_pending_mask() { return pending(); }

unsigned int softirq_run_count(unsigned int cpu, unsigned int nr) { return per_cpu(softirq_run_counts, cpu)[nr]; }

task_struct *softirq_thread_of(unsigned int cpu) { return per_cpu(softirq_thread, cpu); }
void softirq_set_thread(unsigned int cpu, task_struct *thread) { per_cpu(softirq_thread, cpu) = thread; }

void softirq_run_pending(bool from_thread)
{
	unsigned long end = now() + MAX_JIFFIES;
	unsigned int restart = MAX_RESTART;
	unsigned int *counts = *this_cpu_ptr(&softirq_run_counts);

	task_struct *task = current;
	u32 old_flags = task->flags;
	task->flags &= ~PF_MEMALLOC_FLAG;

	preempt_count_add(SOFTIRQ_OFFSET);
	for (;;) {
		u16 mask = pending();
		set_pending(0);
		local_irq_enable();
		while (mask) {
			unsigned int nr = __ffs(mask);
			mask &= (u16)(mask - 1);
			counts[nr]++;
			int prev = preempt_count() & 0x7fffffff;
			softirq_vector[nr].action(&softirq_vector[nr]);
			int now = preempt_count() & 0x7fffffff;
			if (now != prev) {
				pr_err("softirq: huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n",
				       nr, softirq_names[nr], (void *)softirq_vector[nr].action, (unsigned int)prev,
				       (unsigned int)now);
				// Put the count back, keeping the need-reschedule bit.
				preempt_count_sub(now - prev);
			}
		}
		local_irq_disable();
		if (!pending())
			break;
		if ((long)(now() - end) < 0 && !need_resched() && --restart)
			continue;
		wakeup_softirq_thread();
		break;
	}
	preempt_count_sub(SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
	task->flags = (task->flags & ~PF_MEMALLOC_FLAG) | (old_flags & PF_MEMALLOC_FLAG);
	// The thread's RCU quiescent-state report comes with the thread itself.
	(void)from_thread;
}

void softirq_run_now()
{
	if (in_interrupt())
		return;
	unsigned long flags;
	local_irq_save(flags);
	if (pending())
		x86_softirq_on_irq_stack(run_pending_on_stack, nullptr);
	local_irq_restore(flags);
}

void _local_bh_enable()
{
	WARN_ON_ONCE(in_hardirq());
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	WARN_ON_ONCE(in_hardirq());
	// Keep one unit until the softirqs ran, so the task is not preempted
	// between the enable and the run.
	preempt_count_sub((int)cnt - 1);
	if (!in_interrupt() && pending())
		softirq_run_now();
	// Drops the last unit and preempts when a reschedule became due.
	preempt_enable();
	(void)ip;
}

void irqctx_enter_hardirq()
{
	preempt_count_add(HARDIRQ_OFFSET);
	// The idle tick's entry hook comes with the tickless idle code.
}

void irqctx_exit_hardirq()
{
	local_irq_disable();
	WARN_ON_ONCE(!in_hardirq());
	preempt_count_sub(HARDIRQ_OFFSET);
	if (!in_interrupt() && pending()) {
		if (force_irqthreads && this_cpu_read(softirq_thread))
			wakeup_softirq_thread();
		else
			x86_softirq_on_irq_stack(run_pending_on_stack, nullptr);
	}
}

// Context tracking of interrupt entry and exit arrives with the
// user/kernel context-tracking code; until then entry is the hard-interrupt
// accounting alone.
void irqctx_enter() { irqctx_enter_hardirq(); }
void irqctx_exit() { irqctx_exit_hardirq(); }

bool softirq_thread_should_run(unsigned int cpu) { return per_cpu(pending_softirqs, cpu) != 0; }

void softirq_thread_fn(unsigned int)
{
	local_irq_disable();
	if (pending()) {
		softirq_run_pending(true);
		local_irq_enable();
		cond_resched();
		return;
	}
	local_irq_enable();
}

// Tasklets.

namespace {
void list_init(tasklet_list *l)
{
	l->head = nullptr;
	l->tail = &l->head;
}

void list_append(tasklet_list *l, tasklet *t)
{
	t->next = nullptr;
	*l->tail = t;
	l->tail = &t->next;
}

void run_list(tasklet_list *l, unsigned int nr)
{
	local_irq_disable();
	tasklet *t = l->head;
	list_init(l);
	local_irq_enable();
	while (t) {
		tasklet *next = t->next;
		if (!test_and_set_bit(TASKLET_STATE_RUN, &t->state)) {
			if (!__atomic_load_n(&t->count, __ATOMIC_SEQ_CST)) {
				if (tasklet_take_scheduled(t)) {
					if (t->takes_tasklet)
						t->callback(t);
					else
						t->func(t->data);
				}
				tasklet_unlock(t);
				t = next;
				continue;
			}
			tasklet_unlock(t);
		}
		// Runs elsewhere or disabled: try again in a later pass.
		local_irq_disable();
		list_append(l, t);
		softirq_mark_pending(nr);
		local_irq_enable();
		t = next;
	}
}
} // namespace

void tasklet_setup(tasklet *t, void (*callback)(tasklet *t))
{
	t->next = nullptr;
	t->state = 0;
	t->count = 0;
	t->takes_tasklet = true;
	t->callback = callback;
	t->data = 0;
}

void tasklet_init(tasklet *t, void (*func)(unsigned long data), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	t->count = 0;
	t->takes_tasklet = false;
	t->func = func;
	t->data = data;
}

void __tasklet_schedule(tasklet *t)
{
	unsigned long flags;
	local_irq_save(flags);
	list_append(this_cpu_ptr(&tasklet_normal_list), t);
	softirq_raise_irqs_off(TASKLET_SOFTIRQ);
	local_irq_restore(flags);
}

void __tasklet_hi_schedule(tasklet *t)
{
	unsigned long flags;
	local_irq_save(flags);
	list_append(this_cpu_ptr(&tasklet_high_list), t);
	softirq_raise_irqs_off(HI_SOFTIRQ);
	local_irq_restore(flags);
}

void tasklet_unlock(tasklet *t)
{
	clear_bit(TASKLET_STATE_RUN, &t->state);
	// Waiters sleep on the state word once the scheduler's variable wait
	// queues exist; until then they poll it (tasklet_unlock_wait).
}

void tasklet_unlock_spin_wait(tasklet *t)
{
	while (__atomic_load_n(&t->state, __ATOMIC_SEQ_CST) & (1UL << TASKLET_STATE_RUN))
		__builtin_ia32_pause();
}

void tasklet_unlock_wait(tasklet *t)
{
	while (__atomic_load_n(&t->state, __ATOMIC_SEQ_CST) & (1UL << TASKLET_STATE_RUN))
		cond_resched();
}

bool tasklet_take_scheduled(tasklet *t)
{
	if (test_and_clear_bit(TASKLET_STATE_SCHED, &t->state))
		return true;
	static bool warned;
	if (!warned) {
		warned = true;
		WARN(true, "tasklet SCHED state not set: %s %pS\n", t->takes_tasklet ? "callback" : "func",
		     t->takes_tasklet ? (void *)t->callback : (void *)t->func);
	}
	return false;
}

void tasklet_kill(tasklet *t)
{
	if (in_interrupt())
		pr_notice("softirq: Attempt to kill tasklet from interrupt\n");
	// Holding the scheduled bit keeps anyone from queueing it again.
	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state)) {
		while (__atomic_load_n(&t->state, __ATOMIC_SEQ_CST) & (1UL << TASKLET_STATE_SCHED))
			cond_resched();
	}
	tasklet_unlock_wait(t);
	tasklet_take_scheduled(t);
}

void tasklet_softirq_action(softirq_vector_entry *) { run_list(this_cpu_ptr(&tasklet_normal_list), TASKLET_SOFTIRQ); }
void tasklet_hi_softirq_action(softirq_vector_entry *) { run_list(this_cpu_ptr(&tasklet_high_list), HI_SOFTIRQ); }

// Moves a dead CPU's queued tasklets behind this CPU's own.
void tasklet_splice(tasklet_list *to, tasklet_list *from)
{
	if (!from->head || to == from)
		return;
	*to->tail = from->head;
	to->tail = from->tail;
	list_init(from);
}

int tasklet_takeover_dead_cpu(unsigned int cpu)
{
	local_irq_disable();
	tasklet_splice(this_cpu_ptr(&tasklet_normal_list), per_cpu_ptr(&tasklet_normal_list, cpu));
	softirq_raise_irqs_off(TASKLET_SOFTIRQ);
	tasklet_splice(this_cpu_ptr(&tasklet_high_list), per_cpu_ptr(&tasklet_high_list, cpu));
	softirq_raise_irqs_off(HI_SOFTIRQ);
	local_irq_enable();
	return 0;
}

void softirq_start_up()
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		list_init(per_cpu_ptr(&tasklet_normal_list, cpu));
		list_init(per_cpu_ptr(&tasklet_high_list, cpu));
	}
	softirq_register_handler(TASKLET_SOFTIRQ, tasklet_softirq_action);
	softirq_register_handler(HI_SOFTIRQ, tasklet_hi_softirq_action);
	// The "softirq:dead" hotplug step is registered once CPU hotplug exists.
}

} // namespace vorix
