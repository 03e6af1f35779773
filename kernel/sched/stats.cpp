// Small questions other subsystems ask the scheduler, and the task report
// printed for diagnostics (hung tasks, stalls, system request keys).
#include <vorix/kallsyms.h>
#include <vorix/printk.h>
#include <vorix/task.h>
#include "sched.h"

extern "C" char __sched_text_start[], __sched_text_end[], __start_lock_text[], __stop_lock_text[];

namespace vorix {
void for_each_task(void (*fn)(task_struct *p, void *arg), void *arg);

unsigned int sched_total_runnable()
{
	unsigned int sum = 0, cpu;
	for_each_cpu(cpu, cpu_online_mask)
		sum += READ_ONCE(cpu_rq(cpu)->nr_running);
	return sum;
}

u64 sched_cpu_context_switches(unsigned int cpu) { return cpu_rq(cpu)->nr_switches; }

u64 sched_total_context_switches()
{
	u64 sum = 0;
	unsigned int cpu;
	for_each_cpu(cpu, cpu_possible_mask)
		sum += cpu_rq(cpu)->nr_switches;
	return sum;
}

int sched_cpu_iowait_count(unsigned int cpu) { return __atomic_load_n(&cpu_rq(cpu)->iowait_sleepers, __ATOMIC_RELAXED); }

bool sched_cpu_is_idle(unsigned int cpu)
{
	rq *rq = cpu_rq(cpu);
	return READ_ONCE(rq->curr) == rq->idle && !READ_ONCE(rq->nr_running) && !READ_ONCE(rq->wake_list_pending);
}

task_struct *sched_cpu_idle_task(unsigned int cpu) { return cpu_rq(cpu)->idle; }
task_struct *sched_cpu_current_task(unsigned int cpu) { return READ_ONCE(cpu_rq(cpu)->curr); }

u64 sched_task_runtime_ns(task_struct *p)
{
	rq_lock_save rf;
	rq *rq = sched_lock_task(p, &rf);
	if (rq->curr == p && sched_task_is_queued(p)) {
		sched_update_rq_clock(rq);
		p->class_ops->charge_current(rq);
	}
	u64 ns = p->se.sum_exec_runtime;
	sched_unlock_task(rq, p, &rf);
	return ns;
}

bool sched_addr_in_scheduler_text(unsigned long addr)
{
	return (addr >= (unsigned long)__sched_text_start && addr < (unsigned long)__sched_text_end) ||
	       (addr >= (unsigned long)__start_lock_text && addr < (unsigned long)__stop_lock_text);
}

// The one-letter state of reports: "RSDTtXZPI".
char task_state_letter(const task_struct *p)
{
	u32 state = READ_ONCE(p->__state);
	u32 report;
	if (state & (TASK_RTLOCK_WAIT | TASK_IS_FROZEN))
		report = TASK_SLEEP_NOSIGNALS;
	else if ((state & TASK_SLEEP_IDLE) == TASK_SLEEP_IDLE)
		report = 0x80;
	else
		report = (state | (u32)p->exit_state) & 0x7f;
	int index = report ? 32 - __builtin_clz(report) : 0;
	return "RSDTtXZPI"[index];
}

bool sched_task_matches_filter(const task_struct *p, unsigned int filter)
{
	if (!filter)
		return true;
	u32 state = READ_ONCE(p->__state);
	if (!(state & filter))
		return false;
	// Idle sleepers are not stuck: leave them out of the uninterruptible list.
	return !(filter == TASK_SLEEP_NOSIGNALS && (state & TASK_NO_LOADAVG));
}

// Walks a switched-out task's frame chain from its switch frame; the
// first return address outside the scheduler and the locks is where it
// waits.
unsigned long x86_task_wait_channel(task_struct *p)
{
	if (p == current || !p->stack)
		return 0;
	unsigned long lo = (unsigned long)p->stack, hi = lo + THREAD_SIZE;
	auto *frame = reinterpret_cast<const x86_switch_frame *>(READ_ONCE(p->thread.saved_sp));
	if ((unsigned long)frame < lo || (unsigned long)frame >= hi)
		return 0;
	unsigned long bp = frame->bp;
	for (int depth = 0; depth < 16 && bp >= lo && bp + 8 <= hi; depth++) {
		unsigned long ret = reinterpret_cast<const unsigned long *>(bp)[1];
		if (!sched_addr_in_scheduler_text(ret))
			return ret;
		bp = reinterpret_cast<const unsigned long *>(bp)[0];
	}
	return 0;
}

unsigned long task_wait_channel(task_struct *p)
{
	if (p == current)
		return 0;
	unsigned long flags, ret = 0;
	spin_lock_irqsave(&p->prio_wake_lock, flags);
	u32 state = READ_ONCE(p->__state);
	if (state != TASK_RUNNABLE && state != TASK_WAKE_PENDING && !READ_ONCE(p->on_rq))
		ret = x86_task_wait_channel(p);
	spin_unlock_irqrestore(&p->prio_wake_lock, flags);
	return ret;
}

void sched_show_task(task_struct *p)
{
	if (!p->stack)
		return;
	printk(KERN_INFO "task:%-15.15s state:%c", p->comm, task_state_letter(p));
	if (p == current || READ_ONCE(p->on_cpu))
		printk(KERN_CONT "  running task    ");
	printk(KERN_CONT " stack:%-5lu pid:%-5d ppid:%-6d flags:0x%08lx\n", 0UL, p->pid,
	       p->real_parent ? p->real_parent->pid : 0, p->thread_flags);
	if (p == current) {
		dump_stack();
		return;
	}
	unsigned long wchan = task_wait_channel(p);
	if (wchan)
		printk(KERN_INFO " %pS\n", reinterpret_cast<void *>(wchan));
}

namespace {
void show_if_matching(task_struct *p, void *arg)
{
	if (sched_task_matches_filter(p, *static_cast<unsigned int *>(arg)))
		sched_show_task(p);
}
} // namespace

void sched_show_tasks_in_state(unsigned int filter)
{
	for_each_task(show_if_matching, &filter);
}
} // namespace vorix
