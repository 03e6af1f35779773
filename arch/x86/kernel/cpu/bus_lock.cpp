// Split-lock and bus-lock detection. A locked access that spans two cache
// lines (or otherwise needs the bus lock) stalls every processor; newer
// processors can raise #AC on a split lock (bit 29 of the test-control
// register) or #DB after a bus lock (bit 2 of the debug-control register).
//
// The boot processor decides once, during early identification, which
// mechanism is used and how offenders are treated ("split_lock_detect=":
// off, warn, fatal, ratelimit:N); every processor is then programmed from
// its vendor set-up. The mode is fixed after boot. Every write of the
// test-control register starts from the value the boot processor read,
// so that bits we do not own keep their firmware value.
#include <asm/bus_lock.h>
#include <asm/cmdline.h>
#include <asm/cpu_vendor.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/setup.h>
#include <vorix/delay.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "x86/split lock detection: " fmt

namespace vorix {
sld_mode split_lock_mode = SLD_OFF;
bool split_lock_model_ok;
u64 test_ctrl_cached;
ratelimit_state bus_lock_ratelimit = RATELIMIT_STATE_INIT(bus_lock_ratelimit, 0, 0);
unsigned int split_lock_mitigate = 1;

const ctl_table split_lock_sysctls[] = {
	{ "split_lock_mitigate", &split_lock_mitigate, sizeof(unsigned int), 0644, 0, proc_douintvec_minmax,
	  nullptr, SYSCTL_ZERO, SYSCTL_ONE },
};
const unsigned int split_lock_sysctls_count = ARRAY_SIZE(split_lock_sysctls);

namespace {
struct sld_option {
	const char *text;
	sld_mode mode;
};
const sld_option sld_options[] = {
	{ "off", SLD_OFF },
	{ "warn", SLD_WARN },
	{ "fatal", SLD_FATAL },
	{ "ratelimit:", SLD_RATELIMIT },
};

// Models that detect split locks without announcing it.
const x86_cpu_match_row split_lock_models[] = {
	{ X86_VENDOR_INTEL, 6, 0x6a, 0, 0, X86_MATCH_VALID, 0 },
	{ X86_VENDOR_INTEL, 6, 0x7e, 0, 0, X86_MATCH_VALID, 0 },
	{ X86_VENDOR_INTEL, 6, 0x6c, 0, 0, X86_MATCH_VALID, 0 },
	{},
};

// A row matches when the value starts with its text and either is a rate
// "ratelimit:N" with N in 1..1000 (which sets the bus-lock limit) or has
// exactly the row's length. arglen is the value's full length, which may
// exceed what the buffer kept.
bool match_option(const char *arg, int arglen, const char *opt)
{
	int len = (int)strlen(opt), rate;
	if (strncmp(arg, opt, len))
		return false;
	if (sscanf(arg, "ratelimit:%d", &rate) == 1 && rate > 0 && rate <= 1000) {
		bus_lock_ratelimit = RATELIMIT_STATE_INIT(bus_lock_ratelimit, HZ, rate);
		bus_lock_ratelimit.flags = RATELIMIT_MSG_ON_RELEASE;
		return true;
	}
	return len == arglen;
}

sld_mode mode_from_cmdline()
{
	char arg[20];
	int ret = raw_cmdline_option_value(boot_command_line, "split_lock_detect", arg, sizeof(arg));
	if (ret >= 0)
		for (const sld_option &o : sld_options)
			if (match_option(arg, ret, o.text))
				return o.mode;
	return SLD_WARN;
}

bool split_lock_qualifies(const x86_cpu_record *c)
{
	if (x86_match_cpu_record(c, split_lock_models))
		return true;
	u64 caps;
	return cpu_cap_test(c, X86_FEATURE_CORE_CAPABILITIES) && !cpu_hw.read_msr(MSR_IA32_CORE_CAPS, &caps) &&
	       (caps & MSR_IA32_CORE_CAPS_SPLIT_LOCK_DETECT);
}

void split_lock_probe(x86_cpu_record *c)
{
	if (cpu_cap_test(c, X86_FEATURE_HYPERVISOR) || !split_lock_qualifies(c))
		return;
	split_lock_model_ok = true;
	if (!split_lock_msr_check(false) || cpu_hw.read_msr(MSR_TEST_CTRL, &test_ctrl_cached) ||
	    !split_lock_msr_check(true)) {
		pr_info("MSR access failed: Disabled\n");
		return;
	}
	cpu_hw.write_msr(MSR_TEST_CTRL, test_ctrl_cached);
	cpu_cap_set(c, X86_FEATURE_SPLIT_LOCK_DETECT);
	cpu_cap_force_set(X86_FEATURE_SPLIT_LOCK_DETECT);
}

void split_lock_announce(const x86_cpu_record *c)
{
	bool sld = cpu_cap_test(c, X86_FEATURE_SPLIT_LOCK_DETECT);
	bool bld = cpu_cap_test(c, X86_FEATURE_BUS_LOCK_DETECT);
	switch (split_lock_mode) {
	case SLD_OFF:
		pr_info("disabled\n");
		break;
	case SLD_WARN:
		// No processor can go offline before hot-plug exists, so the
		// teardown that re-enables detection has nothing to register
		// with yet; split_lock_cpu_offline is that teardown.
		if (sld)
			pr_info("#AC: crashing the kernel on kernel split_locks and warning on user-space split_locks\n");
		else if (bld)
			pr_info("#DB: warning on user-space bus_locks\n");
		break;
	case SLD_FATAL:
		if (sld)
			pr_info("#AC: crashing the kernel on kernel split_locks and sending SIGBUS on user-space split_locks\n");
		else if (bld)
			pr_info("#DB: sending SIGBUS on user-space bus_locks%s\n", "");
		break;
	case SLD_RATELIMIT:
		if (bld)
			pr_info("#DB: setting system wide bus lock rate limit to %u/sec\n",
				(unsigned int)bus_lock_ratelimit.allowance);
		break;
	}
}

void test_ctrl_write(bool on)
{
	u64 v = test_ctrl_cached;
	v = on ? v | MSR_TEST_CTRL_SPLIT_LOCK_DETECT : v & ~MSR_TEST_CTRL_SPLIT_LOCK_DETECT;
	cpu_hw.write_msr(MSR_TEST_CTRL, v);
}
} // namespace

bool split_lock_msr_check(bool on)
{
	u64 v, r;
	if (cpu_hw.read_msr(MSR_TEST_CTRL, &v))
		return false;
	if (on)
		v |= MSR_TEST_CTRL_SPLIT_LOCK_DETECT;
	else
		v = (u32)v & ~(u32)MSR_TEST_CTRL_SPLIT_LOCK_DETECT;
	if (cpu_hw.write_msr(MSR_TEST_CTRL, v) || cpu_hw.read_msr(MSR_TEST_CTRL, &r))
		return false;
	return r == v;
}

void split_lock_setup(x86_cpu_record *c)
{
	split_lock_probe(c);
	if (!cpu_cap_test(c, X86_FEATURE_SPLIT_LOCK_DETECT) && !cpu_cap_test(c, X86_FEATURE_BUS_LOCK_DETECT))
		return;
	split_lock_mode = mode_from_cmdline();
	split_lock_announce(c);
}

// Rate-limit mode leaves bus locks to #DB alone, so #AC is switched off
// even where it works.
void split_lock_init()
{
	if (split_lock_mode == SLD_RATELIMIT)
		split_lock_msr_check(false);
	else if (split_lock_model_ok)
		split_lock_msr_check(split_lock_mode != SLD_OFF);
}

// #DB after bus locks is needed unless detection is off or #AC already
// catches the offenders (warn and fatal with split-lock detection).
void bus_lock_init()
{
	if (!boot_cpu_has(X86_FEATURE_BUS_LOCK_DETECT))
		return;
	u64 v;
	if (cpu_hw.read_msr(MSR_IA32_DEBUGCTLMSR, &v))
		return;
	bool off = split_lock_mode == SLD_OFF ||
		   (boot_cpu_has(X86_FEATURE_SPLIT_LOCK_DETECT) &&
		    (split_lock_mode == SLD_WARN || split_lock_mode == SLD_FATAL));
	if (off)
		v = (u32)v & ~(u32)DEBUGCTLMSR_BUS_LOCK_DETECT;
	else
		v |= DEBUGCTLMSR_BUS_LOCK_DETECT;
	cpu_hw.write_msr(MSR_IA32_DEBUGCTLMSR, v);
}

int split_lock_cpu_offline(unsigned int)
{
	test_ctrl_write(true);
	return 0;
}

void split_lock_reset()
{
	split_lock_mode = SLD_OFF;
	split_lock_model_ok = false;
	test_ctrl_cached = 0;
	bus_lock_ratelimit = RATELIMIT_STATE_INIT(bus_lock_ratelimit, 0, 0);
	split_lock_mitigate = 1;
}
} // namespace vorix
