// Processor flaw detection: two model tables (processors free of a flaw,
// processors known to have one), the architectural-capabilities MSR and a
// few CPUID bits decide the flaw bits, once, on the boot processor. The
// first matching row of a table decides.
#include <asm/cpufeature.h>
#include <asm/msr.h>

namespace vorix {
u64 x86_arch_cap_value;

namespace {
enum : unsigned long {
	NO_SPECULATION = 0x1, NO_MELTDOWN = 0x2, NO_SSB = 0x4, NO_L1TF = 0x8, NO_MDS = 0x10,
	MSBDS_ONLY = 0x20, NO_SWAPGS = 0x40, NO_ITLB_MULTIHIT = 0x80, NO_SPECTRE_V2 = 0x100,
	NO_MMIO = 0x200, NO_EIBRS_PBRSB = 0x400, NO_BHI = 0x800,
};
enum : unsigned long {
	SRBDS = 0x1, MMIO = 0x2, MMIO_SBDS = 0x4, RETBLEED = 0x8, SMT_RSB = 0x10, SRSO = 0x20,
	GDS = 0x40, RFDS = 0x80, ITS = 0x100, ITS_NATIVE_ONLY = 0x200, TSA = 0x400, VMSCAPE = 0x800,
};

constexpr u16 V = X86_MATCH_VALID;
#define VF(vendor, fam, data) { vendor, fam, 0, 0, 0, V, data }
#define I6(model, data) { X86_VENDOR_INTEL, 6, model, 0, 0, V, data }
#define I6S(model, steps, data) { X86_VENDOR_INTEL, 6, model, steps, 0, V, data }

const x86_cpu_match_row cpu_vuln_whitelist[] = {
	VF(X86_VENDOR_ANY, 4, NO_SPECULATION),
	VF(X86_VENDOR_CENTAUR, 5, NO_SPECULATION), VF(X86_VENDOR_INTEL, 5, NO_SPECULATION),
	VF(X86_VENDOR_NSC, 5, NO_SPECULATION), VF(X86_VENDOR_VORTEX, 5, NO_SPECULATION),
	VF(X86_VENDOR_VORTEX, 6, NO_SPECULATION),
	I6(0x8d, NO_MMIO), I6(0x8c, NO_MMIO), I6(0x97, NO_MMIO), I6(0x9a, NO_MMIO),
	I6(0x36, NO_SPECULATION | NO_ITLB_MULTIHIT), I6(0x35, NO_SPECULATION | NO_ITLB_MULTIHIT),
	I6(0x27, NO_SPECULATION | NO_ITLB_MULTIHIT), I6(0x1c, NO_SPECULATION | NO_ITLB_MULTIHIT),
	I6(0x26, NO_SPECULATION | NO_ITLB_MULTIHIT),
	I6(0x37, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	I6(0x4d, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	I6(0x4a, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	I6(0x4c, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	I6(0x57, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	I6(0x85, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	I6(0x0e, NO_SSB),
	I6(0x5a, NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	I6(0x75, NO_L1TF | NO_SWAPGS | NO_ITLB_MULTIHIT),
	I6(0x5c, NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO),
	I6(0x5f, NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO),
	I6(0x7a, NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_EIBRS_PBRSB),
	I6(0x96, NO_EIBRS_PBRSB), I6(0x9c, NO_EIBRS_PBRSB),
	I6(0x86, NO_ITLB_MULTIHIT | NO_EIBRS_PBRSB),
	VF(X86_VENDOR_AMD, 0x0f, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_BHI),
	VF(X86_VENDOR_AMD, 0x10, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_BHI),
	VF(X86_VENDOR_AMD, 0x11, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_BHI),
	VF(X86_VENDOR_AMD, 0x12, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_BHI),
	VF(X86_VENDOR_AMD, 0, NO_MELTDOWN | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_EIBRS_PBRSB | NO_BHI),
	VF(X86_VENDOR_HYGON, 0, NO_MELTDOWN | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_EIBRS_PBRSB | NO_BHI),
	VF(X86_VENDOR_CENTAUR, 7, NO_SWAPGS | NO_SPECTRE_V2 | NO_MMIO | NO_BHI),
	VF(X86_VENDOR_ZHAOXIN, 7, NO_SWAPGS | NO_SPECTRE_V2 | NO_MMIO | NO_BHI),
	{},
};

const x86_cpu_match_row cpu_vuln_blacklist[] = {
	I6(0x2d, VMSCAPE), I6(0x2a, VMSCAPE), I6(0x3e, VMSCAPE),
	I6(0x3a, SRBDS | VMSCAPE), I6(0x3c, SRBDS | VMSCAPE), I6(0x45, SRBDS | VMSCAPE), I6(0x46, SRBDS | VMSCAPE),
	I6(0x3f, MMIO | VMSCAPE), I6(0x56, MMIO | VMSCAPE), I6(0x4f, MMIO | VMSCAPE),
	I6(0x47, SRBDS | VMSCAPE), I6(0x3d, SRBDS | VMSCAPE),
	I6S(0x55, 0x3f, MMIO | RETBLEED | GDS | VMSCAPE),
	I6(0x55, MMIO | RETBLEED | GDS | ITS | VMSCAPE),
	I6(0x4e, SRBDS | MMIO | RETBLEED | GDS | VMSCAPE), I6(0x5e, SRBDS | MMIO | RETBLEED | GDS | VMSCAPE),
	I6S(0x8e, 0xfff, SRBDS | MMIO | RETBLEED | GDS | VMSCAPE),
	I6(0x8e, SRBDS | MMIO | RETBLEED | GDS | ITS | VMSCAPE),
	I6S(0x9e, 0x1fff, SRBDS | MMIO | RETBLEED | GDS | VMSCAPE),
	I6(0x9e, SRBDS | MMIO | RETBLEED | GDS | ITS | VMSCAPE),
	I6(0x66, RETBLEED | VMSCAPE),
	I6(0x7e, MMIO | MMIO_SBDS | RETBLEED | GDS | ITS | ITS_NATIVE_ONLY),
	I6(0x6c, MMIO | GDS | ITS | ITS_NATIVE_ONLY), I6(0x6a, MMIO | GDS | ITS | ITS_NATIVE_ONLY),
	I6(0xa5, MMIO | MMIO_SBDS | RETBLEED | GDS | ITS | VMSCAPE),
	I6S(0xa6, 0x1, MMIO | RETBLEED | ITS | VMSCAPE),
	I6(0xa6, MMIO | MMIO_SBDS | RETBLEED | GDS | ITS | VMSCAPE),
	I6(0x8c, GDS | ITS | ITS_NATIVE_ONLY), I6(0x8d, GDS | ITS | ITS_NATIVE_ONLY),
	I6(0x8a, MMIO | MMIO_SBDS | RETBLEED),
	I6(0xa7, MMIO | RETBLEED | GDS | ITS | ITS_NATIVE_ONLY),
	I6(0x97, RFDS | VMSCAPE), I6(0x9a, RFDS | VMSCAPE), I6(0xb7, RFDS | VMSCAPE),
	I6(0xba, RFDS | VMSCAPE), I6(0xbf, RFDS | VMSCAPE),
	I6(0xaa, VMSCAPE), I6(0xc5, VMSCAPE), I6(0xc6, VMSCAPE), I6(0xb5, VMSCAPE), I6(0xbd, VMSCAPE),
	I6(0x8f, VMSCAPE), I6(0xad, VMSCAPE), I6(0xcf, VMSCAPE),
	I6(0xbe, RFDS | VMSCAPE),
	I6(0x96, MMIO | MMIO_SBDS | RFDS), I6(0x9c, MMIO | MMIO_SBDS | RFDS),
	I6(0x86, MMIO | RFDS),
	I6(0x5c, RFDS), I6(0x5f, RFDS), I6(0x7a, RFDS),
	I6(0xaf, VMSCAPE),
	VF(X86_VENDOR_AMD, 0x15, RETBLEED), VF(X86_VENDOR_AMD, 0x16, RETBLEED),
	VF(X86_VENDOR_AMD, 0x17, RETBLEED | SMT_RSB | SRSO | VMSCAPE),
	VF(X86_VENDOR_HYGON, 0x18, RETBLEED | SMT_RSB | SRSO | VMSCAPE),
	VF(X86_VENDOR_AMD, 0x19, SRSO | TSA | VMSCAPE),
	{},
};

constexpr u64 ARCH_CAP_RDCL_NO = 1ULL << 0, ARCH_CAP_IBRS_ALL = 1ULL << 1, ARCH_CAP_RSBA = 1ULL << 2,
		  ARCH_CAP_SSB_NO = 1ULL << 4, ARCH_CAP_MDS_NO = 1ULL << 5,
		  ARCH_CAP_PSCHANGE_MC_NO = 1ULL << 6, ARCH_CAP_TSX_CTRL_MSR = 1ULL << 7,
		  ARCH_CAP_TAA_NO = 1ULL << 8, ARCH_CAP_SBDR_SSDP_NO = 1ULL << 13,
		  ARCH_CAP_FBSDP_NO = 1ULL << 14, ARCH_CAP_PSDP_NO = 1ULL << 15,
		  ARCH_CAP_PBRSB_NO = 1ULL << 24, ARCH_CAP_GDS_NO = 1ULL << 26,
		  ARCH_CAP_RFDS_NO = 1ULL << 27, ARCH_CAP_RFDS_CLEAR = 1ULL << 28, ARCH_CAP_ITS_NO = 1ULL << 62;

unsigned long table_flags(const x86_cpu_record *c, const x86_cpu_match_row *t)
{
	const x86_cpu_match_row *m = x86_match_cpu_record(c, t);
	return m ? m->driver_data : 0;
}
} // namespace

u64 x86_arch_cap_read(const x86_cpu_record *c)
{
	u64 v = 0;
	if (cpu_cap_test(c, X86_FEATURE_ARCH_CAPABILITIES) && cpu_hw.read_msr(MSR_IA32_ARCH_CAPABILITIES, &v))
		v = 0;
	return v;
}

void cpu_flaws_detect(x86_cpu_record *c)
{
	u64 cap = x86_arch_cap_value = x86_arch_cap_read(c);
	unsigned long free_of = table_flags(c, cpu_vuln_whitelist);
	unsigned long affected = table_flags(c, cpu_vuln_blacklist);
	auto has = [&](unsigned int f) { return cpu_cap_test(c, f); };

	if (!(free_of & NO_ITLB_MULTIHIT) && !(cap & ARCH_CAP_PSCHANGE_MC_NO))
		cpu_bug_force_set(X86_BUG_ITLB_MULTIHIT);
	if (free_of & NO_SPECULATION)
		return;
	cpu_bug_force_set(X86_BUG_SPECTRE_V1);
	if (!(free_of & NO_SPECTRE_V2))
		cpu_bug_force_set(X86_BUG_SPECTRE_V2);
	if (!(free_of & NO_SSB) && !(cap & ARCH_CAP_SSB_NO) && !has(X86_FEATURE_AMD_SSB_NO))
		cpu_bug_force_set(X86_BUG_SPEC_STORE_BYPASS);
	if ((cap & ARCH_CAP_IBRS_ALL) || has(X86_FEATURE_AUTOIBRS)) {
		cpu_cap_force_set(X86_FEATURE_IBRS_ENHANCED);
		if (!(free_of & NO_EIBRS_PBRSB) && !(cap & ARCH_CAP_PBRSB_NO))
			cpu_bug_force_set(X86_BUG_EIBRS_PBRSB);
	}
	if (!(free_of & NO_MDS) && !(cap & ARCH_CAP_MDS_NO)) {
		cpu_bug_force_set(X86_BUG_MDS);
		if (free_of & MSBDS_ONLY)
			cpu_bug_force_set(X86_BUG_MSBDS_ONLY);
	}
	if (!(free_of & NO_SWAPGS))
		cpu_bug_force_set(X86_BUG_SWAPGS);
	if (!(cap & ARCH_CAP_TAA_NO) && (has(X86_FEATURE_RTM) || (cap & ARCH_CAP_TSX_CTRL_MSR)))
		cpu_bug_force_set(X86_BUG_TAA);
	if ((has(X86_FEATURE_RDRAND) || has(X86_FEATURE_RDSEED)) && (affected & (SRBDS | MMIO_SBDS)))
		cpu_bug_force_set(X86_BUG_SRBDS);
	bool stale_immune = (cap & ARCH_CAP_FBSDP_NO) && (cap & ARCH_CAP_PSDP_NO) && (cap & ARCH_CAP_SBDR_SSDP_NO);
	if (!stale_immune) {
		if (affected & MMIO)
			cpu_bug_force_set(X86_BUG_MMIO_STALE_DATA);
		else if (!(free_of & NO_MMIO))
			cpu_bug_force_set(X86_BUG_MMIO_UNKNOWN);
	}
	if (!has(X86_FEATURE_BTC_NO) && ((affected & RETBLEED) || (cap & ARCH_CAP_RSBA)))
		cpu_bug_force_set(X86_BUG_RETBLEED);
	if (affected & SMT_RSB)
		cpu_bug_force_set(X86_BUG_SMT_RSB);
	if (!has(X86_FEATURE_SRSO_NO) && (affected & SRSO))
		cpu_bug_force_set(X86_BUG_SRSO);
	if ((affected & GDS) && !(cap & ARCH_CAP_GDS_NO) && has(X86_FEATURE_AVX))
		cpu_bug_force_set(X86_BUG_GDS);
	if (!(cap & ARCH_CAP_RFDS_NO) && ((cap & ARCH_CAP_RFDS_CLEAR) || (affected & RFDS)))
		cpu_bug_force_set(X86_BUG_RFDS);
	if (!(free_of & NO_BHI) && (has(X86_FEATURE_IBRS_ENHANCED) || has(X86_FEATURE_HYPERVISOR)))
		cpu_bug_force_set(X86_BUG_BHI);
	if (has(X86_FEATURE_AMD_IBPB) && !has(X86_FEATURE_AMD_IBPB_RET))
		cpu_bug_force_set(X86_BUG_IBPB_NO_RET);
	if (!(cap & ARCH_CAP_ITS_NO) && c->vendor == X86_VENDOR_INTEL && !has(X86_FEATURE_BHI_CTRL) &&
	    (has(X86_FEATURE_HYPERVISOR) || (affected & ITS))) {
		cpu_bug_force_set(X86_BUG_ITS);
		if (affected & ITS_NATIVE_ONLY)
			cpu_bug_force_set(X86_BUG_ITS_NATIVE_ONLY);
	}
	if (c->vendor == X86_VENDOR_AMD && (!has(X86_FEATURE_TSA_SQ_NO) || !has(X86_FEATURE_TSA_L1_NO))) {
		if ((affected & TSA) || (has(X86_FEATURE_HYPERVISOR) && has(X86_FEATURE_ZEN)))
			cpu_bug_force_set(X86_BUG_TSA);
	}
	if ((affected & VMSCAPE) && !has(X86_FEATURE_HYPERVISOR))
		cpu_bug_force_set(X86_BUG_VMSCAPE);
	if ((free_of & NO_MELTDOWN) || (cap & ARCH_CAP_RDCL_NO))
		return;
	cpu_bug_force_set(X86_BUG_CPU_MELTDOWN);
	if (free_of & NO_L1TF)
		return;
	cpu_bug_force_set(X86_BUG_L1TF);
}
} // namespace vorix
