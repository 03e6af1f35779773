// Is this processor good enough for the kernel?
//
// setup_check_cpu() reads the processor through a cpu_probe_ops table (the
// real instructions in the set-up, a fake in the host tests), compares its
// capability words with what this build requires and tries the two vendor
// fixes that make a missing feature appear. setup_report_cpu() prints the
// verdict. Capability words are numbered as the kernel numbers them: feature
// n is bit n % 32 of word n / 32.
#include "setup.h"

namespace vorix {

namespace {

constexpr u32 REQUIRED_WORD0 = (1u << X86_FEATURE_FPU) | (1u << X86_FEATURE_CX8) |
			       (1u << X86_FEATURE_CMOV);

struct cap_name {
	u16 feature;
	const char *name;
};
// The names of the required features; messages show others as word:bit.
const cap_name cap_names[] = {
	{ X86_FEATURE_FPU, "fpu" },
	{ X86_FEATURE_CX8, "cx8" },
	{ X86_FEATURE_CMOV, "cmov" },
};

constexpr u32 MSR_VIA_FCR = 0x1107;
constexpr u32 MSR_TMTA_LRTI_READ = 0x80860004;
constexpr int INTEL_XEON_PHI_KNL = 0x57;

bool vendor_is(const setup_cpu *c, const char *name)
{
	const char *v = reinterpret_cast<const char *>(c->vendor);
	for (int i = 0; i < 12; i++)
		if (v[i] != name[i])
			return false;
	return true;
}

void read_cpuflags(const cpu_probe_ops *ops, setup_cpu *c)
{
	u32 max_leaf, a, b, d, tfms, ignored;

	bool fpu = ops->has_fpu();

	if (fpu)
		c->flags[0] |= 1u << X86_FEATURE_FPU;
	if (!ops->has_eflag(X86_EFLAGS_ID))
		return;

	ops->cpuid(0, &max_leaf, &c->vendor[0], &c->vendor[2], &c->vendor[1]);
	if (max_leaf >= 1 && max_leaf <= 0xffff) {
		ops->cpuid(1, &tfms, &ignored, &c->flags[4], &c->flags[0]);
		c->level = (tfms >> 8) & 15;
		c->family = c->level;
		c->model = (tfms >> 4) & 15;
		if (c->level >= 6)
			c->model += ((tfms >> 16) & 15) << 4;
		// Leaf 1 replaced word 0; keep the FPU that the store test found.
		if (fpu)
			c->flags[0] |= 1u << X86_FEATURE_FPU;
	}
	if (max_leaf >= 7 && max_leaf <= 0xffff)
		ops->cpuid(7, &ignored, &ignored, &c->flags[16], &ignored);

	ops->cpuid(0x80000000, &max_leaf, &ignored, &ignored, &ignored);
	if (max_leaf >= 0x80000001 && max_leaf <= 0x8000ffff)
		ops->cpuid(0x80000001, &ignored, &ignored, &c->flags[6], &c->flags[1]);
	if (max_leaf >= 0x8000001f) {
		ops->cpuid(0x8000001f, &a, &b, &ignored, &d);
		if (b & (1u << 31))
			c->flags[8] |= 1u << 4;
	}
}

// Fills err_flags with the required bits that are missing; returns a mask
// with bit i set when word i misses something.
u32 check_cpuflags(const setup_cpu *c, u32 *err_flags)
{
	u32 err = 0;

	for (int i = 0; i < NCAPINTS; i++) {
		u32 req = i == 0 ? REQUIRED_WORD0 : 0;
		err_flags[i] = req & ~c->flags[i];
		if (err_flags[i])
			err |= 1u << i;
	}
	return err;
}

bool has_feature(const u32 *flags, u32 feature)
{
	return flags[feature / 32] & (1u << (feature % 32));
}

} // namespace

void setup_check_cpu(const cpu_probe_ops *ops, setup_cpu *c, u32 *err_flags,
		     cpu_check_result *res)
{
	*c = setup_cpu{};
	c->level = 3;
	if (ops->has_eflag(X86_EFLAGS_AC))
		c->level = 4;

	read_cpuflags(ops, c);
	u32 err = check_cpuflags(c, err_flags);
	if (has_feature(c->flags, X86_FEATURE_LM))
		c->level = 64;

	if (err == 1 && !(err_flags[0] & ~(1u << X86_FEATURE_CX8)) &&
	    vendor_is(c, "CentaurHauls") && c->model >= 6) {
		// The feature control register hides CX8 on these parts.
		u64 fcr = ops->rdmsr(MSR_VIA_FCR);
		ops->wrmsr(MSR_VIA_FCR, fcr | (1u << 1) | (1u << 7));
		c->flags[0] |= 1u << X86_FEATURE_CX8;
		err = check_cpuflags(c, err_flags);
	} else if (err == 1 && vendor_is(c, "GenuineTMx86")) {
		// Unmask every feature, read them, and put the mask back.
		u64 saved = ops->rdmsr(MSR_TMTA_LRTI_READ);
		u32 ignored;
		ops->wrmsr(MSR_TMTA_LRTI_READ, ~0ull);
		ops->cpuid(1, &ignored, &ignored, &ignored, &c->flags[0]);
		ops->wrmsr(MSR_TMTA_LRTI_READ, saved);
		err = check_cpuflags(c, err_flags);
	}

	bool failed = err != 0;
	if (!err && vendor_is(c, "GenuineIntel") && c->family == 6 &&
	    c->model == INTEL_XEON_PHI_KNL) {
		setup_puts("This 32-bit kernel can not run on this Xeon Phi x200\n"
			   "processor due to a processor erratum.  Use a 64-bit\n"
			   "kernel, or enable PAE in this 32-bit kernel.\n\n");
		failed = true;
	}

	res->level = c->level;
	res->req_level = REQUIRED_LEVEL;
	res->err_flags = err ? err_flags : nullptr;
	res->failed = failed || c->level < REQUIRED_LEVEL;
}

namespace {

const char *cpu_name(int level, char *buf, size_t size)
{
	if (level == 64)
		return "x86-64";
	if (level == 15)
		level = 6;
	setup_snprintf(buf, size, "i%d86", level);
	return buf;
}

} // namespace

int setup_report_cpu(const cpu_check_result *res)
{
	char name[16];

	if (res->level < res->req_level) {
		setup_printf("This kernel requires an %s CPU, ",
			     cpu_name(res->req_level, name, sizeof(name)));
		setup_printf("but only detected an %s CPU.\n",
			     cpu_name(res->level, name, sizeof(name)));
	}
	if (res->err_flags) {
		setup_puts("This kernel requires the following features not present on the CPU:\n");
		for (int i = 0; i < NCAPINTS; i++) {
			for (int j = 0; j < 32; j++) {
				if (!(res->err_flags[i] & (1u << j)))
					continue;
				const char *nm = nullptr;
				for (const cap_name &cn : cap_names)
					if (cn.feature == (u32)(i * 32 + j))
						nm = cn.name;
				if (nm)
					setup_printf("%s ", nm);
				else
					setup_printf("%d:%d ", i, j);
			}
		}
		setup_putchar('\n');
	}
	return res->failed ? -1 : 0;
}

} // namespace vorix
