// Processor identification on described processors: capability words and
// their dependency walk, the CPU boot options, vendor lookup and names,
// match rows, flaw detection and the mitigation reports.
#include <gtest/gtest.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/segment.h>
#include <asm/setup.h>
#include <asm/speculation_ctrl.h>
#include <vorix/bug.h>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <utility>
#include "printk.h"

using namespace vorix;

namespace {
// A processor as CPUID leaves and MSRs describe it.
struct fake_cpu {
	std::map<std::pair<u32, u32>, std::array<u32, 4>> leaves;
	std::map<u32, u64> msrs;
	bool has_cpuid = true;
	bool ac_toggles = true;

	void bit(u32 leaf, u32 sub, int reg, int b) { leaves[{ leaf, sub }][reg] |= 1u << b; }
	void feature(unsigned int f)
	{
		// Words with a plain CPUID source.
		static const struct { int word; u32 leaf, sub; int reg; } src[] = {
			{ 0, 1, 0, 3 }, { 1, 0x80000001, 0, 3 }, { 4, 1, 0, 2 }, { 6, 0x80000001, 0, 2 },
			{ 9, 7, 0, 1 }, { 13, 0x80000008, 0, 1 }, { 16, 7, 0, 2 }, { 18, 7, 0, 3 },
			{ 20, 0x80000021, 0, 0 },
		};
		for (auto &s : src)
			if (s.word == (int)(f / 32)) {
				bit(s.leaf, s.sub, s.reg, f % 32);
				return;
			}
		ADD_FAILURE() << "no CPUID source for feature " << f;
	}
	void identity(const char *vendor, unsigned int family, unsigned int model, unsigned int stepping)
	{
		auto &l0 = leaves[{ 0, 0 }];
		if (l0[0] < 0xd)
			l0[0] = 0xd;
		memcpy(&l0[1], vendor, 4);
		memcpy(&l0[3], vendor + 4, 4);
		memcpy(&l0[2], vendor + 8, 4);
		u32 sig = stepping | (model & 0xf) << 4 | ((model >> 4) & 0xf) << 16;
		if (family >= 0xf)
			sig |= 0xf << 8 | (family - 0xf) << 20;
		else
			sig |= family << 8;
		leaves[{ 1, 0 }][0] = sig;
		auto &e = leaves[{ 0x80000000, 0 }];
		if (e[0] < 0x80000008)
			e[0] = 0x80000008;
	}
	void brand(const char *name)
	{
		char b[48] = {};
		strncpy(b, name, 48);
		for (u32 i = 0; i < 3; i++)
			memcpy(leaves[{ 0x80000002 + i, 0 }].data(), b + 16 * i, 16);
		auto &e = leaves[{ 0x80000000, 0 }];
		if (e[0] < 0x80000004)
			e[0] = 0x80000008;
	}
};

fake_cpu *cur;

void f_cpuid(u32 leaf, u32 sub, u32 *a, u32 *b, u32 *c, u32 *d)
{
	auto it = cur->leaves.find({ leaf, sub });
	std::array<u32, 4> r{};
	if (it != cur->leaves.end())
		r = it->second;
	*a = r[0], *b = r[1], *c = r[2], *d = r[3];
}
int f_rdmsr(u32 msr, u64 *v)
{
	auto it = cur->msrs.find(msr);
	if (it == cur->msrs.end()) {
		*v = 0;
		return -EIO;
	}
	*v = it->second;
	return 0;
}
int f_wrmsr(u32 msr, u64 v)
{
	// The microcode revision register is refilled by the next CPUID.
	if (msr == MSR_IA32_UCODE_REV)
		return 0;
	if (!cur->msrs.count(msr))
		return -EIO;
	cur->msrs[msr] = v;
	return 0;
}
bool f_has_cpuid() { return cur->has_cpuid; }
bool f_ac() { return cur->ac_toggles; }

class Cpu : public ::testing::Test {
protected:
	fake_cpu cpu;
	void SetUp() override
	{
		cur = &cpu;
		cpu_hw = { f_cpuid, f_rdmsr, f_wrmsr, f_has_cpuid, f_ac, nullptr, nullptr };
		boot_command_line[0] = '\0';
		tainted_mask = 0;
		x86_mitigation_build = {};
		x86_mitigation_env = {};
		vorix_shim::printk_clear();
	}
	void identify(const char *cmdline = "")
	{
		strncpy(boot_command_line, cmdline, COMMAND_LINE_SIZE - 1);
		cpu_caps_reset_forced();
		mitigations_reset();
		cpu_early_identify_boot();
		cpu_identify(&boot_cpu_data);
	}
	// The log without level and continuation markers.
	std::string log() { return vorix_shim::printk_log_plain(); }
	bool has(unsigned int f) { return boot_cpu_has(f); }
	std::set<std::string> flaws()
	{
		std::set<std::string> s;
		for (unsigned int i = 0; i < NBUGINTS * 32; i++)
			if (has(X86_FEATURE_COUNT + i) && x86_bug_flags[i])
				s.insert(x86_bug_flags[i]);
		return s;
	}
	std::string report(const char *name)
	{
		char buf[256];
		int n = cpu_vuln_report(name, buf, sizeof(buf));
		return n < 0 ? "error" : std::string(buf, n);
	}
	void sse_cpu(const char *vendor = "GenuineIntel")
	{
		cpu.identity(vendor, 6, 0x3a, 9);
		for (unsigned int f : { X86_FEATURE_FPU, X86_FEATURE_FXSR, X86_FEATURE_XMM, X86_FEATURE_XMM2,
					X86_FEATURE_XMM3, X86_FEATURE_SSSE3, X86_FEATURE_XMM4_1, X86_FEATURE_AES,
					X86_FEATURE_MMX, X86_FEATURE_CMOV, X86_FEATURE_XSAVE, X86_FEATURE_AVX })
			cpu.feature(f);
		cpu.leaves[{ 0xd, 0 }];
		cpu.leaves[{ 0, 0 }][0] = 0xd;
	}
};

TEST_F(Cpu, ClearingSse2RemovesEverythingAboveIt)
{
	sse_cpu();
	identify("quiet clearcpuid=sse2");
	EXPECT_TRUE(has(X86_FEATURE_XMM) && has(X86_FEATURE_FXSR));
	for (unsigned int f : { X86_FEATURE_XMM2, X86_FEATURE_XMM3, X86_FEATURE_SSSE3, X86_FEATURE_XMM4_1,
				X86_FEATURE_AES })
		EXPECT_FALSE(has(f)) << x86_cap_flags[f];
	EXPECT_NE(log().find("Clearing CPUID bits: sse2\n"), std::string::npos) << log();
	EXPECT_TRUE(test_taint(2));
	// A later processor loses them too.
	x86_cpu_record other{};
	cpu_identify(&other);
	EXPECT_FALSE(cpu_cap_test(&other, X86_FEATURE_XMM3));
	EXPECT_TRUE(cpu_cap_test(&other, X86_FEATURE_XMM));
}

TEST_F(Cpu, ClearcpuidTokens)
{
	sse_cpu();
	identify("clearcpuid=bogus,999");
	EXPECT_NE(log().find("Clearing CPUID bits: (unknown: bogus)\n"), std::string::npos) << log();
	EXPECT_FALSE(test_taint(2));
	EXPECT_TRUE(has(X86_FEATURE_XMM2));

	vorix_shim::printk_clear();
	identify("clearcpuid=4,fxsr,705");
	EXPECT_NE(log().find("Clearing CPUID bits: tsc fxsr\n"), std::string::npos) << log();
	EXPECT_FALSE(has(X86_FEATURE_FXSR) || has(X86_FEATURE_XMM) || has(X86_FEATURE_MMX) || has(X86_FEATURE_CMOV) ||
		     has(X86_FEATURE_AVX));
	EXPECT_TRUE(has(X86_FEATURE_FPU));
	EXPECT_TRUE(test_taint(2));

	vorix_shim::printk_clear();
	identify("clearcpuid=99");	// word 3 bit 3: a named feature
	EXPECT_NE(log().find("Clearing CPUID bits: centaur_mcr\n"), std::string::npos) << log();
	vorix_shim::printk_clear();
	identify("clearcpuid=234");	// word 7 bit 10 has no name
	EXPECT_NE(log().find("Clearing CPUID bits: 7:10\n"), std::string::npos) << log();
}

TEST_F(Cpu, FeatureOptions)
{
	sse_cpu();
	identify("noxsave nofxsr");
	EXPECT_FALSE(has(X86_FEATURE_XSAVE) || has(X86_FEATURE_AVX) || has(X86_FEATURE_FXSR));
	cpu.feature(X86_FEATURE_FSGSBASE);
	identify("nofsgsbase=1");
	EXPECT_TRUE(has(X86_FEATURE_FSGSBASE));
	identify("nofsgsbase");
	EXPECT_FALSE(has(X86_FEATURE_FSGSBASE));
	EXPECT_NE(log().find("FSGSBASE disabled via kernel command line"), std::string::npos);
}

TEST_F(Cpu, FeatureBeyondTheMaximumLeafIsFiltered)
{
	sse_cpu();
	cpu.feature(X86_FEATURE_MWAIT);
	cpu.leaves[{ 0, 0 }][0] = 4;
	identify();
	EXPECT_FALSE(has(X86_FEATURE_MWAIT));
	EXPECT_NE(log().find("CPU: CPU feature monitor disabled, no CPUID level 0x5\n"), std::string::npos) << log();
}

TEST_F(Cpu, DependencyWalkRefusesBitsBeyondTheWords)
{
	x86_cpu_record r{};
	EXPECT_DEATH(cpu_cap_clear(&r, X86_CAP_BITS), "");
}

TEST_F(Cpu, SpeculationControlBitsAreDerived)
{
	sse_cpu();
	cpu.feature(X86_FEATURE_SPEC_CTRL);
	cpu.feature(X86_FEATURE_SPEC_CTRL_SSBD);
	identify();
	EXPECT_TRUE(has(X86_FEATURE_IBRS) && has(X86_FEATURE_IBPB) && has(X86_FEATURE_MSR_SPEC_CTRL) &&
		    has(X86_FEATURE_SSBD));
	EXPECT_FALSE(has(X86_FEATURE_STIBP));
}

TEST_F(Cpu, IdentificationRows)
{
	struct {
		const char *vendor;
		unsigned int family, model, stepping;
		const char *brand;
		const char *line;
	} cases[] = {
		{ "GenuineIntel", 6, 0x9e, 10, "Intel(R) Core(TM) i7-7700K CPU @ 4.20GHz",
		  "Intel(R) Core(TM) i7-7700K CPU @ 4.20GHz (family: 0x6, model: 0x9e, stepping: 0xa)\n" },
		{ "GenuineIntel", 6, 7, 3, nullptr, "Intel Pentium III (Katmai) (family: 0x6, model: 0x7, stepping: 0x3)\n" },
		{ "GenuineIntel", 6, 6, 3, "QEMU Virtual CPU version 2.5+",
		  "Intel QEMU Virtual CPU version 2.5+ (family: 0x6, model: 0x6, stepping: 0x3)\n" },
		{ "AuthenticAMD", 0x17, 1, 2, "AMD EPYC Processor",
		  "AMD EPYC Processor (family: 0x17, model: 0x1, stepping: 0x2)\n" },
		{ "AuthenticAMD", 4, 14, 0, nullptr, "AMD Am5x86-WT (family: 0x4, model: 0xe, stepping: 0x0)\n" },
		{ "GenuineIntel", 6, 0x55, 4, nullptr, "Intel 06/55 (family: 0x6, model: 0x55, stepping: 0x4)\n" },
		{ "GenuineIntel", 0xf, 2, 9, nullptr, "Intel Pentium 4 (Northwood) (family: 0xf, model: 0x2, stepping: 0x9)\n" },
	};
	for (auto &c : cases) {
		fake_cpu f;
		cpu = f;
		cur = &cpu;
		cpu.identity(c.vendor, c.family, c.model, c.stepping);
		if (!c.brand)
			cpu.leaves[{ 0x80000000, 0 }][0] = 0;
		else
			cpu.brand(c.brand);
		identify();
		char line[160];
		cpu_describe(&boot_cpu_data, line, sizeof(line));
		EXPECT_STREQ(line, c.line);
		EXPECT_EQ(boot_cpu_data.family, c.family);
		EXPECT_EQ(boot_cpu_data.model, c.model);
	}
}

TEST_F(Cpu, UnknownVendorAndNoCpuid)
{
	cpu.identity("SomeVendorXY", 6, 1, 1);
	identify();
	EXPECT_EQ(boot_cpu_data.vendor, X86_VENDOR_UNKNOWN);
	EXPECT_NE(log().find("CPU: vendor_id 'SomeVendorXY' unknown, using generic init."), std::string::npos);
	char line[160];
	cpu_describe(&boot_cpu_data, line, sizeof(line));
	EXPECT_STREQ(line, "SomeVendorXY 06/01 (family: 0x6, model: 0x1, stepping: 0x1)\n");

	fake_cpu none;
	none.has_cpuid = false;
	none.ac_toggles = false;
	cpu = none;
	cur = &cpu;
	identify();
	EXPECT_EQ(boot_cpu_data.family, 3);
	EXPECT_STREQ(boot_cpu_data.model_name, "386");
	cpu_describe(&boot_cpu_data, line, sizeof(line));
	EXPECT_STREQ(line, "386 (family: 0x3, model: 0x0)\n");
}

TEST(CpuBrand, TrimsLeadingBlanksAndTrailingWhiteSpace)
{
	struct {
		const char *in, *out;
	} cases[] = {
		{ "   Intel(R)  Xeon(R)   ", "Intel(R)  Xeon(R)" },
		{ "plain", "plain" },
		{ "      ", "" },
		{ "tab\t\n ", "tab" },
		{ "", "" },
	};
	for (auto &c : cases) {
		char buf[64];
		strcpy(buf, c.in);
		cpu_brand_trim(buf);
		EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
	}
}

TEST_F(Cpu, MatchRowsAndMinimumMicrocode)
{
	cpu.identity("GenuineIntel", 6, 0x8e, 11);
	cpu.feature(X86_FEATURE_XMM2);
	identify();
	constexpr u16 V = X86_MATCH_VALID;
	const x86_cpu_match_row any[] = { { X86_VENDOR_ANY, 0, 0, 0, 0, V, 1 }, {} };
	const x86_cpu_match_row rows[] = {
		{ X86_VENDOR_AMD, 6, 0x8e, 0, 0, V, 1 },
		{ X86_VENDOR_INTEL, 6, 0x8e, 0x7ff, 0, V, 2 },		// steppings 0-10
		{ X86_VENDOR_INTEL, 6, 0x8e, 0, X86_FEATURE_AVX, V, 3 },
		{ X86_VENDOR_INTEL, 6, 0x8e, 0x800, X86_FEATURE_XMM2, V, 4 },
		{ X86_VENDOR_INTEL, 6, 0, 0, 0, V, 5 },
		{},
	};
	const x86_cpu_match_row stop[] = { { X86_VENDOR_INTEL, 6, 0, 0, 0, 0, 1 }, { X86_VENDOR_ANY, 0, 0, 0, 0, V, 2 } };
	ASSERT_NE(x86_match_cpu(any), nullptr);
	EXPECT_EQ(x86_match_cpu(rows)->driver_data, 4u);
	EXPECT_EQ(x86_match_cpu(stop), nullptr);

	boot_cpu_data.microcode = 0xf0;
	const x86_microcode_min_row ucode[] = { { 6, X86_VENDOR_INTEL, 0x8e, 11, 0xf0 }, {} };
	EXPECT_TRUE(x86_cpu_has_min_microcode_rev(ucode));
	boot_cpu_data.microcode = 0xef;
	EXPECT_FALSE(x86_cpu_has_min_microcode_rev(ucode));
	const x86_microcode_min_row other[] = { { 6, X86_VENDOR_INTEL, 0x8e, 10, 0 }, {} };
	EXPECT_FALSE(x86_cpu_has_min_microcode_rev(other));
}

TEST_F(Cpu, FlawTable)
{
	constexpr u64 SSB_NO = 1 << 4, FBSDP_NO = 1 << 14, PSDP_NO = 1 << 15, SBDR_SSDP_NO = 1 << 13,
		      PSCHANGE_MC_NO = 1 << 6, RDCL_NO = 1, IBRS_ALL = 2, MDS_NO = 1 << 5;
	struct {
		const char *vendor;
		unsigned int family, model, stepping;
		std::vector<unsigned int> features;
		u64 arch_cap;
		std::set<std::string> want;
	} cases[] = {
		{ "GenuineIntel", 4, 8, 0, {}, 0, { "itlb_multihit" } },
		{ "GenuineIntel", 4, 8, 0, { X86_FEATURE_ARCH_CAPABILITIES }, PSCHANGE_MC_NO, {} },
		{ "GenuineIntel", 6, 0x8e, 11, {}, 0,
		  { "itlb_multihit", "spectre_v1", "spectre_v2", "spec_store_bypass", "mds", "swapgs",
		    "mmio_stale_data", "retbleed", "vmscape", "cpu_meltdown", "l1tf" } },
		{ "GenuineIntel", 6, 0x8e, 12, { X86_FEATURE_RDRAND }, 0,
		  { "itlb_multihit", "spectre_v1", "spectre_v2", "spec_store_bypass", "mds", "swapgs", "srbds",
		    "mmio_stale_data", "retbleed", "its", "vmscape", "cpu_meltdown", "l1tf" } },
		{ "GenuineIntel", 6, 0x55, 3, { X86_FEATURE_AVX, X86_FEATURE_XSAVE }, 0,
		  { "itlb_multihit", "spectre_v1", "spectre_v2", "spec_store_bypass", "mds", "swapgs",
		    "mmio_stale_data", "retbleed", "gds", "vmscape", "cpu_meltdown", "l1tf" } },
		{ "GenuineIntel", 6, 0x6a, 6, { X86_FEATURE_ARCH_CAPABILITIES },
		  RDCL_NO | IBRS_ALL | MDS_NO | SSB_NO | FBSDP_NO | PSDP_NO | SBDR_SSDP_NO | PSCHANGE_MC_NO,
		  { "spectre_v1", "spectre_v2", "eibrs_pbrsb", "swapgs", "its", "its_native_only", "bhi" } },
		{ "GenuineIntel", 6, 0x06, 3, { X86_FEATURE_HYPERVISOR }, 0,
		  { "itlb_multihit", "spectre_v1", "spectre_v2", "spec_store_bypass", "mds", "swapgs",
		    "mmio_unknown", "bhi", "its", "cpu_meltdown", "l1tf" } },
		{ "AuthenticAMD", 0x17, 1, 2, { X86_FEATURE_HYPERVISOR }, 0,
		  { "spectre_v1", "spectre_v2", "spec_store_bypass", "retbleed", "smt_rsb", "srso" } },
		{ "AuthenticAMD", 0x17, 1, 2, { X86_FEATURE_AMD_SSB_NO, X86_FEATURE_BTC_NO }, 0,
		  { "spectre_v1", "spectre_v2", "smt_rsb", "srso", "vmscape" } },
		{ "AuthenticAMD", 0x10, 2, 0, {}, 0, { "spectre_v1", "spectre_v2" } },
		{ "CentaurHauls", 7, 0x1b, 0, {}, 0,
		  { "itlb_multihit", "spectre_v1", "spec_store_bypass", "mds", "cpu_meltdown", "l1tf" } },
	};
	for (auto &c : cases) {
		fake_cpu f;
		cpu = f;
		cur = &cpu;
		cpu.identity(c.vendor, c.family, c.model, c.stepping);
		for (unsigned int feat : c.features)
			cpu.feature(feat);
		if (c.arch_cap)
			cpu.msrs[MSR_IA32_ARCH_CAPABILITIES] = c.arch_cap;
		identify();
		EXPECT_EQ(flaws(), c.want) << c.vendor << " " << c.family << "/" << std::hex << c.model << " stepping "
					   << std::dec << c.stepping;
	}
}

// Mitigation selection and reports for a table of processors and options.
class Mitigations : public Cpu {
protected:
	void skylake(bool md_clear = true)
	{
		cpu.identity("GenuineIntel", 6, 0x5e, 3);
		for (unsigned int f : { X86_FEATURE_SPEC_CTRL, X86_FEATURE_INTEL_STIBP, X86_FEATURE_SPEC_CTRL_SSBD,
					X86_FEATURE_XMM2, X86_FEATURE_FLUSH_L1D })
			cpu.feature(f);
		if (md_clear)
			cpu.feature(X86_FEATURE_MD_CLEAR);
		cpu.msrs[MSR_IA32_SPEC_CTRL] = 0;
	}
	void select(const char *cmdline)
	{
		identify(cmdline);
		mitigations_select_from(cmdline);
	}
	void full_build() { x86_mitigation_build = { true, true, true, true, true, true, true, true, true }; }
};

// The record as this build ships it, before any test replaces it.
const mitigation_build shipped_build = x86_mitigation_build;

// The entry code clears the buffers on every return to user mode exactly
// when the selection chose VERW clearing, and a report claims buffer
// clearing only then; what the entry code does not do (barriers,
// retpolines, fences that lean on SMAP: its CLAC slots are no-ops) stays
// "Vulnerable", also on a processor with SMAP.
TEST_F(Mitigations, ShippedBuildClearsBuffersExactlyWhenItSaysSo)
{
	EXPECT_TRUE(shipped_build.cpu_buffer_clear);
	EXPECT_FALSE(shipped_build.retpoline || shipped_build.usercopy_barriers || shipped_build.task_controls ||
		     shipped_build.mm_switch_ibpb || shipped_build.firmware_calls || shipped_build.rsb_fill ||
		     shipped_build.exit_to_user_ibpb || shipped_build.vm_exit);
	constexpr u64 MDS_NO = 1 << 5, FB_CLEAR = 1 << 17;
	const char *const cleared = "Mitigation: Clear CPU buffers; SMT disabled\n";
	const char *const vulnerable_smt = "Vulnerable; SMT disabled\n";
	struct {
		const char *what;
		bool shipped;
		unsigned int model;
		u64 arch_cap;
		const char *cmdline;
		bool verw;
		const char *mds, *mmio;
	} cases[] = {
		{ "skylake", true, 0x5e, 0, "", true, cleared, cleared },
		// The stale-data choice re-selects MDS through the forced clearing.
		{ "mds off", true, 0x5e, 0, "mds=off", true, cleared, cleared },
		{ "both off", true, 0x5e, 0, "mds=off mmio_stale_data=off", false, vulnerable_smt, "Vulnerable\n" },
		{ "mitigations off", true, 0x5e, 0, "mitigations=off", false, vulnerable_smt, "Vulnerable\n" },
		// Without MDS the stale-data choice only clears at guest entry,
		// which this kernel never performs: no claim, no VERW.
		{ "stale data only", true, 0x6a, MDS_NO | FB_CLEAR, "", false, "Not affected\n", "Vulnerable\n" },
		// A build without the clearing neither claims nor executes it.
		{ "empty build", false, 0x5e, 0, "", false, vulnerable_smt, "Vulnerable\n" },
	};
	for (auto &c : cases) {
		fake_cpu f;
		cpu = f;
		cur = &cpu;
		x86_mitigation_build = c.shipped ? shipped_build : mitigation_build{};
		skylake();
		cpu.identity("GenuineIntel", 6, c.model, 3);
		cpu.feature(X86_FEATURE_SMAP);
		if (c.arch_cap) {
			cpu.feature(X86_FEATURE_ARCH_CAPABILITIES);
			cpu.msrs[MSR_IA32_ARCH_CAPABILITIES] = c.arch_cap;
		}
		x86_clear_buffers_on_user_return = !c.verw;
		select(c.cmdline);
		EXPECT_EQ(x86_clear_buffers_on_user_return, c.verw) << c.what;
		EXPECT_EQ(report("mds"), c.mds) << c.what;
		EXPECT_EQ(report("mmio_stale_data"), c.mmio) << c.what;
		EXPECT_TRUE(has(X86_FEATURE_SMAP)) << c.what;
		for (const char *file : cpu_vuln_files) {
			std::string r = report(file);
			bool claims_clearing = r.rfind("Mitigation: Clear", 0) == 0;
			EXPECT_TRUE(!claims_clearing || x86_clear_buffers_on_user_return) << c.what << ": " << file;
			bool needs_missing_code =
				!strcmp(file, "spectre_v1") || !strcmp(file, "spec_store_bypass") || !strcmp(file, "retbleed");
			EXPECT_TRUE(!needs_missing_code || r.find("Mitigation") == std::string::npos)
				<< c.what << ": " << file << ": " << r;
		}
	}
	mitigations_reset();
	EXPECT_EQ(x86_clear_buffers_on_user_return, 0);
}

// Transient-scheduler flaws: only the clearing on the way back to user mode
// is performed; clearing before guest entry would need guests.
TEST_F(Mitigations, TsaClaimsOnlyTheUserReturnClearing)
{
	struct {
		const char *cmdline;
		bool verw_clear;
		const char *report;
		bool verw;
	} cases[] = {
		{ "", true, "Mitigation: Clear CPU buffers\n", true },
		{ "tsa=user", true, "Mitigation: Clear CPU buffers: user/kernel boundary\n", true },
		{ "tsa=vm", true, "Vulnerable\n", false },
		{ "", false, "Vulnerable: Clear CPU buffers attempted, no microcode\n", false },
		{ "tsa=off", true, "Vulnerable\n", false },
	};
	for (auto &c : cases) {
		fake_cpu f;
		cpu = f;
		cur = &cpu;
		x86_mitigation_build = shipped_build;
		cpu.identity("AuthenticAMD", 0x19, 1, 1);
		cpu.leaves[{ 0x80000000, 0 }][0] = 0x80000021;
		if (c.verw_clear)
			cpu.feature(X86_FEATURE_VERW_CLEAR);
		select(c.cmdline);
		ASSERT_TRUE(has(X86_BUG_TSA));
		EXPECT_EQ(report("tsa"), c.report) << c.cmdline;
		EXPECT_EQ(x86_clear_buffers_on_user_return, c.verw) << c.cmdline;
	}
}

TEST_F(Mitigations, ThisBuildClaimsNothingItDoesNotDo)
{
	skylake();
	select("");
	EXPECT_EQ(report("spectre_v1"),
		  "Vulnerable: __user pointer sanitization and usercopy barriers only; no swapgs barriers\n");
	EXPECT_EQ(report("spectre_v2"),
		  "Vulnerable; IBPB: disabled; STIBP: disabled; PBRSB-eIBRS: Not affected; BHI: Not affected\n");
	EXPECT_EQ(report("mds"), "Vulnerable; SMT disabled\n");
	EXPECT_EQ(report("spec_store_bypass"), "Vulnerable\n");
	EXPECT_EQ(report("meltdown"), "Vulnerable\n");
	EXPECT_EQ(report("l1tf"), "Vulnerable\n");
	EXPECT_EQ(report("retbleed"), "Vulnerable\n");
	EXPECT_EQ(report("mmio_stale_data"), "Vulnerable\n");
	EXPECT_EQ(report("tsx_async_abort"), "Not affected\n");
	EXPECT_EQ(report("itlb_multihit"), "Processor vulnerable\n");
	EXPECT_EQ(report("spec_rstack_overflow"), "Not affected\n");
	EXPECT_EQ(report("no_such_file"), "error");
	for (const char *f : cpu_vuln_files)
		EXPECT_EQ(report(f).find("Mitigation"), std::string::npos) << f << ": " << report(f);
	EXPECT_NE(log().find("Spectre V2 : Vulnerable\n"), std::string::npos);
	EXPECT_NE(log().find("MDS: Vulnerable\n"), std::string::npos);
}

TEST_F(Mitigations, FullBuildStatesOnAnAffectedIntelProcessor)
{
	full_build();
	skylake();
	select("");
	EXPECT_EQ(report("spectre_v1"), "Mitigation: usercopy/swapgs barriers and __user pointer sanitization\n");
	EXPECT_EQ(report("spectre_v2"), "Mitigation: Retpolines; IBPB: conditional; IBRS_FW; STIBP: disabled; "
					"RSB filling; PBRSB-eIBRS: Not affected; BHI: Not affected\n");
	EXPECT_EQ(report("mds"), "Mitigation: Clear CPU buffers; SMT disabled\n");
	EXPECT_EQ(report("mmio_stale_data"), "Mitigation: Clear CPU buffers; SMT disabled\n");
	EXPECT_EQ(report("spec_store_bypass"), "Mitigation: Speculative Store Bypass disabled via prctl\n");
	EXPECT_EQ(report("retbleed"), "Vulnerable\n");
	EXPECT_TRUE(has(X86_FEATURE_RETPOLINE) && has(X86_FEATURE_CLEAR_CPU_BUF) && has(X86_FEATURE_USE_IBPB));
	EXPECT_NE(log().find("RETBleed: WARNING: Spectre v2 mitigation leaves CPU vulnerable to RETBleed attacks, "
			     "data leaks possible!"), std::string::npos);
	EXPECT_NE(log().find("Spectre V2 : mitigation: Enabling conditional Indirect Branch Prediction Barrier"),
		  std::string::npos);

	// Without the microcode's buffer clearing the attempt is reported.
	skylake(false);
	cpu.leaves[{ 7, 0 }][3] &= ~(1u << 10);
	select("");
	EXPECT_EQ(report("mds"), "Vulnerable: Clear CPU buffers attempted, no microcode; SMT disabled\n");
}

TEST_F(Mitigations, SpectreV2Options)
{
	skylake();
	select("spectre_v2=off");
	EXPECT_NE(log().find("Spectre V2 : off selected on command line.\n"), std::string::npos) << log();
	EXPECT_NE(log().find("Spectre V2 : User space: Vulnerable\n"), std::string::npos);
	EXPECT_EQ(report("spectre_v2").rfind("Vulnerable", 0), 0u);

	vorix_shim::printk_clear();
	full_build();
	select("spectre_v2=eibrs");
	EXPECT_NE(log().find("Spectre V2 : eibrs selected but CPU doesn't have Enhanced or Automatic IBRS. "
			     "Switching to AUTO select\n"), std::string::npos);
	EXPECT_NE(log().find("Spectre V2 : Mitigation: Retpolines\n"), std::string::npos);

	vorix_shim::printk_clear();
	select("spectre_v2=bogus spectre_v2_user=on");
	EXPECT_NE(log().find("Spectre V2 : unknown option (bogus). Switching to AUTO select\n"), std::string::npos);
	EXPECT_EQ(log().find("forced on command line"), std::string::npos);
	EXPECT_NE(report("spectre_v2").find("; IBPB: always-on"), std::string::npos);
	select("spectre_v2_user=seccomp,ibpb");
	EXPECT_NE(log().find("Spectre V2 : spectre_v2_user=seccomp,ibpb forced on command line.\n"), std::string::npos);
	EXPECT_NE(report("spectre_v2").find("; IBPB: always-on"), std::string::npos);
}

TEST_F(Mitigations, MitigationsOffLeavesEveryStateVulnerable)
{
	full_build();
	skylake();
	cpu.feature(X86_FEATURE_RTM);
	select("mitigations=off");
	EXPECT_EQ(report("spec_store_bypass"), "Vulnerable\n");
	EXPECT_EQ(report("tsx_async_abort"), "Vulnerable\n");
	EXPECT_EQ(report("mds"), "Vulnerable; SMT disabled\n");
	EXPECT_EQ(report("spectre_v1").rfind("Vulnerable", 0), 0u);
	EXPECT_EQ(log().find("MDS:"), std::string::npos);
	EXPECT_EQ(log().find("TAA:"), std::string::npos);
	EXPECT_NE(log().find("L1TF: Kernel not compiled for PAE. No mitigation for L1TF\n"), std::string::npos);
}

TEST_F(Mitigations, TaaReselectsMds)
{
	full_build();
	skylake();
	cpu.feature(X86_FEATURE_RTM);
	select("mds=off");
	EXPECT_EQ(report("tsx_async_abort"), "Mitigation: Clear CPU buffers; SMT disabled\n");
	EXPECT_EQ(report("mds"), "Mitigation: Clear CPU buffers; SMT disabled\n");

	// In this build neither is claimed.
	x86_mitigation_build = {};
	select("mds=off");
	EXPECT_EQ(report("tsx_async_abort"), "Vulnerable\n");
	EXPECT_EQ(report("mds"), "Vulnerable; SMT disabled\n");
}

TEST_F(Mitigations, GdsForceWithoutMicrocodeDisablesAvx)
{
	cpu.identity("GenuineIntel", 6, 0x55, 3);
	for (unsigned int f : { X86_FEATURE_XSAVE, X86_FEATURE_AVX, X86_FEATURE_FMA, X86_FEATURE_AVX2,
				X86_FEATURE_AVX512F })
		cpu.feature(f);
	select("gather_data_sampling=force");
	EXPECT_EQ(report("gather_data_sampling"), "Mitigation: AVX disabled, no microcode\n");
	EXPECT_FALSE(has(X86_FEATURE_AVX) || has(X86_FEATURE_FMA) || has(X86_FEATURE_AVX2) || has(X86_FEATURE_AVX512F));
	EXPECT_TRUE(has(X86_FEATURE_XSAVE));
	EXPECT_NE(log().find("GDS: Microcode update needed! Disabling AVX as mitigation.\n"), std::string::npos);
	x86_cpu_record later{};
	cpu_identify(&later);
	EXPECT_FALSE(cpu_cap_test(&later, X86_FEATURE_AVX2));

	select("");
	EXPECT_EQ(report("gather_data_sampling"), "Vulnerable: No microcode\n");
	cpu.msrs[MSR_IA32_ARCH_CAPABILITIES] = 1ULL << 25;
	cpu.feature(X86_FEATURE_ARCH_CAPABILITIES);
	cpu.msrs[0x123] = 0;
	select("");
	EXPECT_EQ(report("gather_data_sampling"), "Mitigation: Microcode\n");
	cpu.msrs[0x123] = 1 << 5;
	select("gather_data_sampling=off");
	EXPECT_EQ(report("gather_data_sampling"), "Mitigation: Microcode (locked)\n");
	EXPECT_NE(log().find("GDS: Mitigation locked. Disable failed.\n"), std::string::npos);
}

TEST_F(Mitigations, RetbleedForceOnAnUnaffectedProcessor)
{
	cpu.identity("GenuineIntel", 6, 0x3a, 9);
	select("");
	EXPECT_EQ(report("retbleed"), "Not affected\n");
	select("retbleed=nosmt,force");
	EXPECT_EQ(report("retbleed"), "Vulnerable\n");
	select("retbleed=bogus");
	EXPECT_NE(log().find("RETBleed: Ignoring unknown retbleed option (bogus)."), std::string::npos);
}

TEST_F(Mitigations, EnhancedIbrsIsRealAndReportsUnprivilegedBpf)
{
	cpu.identity("GenuineIntel", 6, 0x6a, 6);
	cpu.feature(X86_FEATURE_SPEC_CTRL);
	cpu.feature(X86_FEATURE_ARCH_CAPABILITIES);
	cpu.msrs[MSR_IA32_ARCH_CAPABILITIES] = 2 | 1 | (1 << 5) | (1 << 4);
	cpu.msrs[MSR_IA32_SPEC_CTRL] = 0;
	// The return-stack sequence runs on the way out of a guest: a build
	// without guests does not claim it.
	select("");
	EXPECT_EQ(report("spectre_v2"), "Mitigation: Enhanced / Automatic IBRS; IBPB: disabled; "
					"PBRSB-eIBRS: Vulnerable; BHI: Vulnerable\n");
	EXPECT_FALSE(has(X86_FEATURE_RSB_VMEXIT_LITE));
	x86_mitigation_build.vm_exit = true;
	select("");
	EXPECT_EQ(report("spectre_v2"), "Mitigation: Enhanced / Automatic IBRS; IBPB: disabled; "
					"PBRSB-eIBRS: SW sequence; BHI: Vulnerable\n");
	EXPECT_EQ(cpu.msrs[MSR_IA32_SPEC_CTRL] & 1, 1u);
	EXPECT_EQ(report("retbleed"), "Not affected\n");
	x86_mitigation_env.unprivileged_bpf = true;
	EXPECT_EQ(report("spectre_v2"), "Vulnerable: eIBRS with unprivileged eBPF\n");
}

TEST_F(Mitigations, AmdStoreBypassAndReturnStackOverflow)
{
	cpu.identity("AuthenticAMD", 0x17, 1, 2);
	cpu.feature(X86_FEATURE_AMD_SSBD);
	cpu.feature(X86_FEATURE_AMD_IBPB);
	cpu.msrs[MSR_IA32_SPEC_CTRL] = 0;
	select("spec_store_bypass_disable=on");
	EXPECT_EQ(report("spec_store_bypass"), "Mitigation: Speculative Store Bypass disabled\n");
	EXPECT_EQ(cpu.msrs[MSR_IA32_SPEC_CTRL] & 4, 4u);
	EXPECT_EQ(report("spec_rstack_overflow"), "Vulnerable: No microcode\n");
	EXPECT_NE(log().find("Speculative Return Stack Overflow: IBPB-extending microcode not applied!\n"),
		  std::string::npos);
	EXPECT_EQ(report("meltdown"), "Not affected\n");
	EXPECT_EQ(report("mds"), "Not affected\n");
	EXPECT_EQ(report("vmscape"), "Vulnerable\n");
}
} // namespace

#include <asm/cpuinfo.h>

namespace {
TEST_F(Cpu, CpuinfoBlock)
{
	cpu.identity("GenuineIntel", 6, 0x3a, 9);
	cpu.brand("Intel(R) Core(TM) i5-3570 CPU @ 3.40GHz");
	cpu.feature(X86_FEATURE_FPU);
	cpu.feature(X86_FEATURE_TSC);
	cpu.feature(X86_FEATURE_XMM2);
	cpu.leaves[{ 0x80000007, 0 }][3] = (1u << 8) | (1u << 14) | 1;
	cpu.leaves[{ 0x80000008, 0 }][0] = 0x3024;
	identify();
	boot_cpu_data.loops_per_jiffy = 4997120;
	freq_src = { nullptr, 2000000, [](unsigned int) { return 3400123u; } };
	char buf[4096];
	cpuinfo_show(&boot_cpu_data, buf, sizeof(buf));
	freq_src = {};
	std::string s(buf);
	EXPECT_EQ(s.rfind("processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 58\n"
			  "model name\t: Intel(R) Core(TM) i5-3570 CPU @ 3.40GHz\nstepping\t: 9\n",
			  0),
		  0u)
		<< s;
	EXPECT_NE(s.find("cpu MHz\t\t: 3400.123\n"), std::string::npos);
	EXPECT_NE(s.find("fdiv_bug\t: no\nf00f_bug\t: no\ncoma_bug\t: no\nfpu\t\t: yes\nfpu_exception\t: yes\n"
			 "cpuid level\t: 13\nwp\t\t: yes\nflags\t\t: fpu tsc sse2 constant_tsc nonstop_tsc cpuid\n"
			 "bugs\t\t: cpu_meltdown spectre_v1 spectre_v2 "),
		  std::string::npos)
		<< s;
	EXPECT_NE(s.find("\nbogomips\t: 9994.24\nclflush size\t: 32\ncache_alignment\t: 32\n"
			 "address sizes\t: 36 bits physical, 48 bits virtual\npower management: ts [14]\n\n"),
		  std::string::npos)
		<< s;

	fake_cpu none;
	none.has_cpuid = false;
	cpu = none;
	cur = &cpu;
	identify();
	cpuinfo_show(&boot_cpu_data, buf, sizeof(buf));
	s = buf;
	EXPECT_NE(s.find("vendor_id\t: unknown\n"), std::string::npos) << s;
	EXPECT_NE(s.find("model name\t: 486\nstepping\t: unknown\n"), std::string::npos) << s;
	EXPECT_EQ(s.find("cpu MHz"), std::string::npos);
}
} // namespace

#include <asm/cpu_vendor.h>

namespace {
TEST_F(Cpu, TlbDescriptorsOfLeaf2)
{
	cpu.identity("GenuineIntel", 6, 0x2a, 7);
	// One round: descriptors 0x63 and 0xb5 in EAX, a flagged EBX, 0xca in EDX.
	cpu.leaves[{ 2, 0 }] = { 0x00b56301, 0x80000003, 0, 0x000000ca };
	identify();
	tlb_counts = {};
	cpu_detect_tlb(&boot_cpu_data);
	EXPECT_EQ(tlb_counts.data_1g, 4);
	EXPECT_EQ(tlb_counts.data_2m, 32);
	EXPECT_EQ(tlb_counts.data_4m, 32);
	EXPECT_EQ(tlb_counts.inst_4k, 512);
	EXPECT_EQ(tlb_counts.data_4k, 512);	// 0x03 sits in the flagged EBX
	EXPECT_NE(log().find("Last level dTLB entries: 4KB 512, 2MB 32, 4MB 32, 1GB 4\n"), std::string::npos) << log();
}

unsigned long fake_rand_value;
int fake_rand_step;
bool stuck_rdrand(unsigned long *v)
{
	*v = fake_rand_value;
	fake_rand_value += fake_rand_step;
	return true;
}

TEST_F(Cpu, StuckRdrandIsDropped)
{
	cpu.identity("GenuineIntel", 6, 0x3a, 9);
	cpu.feature(X86_FEATURE_RDRAND);
	cpu.feature(X86_FEATURE_RDSEED);
	cpu_hw.rdrand = stuck_rdrand;
	fake_rand_step = 0;
	identify();
	EXPECT_FALSE(has(X86_FEATURE_RDRAND) || has(X86_FEATURE_RDSEED));
	EXPECT_NE(log().find("RDRAND is not reliable on this platform; disabling.\n"), std::string::npos);
	fake_rand_step = 7;
	identify();
	EXPECT_TRUE(has(X86_FEATURE_RDRAND) && has(X86_FEATURE_RDSEED));
}

unsigned long fake_cr4;
void fake_write_cr4(unsigned long v) { fake_cr4 = v; }
unsigned long fake_read_cr4() { return fake_cr4; }

TEST_F(Cpu, ProtectionBitsArePinned)
{
	cpu.identity("GenuineIntel", 6, 0x5e, 3);
	cpu.feature(X86_FEATURE_SMEP);
	cpu.feature(X86_FEATURE_SMAP);
	cpu_hw.read_cr4 = fake_read_cr4;
	cpu_hw.write_cr4 = fake_write_cr4;
	fake_cr4 = 0x10;
	cr4_pinning_on = false;
	identify();
	EXPECT_EQ(fake_cr4, 0x10 | X86_CR4_SMEP | X86_CR4_SMAP);
	cr4_pinning_start();
	cr4_update_irqsoff(0, X86_CR4_SMEP);
	EXPECT_EQ(fake_cr4, 0x10 | X86_CR4_SMEP | X86_CR4_SMAP);
	EXPECT_NE(log().find("pinned CR4 bits changed: 0x100000!?"), std::string::npos) << log();
	cr4_update_irqsoff(0x80, 0);
	EXPECT_EQ(fake_cr4, 0x90 | X86_CR4_SMEP | X86_CR4_SMAP);
	cr4_pinning_on = false;
}

std::vector<unsigned long> cr0_writes;
void fake_write_cr0(unsigned long v) { cr0_writes.push_back(v); }

// Before pinning any CR0 value goes through as written; after it, a write
// that drops WP is followed at once by the same value with WP, and warns.
TEST_F(Cpu, Cr0WriteProtectIsPinned)
{
	cpu_hw.write_cr0 = fake_write_cr0;
	cr0_writes.clear();
	cr4_pinning_on = false;
	native_write_cr0(0x80000011);
	EXPECT_EQ(cr0_writes, (std::vector<unsigned long>{ 0x80000011 }));
	cr4_pinning_on = true;
	cr0_writes.clear();
	native_write_cr0(0x80010033);
	EXPECT_EQ(cr0_writes, (std::vector<unsigned long>{ 0x80010033 }));
	EXPECT_EQ(log().find("CR0 WP bit went missing!?"), std::string::npos);
	native_write_cr0(0x80000033);
	EXPECT_EQ(cr0_writes, (std::vector<unsigned long>{ 0x80010033, 0x80000033, 0x80010033 }));
	EXPECT_NE(log().find("CR0 WP bit went missing!?"), std::string::npos) << log();
	cr4_pinning_on = false;
}

TEST_F(Cpu, SerialNumberIsSwitchedOff)
{
	cpu.identity("GenuineIntel", 6, 7, 3);
	cpu.feature(X86_FEATURE_PN);
	cpu.msrs[0x119] = 0;
	identify();
	EXPECT_FALSE(has(X86_FEATURE_PN));
	EXPECT_EQ(cpu.msrs[0x119], 1u << 21);
	EXPECT_NE(log().find("CPU serial number disabled.\n"), std::string::npos);
	cpu.msrs[0x119] = 0;
	identify("serialnumber");
	EXPECT_TRUE(has(X86_FEATURE_PN));
	EXPECT_EQ(cpu.msrs[0x119], 0u);
}

TEST_F(Cpu, ProtectedInventoryNumber)
{
	cpu.identity("GenuineIntel", 6, 0x55, 4);
	cpu.msrs[0x4e] = 0;	// unlocked, disabled: the kernel enables it
	cpu.msrs[0x4f] = 0x1234567890ULL;
	identify();
	EXPECT_TRUE(has(X86_FEATURE_INTEL_PPIN));
	EXPECT_EQ(boot_cpu_data.ppin, 0x1234567890ULL);
	cpu.msrs[0x4e] = 1;	// locked disabled
	identify();
	EXPECT_FALSE(has(X86_FEATURE_INTEL_PPIN));
	EXPECT_EQ(boot_cpu_data.ppin, 0u);
}

TEST_F(Cpu, CacheSizeAndItsOption)
{
	cpu.identity("GenuineIntel", 6, 0x0b, 1);
	cpu.leaves[{ 0x80000005, 0 }] = { 0, 0, 16u << 24, 16u << 24 };
	identify();
	EXPECT_EQ(boot_cpu_data.cache_size_kb, 256u);	// the L2 fix-up for a reported 0
	cpu.leaves[{ 0x80000006, 0 }][2] = 512u << 16;
	identify();
	EXPECT_EQ(boot_cpu_data.cache_size_kb, 512u);
}
} // namespace

namespace {
TEST_F(Cpu, MemoryEncryptionActivation)
{
	cpu.identity("GenuineIntel", 6, 0x6a, 6);
	cpu.feature(F(16, 13));
	cpu.leaves[{ 0x80000008, 0 }][0] = 0x302e;	// 46 physical bits
	cpu.msrs[0x982] = 3 | (6ULL << 32) | (1ULL << 48);
	mktme_status = MKTME_UNINITIALIZED;
	identify();
	EXPECT_EQ(mktme_status, MKTME_ENABLED);
	EXPECT_EQ(boot_cpu_data.phys_bits, 40);
	EXPECT_NE(log().find("x86/mktme: 63 KeyIDs available\n"), std::string::npos) << log();

	// A second processor with another configuration.
	cpu.msrs[0x982] = 3 | (1ULL << 48);
	x86_cpu_record second{};
	cpu_identify(&second);
	EXPECT_EQ(mktme_status, MKTME_DISABLED);
	EXPECT_EQ(second.phys_bits, 46);
	EXPECT_NE(log().find("x86/tme: configuration is inconsistent between CPUs\n"), std::string::npos);
	mktme_status = MKTME_UNINITIALIZED;
}

TEST_F(Cpu, BrokenSpeculationMicrocode)
{
	for (u32 rev : { 0x80u, 0x81u }) {
		cpu.identity("GenuineIntel", 6, 0x9e, 0x0a);
		cpu.feature(X86_FEATURE_SPEC_CTRL);
		cpu.feature(X86_FEATURE_INTEL_STIBP);
		cpu.msrs[MSR_IA32_UCODE_REV] = (u64)rev << 32;
		identify();
		EXPECT_EQ(boot_cpu_data.microcode, rev);
		EXPECT_EQ(has(X86_FEATURE_IBRS), rev == 0x81) << std::hex << rev;
		EXPECT_EQ(has(X86_FEATURE_SPEC_CTRL), rev == 0x81);
		EXPECT_EQ(has(X86_FEATURE_STIBP), rev == 0x81);
	}
	// Under a hypervisor the table is not consulted.
	cpu.feature(X86_FEATURE_HYPERVISOR);
	cpu.msrs[MSR_IA32_UCODE_REV] = 0x80ULL << 32;
	identify();
	EXPECT_TRUE(has(X86_FEATURE_IBRS));
}

TEST_F(Cpu, PconfigTargets)
{
	cpu.identity("GenuineIntel", 6, 0x6a, 6);
	cpu.feature(X86_FEATURE_PCONFIG);
	cpu.leaves[{ 0x1b, 0 }] = { 1, 40, 64, 3 };
	cpu.leaves[{ 0x1b, 1 }] = { 2, 5, 0, 0 };
	identify();
	pconfig_targets = 0;
	pconfig_targets_read();
	EXPECT_TRUE(pconfig_target_check(40));
	EXPECT_TRUE(pconfig_target_check(3));
	EXPECT_FALSE(pconfig_target_check(5));
	EXPECT_FALSE(pconfig_target_check(64));
}
} // namespace

namespace {
u64 fake_ticks;
u64 ticks_now() { return fake_ticks; }

TEST_F(Cpu, FrequencyFromAperfMperf)
{
	cpu.identity("GenuineIntel", 6, 0x5e, 3);
	cpu.leaves[{ 6, 0 }][2] = 1;	// aperfmperf
	cpu.msrs[0xe7] = 1000;
	cpu.msrs[0xe8] = 5000;
	identify();
	ASSERT_TRUE(has(X86_FEATURE_APERFMPERF));
	freq_src = { ticks_now, 2000000, nullptr };
	fake_ticks = 100;
	freq_sample_init(0);
	cpu.msrs[0xe7] += 1000;	// MPERF at the TSC rate
	cpu.msrs[0xe8] += 1500;	// APERF 1.5 times faster
	freq_sample_tick(0);
	EXPECT_EQ(freq_get_on_cpu(0), 3000000u);
	fake_ticks += 20;
	EXPECT_EQ(freq_get_on_cpu(0), 3000000u);
	// Idle for more than 20 ticks: the TSC frequency, or cpufreq's value.
	fake_ticks += 1;
	EXPECT_EQ(freq_get_on_cpu(0), 2000000u);
	freq_src.cpufreq_khz = [](unsigned int) { return 1234u; };
	EXPECT_EQ(freq_get_on_cpu(0), 1234u);
	freq_src = {};
}
} // namespace

namespace {
TEST_F(Cpu, ThreadAndCoreIdsFromLeafOne)
{
	cpu.identity("GenuineIntel", 6, 0x3a, 9);
	cpu.feature(X86_FEATURE_HT);
	cpu.leaves[{ 1, 0 }][1] = (0x0b << 24) | (4 << 16);	// APIC id 11, 4 threads
	cpu.leaves[{ 4, 0 }][0] = (1 << 26) | 1;		// 2 cores
	identify();
	EXPECT_EQ(boot_cpu_data.max_cores, 2);
	EXPECT_EQ(smp_num_siblings, 4u);
	EXPECT_EQ(boot_cpu_data.initial_apicid, 11);
	EXPECT_EQ(boot_cpu_data.package_id, 2);	// 11 >> 2
	EXPECT_EQ(boot_cpu_data.core_id, 1);		// (11 >> 1) & 1
	cpu.leaves[{ 1, 0 }][1] = (3 << 24) | (1 << 16);
	cpu.leaves[{ 4, 0 }][0] = 0;
	identify();
	EXPECT_NE(log().find("CPU0: Hyper-Threading is disabled\n"), std::string::npos);
	EXPECT_EQ(boot_cpu_data.package_id, 3);
	EXPECT_EQ(boot_cpu_data.core_id, 0);
}
} // namespace

namespace {
// The processor number reaches TSC_AUX only when RDTSCP or RDPID can read
// it; the descriptor always carries it (LSL works everywhere). CET is
// turned off where its MSRs exist.
TEST_F(Cpu, ProcessorNumberSetUp)
{
	static const struct { unsigned int feature; bool aux; } rows[] = {
		{ X86_FEATURE_RDTSCP, true }, { X86_FEATURE_RDPID, true }, { 0, false },
	};
	for (auto &r : rows) {
		cpu = fake_cpu();
		cpu.identity("GenuineIntel", 6, 0x55, 4);
		if (r.feature)
			cpu.feature(r.feature);
		cpu.msrs[MSR_TSC_AUX] = 0x55;
		cpu.msrs[MSR_IA32_S_CET] = 0x7;
		identify();
		u64 gdt[GDT_ENTRIES] = {};
		cpu_setup_exception_handling(13, gdt);
		EXPECT_EQ(cpu.msrs[MSR_TSC_AUX], r.aux ? 13u : 0x55u) << r.feature;
		EXPECT_EQ(cpu.msrs[MSR_IA32_S_CET], 0u);
		EXPECT_EQ(cpu.msrs.count(MSR_IA32_U_CET), 0u);
		EXPECT_EQ(gdt[GDT_ENTRY_CPUNUMBER], 0x0040f100'0000000dull);
		for (int i = 0; i < GDT_ENTRIES; i++)
			EXPECT_TRUE(i == GDT_ENTRY_CPUNUMBER || gdt[i] == 0) << i;
	}
	// The node lands above bit 12, limit bits 16-19 in the flags byte.
	EXPECT_EQ(cpu_number_descriptor(0x123, 0x45), 0x0044f100'00005123ull);
}
} // namespace

namespace {
// Thread level: shift 1, 2 threads; core level: shift 4, 16 threads;
// x2APIC id 0x1d. Leaf 0x1f with an empty sub-leaf 0 must not be used.
TEST_F(Cpu, ExtendedTopologyLevels)
{
	cpu.identity("GenuineIntel", 6, 0x55, 4);
	cpu.leaves[{ 0, 0 }][0] = 0x1f;
	cpu.leaves[{ 0x1f, 0 }] = { 1, 0, 0x100, 0x99 };
	cpu.leaves[{ 0xb, 0 }] = { 1, 2, 0x100, 0x1d };
	cpu.leaves[{ 0xb, 1 }] = { 4, 16, 0x201, 0x1d };
	smp_num_siblings = 1;
	identify();
	x86_cpu_record *c = &boot_cpu_data;
	EXPECT_EQ(xtopology_leaf(c), 0xbu);
	EXPECT_TRUE(has(X86_FEATURE_XTOPOLOGY));
	EXPECT_EQ(c->initial_apicid, 0x1d);
	EXPECT_EQ(c->apicid, 0x1d);
	EXPECT_EQ(c->core_id, (0x1d >> 1) & 7);
	EXPECT_EQ(c->package_id, 0x1d >> 4);
	EXPECT_EQ(c->max_cores, 8);
	EXPECT_EQ(smp_num_siblings, 2u);
	EXPECT_EQ(c->die_id, 0);	// no die level
	EXPECT_EQ(x86_max_dies_per_package, 1u);

	// A die level of 2 dies; the sibling count never goes down.
	cpu.leaves[{ 0x1f, 0 }] = { 1, 2, 0x100, 0x3d };
	cpu.leaves[{ 0x1f, 1 }] = { 4, 16, 0x202, 0x3d };
	cpu.leaves[{ 0x1f, 2 }] = { 5, 32, 0x503, 0x3d };
	smp_num_siblings = 4;
	identify();
	EXPECT_EQ(xtopology_leaf(c), 0x1fu);
	EXPECT_EQ(c->initial_apicid, 0x3d);
	EXPECT_EQ(smp_num_siblings, 4u);
	EXPECT_EQ(c->core_id, (0x3d >> 1) & 0xf);
	EXPECT_EQ(c->die_id, (0x3d >> 4) & 1);
	EXPECT_EQ(c->package_id, 0x3d >> 5);
	EXPECT_EQ(c->max_cores, 4);
	EXPECT_EQ(x86_max_dies_per_package, 2u);
	smp_num_siblings = 1;
	x86_max_dies_per_package = 1;
}

// Without a topology leaf the early read falls back to leaf 1's count.
TEST_F(Cpu, EarlyTopologyFallsBackToLeafOne)
{
	cpu.identity("GenuineIntel", 6, 0x0f, 6);
	cpu.feature(X86_FEATURE_HT);
	cpu.leaves[{ 1, 0 }][1] = 4 << 16 | 0x03000000;
	cpu.leaves[{ 0xb, 0 }] = { 1, 2, 0x000, 0x1d };	// no SMT level type
	smp_num_siblings = 1;
	cpu_early_identify_boot();
	EXPECT_FALSE(cpu_cap_test(&boot_cpu_data, X86_FEATURE_XTOPOLOGY));
	EXPECT_EQ(smp_num_siblings, 4u);
	cpu.leaves[{ 0xb, 0 }] = { 1, 2, 0x100, 0x1d };
	smp_num_siblings = 1;
	cpu_early_identify_boot();
	EXPECT_TRUE(cpu_cap_test(&boot_cpu_data, X86_FEATURE_XTOPOLOGY));
	EXPECT_EQ(boot_cpu_data.initial_apicid, 0x1d);
	EXPECT_EQ(smp_num_siblings, 2u);
	smp_num_siblings = 1;
}
} // namespace

namespace {
// Feature control: an open register is locked with nothing enabled; a
// locked one decides which of VMX and SGX stay.
TEST_F(Cpu, FeatureControl)
{
	static const struct {
		bool present;
		u64 msr, after;
		bool vmx, sgx, flag;
	} rows[] = {
		{ false, 0, 0, false, false, false },
		{ true, 0, 1, false, false, true },			// firmware left it open
		{ true, 0x40005, 0x40005, true, true, true },		// locked, VMX and SGX
		{ true, 0x40001, 0x40001, false, true, true },		// locked without VMX
		{ true, 0x00005, 0x00005, true, false, true },		// locked without SGX
		{ true, 0x40004, 1, false, false, true },		// open, enables ignored
	};
	for (auto &r : rows) {
		cpu = fake_cpu();
		cpu.identity("GenuineIntel", 6, 0x55, 4);
		cpu.bit(1, 0, 2, 5);	// vmx
		cpu.feature(X86_FEATURE_SGX);
		if (r.present)
			cpu.msrs[MSR_IA32_FEAT_CTL] = r.msr;
		cpu.msrs[0x482] = 1ull << 53;		// TPR shadow allowed
		cpu.msrs[0x48b] = 0x323ull << 32;	// flexpriority, EPT, VPID, APIC virtualisation
		cpu.msrs[0x481] = 0xa0ull << 32;	// virtual NMIs, posted interrupts
		cpu.msrs[0x48c] = 1 | 1u << 17 | 1u << 21 | 1ull << 32;
		identify();
		SCOPED_TRACE(r.msr);
		EXPECT_EQ(has(X86_FEATURE_VMX), r.vmx);
		EXPECT_EQ(has(X86_FEATURE_SGX), r.sgx);
		EXPECT_EQ(has(X86_FEATURE_MSR_IA32_FEAT_CTL), r.flag);
		if (r.present) {
			EXPECT_EQ(cpu.msrs[MSR_IA32_FEAT_CTL], r.after);
		}
		if (!r.vmx) {
			EXPECT_EQ(boot_cpu_data.vmx_caps[0] | boot_cpu_data.vmx_caps[1], 0u);
			EXPECT_FALSE(has(X86_FEATURE_EPT) || has(X86_FEATURE_TPR_SHADOW));
			continue;
		}
		EXPECT_EQ(boot_cpu_data.vmx_caps[1], 1u << 21);
		EXPECT_EQ(boot_cpu_data.vmx_caps[2], 0x323u);
		// pins 5, 7; invvpid 16; ept_x_only 17, ept_ad 18, ept_1gb 19;
		// flexpriority 24, apicv 25.
		EXPECT_EQ(boot_cpu_data.vmx_caps[0], 0xa0u | 0xfu << 16 | 3u << 24);
		for (unsigned int f : { X86_FEATURE_TPR_SHADOW, X86_FEATURE_FLEXPRIORITY, X86_FEATURE_EPT,
					X86_FEATURE_VPID, X86_FEATURE_EPT_AD, X86_FEATURE_VNMI })
			EXPECT_TRUE(has(f)) << f;
	}
}
} // namespace
