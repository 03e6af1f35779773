// Bug and warning reports.
//
// Every assertion records a 12-byte entry (trap address, source file, line,
// flags) in the bug table "__bug_table"; bug_trap_report() looks the
// trapping address up and prints the report. A warning lets the caller go on
// (the macros evaluate to the condition, so callers continue with a safe
// value); a bug prints "kernel BUG at %s:%u!" and the task is killed.
//
// In the kernel the site is UD2: the invalid-opcode handler finds the
// entry, prints the report and, for a warning, resumes after the
// instruction. Host programs cannot take that trap, so there the site is a
// call into __bug_trap_direct, which reports with the address of the call;
// entry and report are the same, only the instruction differs.
// Once-only entries carry a done bit written at run time and cleared again
// by bug_clear_once_all(). The x86 side fills bug_hooks with the register
// dump, the call trace and the current CPU and task.
#pragma once
#include <asm/ptrace.h>
#include <vorix/compiler.h>
#include <vorix/printk.h>
#include <vorix/types.h>

#define BUGFLAG_WARNING (1 << 0)
#define BUGFLAG_ONCE (1 << 1)
#define BUGFLAG_DONE (1 << 2)
#define BUGFLAG_NO_CUT_HERE (1 << 3)
#define BUGFLAG_TAINT(taint) ((taint) << 8)
#define BUG_GET_TAINT(bug) ((bug)->flags >> 8)

// Taint flags (bit numbers) that reports apply.
#define TAINT_DIE 7
#define TAINT_WARN 9

#define CUT_HERE "------------[ cut here ]------------\n"

namespace vorix {
struct bug_entry {
	u32 bug_addr;
	const char *file;
	u16 line;
	u16 flags;
};
static_assert(sizeof(bug_entry) == 12, "bug table entry");
static_assert(offsetof(bug_entry, line) == 8 && offsetof(bug_entry, flags) == 10, "bug entry");

enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,
	BUG_TRAP_TYPE_WARN = 1,
	BUG_TRAP_TYPE_BUG = 2,
};

// What the reports need from the architecture and the scheduler. Null
// members print nothing (or PID 0, "swapper").
struct bug_report_hooks {
	int (*pid)();
	const char *(*comm)();
	// Whether the two bytes at addr are the invalid-opcode instruction of a
	// kernel address (checked by bug_trap_report for real traps).
	bool (*is_bug_instruction)(unsigned long addr);
	// Register dump (its first line is the stack-dump banner).
	void (*show_regs)(pt_regs *regs, const char *lvl);
	// "Call Trace:" and the trace of the current task.
	void (*show_stack)(const char *lvl);
	// Letters of the taint state for the banner.
	const char *(*taint_string)();
	// Hardware description for the banner ("" when unknown).
	const char *hardware_name;
	// Stops tracing when so configured.
	void (*trace_stop_on_warning)();
};
extern bug_report_hooks bug_hooks;

bug_trap_type bug_trap_report(unsigned long bugaddr, pt_regs *regs);
bug_entry *bug_entry_lookup(unsigned long bugaddr);
void bug_entry_file_line(const bug_entry *bug, const char **file, unsigned int *line);
void bug_clear_once_all();

// Prints the "WARNING: CPU: ..." line, the registers or the stack, the end
// line, and applies the taint.
void warning_report_print(const char *file, int line, unsigned long addr, unsigned int taint,
			  pt_regs *regs, void *args);
// The banner and the message of a warning that carries one.
void __warn_printk(const char *fmt, ...) __printf(1, 2);

void dump_stack_print_banner(const char *log_lvl);
void show_regs_banner(const char *log_lvl);
void dump_stack_lvl(const char *log_lvl);
void dump_stack();

// Taint state: set bits are never cleared.
extern unsigned long tainted_mask;
void add_taint(unsigned int flag);
bool test_taint(unsigned int flag);

// Lock debugging and the consoles' oops mode.
extern int debug_locks;
extern int debug_locks_silent;
extern int oops_in_progress;
int debug_locks_off();
void console_oops_mode(int enter);

// The built-in bug table lies between these symbols (weak: a host program
// without any site has no table).
extern "C" bug_entry __start___bug_table[] __attribute__((weak));
extern "C" bug_entry __stop___bug_table[] __attribute__((weak));
} // namespace vorix

#define __bug_stringify_1(x) #x
#define __bug_stringify(x) __bug_stringify_1(x)

// One table entry for the instruction at the site's label. The file name
// goes into the string section next to it, so no relocation is needed in
// code. The entry is linked to the function's own section ("o"), so that
// the kernel link drops it together with an unused function instead of the
// entry keeping the function alive.
#ifdef __VORIX_HOST__
#define __BUG_INSN "call __bug_trap_direct"
#else
#define __BUG_INSN "ud2"
#endif
#define __BUG_SITE(flags)                                                                  \
	asm volatile(".Lbug_site%=:\t" __BUG_INSN "\n"                                     \
		     "\t.pushsection __bug_table,\"awo\",@progbits,.Lbug_site%=\n"         \
		     "\t.balign 4\n"                                                       \
		     "\t.long .Lbug_site%=\n"                                              \
		     "\t.long 2f\n"                                                        \
		     "\t.short %c0, %c1\n"                                                 \
		     "\t.popsection\n"                                                     \
		     "\t.pushsection .rodata.str1.1,\"aMS\",@progbits,1\n"                 \
		     "2:\t.asciz \"" __FILE__ "\"\n"                                       \
		     "\t.popsection"                                                       \
		     : : "i"(__LINE__), "i"(flags) : "memory", "cc")

#define __WARN_FLAGS(flags) __BUG_SITE(BUGFLAG_WARNING | (flags))
#define __WARN() __WARN_FLAGS(BUGFLAG_TAINT(TAINT_WARN))

#define BUG()                                      \
	do {                                       \
		__BUG_SITE(0);                     \
		__builtin_unreachable();           \
	} while (0)

#define BUG_ON(condition)                          \
	do {                                       \
		if (unlikely(condition))           \
			BUG();                     \
	} while (0)

#define WARN_ON(condition)                                 \
	({                                                 \
		bool __ret_warn_on = !!(condition);        \
		if (unlikely(__ret_warn_on))               \
			__WARN();                          \
		unlikely(__ret_warn_on);                   \
	})

#define WARN_ON_ONCE(condition)                                                            \
	({                                                                                 \
		bool __ret_warn_on = !!(condition);                                        \
		if (unlikely(__ret_warn_on))                                               \
			__WARN_FLAGS(BUGFLAG_ONCE | BUGFLAG_TAINT(TAINT_WARN));            \
		unlikely(__ret_warn_on);                                                   \
	})

#define WARN(condition, format...)                                                         \
	({                                                                                 \
		bool __ret_warn_on = !!(condition);                                        \
		if (unlikely(__ret_warn_on)) {                                             \
			::vorix::__warn_printk(format);                                    \
			__WARN_FLAGS(BUGFLAG_NO_CUT_HERE | BUGFLAG_TAINT(TAINT_WARN));     \
		}                                                                          \
		unlikely(__ret_warn_on);                                                   \
	})

// The message form keeps its own once flag: the message is printed before
// the trap, so the trap's done bit cannot gate it.
#define WARN_ONCE(condition, format...)                                                    \
	({                                                                                 \
		static bool __warned;                                                      \
		bool __ret_warn_once = !!(condition);                                      \
		if (unlikely(__ret_warn_once && !__warned)) {                              \
			__warned = true;                                                   \
			WARN(1, format);                                                   \
		}                                                                          \
		unlikely(__ret_warn_once);                                                 \
	})
