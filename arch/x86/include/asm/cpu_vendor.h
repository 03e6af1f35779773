// Vendor operations of the processor identification, one record per
// supported vendor, in lookup order.
#pragma once
#include <asm/cpufeature.h>

namespace vorix {
struct x86_legacy_names {
	int family;
	const char *names[16];
};

struct x86_cpu_vendor_ops {
	const char *vendor_name;
	const char *ident_strings[2];
	void (*early_setup)(x86_cpu_record *c);
	void (*boot_setup)(x86_cpu_record *c);
	void (*setup)(x86_cpu_record *c);
	void (*identify_nocpuid)(x86_cpu_record *c);
	void (*tlb_detect)(x86_cpu_record *c);
	u8 vendor_number;
	u32 (*l2_size_fixup)(x86_cpu_record *c, u32 size_kb);
	const x86_legacy_names *old_model_names;
	size_t old_model_rows;
};

// Last-level TLB entry counts, filled by the vendor's tlb_detect.
struct x86_tlb_counts {
	u16 inst_4k, inst_2m, inst_4m;
	u16 data_4k, data_2m, data_4m, data_1g;
};
extern x86_tlb_counts tlb_counts;
// The boot processor's TLB detection and its two report lines.
void cpu_detect_tlb(x86_cpu_record *c);

extern const x86_cpu_vendor_ops *const x86_cpu_vendors[];
extern const size_t x86_cpu_vendors_count;
extern const x86_cpu_vendor_ops intel_vendor_ops;

// Intel specifics.
void intel_early_setup(x86_cpu_record *c);
void intel_setup(x86_cpu_record *c);
u32 intel_l2_size_fixup(x86_cpu_record *c, u32 size_kb);
bool ppro_ram_erratum_check();
extern u32 usercopy_align_mask;
enum { MKTME_ENABLED = 0, MKTME_DISABLED = 1, MKTME_UNINITIALIZED = 2 };
extern u64 tme_activate_first;
extern int mktme_status;
extern u64 pconfig_targets;
bool pconfig_target_check(int target);
int pconfig_targets_read();
// Whether "forcepae" was given.
extern bool x86_forcepae;
} // namespace vorix
