// Per-task processor state kept in every task record, and the calls that
// switch it and prepare a new task's kernel stack.
//
// A task's kernel stack is THREAD_SIZE bytes; from the top down: 8 unused
// bytes, the user register frame, and (while the task is switched out) its
// switch frame, which `saved_sp` points at.
#pragma once
#include <asm/page.h>
#include <asm/ptrace.h>
#include <vorix/types.h>

namespace vorix {
struct task_struct;

struct x86_thread_state {
	u64 tls_array[3];
	u32 stack_top;        // just above the user register frame
	u32 saved_sp;         // the switch frame while switched out
	u32 sysenter_selector;
	u32 unused;
	u32 user_gs;
	void *debug_breakpoints[4];
	u32 debug_status;
	u32 debug_control;
	u32 fault_address;
	u32 fault_vector;
	u32 fault_error_code;
	void *port_bitmap;
	u32 port_privilege;
	u32 flags;
	u32 pkru;
};

// What the switch stub pushes, lowest address first.
struct x86_switch_frame {
	u32 flags;
	u32 si;
	u32 di;
	u32 bx;
	u32 bp;
	u32 ret_addr;
};
static_assert(sizeof(x86_switch_frame) == 24, "switch frame");

constexpr unsigned long X86_STACK_TOP_PADDING = 8;

// Switches from prev's kernel stack to next's; returns, on next's stack,
// the task that ran before next on this CPU. Interrupts off, run queue
// locked.
extern "C" task_struct *x86_switch_stacks(task_struct *prev, task_struct *next);
extern "C" task_struct *x86_switch_thread_state(task_struct *prev, task_struct *next);
extern "C" void x86_fork_return_stub();

// Clone arguments the architecture reads (the low half of the flags).
struct kernel_clone_args;
int x86_copy_thread(task_struct *p, const kernel_clone_args *args);
int x86_dup_task(task_struct *dst, const task_struct *src);
void x86_exit_thread(task_struct *tsk);
void x86_release_thread(task_struct *dead);
unsigned long x86_task_wait_channel(task_struct *p);

inline pt_regs *task_pt_regs_at(unsigned long stack_base)
{
	return reinterpret_cast<pt_regs *>(stack_base + THREAD_SIZE - X86_STACK_TOP_PADDING - sizeof(pt_regs));
}
} // namespace vorix

namespace vorix {
inline void cpu_relax() { asm volatile("pause" ::: "memory"); }
} // namespace vorix
