// Bug-table lookup and the warning and bug reports.
//
// bug_trap_report() is what the invalid-opcode trap asks: it finds the
// entry, applies the once logic (the done bit is written in place, without
// atomics: two CPUs hitting a once entry together may both report), prints
// the cut-here line unless the site already did, and prints the warning or
// bug report. __bug_trap_direct serves host programs, whose sites call it
// instead of trapping: it reports with the address of the calling
// instruction and stops the program for a bug.
#include <asm/page.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>

namespace vorix {
bug_report_hooks bug_hooks;
unsigned long tainted_mask;
int debug_locks = 1;
int debug_locks_silent;
int oops_in_progress;

void add_taint(unsigned int flag) { __atomic_fetch_or(&tainted_mask, 1UL << flag, __ATOMIC_RELAXED); }

bool test_taint(unsigned int flag) { return (READ_ONCE(tainted_mask) >> flag) & 1; }

bug_entry *bug_entry_lookup(unsigned long bugaddr)
{
	for (bug_entry *bug = __start___bug_table; bug < __stop___bug_table; bug++)
		if (bug->bug_addr == bugaddr)
			return bug;
	return nullptr;
}

void bug_entry_file_line(const bug_entry *bug, const char **file, unsigned int *line)
{
	*file = bug->file;
	*line = bug->line;
}

void bug_clear_once_all()
{
	for (bug_entry *bug = __start___bug_table; bug < __stop___bug_table; bug++)
		bug->flags &= ~BUGFLAG_DONE;
}

void warning_report_print(const char *file, int line, unsigned long addr, unsigned int taint,
			  pt_regs *regs, void *args)
{
	int cpu = raw_smp_processor_id();
	int pid = bug_hooks.pid ? bug_hooks.pid() : 0;
	void *caller = reinterpret_cast<void *>(addr);

	if (file)
		printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %s:%d %pS\n", cpu, pid, file, line,
		       caller);
	else
		printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %pS\n", cpu, pid, caller);
	if (regs && bug_hooks.show_regs)
		bug_hooks.show_regs(regs, KERN_DEFAULT);
	else
		dump_stack();
	printk(KERN_WARNING "---[ end trace %016llx ]---\n", 0ULL);
	add_taint(taint);
}

void __warn_printk(const char *fmt, ...)
{
	printk(KERN_DEFAULT CUT_HERE);
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

namespace {
bug_trap_type report_entry(bug_entry *bug, unsigned long bugaddr, pt_regs *regs)
{
	if (bug_hooks.trace_stop_on_warning)
		bug_hooks.trace_stop_on_warning();

	bool warning = bug->flags & BUGFLAG_WARNING;
	if (warning && (bug->flags & BUGFLAG_ONCE)) {
		if (bug->flags & BUGFLAG_DONE)
			return BUG_TRAP_TYPE_WARN;
		bug->flags |= BUGFLAG_DONE;
	}
	if (!(bug->flags & BUGFLAG_NO_CUT_HERE))
		printk(KERN_DEFAULT CUT_HERE);

	const char *file;
	unsigned int line;
	bug_entry_file_line(bug, &file, &line);
	if (warning) {
		warning_report_print(file, (int)line, bugaddr, BUG_GET_TAINT(bug), regs, nullptr);
		return BUG_TRAP_TYPE_WARN;
	}
	if (file)
		printk(KERN_CRIT "kernel BUG at %s:%u!\n", file, line);
	else
		printk(KERN_CRIT "Kernel BUG at %pB [verbose debug info unavailable]\n",
		       reinterpret_cast<void *>(bugaddr));
	return BUG_TRAP_TYPE_BUG;
}
} // namespace

bug_trap_type bug_trap_report(unsigned long bugaddr, pt_regs *regs)
{
	if (bug_hooks.is_bug_instruction ? !bug_hooks.is_bug_instruction(bugaddr)
					 : bugaddr < TASK_SIZE)
		return BUG_TRAP_TYPE_NONE;
	bug_entry *bug = bug_entry_lookup(bugaddr);
	if (!bug)
		return BUG_TRAP_TYPE_NONE;
	return report_entry(bug, bugaddr, regs);
}

// The site is "1: call __bug_trap_direct" (5 bytes); reached from asm with
// every register preserved by the thunk below.
extern "C" __attribute__((regparm(0), used)) void __bug_trap_direct_c(unsigned long ret)
{
	unsigned long bugaddr = ret - 5;
	bug_entry *bug = bug_entry_lookup(bugaddr);
	if (!bug)
		return;
	if (report_entry(bug, bugaddr, nullptr) == BUG_TRAP_TYPE_BUG) {
		add_taint(TAINT_DIE);
		__builtin_trap();
	}
}

asm(".pushsection .text\n"
    ".globl __bug_trap_direct\n"
    ".type __bug_trap_direct, @function\n"
    "__bug_trap_direct:\n"
    "\tpushl %eax\n"
    "\tpushl %ecx\n"
    "\tpushl %edx\n"
    "\tpushl %ebp\n"
    "\tmovl %esp, %ebp\n"
    "\tandl $-16, %esp\n"
    "\tsubl $12, %esp\n"
    "\tpushl 16(%ebp)\n"
    "\tcall __bug_trap_direct_c\n"
    "\tmovl %ebp, %esp\n"
    "\tpopl %ebp\n"
    "\tpopl %edx\n"
    "\tpopl %ecx\n"
    "\tpopl %eax\n"
    "\tret\n"
    ".size __bug_trap_direct, . - __bug_trap_direct\n"
    ".popsection");

int debug_locks_off()
{
	if (READ_ONCE(debug_locks) && __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST)) {
		if (!debug_locks_silent)
			return 1;
	}
	return 0;
}

void console_oops_mode(int enter)
{
	if (enter)
		oops_in_progress++;
	else
		oops_in_progress--;
}
} // namespace vorix
