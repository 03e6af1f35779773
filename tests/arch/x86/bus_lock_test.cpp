// Split-lock and bus-lock detection on described processors: the option
// table, the model table and the hypervisor rule, the register probe, the
// mode each combination ends in, the announcement, and what each
// processor's test-control and debug-control registers hold afterwards.
#include <gtest/gtest.h>
#include <asm/bus_lock.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/setup.h>
#include <vorix/sysctl.h>
#include <cstring>
#include <map>
#include <string>
#include "printk.h"

using namespace vorix;

namespace {
struct fake_cpu {
	std::map<std::pair<u32, u32>, std::array<u32, 4>> leaves;
	std::map<u32, u64> msrs;
	u64 test_ctrl_stuck = 0; // bits of MSR 0x33 that ignore writes
	int writes_0x1d9 = 0;
};
fake_cpu *cur;

void f_cpuid(u32 leaf, u32 sub, u32 *a, u32 *b, u32 *c, u32 *d)
{
	std::array<u32, 4> r{};
	auto it = cur->leaves.find({ leaf, sub });
	if (it != cur->leaves.end())
		r = it->second;
	*a = r[0], *b = r[1], *c = r[2], *d = r[3];
}
int f_rdmsr(u32 msr, u64 *v)
{
	auto it = cur->msrs.find(msr);
	*v = it == cur->msrs.end() ? 0 : it->second;
	return it == cur->msrs.end() ? -EIO : 0;
}
int f_wrmsr(u32 msr, u64 v)
{
	if (msr == MSR_IA32_UCODE_REV)
		return 0;
	if (!cur->msrs.count(msr))
		return -EIO;
	if (msr == MSR_TEST_CTRL)
		v = (v & ~cur->test_ctrl_stuck) | (cur->msrs[msr] & cur->test_ctrl_stuck);
	if (msr == MSR_IA32_DEBUGCTLMSR)
		cur->writes_0x1d9++;
	cur->msrs[msr] = v;
	return 0;
}
bool f_true() { return true; }

constexpr u64 BIT29 = MSR_TEST_CTRL_SPLIT_LOCK_DETECT;

struct sld_case {
	const char *name;
	u8 model;
	bool model_only;   // detection only through the model table
	bool core_caps;    // announced in the core-capabilities register
	bool bus_lock;     // #DB after bus locks
	bool hypervisor;
	bool stuck;        // bit 29 does not toggle
	const char *cmdline;
	sld_mode mode;
	const char *message; // the whole announcement ("" for none)
	bool sld_feature;
	bool bit29;          // test control afterwards
	int debugctl_bit2;   // -1: register not touched
};

const sld_case cases[] = {
	{ "model table, default warn", 0x6a, true, false, false, false, false, "", SLD_WARN,
	  "x86/split lock detection: #AC: crashing the kernel on kernel split_locks and warning on user-space split_locks\n",
	  true, true, -1 },
	{ "other listed models", 0x7e, true, false, false, false, false, "split_lock_detect=fatal", SLD_FATAL,
	  "x86/split lock detection: #AC: crashing the kernel on kernel split_locks and sending SIGBUS on user-space split_locks\n",
	  true, true, -1 },
	{ "unlisted model without the capability", 0x6b, true, false, false, false, false, "", SLD_OFF, "", false,
	  false, -1 },
	{ "under a hypervisor nothing is probed", 0x6c, true, false, false, true, false, "", SLD_OFF, "", false, false,
	  -1 },
	{ "core capabilities, off", 0x55, false, true, false, false, false, "split_lock_detect=off", SLD_OFF,
	  "x86/split lock detection: disabled\n", true, false, -1 },
	{ "register does not toggle", 0x6a, true, false, false, false, true, "",
	  SLD_OFF, "x86/split lock detection: MSR access failed: Disabled\n", false, false, -1 },
	{ "register does not toggle, bus locks remain", 0x6a, true, false, true, false, true, "", SLD_WARN,
	  "x86/split lock detection: MSR access failed: Disabled\n"
	  "x86/split lock detection: #DB: warning on user-space bus_locks\n",
	  false, false, 1 },
	{ "bus locks only, fatal", 0x8f, false, false, true, false, false, "split_lock_detect=fatal", SLD_FATAL,
	  "x86/split lock detection: #DB: sending SIGBUS on user-space bus_locks\n", false, false, 1 },
	{ "bus locks only under a hypervisor", 0x8f, false, false, true, true, false, "", SLD_WARN,
	  "x86/split lock detection: #DB: warning on user-space bus_locks\n", false, false, 1 },
	{ "both, warn: #AC covers it", 0x8f, false, true, true, false, false, "split_lock_detect=warn", SLD_WARN,
	  "x86/split lock detection: #AC: crashing the kernel on kernel split_locks and warning on user-space split_locks\n",
	  true, true, 0 },
	{ "both, ratelimit: #AC off everywhere", 0x8f, false, true, true, false, false,
	  "split_lock_detect=ratelimit:1000", SLD_RATELIMIT,
	  "x86/split lock detection: #DB: setting system wide bus lock rate limit to 1000/sec\n", true, false, 1 },
	{ "ratelimit without a number", 0x8f, false, false, true, false, false, "split_lock_detect=ratelimit:",
	  SLD_RATELIMIT, "x86/split lock detection: #DB: setting system wide bus lock rate limit to 0/sec\n", false,
	  false, 1 },
	{ "ratelimit:0 falls back to warn", 0x8f, false, false, true, false, false, "split_lock_detect=ratelimit:0",
	  SLD_WARN, "x86/split lock detection: #DB: warning on user-space bus_locks\n", false, false, 1 },
	{ "ratelimit:1001 falls back to warn", 0x8f, false, false, true, false, false,
	  "split_lock_detect=ratelimit:1001", SLD_WARN,
	  "x86/split lock detection: #DB: warning on user-space bus_locks\n", false, false, 1 },
	{ "a longer word is not its prefix", 0x8f, false, false, true, false, false, "split_lock_detect=offline",
	  SLD_WARN, "x86/split lock detection: #DB: warning on user-space bus_locks\n", false, false, 1 },
	{ "warning is not warn, still warn", 0x8f, false, false, true, false, false, "split_lock_detect=warning",
	  SLD_WARN, "x86/split lock detection: #DB: warning on user-space bus_locks\n", false, false, 1 },
	{ "ratelimit with split locks only says nothing", 0x6a, true, false, false, false, false,
	  "split_lock_detect=ratelimit:5", SLD_RATELIMIT, "", true, false, -1 },
	{ "bus locks off", 0x8f, false, false, true, false, false, "split_lock_detect=off", SLD_OFF,
	  "x86/split lock detection: disabled\n", false, false, 0 },
};

class SplitLock : public ::testing::TestWithParam<sld_case> {
protected:
	fake_cpu cpu;
	void SetUp() override
	{
		cur = &cpu;
		cpu_hw = { f_cpuid, f_rdmsr, f_wrmsr, f_true, f_true, nullptr, nullptr };
		split_lock_reset();
		vorix_shim::printk_clear();
	}
	void TearDown() override { split_lock_reset(); }
	void describe(const sld_case &k)
	{
		auto &l0 = cpu.leaves[{ 0, 0 }];
		l0[0] = 7;
		memcpy(&l0[1], "Genu", 4);
		memcpy(&l0[3], "ineI", 4);
		memcpy(&l0[2], "ntel", 4);
		cpu.leaves[{ 1, 0 }][0] = 0x600 | (k.model & 0xf) << 4 | (k.model >> 4) << 16 | 1;
		cpu.leaves[{ 1, 0 }][3] = 1; // fpu
		if (k.hypervisor)
			cpu.leaves[{ 1, 0 }][2] |= 1u << 31;
		if (k.bus_lock)
			cpu.leaves[{ 7, 0 }][2] |= 1u << 24;
		if (k.core_caps) {
			cpu.leaves[{ 7, 0 }][3] |= 1u << 30;
			cpu.msrs[MSR_IA32_CORE_CAPS] = 1u << 5;
		}
		// Firmware bits around ours, and an upper half.
		cpu.msrs[MSR_TEST_CTRL] = 0x0000000280000001ULL;
		cpu.msrs[MSR_IA32_DEBUGCTLMSR] = k.debugctl_bit2 == 0 ? 0x0000000100000005ULL : 0x1;
		if (k.stuck)
			cpu.test_ctrl_stuck = BIT29;
	}
	std::string log() { return vorix_shim::printk_log_plain(); }
	std::string sld_lines()
	{
		std::string all = log(), out;
		size_t pos = 0;
		while (pos < all.size()) {
			size_t nl = all.find('\n', pos);
			std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1);
			if (line.rfind("x86/split lock detection: ", 0) == 0)
				out += line;
			pos = nl == std::string::npos ? all.size() : nl + 1;
		}
		return out;
	}
	void identify(const char *cmdline)
	{
		strncpy(boot_command_line, cmdline, COMMAND_LINE_SIZE - 1);
		cpu_caps_reset_forced();
		cpu_early_identify_boot();
		cpu_identify(&boot_cpu_data);
	}
};

TEST_P(SplitLock, BootDecision)
{
	const sld_case &k = GetParam();
	describe(k);
	identify(k.cmdline);
	EXPECT_EQ(split_lock_mode, k.mode);
	EXPECT_EQ(sld_lines(), k.message);
	EXPECT_EQ(boot_cpu_has(X86_FEATURE_SPLIT_LOCK_DETECT), k.sld_feature);
	u64 tc = cpu.msrs[MSR_TEST_CTRL];
	EXPECT_EQ((tc & BIT29) != 0, k.bit29);
	// The firmware's low bits survive every write.
	EXPECT_EQ(tc & 0x80000001ULL, 0x80000001ULL);
	u64 dc = cpu.msrs[MSR_IA32_DEBUGCTLMSR];
	if (k.debugctl_bit2 < 0) {
		EXPECT_EQ(cpu.writes_0x1d9, 0);
	} else {
		EXPECT_EQ((dc >> 2) & 1, (u64)k.debugctl_bit2);
		// Clearing writes the upper half as zero.
		if (k.debugctl_bit2 == 0) {
			EXPECT_EQ(dc >> 32, 0u);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Table, SplitLock, ::testing::ValuesIn(cases),
			 [](const ::testing::TestParamInfo<sld_case> &i) { return "case" + std::to_string(i.index); });

TEST_F(SplitLock, RateLimitAndTeardown)
{
	describe(cases[10]);
	identify("split_lock_detect=ratelimit:1000");
	EXPECT_EQ(bus_lock_ratelimit.allowance, 1000);
	EXPECT_EQ(bus_lock_ratelimit.period_jiffies, 1000); // one second
	EXPECT_EQ(bus_lock_ratelimit.flags, (unsigned long)RATELIMIT_MSG_ON_RELEASE);
	// A second processor is programmed the same way: #AC off.
	cpu.msrs[MSR_TEST_CTRL] |= BIT29;
	split_lock_init();
	EXPECT_EQ(cpu.msrs[MSR_TEST_CTRL] & BIT29, 0u);
	// A processor going down leaves with detection on, other bits as
	// the boot processor found them.
	cpu.msrs[MSR_TEST_CTRL] = 0;
	EXPECT_EQ(split_lock_cpu_offline(1), 0);
	EXPECT_EQ(cpu.msrs[MSR_TEST_CTRL], test_ctrl_cached | BIT29);
	// The probe cleared the bit first, which writes the upper half as 0.
	EXPECT_EQ(test_ctrl_cached & ~BIT29, 0x80000001ULL);
}

TEST_F(SplitLock, MsrCheckNeedsAllThreeAccesses)
{
	cpu.msrs[MSR_TEST_CTRL] = 0xffffffff00000000ULL;
	EXPECT_TRUE(split_lock_msr_check(true));
	EXPECT_EQ(cpu.msrs[MSR_TEST_CTRL], 0xffffffff00000000ULL | BIT29);
	EXPECT_TRUE(split_lock_msr_check(false));
	EXPECT_EQ(cpu.msrs[MSR_TEST_CTRL], 0u);
	cpu.test_ctrl_stuck = BIT29;
	EXPECT_FALSE(split_lock_msr_check(true));
	cpu.msrs.erase(MSR_TEST_CTRL);
	EXPECT_FALSE(split_lock_msr_check(false));
}

TEST_F(SplitLock, MitigateSettingAcceptsOnlyZeroAndOne)
{
	ASSERT_EQ(split_lock_sysctls_count, 1u);
	const ctl_table *t = &split_lock_sysctls[0];
	EXPECT_STREQ(t->procname, "split_lock_mitigate");
	EXPECT_EQ(t->mode, 0644);
	EXPECT_EQ(split_lock_mitigate, 1u);
	auto write = [&](const char *text) {
		char buf[16];
		strcpy(buf, text);
		size_t len = strlen(buf);
		loff_t pos = 0;
		return t->proc_handler(t, 1, buf, &len, &pos);
	};
	EXPECT_EQ(write("0"), 0);
	EXPECT_EQ(split_lock_mitigate, 0u);
	EXPECT_EQ(write("2"), -EINVAL);
	EXPECT_EQ(split_lock_mitigate, 0u);
	EXPECT_EQ(write("1"), 0);
	EXPECT_EQ(split_lock_mitigate, 1u);
}
} // namespace
