// Panic, oops bracket, warnings and the taint mask.
//
// The panic CPU slot goes from -1 to one CPU number once (compare-and-
// exchange), so that exactly one CPU prints the panic; a second panic on
// that CPU continues the first, on another CPU it parks that CPU. After the
// closing line every new message is dropped so that the end of the report
// stays on the screen.
#include <vorix/console.h>
#include <vorix/irqflags.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kmsg_dump.h>
#include <vorix/kstrtox.h>
#include <vorix/moduleparam.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/reboot.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

namespace vorix {
extern bool suppress_printk;
void mdelay(unsigned long msecs);

const taint_flag taint_flags[TAINT_FLAGS_COUNT] = {
	{ 'P', 'G', true },  { 'F', ' ', true },  { 'S', ' ', false }, { 'R', ' ', false },
	{ 'M', ' ', false }, { 'B', ' ', false }, { 'U', ' ', false }, { 'D', ' ', false },
	{ 'A', ' ', false }, { 'W', ' ', false }, { 'C', ' ', true },  { 'I', ' ', false },
	{ 'O', ' ', true },  { 'E', ' ', true },  { 'L', ' ', false }, { 'K', ' ', true },
	{ 'X', ' ', true },  { 'T', ' ', true },  { 'N', ' ', true },
};

int panic_timeout;
unsigned long panic_print;
int panic_on_oops;
int panic_on_warn;
int pause_on_oops;
unsigned int sysctl_oops_all_cpu_backtrace;
unsigned int warn_limit;
bool crash_kexec_post_notifiers;
ATOMIC_NOTIFIER_HEAD(panic_notifier_list);
long (*panic_blink)(int state);

namespace {
unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;
int panic_cpu = PANIC_CPU_INVALID;
char panic_buf[1024];
unsigned int warn_count;
bool panic_others_stopped;


long no_blink(int) { return 0; }


// Pause bookkeeping of pause_on_oops: one CPU prints, the others wait.
int pause_on_oops_flag;
} // namespace

unsigned long panic_on_taint_get() { return panic_on_taint; }
bool panic_on_taint_nousertaint_get() { return panic_on_taint_nousertaint; }

int panic_cpu_get() { return __atomic_load_n(&panic_cpu, __ATOMIC_SEQ_CST); }

unsigned long get_taint() { return __atomic_load_n(&tainted_mask, __ATOMIC_SEQ_CST); }

const char *taint_status_string()
{
	static char buf[sizeof("Tainted: ") + TAINT_FLAGS_COUNT + 1];
	unsigned long mask = get_taint();
	if (!mask) {
		strscpy(buf, "Not tainted", sizeof(buf));
		return buf;
	}
	char *s = buf + scnprintf(buf, sizeof(buf), "Tainted: ");
	for (int i = 0; i < TAINT_FLAGS_COUNT; i++)
		*s++ = (mask & (1ul << i)) ? taint_flags[i].c_true : taint_flags[i].c_false;
	*s = 0;
	return buf;
}

void add_taint(unsigned int flag, int lockdep_ok)
{
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && debug_locks_off())
		printk(KERN_WARNING "Disabling lock debugging due to kernel taint\n");
	__atomic_or_fetch(&tainted_mask, 1ul << flag, __ATOMIC_SEQ_CST);
	if (panic_on_taint & (1ul << flag)) {
		panic_on_taint = 0;
		panic("panic_on_taint set ...");
	}
}

void warn_escalate_to_panic(const char *origin)
{
	if (panic_on_warn)
		panic("%s: panic_on_warn set ...\n", origin);
	unsigned int n = __atomic_add_fetch(&warn_count, 1, __ATOMIC_SEQ_CST);
	unsigned int limit = READ_ONCE(warn_limit);
	if (limit && n >= limit)
		panic("%s: system warned too often (kernel.warn_limit is %d)", origin, limit);
}

unsigned int warn_count_get() { return warn_count; }

void warn_report(const char *file, int line, void *caller, unsigned int taint, pt_regs *regs,
		 const char *fmt, va_list *args)
{
	if (file)
		printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %s:%d %pS\n", (int)raw_smp_processor_id(), 0, file, line, caller);
	else
		printk(KERN_WARNING "WARNING: CPU: %d PID: %d at %pS\n", (int)raw_smp_processor_id(), 0, caller);
	if (fmt && args)
		vprintk(fmt, *args);
	if (regs) {
		if (bug_hooks.show_regs)
			bug_hooks.show_regs(regs, KERN_DEFAULT);
		warn_escalate_to_panic("kernel");
	} else {
		warn_escalate_to_panic("kernel");
		dump_stack();
	}
	printk(KERN_WARNING "---[ end trace %016llx ]---\n", 0ull);
	add_taint(taint, LOCKDEP_STILL_OK);
}

namespace {
void do_oops_enter_exit()
{
	if (!pause_on_oops)
		return;
	// One processor: nobody else can be printing an oops meanwhile.
	if (!pause_on_oops_flag) {
		pause_on_oops_flag = 1;
		return;
	}
	mdelay(1000ul * pause_on_oops);
	pause_on_oops_flag = 0;
}
} // namespace

bool oops_may_print() { return pause_on_oops_flag == 0; }

void oops_enter()
{
	debug_locks_off();
	do_oops_enter_exit();
}

void oops_exit()
{
	do_oops_enter_exit();
	printk(KERN_WARNING "---[ end trace %016llx ]---\n", 0ull);
	kmsg_dump_run(KMSG_DUMP_OOPS);
}

void warn_once_clear()
{
	bug_clear_once_all();
}

[[noreturn]] void panic(const char *fmt, ...)
{
	panic_on_warn = 0;
	local_irq_disable();
	int old = PANIC_CPU_INVALID, cpu = (int)raw_smp_processor_id();
	if (!__atomic_compare_exchange_n(&panic_cpu, &old, cpu, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) &&
	    old != cpu)
		for (;;)
			asm volatile("pause");

	console_verbose();
	console_oops_mode(1);

	va_list ap;
	va_start(ap, fmt);
	size_t len = vscnprintf(panic_buf, sizeof(panic_buf), fmt, ap);
	va_end(ap);
	if (len && panic_buf[len - 1] == '\n')
		panic_buf[len - 1] = 0;

	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", panic_buf);
	if (!test_taint(TAINT_DIE) && oops_in_progress <= 1)
		dump_stack();

	// Other CPUs: none run yet.
	panic_others_stopped = true;

	atomic_notifier_call_chain(&panic_notifier_list, 0, panic_buf);
	kmsg_dump_run(KMSG_DUMP_PANIC);

	console_unblank_all();
	debug_locks_off();
	console_flush_on_panic(0);
	if (panic_print & 32)
		console_flush_on_panic(1);

	if (!panic_blink)
		panic_blink = no_blink;

	if (panic_timeout > 0) {
		printk(KERN_EMERG "Rebooting in %d seconds..\n", panic_timeout);
		console_flush_on_panic(0);
		long i_next = 0, state = 0;
		for (long i = 0; i < panic_timeout * 1000L; i += 100) {
			if (i >= i_next) {
				state ^= 1;
				i += panic_blink(state);
				i_next = i + 200;
			}
			mdelay(100);
		}
	}
	if (panic_timeout != 0) {
		if (panic_reboot_mode_choice != REBOOT_UNDEFINED)
			reboot_mode = panic_reboot_mode_choice;
		emergency_restart();
	}
	printk(KERN_EMERG "---[ end Kernel panic - not syncing: %s ]---\n", panic_buf);
	suppress_printk = true;
	console_flush_on_panic(0);
	local_irq_enable();
	for (long i = 0, state = 0;; i += 100) {
		if (!(i % 200))
			panic_blink(state ^= 1);
		mdelay(100);
	}
}

void nmi_panic(pt_regs *regs, const char *msg)
{
	int old = PANIC_CPU_INVALID, cpu = (int)raw_smp_processor_id();
	if (__atomic_compare_exchange_n(&panic_cpu, &old, cpu, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		panic("%s", msg);
	if (old != cpu)
		for (;;)
			asm volatile("pause");
}

// The panic and warning sysctl files under "kernel", for the sysctl file
// system to register.
const ctl_table panic_sysctls[] = {
	{ "panic", &panic_timeout, sizeof(int), 0644, 0, proc_dointvec },
	{ "panic_print", &panic_print, sizeof(unsigned long), 0644, 0, proc_doulongvec_minmax },
	{ "panic_on_warn", &panic_on_warn, sizeof(int), 0644, 0, proc_dointvec_minmax, nullptr, SYSCTL_ZERO, SYSCTL_ONE },
	{ "panic_on_oops", &panic_on_oops, sizeof(int), 0644, 0, proc_dointvec },
	{ "warn_limit", &warn_limit, sizeof(unsigned int), 0644, 0, proc_douintvec },
	{ "oops_all_cpu_backtrace", &sysctl_oops_all_cpu_backtrace, sizeof(unsigned int), 0644, 0,
	  proc_douintvec_minmax, nullptr, SYSCTL_ZERO, SYSCTL_ONE },
	{ "tainted", nullptr, sizeof(long), 0644, 0, proc_taint },
};
const unsigned int panic_sysctls_count = ARRAY_SIZE(panic_sysctls);

namespace {
unsigned int clear_warn_once_period;

// 1 forgets every print-once mark now; a larger value asks for periodic
// clearing every that many minutes, which starts once timers exist.
int clear_warn_once_setup(char *s)
{
	unsigned int v;
	if (!s || kstrtouint(s, 0, &v))
		return 0;
	if (v == 1)
		warn_once_clear();
	clear_warn_once_period = v > 1 ? v : 0;
	return 1;
}
__setup("clear_warn_once=", clear_warn_once_setup);
} // namespace

core_param(panic, panic_timeout, int, 0644);
core_param(panic_print, panic_print, ulong, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);
core_param(panic_on_warn, panic_on_warn, int, 0644);
core_param(crash_kexec_post_notifiers, crash_kexec_post_notifiers, bool, 0644);

namespace {
int oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup);

int panic_on_taint_setup(char *s)
{
	if (!s)
		return -EINVAL;
	char *taint_str = strsep(&s, ",");
	unsigned long mask;
	if (kstrtoul(taint_str, 16, &mask))
		return -EINVAL;
	mask &= TAINT_FLAGS_MAX;
	if (!mask)
		return -EINVAL;
	panic_on_taint = mask;
	if (s && !strcmp(s, "nousertaint"))
		panic_on_taint_nousertaint = true;
	printk(KERN_INFO "panic_on_taint: bitmask=0x%lx nousertaint_mode=%s\n", panic_on_taint,
	       panic_on_taint_nousertaint ? "enabled" : "disabled");
	return 0;
}
early_param("panic_on_taint", panic_on_taint_setup);
} // namespace

#ifdef __VORIX_HOST__
void panic_reset_for_test()
{
	tainted_mask = 0;
	panic_on_taint = 0;
	panic_on_taint_nousertaint = false;
	warn_count = 0;
	warn_limit = 0;
	panic_on_warn = 0;
	debug_locks = 1;
}
#endif
} // namespace vorix
