// The register half of a task switch and the preparation of a new task's
// kernel stack.
//
// A new task's stack is laid out so that its first switch-in "returns"
// into x86_fork_return_stub: the switch frame sits directly below the
// user register frame and carries the kernel function in ebx and its
// argument in edi. Nothing between the stack change and the store of the
// current-task pointer may depend on which task is current.
#include <asm/cpu_entry_area.h>
#include <asm/current.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/segment.h>
#include <vorix/bug.h>
#include <vorix/percpu.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/string.h>
#include <vorix/task.h>

extern "C" const unsigned long x86_task_saved_sp_offset = offsetof(vorix::task_struct, thread.saved_sp);

namespace vorix {
void sched_first_run_of_child(task_struct *prev);

namespace {
inline u32 read_gs()
{
	u32 gs;
	asm volatile("movl %%gs, %0" : "=r"(gs));
	return gs;
}
} // namespace

extern "C" task_struct *x86_switch_thread_state(task_struct *prev, task_struct *next)
{
	unsigned int cpu = smp_processor_id();
	prev->thread.user_gs = read_gs();
	x86_hw_tss *tss = &get_cpu_entry_area(cpu)->tss.hw;
	tss->sp1 = next->thread.stack_top;
	if (next->thread.sysenter_selector && tss->ss1 != next->thread.sysenter_selector) {
		tss->ss1 = next->thread.sysenter_selector;
		wrmsr(MSR_IA32_SYSENTER_CS, next->thread.sysenter_selector, 0);
	}
	this_cpu_write(pcpu_hot.top_of_stack, reinterpret_cast<unsigned long>(next->stack) + THREAD_SIZE);
	if (prev->thread.user_gs || next->thread.user_gs)
		asm volatile("movl %0, %%gs" ::"r"(next->thread.user_gs));
	this_cpu_write(pcpu_hot.current_task, next);
	return prev;
}

int x86_copy_thread(task_struct *p, const kernel_clone_args *args)
{
	unsigned long base = reinterpret_cast<unsigned long>(p->stack);
	pt_regs *regs = task_pt_regs_at(base);
	auto *frame = reinterpret_cast<x86_switch_frame *>(regs) - 1;
	frame->ret_addr = reinterpret_cast<u32>(x86_fork_return_stub);
	// A stack walker recognises the frame boundary by the cleared top bit.
	frame->bp = reinterpret_cast<u32>(regs) & 0x7fffffff;
	frame->flags = 0x2;
	frame->si = 0;
	p->thread.saved_sp = reinterpret_cast<u32>(frame);
	p->thread.stack_top = reinterpret_cast<u32>(regs + 1);
	p->thread.port_bitmap = nullptr;
	p->thread.flags = 0;
	memset(p->thread.debug_breakpoints, 0, sizeof(p->thread.debug_breakpoints));
	p->thread.user_gs = read_gs();
	p->thread.pkru = 0;

	if (p->flags & PF_KTHREAD) {
		memset(regs, 0, sizeof(*regs));
		frame->bx = reinterpret_cast<u32>(args->fn);
		frame->di = reinterpret_cast<u32>(args->fn_arg);
		return 0;
	}
	frame->bx = 0;
	*regs = *task_pt_regs_at(reinterpret_cast<unsigned long>(current->stack));
	regs->ax = 0;
	if (args->stack)
		regs->sp = args->stack;
	if (args->fn) {
		regs->sp = 0;
		regs->ip = 0;
		frame->bx = reinterpret_cast<u32>(args->fn);
		frame->di = reinterpret_cast<u32>(args->fn_arg);
	}
	// Thread-local descriptors and I/O bitmaps come with user tasks.
	return 0;
}

extern "C" void x86_fork_return(task_struct *prev, pt_regs *regs, int (*fn)(void *), void *arg)
{
	sched_first_run_of_child(prev);
	if (fn) {
		fn(arg);
		// Only a thread that has just loaded a user program may come back
		// here; the exit to user mode needs one.
		BUG_ON(!current->mm);
		regs->ax = 0;
	}
}

int x86_dup_task(task_struct *dst, const task_struct *src)
{
	memcpy(dst, src, sizeof(*dst));
	return 0;
}

void x86_exit_thread(task_struct *) {}

void x86_release_thread(task_struct *dead) { BUG_ON(dead->mm); }
} // namespace vorix
