// Processor records and capability words.
//
// Bit n of word w is feature number 32*w + n. Words 0-21 are features,
// words 22-23 flaws (flaw k is number 704 + k). boot_cpu_data doubles as the
// system-wide set: the features every online processor has and the flaws any
// of them has. A bit forced off (boot option, dependency, mitigation) stays
// off on every processor: the forced arrays are applied to each record.
// Single bits change with atomic operations; multi-word passes run on the
// owning processor during its bring-up.
#pragma once
#include <asm/processor-flags.h>
#include <vorix/types.h>

#define NCAPINTS 22
#define NBUGINTS 2
#define NCAPWORDS (NCAPINTS + NBUGINTS)
#define X86_FEATURE_COUNT (NCAPINTS * 32)
#define X86_CAP_BITS (NCAPWORDS * 32)

#define F(w, b) ((w) * 32 + (b))
#define BUG_BIT(k) (X86_FEATURE_COUNT + (k))

// Word 0
#define X86_FEATURE_FPU F(0, 0)
#define X86_FEATURE_VME F(0, 1)
#define X86_FEATURE_DE F(0, 2)
#define X86_FEATURE_PSE F(0, 3)
#define X86_FEATURE_TSC F(0, 4)
#define X86_FEATURE_MSR F(0, 5)
#define X86_FEATURE_PAE F(0, 6)
#define X86_FEATURE_MCE F(0, 7)
#define X86_FEATURE_CX8 F(0, 8)
#define X86_FEATURE_APIC F(0, 9)
#define X86_FEATURE_SEP F(0, 11)
#define X86_FEATURE_MTRR F(0, 12)
#define X86_FEATURE_PGE F(0, 13)
#define X86_FEATURE_MCA F(0, 14)
#define X86_FEATURE_CMOV F(0, 15)
#define X86_FEATURE_PAT F(0, 16)
#define X86_FEATURE_PSE36 F(0, 17)
#define X86_FEATURE_PN F(0, 18)
#define X86_FEATURE_CLFLUSH F(0, 19)
#define X86_FEATURE_DS F(0, 21)
#define X86_FEATURE_MMX F(0, 23)
#define X86_FEATURE_FXSR F(0, 24)
#define X86_FEATURE_XMM F(0, 25)
#define X86_FEATURE_XMM2 F(0, 26)
#define X86_FEATURE_SELFSNOOP F(0, 27)
#define X86_FEATURE_HT F(0, 28)
#define X86_FEATURE_IA64 F(0, 30)
// Word 1
#define X86_FEATURE_NX F(1, 20)
#define X86_FEATURE_MMXEXT F(1, 22)
#define X86_FEATURE_FXSR_OPT F(1, 25)
#define X86_FEATURE_RDTSCP F(1, 27)
#define X86_FEATURE_LM F(1, 29)
// Word 3
#define X86_FEATURE_CONSTANT_TSC F(3, 8)
#define X86_FEATURE_ARCH_PERFMON F(3, 11)
#define X86_FEATURE_PEBS F(3, 12)
#define X86_FEATURE_BTS F(3, 13)
#define X86_FEATURE_REP_GOOD F(3, 16)
#define X86_FEATURE_CLEAR_CPU_BUF F(3, 18)
#define X86_FEATURE_NOPL F(3, 20)
#define X86_FEATURE_ALWAYS F(3, 21)
#define X86_FEATURE_XTOPOLOGY F(3, 22)
#define X86_FEATURE_VMX F(4, 5)
#define X86_FEATURE_MSR_IA32_FEAT_CTL F(7, 31)
#define X86_FEATURE_TPR_SHADOW F(8, 0)
#define X86_FEATURE_FLEXPRIORITY F(8, 1)
#define X86_FEATURE_EPT F(8, 2)
#define X86_FEATURE_VPID F(8, 3)
#define X86_FEATURE_EPT_AD F(8, 17)
#define X86_FEATURE_VNMI F(15, 25)
#define X86_FEATURE_NONSTOP_TSC F(3, 24)
#define X86_FEATURE_CPUID F(3, 25)
#define X86_FEATURE_NONSTOP_TSC_S3 F(3, 30)
#define X86_FEATURE_FAMILY6_CORE F(3, 6)
#define X86_FEATURE_FAMILY15_CORE F(3, 7)
// Word 4
#define X86_FEATURE_XMM3 F(4, 0)
#define X86_FEATURE_PCLMULQDQ F(4, 1)
#define X86_FEATURE_MWAIT F(4, 3)
#define X86_FEATURE_SSSE3 F(4, 9)
#define X86_FEATURE_FMA F(4, 12)
#define X86_FEATURE_PCID F(4, 17)
#define X86_FEATURE_DCA F(4, 18)
#define X86_FEATURE_XMM4_1 F(4, 19)
#define X86_FEATURE_XMM4_2 F(4, 20)
#define X86_FEATURE_X2APIC F(4, 21)
#define X86_FEATURE_AES F(4, 25)
#define X86_FEATURE_XSAVE F(4, 26)
#define X86_FEATURE_AVX F(4, 28)
#define X86_FEATURE_F16C F(4, 29)
#define X86_FEATURE_RDRAND F(4, 30)
#define X86_FEATURE_HYPERVISOR F(4, 31)
#define X86_FEATURE_SPLIT_LOCK_DETECT F(11, 6)
#define X86_FEATURE_BUS_LOCK_DETECT F(16, 24)
#define X86_FEATURE_CORE_CAPABILITIES F(18, 30)
// Word 6
#define X86_FEATURE_CMP_LEGACY F(6, 1)
#define X86_FEATURE_TOPOEXT F(6, 22)
// Word 7
#define X86_FEATURE_RING3MWAIT F(7, 0)
#define X86_FEATURE_APERFMPERF F(3, 28)
#define X86_FEATURE_EPB F(7, 3)
#define X86_FEATURE_INTEL_PPIN F(7, 14)
#define X86_FEATURE_PTI F(7, 11)
#define X86_FEATURE_RSB_VMEXIT F(7, 13)
#define X86_FEATURE_MSR_SPEC_CTRL F(7, 16)
#define X86_FEATURE_SSBD F(7, 17)
#define X86_FEATURE_MBA F(7, 18)
#define X86_FEATURE_RSB_CTXSW F(7, 19)
#define X86_FEATURE_USE_IBPB F(7, 21)
#define X86_FEATURE_USE_IBRS_FW F(7, 22)
#define X86_FEATURE_SPEC_STORE_BYPASS_DISABLE F(7, 23)
#define X86_FEATURE_LS_CFG_SSBD F(7, 24)
#define X86_FEATURE_IBRS F(7, 25)
#define X86_FEATURE_IBPB F(7, 26)
#define X86_FEATURE_STIBP F(7, 27)
#define X86_FEATURE_ZEN F(7, 28)
#define X86_FEATURE_L1TF_PTEINV F(7, 29)
#define X86_FEATURE_IBRS_ENHANCED F(7, 30)
// Word 9
#define X86_FEATURE_FSGSBASE F(9, 0)
#define X86_FEATURE_SGX F(9, 2)
#define X86_FEATURE_AVX2 F(9, 5)
#define X86_FEATURE_SMEP F(9, 7)
#define X86_FEATURE_ERMS F(9, 9)
#define X86_FEATURE_INVPCID F(9, 10)
#define X86_FEATURE_RTM F(9, 11)
#define X86_FEATURE_AVX512F F(9, 16)
#define X86_FEATURE_RDSEED F(9, 18)
#define X86_FEATURE_SMAP F(9, 20)
#define X86_FEATURE_AVX512VL F(9, 31)
// Word 10
#define X86_FEATURE_XSAVEOPT F(10, 0)
#define X86_FEATURE_XSAVES F(10, 3)
// Word 11
#define X86_FEATURE_SWAPGS_FENCE_USER F(11, 4)
#define X86_FEATURE_SWAPGS_FENCE_KERNEL F(11, 5)
#define X86_FEATURE_USER_SHSTK F(11, 23)
#define X86_FEATURE_RRSBA_CTRL F(11, 11)
#define X86_FEATURE_RETPOLINE F(11, 12)
#define X86_FEATURE_RETPOLINE_LFENCE F(11, 13)
#define X86_FEATURE_RETHUNK F(11, 14)
#define X86_FEATURE_UNRET F(11, 15)
#define X86_FEATURE_USE_IBPB_FW F(11, 16)
#define X86_FEATURE_RSB_VMEXIT_LITE F(11, 17)
#define X86_FEATURE_CALL_DEPTH F(11, 19)
#define X86_FEATURE_APIC_WRITE_FENCE F(11, 27)
// Word 13
#define X86_FEATURE_AMD_IBPB F(13, 12)
#define X86_FEATURE_AMD_IBRS F(13, 14)
#define X86_FEATURE_AMD_STIBP F(13, 15)
#define X86_FEATURE_AMD_STIBP_ALWAYS_ON F(13, 17)
#define X86_FEATURE_AMD_PPIN F(13, 23)
#define X86_FEATURE_AMD_SSBD F(13, 24)
#define X86_FEATURE_VIRT_SSBD F(13, 25)
#define X86_FEATURE_AMD_SSB_NO F(13, 26)
#define X86_FEATURE_BTC_NO F(13, 29)
#define X86_FEATURE_AMD_IBPB_RET F(13, 30)
// Word 16
#define X86_FEATURE_UMIP F(16, 2)
#define X86_FEATURE_LA57 F(16, 16)
#define X86_FEATURE_RDPID F(16, 22)
// Word 18
#define X86_FEATURE_SRBDS_CTRL F(18, 9)
#define X86_FEATURE_MD_CLEAR F(18, 10)
#define X86_FEATURE_PCONFIG F(18, 18)
#define X86_FEATURE_SPEC_CTRL F(18, 26)
#define X86_FEATURE_INTEL_STIBP F(18, 27)
#define X86_FEATURE_FLUSH_L1D F(18, 28)
#define X86_FEATURE_ARCH_CAPABILITIES F(18, 29)
#define X86_FEATURE_SPEC_CTRL_SSBD F(18, 31)
// Word 20
#define X86_FEATURE_LFENCE_RDTSC F(20, 2)
#define X86_FEATURE_VERW_CLEAR F(20, 5)
#define X86_FEATURE_AUTOIBRS F(20, 8)
#define X86_FEATURE_SBPB F(20, 27)
#define X86_FEATURE_IBPB_BRTYPE F(20, 28)
#define X86_FEATURE_SRSO_NO F(20, 29)
// Word 21
#define X86_FEATURE_BHI_CTRL F(21, 2)
#define X86_FEATURE_CLEAR_BHB_LOOP F(21, 1)
#define X86_FEATURE_CLEAR_BHB_HW F(21, 3)
#define X86_FEATURE_CLEAR_BHB_LOOP_ON_VMEXIT F(21, 4)
#define X86_FEATURE_TSA_SQ_NO F(21, 11)
#define X86_FEATURE_TSA_L1_NO F(21, 12)
#define X86_FEATURE_CLEAR_CPU_BUF_VM F(21, 13)
#define X86_FEATURE_IBPB_EXIT_TO_USER F(21, 14)

// Flaws
#define X86_BUG_F00F BUG_BIT(0)
#define X86_BUG_11AP BUG_BIT(5)
#define X86_BUG_CLFLUSH_MONITOR BUG_BIT(7)
#define X86_BUG_ESPFIX BUG_BIT(9)
#define X86_BUG_MONITOR BUG_BIT(12)
#define X86_BUG_CPU_MELTDOWN BUG_BIT(14)
#define X86_BUG_SPECTRE_V1 BUG_BIT(15)
#define X86_BUG_SPECTRE_V2 BUG_BIT(16)
#define X86_BUG_SPEC_STORE_BYPASS BUG_BIT(17)
#define X86_BUG_L1TF BUG_BIT(18)
#define X86_BUG_MDS BUG_BIT(19)
#define X86_BUG_MSBDS_ONLY BUG_BIT(20)
#define X86_BUG_SWAPGS BUG_BIT(21)
#define X86_BUG_TAA BUG_BIT(22)
#define X86_BUG_ITLB_MULTIHIT BUG_BIT(23)
#define X86_BUG_SRBDS BUG_BIT(24)
#define X86_BUG_MMIO_STALE_DATA BUG_BIT(25)
#define X86_BUG_MMIO_UNKNOWN BUG_BIT(26)
#define X86_BUG_RETBLEED BUG_BIT(27)
#define X86_BUG_EIBRS_PBRSB BUG_BIT(28)
#define X86_BUG_SMT_RSB BUG_BIT(29)
#define X86_BUG_GDS BUG_BIT(30)
#define X86_BUG_SRSO BUG_BIT(32)
#define X86_BUG_DIV0 BUG_BIT(33)
#define X86_BUG_RFDS BUG_BIT(34)
#define X86_BUG_BHI BUG_BIT(35)
#define X86_BUG_IBPB_NO_RET BUG_BIT(36)
#define X86_BUG_ITS BUG_BIT(37)
#define X86_BUG_ITS_NATIVE_ONLY BUG_BIT(38)
#define X86_BUG_TSA BUG_BIT(41)
#define X86_BUG_VMSCAPE BUG_BIT(42)

#define X86_VENDOR_INTEL 0
#define X86_VENDOR_AMD 2
#define X86_VENDOR_CENTAUR 5
#define X86_VENDOR_TRANSMETA 7
#define X86_VENDOR_NSC 8
#define X86_VENDOR_HYGON 9
#define X86_VENDOR_ZHAOXIN 10
#define X86_VENDOR_VORTEX 11
#define X86_VENDOR_UNKNOWN 0xff
#define X86_VENDOR_ANY 0xffff

namespace vorix {
struct x86_cpu_record {
	u8 model;
	u8 family;
	u8 vendor;
	u8 reserved;
	u8 stepping;
	u32 vmx_caps[5];
	u8 virt_bits;
	u8 phys_bits;
	u8 coreid_bits;
	u8 compute_unit_id;
	u32 max_ext_leaf;
	s32 max_std_leaf;
	u32 caps[NCAPWORDS];
	char vendor_id[16];
	char model_name[64];
	u32 cache_size_kb;
	s32 cache_alignment;
	s32 cache_max_rmid, cache_occ_scale, cache_mbm_width_offset;
	u32 power_flags;
	unsigned long loops_per_jiffy;
	u64 ppin;
	u16 max_cores;
	u16 apicid;
	u16 initial_apicid;
	u16 clflush_size;
	u16 booted_cores;
	u16 package_id;
	u16 logical_package_id;
	u16 core_id;
	u16 die_id;
	u16 logical_die_id;
	u16 cpu_index;
	bool smt_active;
	u32 microcode;
	u8 cache_bits;
	unsigned initialized : 1;
};

// The vendor-family-model word: model in the low byte.
inline u32 x86_vfm(const x86_cpu_record *c)
{
	return c->model | (u32)c->family << 8 | (u32)c->vendor << 16;
}

extern x86_cpu_record boot_cpu_data;
extern u32 cpu_caps_forced_clear[NCAPWORDS];
extern u32 cpu_caps_forced_set[NCAPWORDS];
// Feature names (704, "" for features never shown) and flaw names (64).
extern const char *const x86_cap_flags[X86_FEATURE_COUNT];
extern const char *const x86_bug_flags[NBUGINTS * 32];

inline bool cpu_cap_test(const x86_cpu_record *c, unsigned int bit)
{
	return (c->caps[bit / 32] >> (bit % 32)) & 1;
}
inline bool boot_cpu_has(unsigned int bit) { return cpu_cap_test(&boot_cpu_data, bit); }
inline bool boot_cpu_has_bug(unsigned int bit) { return cpu_cap_test(&boot_cpu_data, bit); }
void cpu_cap_set(x86_cpu_record *c, unsigned int bit);
void cpu_cap_clear(x86_cpu_record *c, unsigned int bit);
void cpu_cap_force_clear(unsigned int bit);
void cpu_cap_force_set(unsigned int bit);
void cpu_bug_force_set(unsigned int bit);
void cpu_caps_apply_forced(x86_cpu_record *c);
void cpu_caps_filter_by_level(x86_cpu_record *c, bool warn);
void cpu_caps_read(x86_cpu_record *c);
// The CPU boot options of the command line (clearcpuid= and the no* words).
void cpu_parse_boot_options(const char *cmdline);
// Clears every forced bit and the boot record (tests and re-identification).
void cpu_caps_reset_forced();

// The hardware the identification reads. Tests install their own.
struct x86_cpu_hw_ops {
	void (*cpuid)(u32 leaf, u32 subleaf, u32 *a, u32 *b, u32 *c, u32 *d);
	// 0 or -EIO.
	int (*read_msr)(u32 msr, u64 *val);
	int (*write_msr)(u32 msr, u64 val);
	bool (*has_cpuid)();
	// Whether EFLAGS.AC can be toggled (a 486 and later).
	bool (*flags_ac_toggles)();
	unsigned long (*read_cr4)();
	void (*write_cr4)(unsigned long v);
	// One RDRAND: false when the instruction reported no value.
	bool (*rdrand)(unsigned long *v);
	void (*write_cr0)(unsigned long v);
};
extern x86_cpu_hw_ops cpu_hw;
inline void cpuid_count(u32 leaf, u32 sub, u32 *a, u32 *b, u32 *c, u32 *d) { cpu_hw.cpuid(leaf, sub, a, b, c, d); }
inline u32 cpuid_eax(u32 leaf) { u32 a, b, c, d; cpu_hw.cpuid(leaf, 0, &a, &b, &c, &d); return a; }
inline u32 cpuid_ebx(u32 leaf) { u32 a, b, c, d; cpu_hw.cpuid(leaf, 0, &a, &b, &c, &d); return b; }
inline u32 cpuid_ecx(u32 leaf) { u32 a, b, c, d; cpu_hw.cpuid(leaf, 0, &a, &b, &c, &d); return c; }
inline u32 cpuid_edx(u32 leaf) { u32 a, b, c, d; cpu_hw.cpuid(leaf, 0, &a, &b, &c, &d); return d; }

// CPU match rows.
struct x86_cpu_match_row {
	u16 vendor;
	u16 family;
	u16 model;
	u16 stepping_mask;
	u16 feature;
	u16 flags;
	unsigned long driver_data;
};
#define X86_MATCH_VALID 1
struct x86_microcode_min_row {
	u8 family;
	u8 vendor;
	u8 model;
	u8 stepping;
	u32 microcode;
};
const x86_cpu_match_row *x86_match_cpu(const x86_cpu_match_row *table);
const x86_cpu_match_row *x86_match_cpu_record(const x86_cpu_record *c, const x86_cpu_match_row *table);
bool x86_cpu_has_min_microcode_rev(const x86_microcode_min_row *table);

// Identification.
unsigned int x86_family(unsigned int sig);
unsigned int x86_model(unsigned int sig);
void cpu_early_identify_boot();
void cpu_identify(x86_cpu_record *c);
void cpu_identify_boot();
void x86_cpu_finalize();
void mitigations_select();
// The processor's description line (no prefix, ends in a newline).
int cpu_describe(const x86_cpu_record *c, char *buf, size_t size);
void cpu_print_line(const x86_cpu_record *c);
// Drops leading blanks and trailing white space of a brand string in place.
void cpu_brand_trim(char *name);
const char *cpu_vendor_name(const x86_cpu_record *c);

// Control register 4: a shadow of the last value written and the pinned
// protection bits (UMIP, FSGSBASE, SMEP, SMAP, CET), which stay set once
// the boot processor is identified.
unsigned long cr4_read_shadow();
void cr4_init_shadow();
void cr4_update_irqsoff(unsigned long set, unsigned long clear);
void cr4_write_pinned(unsigned long val);
void cr4_pinning_start();
extern unsigned long cr4_pinned_value;
extern bool cr4_pinning_on;
// Control register 0: once pinning is on, the write-protect bit cannot be
// cleared (it is put back at once, with one warning).
void native_write_cr0(unsigned long val);

// The processor-number segment (selector 0xe3): its limit is node << 12 |
// processor, which user code reads with LSL; RDTSCP and RDPID read the
// same value from TSC_AUX.
#define GDT_ENTRY_CPUNUMBER 28
#define __CPUNUMBER_SEG (GDT_ENTRY_CPUNUMBER * 8 + 3)
#define MSR_TSC_AUX 0xc0000103
#define MSR_IA32_U_CET 0x000006a0
#define MSR_IA32_S_CET 0x000006a2
u64 cpu_number_descriptor(unsigned int cpu, unsigned int node);
// Per-processor part of the exception set-up: processor number in TSC_AUX
// and in the descriptor table, control-flow enforcement off.
void cpu_setup_exception_handling(unsigned int cpu, u64 *gdt);
// Thread and core ids from CPUID leaf 1 (without extended topology).
extern unsigned int smp_num_siblings;
void cpu_detect_ht(x86_cpu_record *c);
// Threads per package from leaf 1 alone, for early set-up: 0, or -1 when
// the processor has no such count (or extended topology gave it).
int cpu_detect_ht_early(x86_cpu_record *c);
// CPUID leaf of the extended topology (0x1f or 0xb), or 0 without one.
u32 xtopology_leaf(const x86_cpu_record *c);
// Early extended topology: x2APIC id and threads per core; -1 without it.
int xtopology_detect_early(x86_cpu_record *c);
// Full extended topology: core, die and package ids, core count; -1
// without it.
int xtopology_detect(x86_cpu_record *c);
// Locks the feature-control MSR when firmware left it open, drops "vmx"
// and "sgx" where it forbids them, and records the VMX capabilities.
void feature_control_setup(x86_cpu_record *c);
extern unsigned int x86_max_dies_per_package;
// Identification of a secondary processor (never the boot record).
void cpu_identify_secondary(x86_cpu_record *c);

// Flaws.
extern u64 x86_arch_cap_value;
void cpu_flaws_detect(x86_cpu_record *c);
} // namespace vorix
