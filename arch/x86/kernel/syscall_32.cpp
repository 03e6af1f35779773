// The routines the system-call stubs call. int 0x80: the number the stub
// saved in orig_ax picks the handler, whose result becomes the call's
// result in ax. SYSENTER: the vDSO left the user sp in ebp and the sixth
// argument on the user stack; the return resumes at the vDSO's landing pad
// and may use SYSEXIT when the frame still describes exactly that.
//
// No system call is wired yet, so every number, in range or not, gets the
// not-built answer -ENOSYS; the table of handlers replaces that lookup.
#include <asm/cpufeature.h>
#include <asm/extable_types.h>
#include <asm/hw_irq.h>
#include <asm/page.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/traps.h>
#include <vorix/errno.h>
#include <vorix/sys_ni.h>

namespace vorix {
unsigned long x86_vdso_landing_pad;

namespace {

void syscall_run(pt_regs *regs)
{
	unsigned long nr = regs->orig_ax;
	// The number is bounded before anything indexes by it.
	if (nr < NR_SYSCALLS_32)
		regs->ax = static_cast<unsigned long>(sys_ni_syscall(regs));
}

// One word of user memory, or -EFAULT.
int read_user_word(u32 *val, unsigned long addr)
{
	if (addr > TASK_SIZE - sizeof(u32))
		return -EFAULT;
	int err;
	u32 v;
	// With supervisor-mode access prevention the load needs the
	// user-access window open.
	bool smap = boot_cpu_has(X86_FEATURE_SMAP);
	if (smap)
		asm volatile("stac" ::: "memory");
	asm volatile(".Lru%=:\tmovl (%2), %1\n"
		     "\txorl %0, %0\n"
		     ".Lru_end%=:\n" _ASM_EXTABLE_TYPE(.Lru%=, .Lru_end%=,
						       FIXUP_DATA(FIXUP_IMM_REG, FIXUP_REG_AX, -14))
		     : "=a"(err), "=r"(v)
		     : "r"(addr)
		     : "memory");
	if (smap)
		asm volatile("clac" ::: "memory");
	if (!err)
		*val = v;
	return err;
}
} // namespace

// False when the user stack could not be read: the call is not run.
bool x86_fast_syscall_body(pt_regs *regs)
{
	u32 arg6;
	if (read_user_word(&arg6, regs->sp)) {
		regs->ax = static_cast<unsigned long>(-EFAULT);
		return false;
	}
	regs->bp = arg6;
	syscall_run(regs);
	return true;
}

bool x86_fast_syscall_entry(pt_regs *regs)
{
	unsigned long landing = x86_vdso_landing_pad;
	regs->ip = landing;
	if (!x86_fast_syscall_body(regs))
		return false;
	return boot_cpu_has(X86_FEATURE_SEP) && regs->cs == __USER_CS && regs->ss == __USER_DS &&
	       regs->ip == landing && !(regs->flags & (X86_EFLAGS_RF | X86_EFLAGS_VM | X86_EFLAGS_TF));
}
} // namespace vorix

using namespace vorix;

extern "C" void x86_int80_syscall_entry(pt_regs *regs) { syscall_run(regs); }

extern "C" bool x86_sysenter_entry(pt_regs *regs)
{
	regs->sp = regs->bp;
	regs->flags |= X86_EFLAGS_IF;
	return x86_fast_syscall_entry(regs);
}
