// The routine the int 0x80 stub calls: the number the stub saved in
// orig_ax picks the handler, whose result becomes the call's result in ax.
// No system call is wired yet, so every number, in range or not, gets the
// not-built answer -ENOSYS; the table of handlers replaces that lookup.
#include <asm/hw_irq.h>
#include <asm/ptrace.h>
#include <vorix/sys_ni.h>

using namespace vorix;

extern "C" void x86_int80_syscall_entry(pt_regs *regs)
{
	unsigned long nr = regs->orig_ax;
	// The number is bounded before anything indexes by it.
	if (nr < NR_SYSCALLS_32)
		regs->ax = static_cast<unsigned long>(sys_ni_syscall(regs));
}
