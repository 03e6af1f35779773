// The start-up routine: runs once on the boot processor, interrupts off,
// and brings the kernel up in a fixed order. Steps whose subsystems do not
// exist yet are absent here, not stubbed.
//
// The command line is parsed twice: the early pass (early setup words
// only, on a private copy) from the architecture set-up, then the "Booting
// kernel" pass over the working copy, which sets parameters and hands the
// words nobody claims to the first program: name=value words become its
// environment, the others its arguments, and everything after "--" its
// arguments.
#include <asm/page.h>
#include <asm/setup.h>
#include <vorix/parser.h>
#include <vorix/completion.h>
#include <vorix/console.h>
#include <vorix/delay.h>
#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/extable.h>
#include <asm/cpufeature.h>
#include <asm/traps.h>
#include <vorix/init.h>
#include <vorix/interrupt.h>
#include <vorix/irqflags.h>
#include <vorix/kstrtox.h>
#include <vorix/kthread.h>
#include <vorix/workqueue.h>
#include <vorix/ktest.h>
#include <vorix/maple_tree.h>
#include <vorix/moduleparam.h>
#include <vorix/panic.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/reboot.h>
#include <vorix/smp.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/task.h>
#include <vorix/hrtimer.h>
#include <vorix/timekeeping.h>
#include <vorix/timer.h>
#include <vorix/utsname.h>
#include <vorix/version.h>
#include <vorix/xarray.h>

namespace vorix {
extern u64 initrd_phys_start, initrd_phys_end;
unsigned long boot_config_strip(const u8 *disk, unsigned long size);
void setup_log_buf(int early);

int system_state;
int reset_devices;
bool static_key_initialized;
bool early_boot_irqs_disabled;
bool rodata_enabled = true;
char *saved_command_line;
unsigned int saved_command_line_len;
const char *execute_command;
const char *ramdisk_execute_command = "/init";

constexpr int MAX_INIT_ARGS = 32;
constexpr int MAX_INIT_ENVS = 32;
const char *init_argv[MAX_INIT_ARGS + 2] = { "init", nullptr };
const char *init_envp[MAX_INIT_ENVS + 2] = { "HOME=/", "TERM=vorix", nullptr };

namespace {
bool early_params_done;
char early_param_buf[COMMAND_LINE_SIZE];
// Start-up allocations until the boot allocator exists.
char saved_command_line_buf[COMMAND_LINE_SIZE];
char working_command_line[COMMAND_LINE_SIZE];
char unknown_options_buf[COMMAND_LINE_SIZE + 2 * (MAX_INIT_ARGS + MAX_INIT_ENVS)];
const char *panic_later, *panic_param;

// Returns 0 always: a malformed early word only warns.
int early_param_apply(char *param, char *val, const char *, void *)
{
	for (setup_param_record *p = __setup_start; p < __setup_end; p++) {
		if ((p->early && parameq(param, p->name)) ||
		    (strcmp(param, "console") == 0 && strcmp(p->name, "earlycon") == 0)) {
			if (p->handler(val) != 0)
				printk(KERN_WARNING "Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

// The parser cut name=value in two; put the '=' back (moving the value
// over a quote the parser removed).
void env_string_repair(char *param, char *val)
{
	if (!val)
		return;
	if (val == param + strlen(param) + 1) {
		val[-1] = '=';
	} else if (val == param + strlen(param) + 2) {
		val[-2] = '=';
		memmove(val - 1, val, strlen(val) + 1);
	} else {
		panic("env_string_repair: unexpected value position");
	}
}

bool setup_records_check(char *line)
{
	bool had_early_param = false;
	for (setup_param_record *p = __setup_start; p < __setup_end; p++) {
		size_t n = strlen(p->name);
		if (!parameqn(line, p->name, n))
			continue;
		if (p->early) {
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->handler) {
			printk(KERN_WARNING "Parameter %s is obsolete, ignored\n", p->name);
			return true;
		} else if (p->handler(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

int boot_option_unknown(char *param, char *val, const char *, void *)
{
	size_t len = strlen(param);
	env_string_repair(param, val);
	if (!strncmp(param, "BOOT_IMAGE=", 11) || !strncmp(param, "kexec", 5))
		return 0;
	if (setup_records_check(param))
		return 0;
	if (strnchr(param, len, '.'))
		return 0;
	if (panic_later)
		return 0;
	if (val) {
		int i;
		for (i = 0; init_envp[i]; i++) {
			if (i == MAX_INIT_ENVS) {
				panic_later = "env";
				panic_param = param;
			}
			if (!strncmp(param, init_envp[i], len + 1))
				break;
		}
		init_envp[i] = param;
	} else {
		int i;
		for (i = 0; init_argv[i]; i++) {
			if (i == MAX_INIT_ARGS) {
				panic_later = "init";
				panic_param = param;
			}
		}
		init_argv[i] = param;
	}
	return 0;
}

int init_arg_add(char *param, char *val, const char *, void *)
{
	if (panic_later)
		return 0;
	env_string_repair(param, val);
	int i;
	for (i = 0; init_argv[i]; i++) {
		if (i == MAX_INIT_ARGS) {
			panic_later = "init";
			panic_param = param;
			return 0;
		}
	}
	init_argv[i] = param;
	return 0;
}

void print_unknown_bootoptions()
{
	if (panic_later || (!init_argv[1] && !init_envp[2]))
		return;
	char *end = unknown_options_buf, *limit = unknown_options_buf + sizeof(unknown_options_buf);
	for (const char *const *p = &init_argv[1]; *p; p++)
		end += scnprintf(end, limit - end, " %s", *p);
	for (const char *const *p = &init_envp[2]; *p; p++)
		end += scnprintf(end, limit - end, " %s", *p);
	printk(KERN_NOTICE "Unknown kernel command line parameters \"%s\", will be passed to user space.\n",
	       &unknown_options_buf[1]);
}

void setup_command_line(char *command_line)
{
	strscpy(saved_command_line_buf, boot_command_line, sizeof(saved_command_line_buf));
	saved_command_line = saved_command_line_buf;
	saved_command_line_len = strlen(saved_command_line);
	strscpy(working_command_line, command_line, sizeof(working_command_line));
}

// Cuts a boot-configuration block off the initial RAM disk. The disk can
// only be read once it lies in the direct map; until the memory map set-up
// maps all of low memory, a disk above the early mapping keeps its length.
void boot_config_strip_initrd()
{
	if (!initrd_phys_end || initrd_phys_end < initrd_phys_start || initrd_phys_end - initrd_phys_start <= 19)
		return;
	if (initrd_phys_end > ((u64)x86_max_pfn_mapped << PAGE_SHIFT))
		return;
	unsigned long start = (unsigned long)initrd_phys_start, size = (unsigned long)(initrd_phys_end - start);
	initrd_phys_end = start + boot_config_strip(static_cast<const u8 *>(__va(start)), size);
}

void console_start_up()
{
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}

int debug_kernel(char *)
{
	console_loglevel = 10;
	return 0;
}
early_param("debug", debug_kernel);

int quiet_kernel(char *)
{
	console_loglevel = 4;
	return 0;
}
early_param("quiet", quiet_kernel);

int loglevel(char *str)
{
	int newlevel;
	if (str && get_option(&str, &newlevel)) {
		console_loglevel = newlevel;
		return 0;
	}
	return -EINVAL;
}
early_param("loglevel", loglevel);

int set_reset_devices(char *)
{
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);

int init_setup(char *str)
{
	execute_command = str;
	// Arguments before init= are the kernel's, not the program's.
	for (int i = 1; i < MAX_INIT_ARGS; i++)
		init_argv[i] = nullptr;
	return 1;
}
__setup("init=", init_setup);

int rdinit_setup(char *str)
{
	ramdisk_execute_command = str;
	for (int i = 1; i < MAX_INIT_ARGS; i++)
		init_argv[i] = nullptr;
	return 1;
}
__setup("rdinit=", rdinit_setup);

int parse_rodata(char *arg)
{
	if (arg && !strcmp(arg, "on")) {
		rodata_enabled = true;
		return 0;
	}
	if (arg && !strcmp(arg, "off")) {
		rodata_enabled = false;
		return 0;
	}
	printk(KERN_WARNING "Invalid option string for rodata: '%s'\n", arg ? arg : "");
	return 0;
}
early_param("rodata", parse_rodata);

int warn_bootconfig(char *)
{
	printk(KERN_WARNING "WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set.\n");
	return 0;
}
early_param("bootconfig", warn_bootconfig);

int hostname_setup(char *arg)
{
	if (!arg)
		return 0;
	size_t bufsize = sizeof(init_utsname()->nodename);
	size_t arglen = strlcpy(init_utsname()->nodename, arg, bufsize);
	if (arglen >= bufsize)
		printk(KERN_WARNING "hostname parameter exceeds %zd characters and will be truncated\n",
		       bufsize - 1);
	return 0;
}
early_param("hostname", hostname_setup);
} // namespace

// The early pass: every word goes to early_param_apply.
void early_params_parse()
{
	if (early_params_done)
		return;
	strscpy(early_param_buf, boot_command_line, sizeof(early_param_buf));
	param_args_parse("early options", early_param_buf, nullptr, 0, 0, 0, nullptr, early_param_apply);
	early_params_done = true;
}

void mm_core_init();
void init_IRQ();
void time_init();
void late_time_init();
int early_irq_init();
void sched_init();
[[noreturn]] void cpu_idle_loop_entry();
void x86_select_idle_routine();
void setup_per_cpu_areas();
void x86_free_initmem();
void x86_mark_rodata_ro();

namespace {
// Write-protects the kernel text and read-only data unless "rodata=off".
void kernel_image_seal()
{
	if (rodata_enabled)
		x86_mark_rodata_ro();
	else
		printk(KERN_INFO "Kernel memory protection disabled.\n");
}
} // namespace

extern "C" initcall_t __initcall1_start[], __initcall2_start[], __initcall3_start[], __initcall4_start[],
	__initcall5_start[], __initcall6_start[], __initcall7_start[];

namespace {
initcall_t *const initcall_levels[] = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start, __initcall4_start,
	__initcall5_start, __initcall6_start, __initcall7_start, __initcall_end,
};

int initcall_run_one(initcall_t fn)
{
	int count = preempt_count() & 0x7fffffff;
	char msg[64];
	msg[0] = '\0';
	int ret = fn();
	if ((preempt_count() & 0x7fffffff) != count) {
		strscpy(msg, "preemption imbalance ", sizeof(msg));
		preempt_count_sub((preempt_count() & 0x7fffffff) - count);
	}
	if (irqs_disabled()) {
		strlcat(msg, "disabled interrupts ", sizeof(msg));
		local_irq_enable();
	}
	WARN(msg[0], "initcall %pS returned with %s\n", fn, msg);
	return ret;
}

void do_initcalls()
{
	for (initcall_t *fn = __initcall_start; fn < __initcall0_start; fn++)
		initcall_run_one(*fn);
	for (unsigned int level = 0; level + 1 < ARRAY_SIZE(initcall_levels); level++)
		for (initcall_t *fn = initcall_levels[level]; fn < initcall_levels[level + 1]; fn++)
			initcall_run_one(*fn);
}

DECLARE_COMPLETION(kthreadd_done);

// The init thread: everything start-up leaves to a schedulable context,
// up to releasing the start-up memory.
int init_thread_main(void *)
{
	wait_for_completion(&kthreadd_done);
	workqueue_init();
	do_initcalls();
	ktest_run_requested(saved_command_line);

	// Nothing in start-up memory runs after this point.
	system_state = SYSTEM_FREEING_INITMEM;
	x86_free_initmem();
	kernel_image_seal();
	system_state = SYSTEM_RUNNING;

	// There is no first program to run yet.
	for (;;) {
		set_current_state(TASK_SLEEP_IDLE);
		schedule();
	}
}

// The boot context goes on as CPU 0's idle task.
[[noreturn]] void start_up_rest()
{
	int pid = spawn_user_mode_thread(init_thread_main, nullptr, CLONE_SHARE_FS);
	task_struct *init = find_task_by_pid(pid);
	BUG_ON(!init);
	init->flags |= PF_NO_SETAFFINITY;
	cpumask_clear(&init->allowed_cpus);
	cpumask_set_cpu(smp_processor_id(), &init->allowed_cpus);
	init->allowed_cpu_count = 1;
	pid = spawn_kernel_thread(kthreadd, nullptr, "kthreadd", CLONE_SHARE_FS | CLONE_SHARE_FILES);
	kthreadd_task = find_task_by_pid(pid);
	BUG_ON(!kthreadd_task);
	system_state = SYSTEM_SCHEDULING;
	complete(&kthreadd_done);
	sched_schedule_with_preempt_off();
	cpu_idle_loop_entry();
}
} // namespace

[[noreturn]] void kernel_start_up()
{
	early_boot_irqs_disabled = true;
	printk(KERN_NOTICE "%s", vorix_banner);

	char *command_line = setup_arch();
	boot_config_strip_initrd();
	setup_command_line(command_line);
	setup_per_cpu_areas();

	printk(KERN_NOTICE "Kernel command line: %s\n", saved_command_line);
	static_key_initialized = true;
	early_params_parse();
	char *after_dashes = param_args_parse("Booting kernel", working_command_line, __start___param,
					      __stop___param - __start___param, -1, -1, nullptr,
					      boot_option_unknown);
	print_unknown_bootoptions();
	if (!IS_ERR_OR_NULL(after_dashes))
		param_args_parse("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, init_arg_add);

	setup_log_buf(0);
	main_extable_sort();
	trap_init();
	mm_core_init();
	sched_init();
	if (WARN(!irqs_disabled(), "Interrupts were enabled *very* early, fixing it\n"))
		local_irq_disable();
	radix_tree_init();
	maple_tree_init();
	workqueue_init_early();

	early_irq_init();
	init_IRQ();
	init_timers();
	hrtimers_init();
	softirq_start_up();
	timekeeping_init();
	time_init();

	WARN(!irqs_disabled(), "Interrupts were enabled early\n");
	early_boot_irqs_disabled = false;
	local_irq_enable();
	late_time_init();

	console_start_up();
	if (panic_later)
		panic("Too many boot %s vars at `%s'", panic_later, panic_param);

	delay_loop_calibrate();
	x86_cpu_finalize();
	x86_select_idle_routine();
	fork_init();

	start_up_rest();
}
} // namespace vorix
