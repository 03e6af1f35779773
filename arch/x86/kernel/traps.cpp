// Exception handlers for vectors 0-19, reached from the entry stubs with
// the register frame and the error code.
//
// A kernel-mode exception is a fix-up (exception table), a warning site
// (UD2 with a warning entry in the bug table: the report is printed and
// execution resumes after the instruction), or a fatal error reported as an
// oops. User-mode outcomes become signals once user mode exists; until then
// no user-mode frame can reach these handlers, and one that did would be
// reported like a kernel error rather than silently resumed.
#include <asm/cpufeature.h>
#include <asm/hw_irq.h>
#include <asm/insn-eval.h>
#include <asm/irq_stack.h>
#include <asm/page.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <asm/setup.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <uapi/vorix/signal.h>
#include <vorix/bug.h>
#include <vorix/notifier.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace vorix {
namespace {

inline void cond_local_irq_enable(pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_enable();
}

inline void cond_local_irq_disable(pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_disable();
}

void x86_trap_signal(int trapnr, int signr, const char *str, pt_regs *regs, long error_code)
{
	if (!user_mode(regs) && x86_fixup_exception(regs, trapnr, (unsigned long)error_code, 0))
		return;
	x86_die(str, regs, error_code);
}

void x86_error_trap(pt_regs *regs, long error_code, const char *str, int trapnr, int signr)
{
	if (die_chain_notify(DIE_TRAP, str, regs, error_code, trapnr, signr) == NOTIFY_STOP)
		return;
	cond_local_irq_enable(regs);
	x86_trap_signal(trapnr, signr, str, regs, error_code);
	cond_local_irq_disable(regs);
}

// UD2 at a bug-table site: a warning resumes after the instruction.
bool x86_bug_trap(pt_regs *regs)
{
	unsigned long addr = regs->ip;
	if (addr < TASK_SIZE)
		return false;
	u8 insn[3];
	if (copy_from_kernel_nofault(insn, reinterpret_cast<const void *>(addr), 3))
		return false;
	int len = 2;
	const u8 *p = insn;
	if (*p == 0x67) {
		p++;
		len = 3;
	}
	if (p[0] != 0x0f || p[1] != 0x0b)
		return false;
	bool handled = false;
	cond_local_irq_enable(regs);
	if (bug_trap_report(addr, regs) == BUG_TRAP_TYPE_WARN) {
		regs->ip += len;
		handled = true;
	}
	cond_local_irq_disable(regs);
	return handled;
}
// The address a faulting kernel instruction was going to use, when its
// bytes can be read and its memory operand evaluated: the hint that a
// general protection fault with error code 0 reports.
bool kernel_gp_address(pt_regs *regs, unsigned long *addr)
{
	u8 buf[MAX_INSN_SIZE];
	insn in;
	if (copy_from_kernel_nofault(buf, reinterpret_cast<const void *>(regs->ip), MAX_INSN_SIZE) ||
	    insn_decode_bytes(&in, buf, MAX_INSN_SIZE, INSN_MODE_KERN))
		return false;
	*addr = (unsigned long)insn_operand_linear_address(&in, regs);
	return *addr != -1UL;
}

// The debugger hook and the probes come later; the die chain is the one
// listener a breakpoint can have now.
bool x86_int3_notify(pt_regs *regs)
{
	return die_chain_notify(DIE_INT3, "int3", regs, 0, X86_TRAP_BP, SIGTRAP) == NOTIFY_STOP;
}

unsigned long read_dr7()
{
	unsigned long v;
	asm volatile("movl %%db7, %0" : "=r"(v));
	return v;
}

void write_dr7(unsigned long v) { asm volatile("movl %0, %%db7" ::"r"(v)); }
} // namespace

// Breakpoint, debug and machine-check traps from kernel mode may have hit
// any context, an NMI handler included, so they count as one NMI and one
// hard interrupt while they run: they take no locks and anything they call
// sees in_nmi(). The NMI field holds at most 15 levels.
void trap_nmi_enter(pt_regs *)
{
	BUG_ON((preempt_count() & NMI_MASK) == NMI_MASK);
	preempt_count_add(NMI_OFFSET + HARDIRQ_OFFSET);
}

void trap_nmi_exit(pt_regs *)
{
	BUG_ON(!in_nmi());
	preempt_count_sub(NMI_OFFSET + HARDIRQ_OFFSET);
}

void (*x86_nmi_handler)(pt_regs *regs);
void (*x86_mce_handler)(pt_regs *regs);

void do_machine_check(pt_regs *regs)
{
	void (*handler)(pt_regs *) = READ_ONCE(x86_mce_handler);
	if (!handler) {
		printk(KERN_ERR "mce: CPU#%d: Unexpected int18 (Machine Check)\n", raw_smp_processor_id());
		return;
	}
	handler(regs);
}

bool x86_bug_address_valid(unsigned long addr)
{
	u8 insn[2];
	if (addr < TASK_SIZE || copy_from_kernel_nofault(insn, reinterpret_cast<const void *>(addr), 2))
		return false;
	return insn[0] == 0x0f && insn[1] == 0x0b;
}


// From the first instruction of the SYSENTER entry up to the end of its
// flag fixing.
static bool sysenter_singlestep(unsigned long ip)
{
	unsigned long start = reinterpret_cast<unsigned long>(&x86_entry_sysenter);
	return ip - start < reinterpret_cast<unsigned long>(x86_entry_sysenter_flags_done) - start;
}
} // namespace vorix

namespace vorix {
void ct_interrupt_enter();
void ct_interrupt_exit();
void irq_exit_preempt_check();

// RCU must watch while a handler runs on an idle CPU: an interrupt or
// exception that hit the idle task tells context tracking so, and
// trap_exit undoes it.
bool trap_enter(pt_regs *regs)
{
	if (user_mode(regs))
		return false;
	if (is_idle_task(current)) {
		ct_interrupt_enter();
		return true;
	}
	return false;
}

void trap_exit(pt_regs *regs, bool rcu_exit)
{
	if (user_mode(regs))
		return;
	if (regs->flags & X86_EFLAGS_IF) {
		if (rcu_exit)
			ct_interrupt_exit();
		else
			irq_exit_preempt_check();
	} else if (rcu_exit) {
		ct_interrupt_exit();
	}
}
} // namespace vorix

using namespace vorix;

extern "C" {
void x86_exc_divide_error(pt_regs *regs, long error_code)
{
	x86_error_trap(regs, 0, "divide error", X86_TRAP_DE, SIGFPE);
}

void x86_exc_overflow(pt_regs *regs, long error_code)
{
	x86_error_trap(regs, 0, "overflow", X86_TRAP_OF, SIGSEGV);
}

void x86_exc_bounds(pt_regs *regs, long error_code)
{
	if (die_chain_notify(DIE_TRAP, "bounds", regs, 0, X86_TRAP_BR, SIGSEGV) == NOTIFY_STOP)
		return;
	cond_local_irq_enable(regs);
	if (!user_mode(regs))
		x86_die("bounds", regs, 0);
	x86_trap_signal(X86_TRAP_BR, SIGSEGV, "bounds", regs, 0);
	cond_local_irq_disable(regs);
}

void x86_exc_invalid_op(pt_regs *regs, long error_code)
{
	if (!user_mode(regs) && x86_bug_trap(regs))
		return;
	x86_error_trap(regs, 0, "invalid opcode", X86_TRAP_UD, 4);
}

void x86_exc_device_not_available(pt_regs *regs, long error_code)
{
	unsigned long cr0;
	asm volatile("movl %%cr0, %0" : "=r"(cr0));
	if (WARN(cr0 & 8, "CR0.TS was set")) {
		asm volatile("clts");
		return;
	}
	x86_die("unexpected #NM exception", regs, 0);
}

void x86_exc_coproc_segment_overrun(pt_regs *regs, long error_code)
{
	x86_error_trap(regs, 0, "coprocessor segment overrun", X86_TRAP_OLD_MF, SIGFPE);
}

void x86_exc_invalid_tss(pt_regs *regs, long error_code)
{
	x86_error_trap(regs, error_code, "invalid TSS", X86_TRAP_TS, SIGSEGV);
}

void x86_exc_segment_not_present(pt_regs *regs, long error_code)
{
	x86_error_trap(regs, error_code, "segment not present", X86_TRAP_NP, SIGBUS);
}

void x86_exc_stack_segment(pt_regs *regs, long error_code)
{
	x86_error_trap(regs, error_code, "stack segment", X86_TRAP_SS, SIGBUS);
}

void x86_exc_general_protection(pt_regs *regs, long error_code)
{
	cond_local_irq_enable(regs);
	if (!user_mode(regs) && x86_fixup_exception(regs, X86_TRAP_GP, (unsigned long)error_code, 0))
		goto exit;
	if (die_chain_notify(DIE_GPF, "general protection fault", regs, error_code, X86_TRAP_GP, SIGSEGV) ==
	    NOTIFY_STOP)
		goto exit;
	{
		char desc[84] = "general protection fault";
		unsigned long gp_addr;
		if (error_code)
			strscpy(desc, "segment-related general protection fault", sizeof(desc));
		else if (kernel_gp_address(regs, &gp_addr))
			snprintf(desc, sizeof(desc), "general protection fault, %s 0x%lx", "maybe for address",
				 gp_addr);
		x86_die_addr(desc, regs, error_code, 0);
	}
exit:
	cond_local_irq_disable(regs);
}

// Until the address-space fault handling exists, a page fault that no
// fix-up claims is fatal.
void x86_exc_page_fault(pt_regs *regs, long error_code)
{
	unsigned long address;
	asm volatile("movl %%cr2, %0" : "=r"(address));
	if (!user_mode(regs) &&
	    x86_fixup_exception(regs, X86_TRAP_PF, (unsigned long)error_code, address))
		return;
	if (address < 4096)
		printk(KERN_ALERT "BUG: kernel NULL pointer dereference, address: %08lx\n", address);
	else
		printk(KERN_ALERT "BUG: unable to handle page fault for address: %08lx\n", address);
	printk(KERN_ALERT "#PF: %s %s in %s mode\n", (error_code & X86_PF_USER) ? "user" : "supervisor",
	       (error_code & X86_PF_INSTR)   ? "instruction fetch"
	       : (error_code & X86_PF_WRITE) ? "write access"
					     : "read access",
	       user_mode(regs) ? "user" : "kernel");
	const char *why = !(error_code & X86_PF_PROT) ? "not-present page"
			  : (error_code & X86_PF_RSVD) ? "reserved bit violation"
					     : "protection violation";
	printk(KERN_ALERT "#PF: error_code(0x%04lx) - %s\n", (unsigned long)error_code, why);
	x86_die_addr("Oops", regs, error_code, (long)address);
}

void x86_exc_spurious(pt_regs *, long) {}

// A return IRET that faulted, entered with the frame it could not restore.
void x86_exc_iret(pt_regs *regs, long error_code)
{
	local_irq_enable();
	if (die_chain_notify(DIE_TRAP, "iret exception", regs, error_code, X86_TRAP_IRET, SIGILL) != NOTIFY_STOP)
		x86_trap_signal(X86_TRAP_IRET, SIGILL, "iret exception", regs, error_code);
	local_irq_disable();
}

void x86_exc_coprocessor_error(pt_regs *regs, long error_code)
{
	cond_local_irq_enable(regs);
	if (!user_mode(regs) && x86_fixup_exception(regs, X86_TRAP_MF, 0, 0))
		goto exit;
	if (die_chain_notify(DIE_TRAP, "fpu exception", regs, 0, X86_TRAP_MF, SIGFPE) == NOTIFY_STOP)
		goto exit;
	x86_die("fpu exception", regs, 0);
exit:
	cond_local_irq_disable(regs);
}

void x86_exc_simd_error(pt_regs *regs, long error_code)
{
	cond_local_irq_enable(regs);
	if (!user_mode(regs) && x86_fixup_exception(regs, X86_TRAP_XF, 0, 0))
		goto exit;
	if (die_chain_notify(DIE_TRAP, "simd exception", regs, 0, X86_TRAP_XF, SIGFPE) == NOTIFY_STOP)
		goto exit;
	x86_die("simd exception", regs, 0);
exit:
	cond_local_irq_disable(regs);
}

void x86_exc_alignment_check(pt_regs *regs, long error_code)
{
	if (die_chain_notify(DIE_TRAP, "alignment check", regs, error_code, X86_TRAP_AC, SIGBUS) == NOTIFY_STOP)
		return;
	if (!user_mode(regs))
		x86_die("Split lock detected\n", regs, error_code);
	cond_local_irq_enable(regs);
	x86_trap_signal(X86_TRAP_AC, SIGBUS, "alignment check", regs, error_code);
	cond_local_irq_disable(regs);
}

void x86_exc_int3(pt_regs *regs, long error_code)
{
	trap_nmi_enter(regs);
	if (!x86_int3_notify(regs))
		x86_die("int3", regs, 0);
	trap_nmi_exit(regs);
}

void x86_exc_debug(pt_regs *regs, long error_code)
{
	unsigned long dr6;
	asm volatile("movl %%db6, %0" : "=r"(dr6));
	dr6 ^= DR6_RESERVED;
	asm volatile("movl %0, %%db6" ::"r"(DR6_RESERVED));
	if (!dr6)
		return;
	// The hardware breakpoints stay off while this runs, so that a
	// listener cannot trigger one of them again.
	unsigned long dr7 = read_dr7() & ~DR7_FIXED_1;
	if (dr7)
		write_dr7(0);
	trap_nmi_enter(regs);
	// SYSENTER leaves the user's TF on: the entry is single-stepped until
	// it has fixed the flags, and those steps are no one's business.
	if (!user_mode(regs) && (dr6 & DR6_BS) && sysenter_singlestep(regs->ip))
		dr6 &= ~DR6_BS;
	if (!dr6)
		goto out;
	// Listeners get the address of the reason bits and may clear the ones
	// they consumed; a single-step nobody claimed is cleared so that it
	// cannot repeat forever.
	die_chain_notify(DIE_DEBUG, "debug", regs, (long)&dr6, X86_TRAP_DB, SIGTRAP);
	if (dr6 & DR6_BS) {
		WARN_ON_ONCE(1);
		regs->flags &= ~X86_EFLAGS_TF;
	}
out:
	trap_nmi_exit(regs);
	if (dr7)
		write_dr7(dr7);
}

// NMI (vector 2): the frame goes to the NMI handling code once it has
// installed itself; until then an NMI is taken and dismissed.
void x86_exc_nmi(pt_regs *regs, long)
{
	void (*handler)(pt_regs *) = READ_ONCE(x86_nmi_handler);
	if (handler)
		handler(regs);
}

// Machine check (vector 18). The hardware breakpoints are quieted so that
// the handler cannot trap into the debugger half-way.
void x86_mce_entry(pt_regs *regs, long)
{
	unsigned long dr7 = read_dr7() & ~DR7_FIXED_1;
	if (dr7)
		write_dr7(0);
	trap_nmi_enter(regs);
	do_machine_check(regs);
	trap_nmi_exit(regs);
	if (dr7)
		write_dr7(dr7);
}
}

extern "C" vorix::u64 x86_cpu0_gdt[GDT_ENTRIES];

namespace vorix {
void x86_idt_setup_traps();

namespace {
void hook_show_regs(pt_regs *regs, const char *lvl) { x86_dump_regs(regs); }
void hook_show_stack(const char *lvl) { x86_show_stack_trace(nullptr, lvl); }
} // namespace

void trap_init()
{
	x86_extable_sort();
	x86_idt_setup_traps();
	x86_irq_stacks_init(0);
	x86_tss_init(0);
	x86_idt_load();
	cpu_setup_exception_handling(0, x86_cpu0_gdt);
	bug_hooks.is_bug_instruction = x86_bug_address_valid;
	bug_hooks.show_regs = hook_show_regs;
	bug_hooks.show_stack = hook_show_stack;
}
} // namespace vorix

// Every exception and interrupt stub comes through here. Breakpoint, debug
// and machine check count as NMIs instead (trap_nmi_enter).
extern "C" void x86_trap_dispatch(pt_regs *regs, long error_code, void (*handler)(pt_regs *, long))
{
	if (handler == x86_exc_int3 || handler == x86_exc_debug || handler == x86_mce_entry) {
		handler(regs, error_code);
		return;
	}
	bool rcu_exit = trap_enter(regs);
	handler(regs, error_code);
	trap_exit(regs, rcu_exit);
}
