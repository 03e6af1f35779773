// The set-up's processor check against a fake processor: the verdict and
// the exact report for a table of processors, and the two vendor fixes.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include "../../bootimage/setup/setup.h"
#include "bootsetup.h"

using namespace vorix;

namespace {

constexpr u32 FPU = 1u << 0, CX8 = 1u << 8, CMOV = 1u << 15;
constexpr u32 LM = 1u << 29;

struct fake_cpu {
	bool ac = true, id = true, fpu = true;
	const char *vendor = "GenuineIntel";
	u32 max_leaf = 1;
	u32 leaf1_eax = 0x0663;		// family 6, model 6
	u32 leaf1_edx = FPU | CX8 | CMOV;
	u32 leaf1_edx_unmasked = 0;	// Transmeta: EDX with every feature let through
	u32 ext_max = 0x80000001;
	u32 ext1_edx = 0;
	std::map<u32, u64> msrs;
};

fake_cpu fake;

bool fake_has_eflag(u32 mask)
{
	return mask == X86_EFLAGS_AC ? fake.ac : mask == X86_EFLAGS_ID ? fake.id : false;
}
bool fake_has_fpu()
{
	return fake.fpu;
}
void fake_cpuid(u32 leaf, u32 *a, u32 *b, u32 *c, u32 *d)
{
	*a = *b = *c = *d = 0;
	switch (leaf) {
	case 0:
		*a = fake.max_leaf;
		memcpy(b, fake.vendor, 4);
		memcpy(d, fake.vendor + 4, 4);
		memcpy(c, fake.vendor + 8, 4);
		break;
	case 1:
		*a = fake.leaf1_eax;
		*d = fake.msrs[0x80860004] == ~0ull ? fake.leaf1_edx_unmasked : fake.leaf1_edx;
		break;
	case 0x80000000:
		*a = fake.ext_max;
		break;
	case 0x80000001:
		*d = fake.ext1_edx;
		break;
	}
}
u64 fake_rdmsr(u32 msr)
{
	return fake.msrs[msr];
}
void fake_wrmsr(u32 msr, u64 v)
{
	fake.msrs[msr] = v;
}
const cpu_probe_ops fake_ops = { fake_has_eflag, fake_has_fpu, fake_cpuid, fake_rdmsr,
				 fake_wrmsr };

struct checked {
	int result;
	int level;
	std::string out;
};

checked run_check()
{
	setup_cpu c;
	u32 err_flags[NCAPINTS];
	cpu_check_result res;

	vorix_shim::setup_output.clear();
	setup_check_cpu(&fake_ops, &c, err_flags, &res);
	int r = setup_report_cpu(&res);
	return { r, c.level, vorix_shim::setup_output };
}

const char *const FEATURES = "This kernel requires the following features not present on the CPU:\n";

struct cpu_case {
	const char *what;
	fake_cpu cpu;
	int result;
	int level;
	std::string out;
};

fake_cpu make(void (*f)(fake_cpu &))
{
	fake_cpu c;
	f(c);
	return c;
}

} // namespace

TEST(SetupCpuCheck, VerdictAndReportPerProcessor)
{
	const cpu_case cases[] = {
		{ "i686 with what it needs", make([](fake_cpu &) {}), 0, 6, "" },
		{ "Pentium 4 counts as i686", make([](fake_cpu &c) { c.leaf1_eax = 0x0f29; }), 0, 15,
		  "" },
		{ "long mode makes level 64",
		  make([](fake_cpu &c) { c.ext1_edx = LM; }), 0, 64, "" },
		{ "i586 without cmov", make([](fake_cpu &c) {
			  c.leaf1_eax = 0x0543;
			  c.leaf1_edx = FPU | CX8;
		  }),
		  -1, 5,
		  std::string("This kernel requires an i686 CPU, but only detected an i586 CPU.\n") +
			  FEATURES + "cmov \n" },
		{ "i586 with every feature still fails on level", make([](fake_cpu &c) {
			  c.leaf1_eax = 0x0543;
		  }),
		  -1, 5, "This kernel requires an i686 CPU, but only detected an i586 CPU.\n" },
		{ "i686 without cmov", make([](fake_cpu &c) { c.leaf1_edx = FPU | CX8; }), -1, 6,
		  std::string(FEATURES) + "cmov \n" },
		{ "i486 without CPUID", make([](fake_cpu &c) { c.id = false; }), -1, 4,
		  std::string("This kernel requires an i686 CPU, but only detected an i486 CPU.\n") +
			  FEATURES + "cx8 cmov \n" },
		{ "i386 without FPU", make([](fake_cpu &c) {
			  c.id = false;
			  c.ac = false;
			  c.fpu = false;
		  }),
		  -1, 3,
		  std::string("This kernel requires an i686 CPU, but only detected an i386 CPU.\n") +
			  FEATURES + "fpu cx8 cmov \n" },
		{ "FPU found by the store test though CPUID hides it", make([](fake_cpu &c) {
			  c.leaf1_edx = CX8 | CMOV;
		  }),
		  0, 6, "" },
		{ "maximum leaf out of range: no leaf 1", make([](fake_cpu &c) {
			  c.max_leaf = 0x10000;
		  }),
		  -1, 4,
		  std::string("This kernel requires an i686 CPU, but only detected an i486 CPU.\n") +
			  FEATURES + "cx8 cmov \n" },
		{ "Centaur below model 6 gets no cx8 fix", make([](fake_cpu &c) {
			  c.vendor = "CentaurHauls";
			  c.leaf1_eax = 0x0653;	// model 5
			  c.leaf1_edx = FPU | CMOV;
		  }),
		  -1, 6, std::string(FEATURES) + "cx8 \n" },
		{ "Xeon Phi x200", make([](fake_cpu &c) { c.leaf1_eax = 0x50671; }), -1, 6,
		  "This 32-bit kernel can not run on this Xeon Phi x200\n"
		  "processor due to a processor erratum.  Use a 64-bit\n"
		  "kernel, or enable PAE in this 32-bit kernel.\n\n" },
		{ "the same model of another vendor is fine", make([](fake_cpu &c) {
			  c.vendor = "AuthenticAMD";
			  c.leaf1_eax = 0x50671;
		  }),
		  0, 6, "" },
	};
	for (const cpu_case &tc : cases) {
		fake = tc.cpu;
		checked r = run_check();
		EXPECT_EQ(r.result, tc.result) << tc.what;
		EXPECT_EQ(r.level, tc.level) << tc.what;
		EXPECT_EQ(r.out, tc.out) << tc.what;
	}
}

TEST(SetupCpuCheck, ModelAddsExtendedModelFromFamilySix)
{
	setup_cpu c;
	u32 err_flags[NCAPINTS];
	cpu_check_result res;

	fake = fake_cpu{};
	fake.leaf1_eax = 0x000306a9;	// family 6, model 0xa, extended model 3
	setup_check_cpu(&fake_ops, &c, err_flags, &res);
	EXPECT_EQ(c.family, 6);
	EXPECT_EQ(c.model, 0x3a);
	EXPECT_EQ(std::string((const char *)c.vendor, 12), "GenuineIntel");

	fake.leaf1_eax = 0x00030593;	// family 5: the extended model does not count
	setup_check_cpu(&fake_ops, &c, err_flags, &res);
	EXPECT_EQ(c.model, 9);
}

TEST(SetupCpuCheck, CentaurGetsCx8ThroughItsFeatureControlRegister)
{
	fake = fake_cpu{};
	fake.vendor = "CentaurHauls";
	fake.leaf1_eax = 0x0696;	// model 9
	fake.leaf1_edx = FPU | CMOV;
	fake.msrs[0x1107] = 0x100;

	checked r = run_check();
	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(fake.msrs[0x1107], 0x100u | (1 << 1) | (1 << 7));
}

TEST(SetupCpuCheck, TransmetaUnmasksFeaturesAndRestoresTheMask)
{
	fake = fake_cpu{};
	fake.vendor = "GenuineTMx86";
	fake.leaf1_edx = FPU | CX8;
	fake.leaf1_edx_unmasked = FPU | CX8 | CMOV;
	fake.msrs[0x80860004] = 0x1234;

	checked r = run_check();
	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(fake.msrs[0x80860004], 0x1234u);

	// Still missing after the unmasking: reported as usual.
	fake.leaf1_edx_unmasked = FPU | CX8;
	fake.msrs[0x80860004] = 0x1234;
	r = run_check();
	EXPECT_EQ(r.result, -1);
	EXPECT_EQ(r.out, std::string(FEATURES) + "cmov \n");
}

TEST(SetupCpuCheck, UnnamedMissingBitsShowAsWordAndBit)
{
	u32 err_flags[NCAPINTS] = {};
	err_flags[0] = CX8 | (1u << 4);
	err_flags[1] = 1u << 3;
	err_flags[21] = 1u << 31;
	cpu_check_result res = { 6, 6, err_flags, true };

	vorix_shim::setup_output.clear();
	EXPECT_EQ(setup_report_cpu(&res), -1);
	EXPECT_EQ(vorix_shim::setup_output, std::string(FEATURES) + "0:4 cx8 1:3 21:31 \n");

	cpu_check_result x86_64 = { 64, 6, nullptr, false };
	vorix_shim::setup_output.clear();
	EXPECT_EQ(setup_report_cpu(&x86_64), 0);
	EXPECT_EQ(vorix_shim::setup_output, "");
}
