// Exception vectors, the handler routines the entry stubs call, the
// interrupt descriptor table and the exception-table fix-up.
#pragma once
#include <asm/ptrace.h>
#include <vorix/types.h>

#define X86_TRAP_DE 0
#define X86_TRAP_DB 1
#define X86_TRAP_NMI 2
#define X86_TRAP_BP 3
#define X86_TRAP_OF 4
#define X86_TRAP_BR 5
#define X86_TRAP_UD 6
#define X86_TRAP_NM 7
#define X86_TRAP_DF 8
#define X86_TRAP_OLD_MF 9
#define X86_TRAP_TS 10
#define X86_TRAP_NP 11
#define X86_TRAP_SS 12
#define X86_TRAP_GP 13
#define X86_TRAP_PF 14
#define X86_TRAP_SPURIOUS 15
#define X86_TRAP_MF 16
#define X86_TRAP_AC 17
#define X86_TRAP_MC 18
#define X86_TRAP_XF 19
#define X86_TRAP_IRET 32

// Die-chain events raised by the trap handlers and the oops report.
#define DIE_OOPS 1
#define DIE_INT3 2
#define DIE_DEBUG 3
#define DIE_TRAP 8
#define DIE_GPF 9

// Markers in the high half of the saved cs word.
#define FRAME_FROM_ENTRY_STACK 0x80000000u
#define FRAME_FROM_KERNEL 0x20000000u
#define FRAME_FROM_ESPFIX 0x10000000u

#define X86_EFLAGS_TF 0x00000100u
#define X86_EFLAGS_IF 0x00000200u

extern "C" {
// The entry stubs (vectors 0-19 but 2 and 8) and their common part.
extern const char x86_exception_stubs[];
void x86_entry_exception();
void x86_return_from_exception();
}

namespace vorix {
inline bool user_mode(const pt_regs *regs) { return (regs->cs & 3) == 3; }

struct gate_desc {
	u32 a, b;
};
extern gate_desc idt_table[256];

void idt_set_intr_gate(int vector, const void *handler, int dpl);
void idt_set_task_gate(int vector, unsigned int selector);
void x86_idt_load();
void x86_idt_invalidate();
void x86_idt_setup_early_traps();
void trap_init();

// Fix-up of a faulting kernel instruction: 1 when the instruction has an
// exception-table entry and the frame now resumes at its fix-up.
int x86_fixup_exception(pt_regs *regs, int trapnr, unsigned long error_code,
			unsigned long fault_addr);
int x86_fixup_type(unsigned long ip);
void x86_extable_sort();

bool x86_bug_address_valid(unsigned long addr);

// Set by the NMI and machine-check handling code when it is ready; vector 2
// and vector 18 hand their frame to it. Without a machine-check handler a
// machine check is logged as unexpected and dismissed.
extern void (*x86_nmi_handler)(pt_regs *regs);
// The NMI-like bracket of breakpoint, debug and machine-check traps.
void trap_nmi_enter(pt_regs *regs);
void trap_nmi_exit(pt_regs *regs);
extern void (*x86_mce_handler)(pt_regs *regs);
void do_machine_check(pt_regs *regs);

// Reads a kernel byte range without faulting: 0 or -EFAULT.
int copy_from_kernel_nofault(void *dst, const void *src, size_t size);
} // namespace vorix
