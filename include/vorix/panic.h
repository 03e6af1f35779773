// Panic, oops, warnings and taint.
//
// panic() stops the machine in order: one CPU prints the reason, stops the
// others, runs the panic notifiers and dumpers, flushes the log and then
// restarts after panic_timeout seconds (at once when negative, never when
// 0). The taint mask only gains bits; taint_status_string() shows it.
#pragma once
#include <stdarg.h>
#include <vorix/bug.h>
#include <vorix/compiler.h>
#include <vorix/notifier.h>
#include <vorix/types.h>

#define TAINT_PROPRIETARY_MODULE 0
#define TAINT_FORCED_MODULE 1
#define TAINT_CPU_OUT_OF_SPEC 2
#define TAINT_FORCED_RMMOD 3
#define TAINT_MACHINE_CHECK 4
#define TAINT_BAD_PAGE 5
#define TAINT_USER 6
#define TAINT_DIE 7
#define TAINT_OVERRIDDEN_ACPI_TABLE 8
#define TAINT_WARN 9
#define TAINT_CRAP 10
#define TAINT_FIRMWARE_WORKAROUND 11
#define TAINT_OOT_MODULE 12
#define TAINT_UNSIGNED_MODULE 13
#define TAINT_SOFTLOCKUP 14
#define TAINT_LIVEPATCH 15
#define TAINT_AUX 16
#define TAINT_RANDSTRUCT 17
#define TAINT_TEST 18
#define TAINT_FLAGS_COUNT 19
#define TAINT_FLAGS_MAX ((1ul << TAINT_FLAGS_COUNT) - 1)

#define LOCKDEP_STILL_OK 0
#define LOCKDEP_NOW_UNRELIABLE 1

#define PANIC_CPU_INVALID -1

struct pt_regs;

namespace vorix {

struct taint_flag {
	char c_true;
	char c_false;
	bool module;
};
extern const taint_flag taint_flags[TAINT_FLAGS_COUNT];

extern int panic_timeout;
extern unsigned long panic_print;
extern int panic_on_oops;
extern int panic_on_warn;
extern int pause_on_oops;
extern unsigned int sysctl_oops_all_cpu_backtrace;
extern unsigned int warn_limit;
extern atomic_notifier_head panic_notifier_list;
extern long (*panic_blink)(int state);

[[noreturn]] void panic(const char *fmt, ...) __printf(1, 2) __cold;
void nmi_panic(pt_regs *regs, const char *msg);
int panic_cpu_get();
unsigned long panic_on_taint_get();
bool panic_on_taint_nousertaint_get();

// Sets a taint flag; LOCKDEP_NOW_UNRELIABLE also switches lock debugging
// off. A flag in the "panic_on_taint" mask panics.
void add_taint(unsigned int flag, int lockdep_ok);
unsigned long get_taint();
const char *taint_status_string();

void warn_report(const char *file, int line, void *caller, unsigned int taint, pt_regs *regs,
		 const char *fmt, va_list *args);
void warn_escalate_to_panic(const char *origin);
unsigned int warn_count_get();

void oops_enter();
void oops_exit();
bool oops_may_print();
void warn_once_clear();
} // namespace vorix
