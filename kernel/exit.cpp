// The end of a task. A thread of the kernel is reaped as it dies: nobody
// waits for it, so its pid goes at once and its record and stack go with
// the switch away from it.
#include <vorix/bug.h>
#include <vorix/completion.h>
#include <vorix/irqflags.h>
#include <vorix/panic.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/task.h>

namespace vorix {
void task_unhash_on_exit(task_struct *tsk);

namespace {
int oops_count;
unsigned int oops_limit = 10000;
} // namespace

void exit_current_task(long code)
{
	task_struct *tsk = current;
	if (in_interrupt())
		panic("Aiee, killing interrupt handler!");
	if (is_idle_task(tsk) || tsk == &init_task)
		panic("Attempted to kill the idle task!");
	if (tsk->tgid == 1)
		panic("Attempted to kill init! exitcode=0x%08x\n", (unsigned int)code);
	tsk->flags |= PF_EXITING;
	tsk->exit_code = (int)code;
	x86_exit_thread(tsk);
	task_unhash_on_exit(tsk);
	// Whoever waits for this exit sees the task already gone from the
	// tables.
	if (tsk->vfork_done)
		complete_all(tsk->vfork_done);
	sched_final_switch_of_dead_task();
}

extern "C" [[noreturn]] void task_die_after_oops(int signr)
{
	task_struct *tsk = current;
	if (in_interrupt())
		panic("Aiee, killing interrupt handler!");
	if (is_idle_task(tsk) || tsk == &init_task)
		panic("Attempted to kill the idle task!");
	if (irqs_disabled()) {
		printk(KERN_INFO "note: %s[%d] exited with irqs disabled\n", tsk->comm, tsk->pid);
		local_irq_enable();
	}
	if (preempt_count()) {
		printk(KERN_INFO "note: %s[%d] exited with preempt_count %d\n", tsk->comm, tsk->pid, preempt_count());
		preempt_count_sub(preempt_count() & 0x7fffffff);
	}
	int count = __atomic_add_fetch(&oops_count, 1, __ATOMIC_RELAXED);
	if (oops_limit && (unsigned int)count >= oops_limit)
		panic("Oopsed too often (kernel.oops_limit is %d)", oops_limit);
	if (tsk->flags & PF_EXITING) {
		printk(KERN_ALERT "Fixing recursive fault but reboot is needed!\n");
		tsk->exit_state = EXIT_REAPING;
		sched_final_switch_of_dead_task();
	}
	exit_current_task(signr);
}
} // namespace vorix
