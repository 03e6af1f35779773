// Intel processor specifics: errata and microcode fix-ups, the
// kernel-defined feature bits that only model knowledge can set, the legacy
// model names and the L2 size corrections.
#include <asm/bus_lock.h>
#include <asm/cmdline.h>
#include <asm/cpu_vendor.h>
#include <asm/setup.h>
#include <asm/msr.h>
#include <vorix/bug.h>
#include <vorix/printk.h>
#include <vorix/string.h>

namespace vorix {
u32 usercopy_align_mask;
u64 tme_activate_first;
int mktme_status = MKTME_UNINITIALIZED;
u64 pconfig_targets;
x86_tlb_counts tlb_counts;
bool x86_forcepae;

namespace {
constexpr u32 MISC_ENABLE_FAST_STRING = 1u << 0;
constexpr u32 MISC_ENABLE_BTS_UNAVAIL = 1u << 11;
constexpr u32 MISC_ENABLE_PEBS_UNAVAIL = 1u << 12;
constexpr u32 MISC_ENABLE_LIMIT_CPUID = 1u << 22;

struct broken_ucode_row {
	u8 model;
	u8 stepping;
	u32 revision;
};
const broken_ucode_row spectre_bad_microcodes[] = {
	{ 0x9e, 0x0b, 0x80 },	    { 0x9e, 0x0a, 0x80 },	{ 0x9e, 0x09, 0x80 },
	{ 0x8e, 0x0a, 0x80 },	    { 0x8e, 0x09, 0x80 },	{ 0x55, 0x03, 0x0100013e },
	{ 0x55, 0x04, 0x0200003c }, { 0x3d, 0x04, 0x28 },	{ 0x47, 0x01, 0x1b },
	{ 0x56, 0x02, 0x14 },	    { 0x56, 0x03, 0x07000011 }, { 0x4f, 0x01, 0x0b000025 },
	{ 0x45, 0x01, 0x21 },	    { 0x46, 0x01, 0x18 },	{ 0x3c, 0x03, 0x23 },
	{ 0x3f, 0x02, 0x3b },	    { 0x3f, 0x04, 0x10 },	{ 0x3e, 0x04, 0x42a },
	{ 0x2d, 0x06, 0x61b },	    { 0x2d, 0x07, 0x712 },
};

const x86_legacy_names intel_names[] = {
	{ 4, { "486 DX-25/33", "486 DX-50", "486 SX", "486 DX/2", "486 SL", "486 SX/2", nullptr,
	       "486 DX/2-WB", "486 DX/4", "486 DX/4-WB" } },
	{ 5, { "Pentium 60/66 A-step", "Pentium 60/66", "Pentium 75 - 200", "OverDrive PODP5V83",
	       "Pentium MMX", nullptr, nullptr, "Mobile Pentium 75 - 200", "Mobile Pentium MMX",
	       "Quark SoC X1000" } },
	{ 6, { "Pentium Pro A-step", "Pentium Pro", nullptr, "Pentium II (Klamath)",
	       "Pentium II (Deschutes)", "Pentium II (Deschutes)", "Mobile Pentium II",
	       "Pentium III (Katmai)", "Pentium III (Coppermine)", nullptr, "Pentium III (Cascades)",
	       "Pentium III (Tualatin)" } },
	{ 15, { "Pentium 4 (Unknown)", "Pentium 4 (Willamette)", "Pentium 4 (Northwood)", nullptr,
		"Pentium 4 (Foster)", "Pentium 4 (Foster)" } },
};

int count_order(unsigned int n)
{
	if (n == 0)
		return -1;
	int k = 0;
	while ((1u << k) < n)
		k++;
	return k;
}

bool bad_spectre_microcode(const x86_cpu_record *c)
{
	if (cpu_cap_test(c, X86_FEATURE_HYPERVISOR))
		return false;
	for (const broken_ucode_row &r : spectre_bad_microcodes)
		if (c->family == 6 && c->model == r.model && c->stepping == r.stepping)
			return c->microcode <= r.revision;
	return false;
}

// Safe read-modify-write of MISC_ENABLE: whether the value changed.
bool misc_enable_change(u32 set, u32 clear)
{
	u64 v;
	if (cpu_hw.read_msr(MSR_IA32_MISC_ENABLE, &v))
		return false;
	u64 nv = (v | set) & ~(u64)clear;
	if (nv == v)
		return false;
	return cpu_hw.write_msr(MSR_IA32_MISC_ENABLE, nv) == 0;
}

constexpr u64 TME_LOCKED = 1, TME_ENABLED = 2;
bool tme_inconsistent_reported, tme_not_enabled_reported, mktme_reported;

void detect_tme(x86_cpu_record *c)
{
	u64 tme;
	if (cpu_hw.read_msr(0x982, &tme))
		return;
	bool first = mktme_status == MKTME_UNINITIALIZED;
	if (first) {
		tme_activate_first = tme;
	} else if (tme != tme_activate_first) {
		if (!tme_inconsistent_reported) {
			tme_inconsistent_reported = true;
			printk(KERN_ERR "x86/tme: configuration is inconsistent between CPUs\n");
			printk(KERN_ERR "x86/tme: MKTME is not usable\n");
		}
		mktme_status = MKTME_DISABLED;
	}
	if ((tme & (TME_LOCKED | TME_ENABLED)) != (TME_LOCKED | TME_ENABLED)) {
		if (!tme_not_enabled_reported) {
			tme_not_enabled_reported = true;
			printk(KERN_INFO "x86/tme: not enabled by BIOS\n");
		}
		mktme_status = MKTME_DISABLED;
		return;
	}
	if (first) {
		printk(KERN_INFO "x86/tme: enabled by BIOS\n");
		u64 policy = (tme >> 4) & 0xf;
		if (policy)
			printk(KERN_WARNING "x86/tme: Unknown policy is active: %#llx\n", policy);
		u64 algs = tme >> 48;
		if (!(algs & 1)) {
			printk(KERN_ERR "x86/mktme: No known encryption algorithm is supported: %#llx\n", algs);
			mktme_status = MKTME_DISABLED;
		}
	}
	unsigned int keyid_bits = (tme >> 32) & 0xf;
	int nr_keyids = (1 << keyid_bits) - 1;
	if (!mktme_reported) {
		mktme_reported = true;
		if (nr_keyids) {
			printk(KERN_INFO "x86/mktme: enabled by BIOS\n");
			printk(KERN_INFO "x86/mktme: %d KeyIDs available\n", nr_keyids);
		} else {
			printk(KERN_INFO "x86/mktme: disabled by BIOS\n");
		}
	}
	if (mktme_status == MKTME_UNINITIALIZED)
		mktme_status = MKTME_ENABLED;
	c->phys_bits -= (u8)keyid_bits;
}

bool b_stepping_warned;

// Model-specific feature enables (MSR 0x140).
void init_misc_features(x86_cpu_record *c)
{
	u64 shadow;
	if (cpu_hw.read_msr(0x140, &shadow))
		return;
	shadow = 0;
	u64 platform;
	if (!cpu_hw.read_msr(0xce, &platform) && (platform & (1u << 31)))
		cpu_cap_set(c, F(7, 1));
	char opt[16];
	bool ring3mwait_off = raw_cmdline_option_value(boot_command_line, "ring3mwait", opt, sizeof(opt)) >= 0 &&
			      !strcmp(opt, "disable");
	if (c->family == 6 && (c->model == 0x57 || c->model == 0x85) && !ring3mwait_off) {
		cpu_cap_set(c, X86_FEATURE_RING3MWAIT);
		shadow |= 2;
	}
	cpu_hw.write_msr(0x140, shadow);
}

bool family6_from(const x86_cpu_record *c, u8 model) { return c->family > 6 || (c->family == 6 && c->model >= model); }

struct tlb_row {
	u8 descriptor;
	u8 kind;
	u32 entries;
};
enum : u8 {
	STLB_4K = 0x41, STLB_4K_2M = 0x42, TLB_INST_4K = 0x01, TLB_INST_4M = 0x02, TLB_INST_2M_4M = 0x03,
	TLB_INST_ALL = 0x05, TLB_DATA_4K = 0x11, TLB_DATA_4M = 0x12, TLB_DATA_2M_4M = 0x13,
	TLB_DATA_4K_4M = 0x14, TLB_DATA_1G = 0x16, TLB_DATA_1G_2M_4M = 0x17, TLB_DATA0_4K = 0x21,
	TLB_DATA0_4M = 0x22, TLB_DATA0_2M_4M = 0x23,
};
const tlb_row intel_tlb_table[] = {
	{ 0x01, TLB_INST_4K, 32 },	{ 0x02, TLB_INST_4M, 2 },	 { 0x03, TLB_DATA_4K, 64 },
	{ 0x04, TLB_DATA_4M, 8 },	{ 0x05, TLB_DATA_4M, 32 },	 { 0x0b, TLB_INST_4M, 4 },
	{ 0x4f, TLB_INST_4K, 32 },	{ 0x50, TLB_INST_ALL, 64 },	 { 0x51, TLB_INST_ALL, 128 },
	{ 0x52, TLB_INST_ALL, 256 },	{ 0x55, TLB_INST_2M_4M, 7 },	 { 0x56, TLB_DATA0_4M, 16 },
	{ 0x57, TLB_DATA0_4K, 16 },	{ 0x59, TLB_DATA0_4K, 16 },	 { 0x5a, TLB_DATA0_2M_4M, 32 },
	{ 0x5b, TLB_DATA_4K_4M, 64 },	{ 0x5c, TLB_DATA_4K_4M, 128 },	 { 0x5d, TLB_DATA_4K_4M, 256 },
	{ 0x61, TLB_INST_4K, 48 },	{ 0x63, TLB_DATA_1G_2M_4M, 4 },	 { 0x6b, TLB_DATA_4K, 256 },
	{ 0x6c, TLB_DATA_2M_4M, 128 },	{ 0x6d, TLB_DATA_1G, 16 },	 { 0x76, TLB_INST_2M_4M, 8 },
	{ 0xb0, TLB_INST_4K, 128 },	{ 0xb1, TLB_INST_2M_4M, 4 },	 { 0xb2, TLB_INST_4K, 64 },
	{ 0xb3, TLB_DATA_4K, 128 },	{ 0xb4, TLB_DATA_4K, 256 },	 { 0xb5, TLB_INST_4K, 64 },
	{ 0xb6, TLB_INST_4K, 128 },	{ 0xba, TLB_DATA_4K, 64 },	 { 0xc0, TLB_DATA_4K_4M, 8 },
	{ 0xc1, STLB_4K_2M, 1024 },	{ 0xc2, TLB_DATA_2M_4M, 16 },	 { 0xca, STLB_4K, 512 },
	{ 0x00, 0, 0 },
};

void raise(u16 *count, u32 entries)
{
	if (*count < entries)
		*count = (u16)entries;
}

void intel_tlb_lookup(u8 desc)
{
	const tlb_row *r = intel_tlb_table;
	while (r->descriptor && r->descriptor != desc)
		r++;
	if (!r->descriptor)
		return;
	x86_tlb_counts &t = tlb_counts;
	switch (r->kind) {
	case STLB_4K:
		raise(&t.inst_4k, r->entries);
		raise(&t.data_4k, r->entries);
		break;
	case STLB_4K_2M:
		raise(&t.inst_4k, r->entries);
		raise(&t.inst_2m, r->entries);
		raise(&t.inst_4m, r->entries);
		raise(&t.data_4k, r->entries);
		raise(&t.data_2m, r->entries);
		raise(&t.data_4m, r->entries);
		break;
	case TLB_INST_ALL:
		raise(&t.inst_4k, r->entries);
		raise(&t.inst_2m, r->entries);
		raise(&t.inst_4m, r->entries);
		break;
	case TLB_INST_4K:
		raise(&t.inst_4k, r->entries);
		break;
	case TLB_INST_4M:
		raise(&t.inst_4m, r->entries);
		break;
	case TLB_INST_2M_4M:
		raise(&t.inst_2m, r->entries);
		raise(&t.inst_4m, r->entries);
		break;
	case TLB_DATA_4K:
	case TLB_DATA0_4K:
		raise(&t.data_4k, r->entries);
		break;
	case TLB_DATA_4M:
	case TLB_DATA0_4M:
		raise(&t.data_4m, r->entries);
		break;
	case TLB_DATA_2M_4M:
	case TLB_DATA0_2M_4M:
		raise(&t.data_2m, r->entries);
		raise(&t.data_4m, r->entries);
		break;
	case TLB_DATA_4K_4M:
		raise(&t.data_4k, r->entries);
		raise(&t.data_4m, r->entries);
		break;
	case TLB_DATA_1G_2M_4M:
		raise(&t.data_2m, 32);
		raise(&t.data_4m, 32);
		[[fallthrough]];
	case TLB_DATA_1G:
		raise(&t.data_1g, r->entries);
		break;
	}
}

void intel_tlb_detect(x86_cpu_record *c)
{
	if (c->max_std_leaf < 2)
		return;
	u32 n = cpuid_eax(2) & 0xff;
	for (u32 i = 0; i < n; i++) {
		u32 regs[4];
		cpuid_count(2, 0, &regs[0], &regs[1], &regs[2], &regs[3]);
		for (int j = 0; j < 4; j++)
			if (regs[j] & (1u << 31))
				regs[j] = 0;
		for (int j = 1; j < 16; j++) {
			u8 desc = (u8)(regs[j / 4] >> (8 * (j % 4)));
			if (desc)
				intel_tlb_lookup(desc);
		}
	}
}
} // namespace

void intel_early_setup(x86_cpu_record *c)
{
	if (family6_from(c, 0x0d) && misc_enable_change(0, MISC_ENABLE_LIMIT_CPUID)) {
		c->max_std_leaf = (s32)cpuid_eax(0);
		cpu_caps_read(c);
	}
	if ((c->family == 0xf && c->model >= 3) || (c->family == 6 && c->model >= 0x0e))
		cpu_cap_set(c, X86_FEATURE_CONSTANT_TSC);
	if (c->family >= 6 && !cpu_cap_test(c, X86_FEATURE_IA64)) {
		u64 rev = 0;
		cpu_hw.write_msr(MSR_IA32_UCODE_REV, 0);
		cpuid_eax(1);
		if (!cpu_hw.read_msr(MSR_IA32_UCODE_REV, &rev))
			c->microcode = (u32)(rev >> 32);
	}
	if ((cpu_cap_test(c, X86_FEATURE_SPEC_CTRL) || cpu_cap_test(c, X86_FEATURE_INTEL_STIBP) ||
	     cpu_cap_test(c, X86_FEATURE_IBRS) || cpu_cap_test(c, X86_FEATURE_IBPB) ||
	     cpu_cap_test(c, X86_FEATURE_STIBP)) &&
	    bad_spectre_microcode(c)) {
		printk(KERN_WARNING "Intel Spectre v2 broken microcode detected; disabling Speculation Control\n");
		static const u16 spec_features[] = { X86_FEATURE_IBRS, X86_FEATURE_IBPB, X86_FEATURE_STIBP,
						     X86_FEATURE_SPEC_CTRL, X86_FEATURE_MSR_SPEC_CTRL,
						     X86_FEATURE_INTEL_STIBP, X86_FEATURE_SSBD,
						     X86_FEATURE_SPEC_CTRL_SSBD };
		for (u16 f : spec_features)
			cpu_cap_force_clear(f);
	}
	if (c->family == 6 && c->model == 0x1c && c->stepping <= 2 && c->microcode <= 0x20d) {
		printk(KERN_WARNING "Atom PSE erratum detected, BIOS microcode update recommended\n");
		cpu_cap_clear(c, X86_FEATURE_PSE);
	}
	if (c->family == 0xf && c->cache_alignment == 64)
		c->cache_alignment = 128;
	if (c->family == 0xf && c->model == 3 && (c->stepping == 3 || c->stepping == 4))
		c->phys_bits = 36;
	if (c->power_flags & (1u << 8)) {
		cpu_cap_set(c, X86_FEATURE_CONSTANT_TSC);
		cpu_cap_set(c, X86_FEATURE_NONSTOP_TSC);
	}
	if (c->family == 6 && (c->model == 0x27 || c->model == 0x35 || c->model == 0x4a || c->model == 0x75))
		cpu_cap_set(c, X86_FEATURE_NONSTOP_TSC_S3);
	if (c->family == 6 && c->model < 0x0f)
		cpu_cap_clear(c, X86_FEATURE_PAT);
	if (family6_from(c, 0x0d)) {
		u64 misc;
		if (!cpu_hw.read_msr(MSR_IA32_MISC_ENABLE, &misc) && !(misc & MISC_ENABLE_FAST_STRING)) {
			printk(KERN_INFO "Disabled fast string operations\n");
			cpu_cap_force_clear(X86_FEATURE_REP_GOOD);
			cpu_cap_force_clear(X86_FEATURE_ERMS);
		}
	}
	if (c->family == 5 && c->model == 9) {
		printk(KERN_INFO "Disabling PGE capability bit\n");
		cpu_cap_force_clear(X86_FEATURE_PGE);
	}
	if (c->max_std_leaf >= 1) {
		u32 a, b, cx, d;
		cpuid_count(1, 0, &a, &b, &cx, &d);
		if (d & (1u << 28))
			c->coreid_bits = (u8)count_order((b >> 16) & 0xff);
	}
	if (c->family == 6) {
		switch (c->model) {
		case 0x0e: case 0x0f: case 0x16: case 0x17: case 0x1a: case 0x1d:
		case 0x1e: case 0x1f: case 0x25: case 0x2a: case 0x2c: case 0x2e:
			cpu_cap_force_clear(X86_FEATURE_SELFSNOOP);
			break;
		}
	}
	if (xtopology_detect_early(c) < 0)
		cpu_detect_ht_early(c);
	if (cpu_cap_test(c, F(16, 13)))
		detect_tme(c);
}

void intel_setup(x86_cpu_record *c)
{
	intel_early_setup(c);
	if (((u32)c->family << 8 | (u32)c->model << 4 | c->stepping) <= 0x632)
		cpu_cap_clear(c, X86_FEATURE_SEP);
	if (x86_forcepae) {
		printk(KERN_WARNING "PAE forced!\n");
		cpu_cap_set(c, X86_FEATURE_PAE);
		add_taint(2);
	}
	if (c->family == 0xf && c->model == 1 && c->stepping == 1 &&
	    misc_enable_change(1u << 9, 0)) {
		printk(KERN_INFO "CPU: C0 stepping P4 Xeon detected.\n");
		printk(KERN_INFO "CPU: Disabling hardware prefetching (Erratum 037)\n");
	}
	if (boot_cpu_has(X86_FEATURE_APIC) && c->family == 5 && c->model == 2 &&
	    (c->stepping <= 5 || c->stepping == 11))
		cpu_cap_set(c, X86_BUG_11AP);
	if (c->family == 6 || c->family == 15)
		usercopy_align_mask = 7;
	if (c->family == 5 && c->model <= 3 && c->stepping >= 1 && c->stepping <= 4 && c->cpu_index != 0 &&
	    !b_stepping_warned) {
		b_stepping_warned = true;
		printk(KERN_WARNING "WARNING: SMP operation may be unreliablewith B stepping processors.\n");
		dump_stack();
		add_taint(TAINT_WARN);
	}
	// Without extended topology the core count and thread ids come from
	// leaves 4 and 1.
	xtopology_detect(c);
	if (!cpu_cap_test(c, X86_FEATURE_XTOPOLOGY)) {
		if (c->max_std_leaf >= 4) {
			u32 a, b, cx, d;
			cpuid_count(4, 0, &a, &b, &cx, &d);
			c->max_cores = (a & 0x1f) ? (u16)((a >> 26) + 1) : 1;
		}
		cpu_detect_ht(c);
	}
	if (c->max_std_leaf > 9) {
		u32 a = cpuid_eax(0xa);
		if ((a & 0xff) && ((a >> 8) & 0xff) > 1)
			cpu_cap_set(c, X86_FEATURE_ARCH_PERFMON);
	}
	if (cpu_cap_test(c, X86_FEATURE_XMM2))
		cpu_cap_set(c, X86_FEATURE_LFENCE_RDTSC);
	if (boot_cpu_has(X86_FEATURE_DS)) {
		u64 misc;
		if (!cpu_hw.read_msr(MSR_IA32_MISC_ENABLE, &misc)) {
			if (!(misc & MISC_ENABLE_BTS_UNAVAIL))
				cpu_cap_set(c, X86_FEATURE_BTS);
			if (!(misc & MISC_ENABLE_PEBS_UNAVAIL))
				cpu_cap_set(c, X86_FEATURE_PEBS);
		}
	}
	if (boot_cpu_has(X86_FEATURE_CLFLUSH) && c->family == 6 &&
	    (c->model == 0x1d || c->model == 0x2e || c->model == 0x2f))
		cpu_cap_set(c, X86_BUG_CLFLUSH_MONITOR);
	if (boot_cpu_has(X86_FEATURE_MWAIT) && c->family == 6 && (c->model == 0x5c || c->model == 0xbd))
		cpu_cap_set(c, X86_BUG_MONITOR);
	if (c->family == 6) {
		const char *p = nullptr;
		if (c->model == 6) {
			if (c->cache_size_kb == 128)
				p = "Celeron (Mendocino)";
			else if (c->stepping == 0 || c->stepping == 5)
				p = "Celeron-A";
		} else if (c->model == 8 && c->cache_size_kb == 128) {
			p = "Celeron (Coppermine)";
		} else if (c->model == 5) {
			if (c->cache_size_kb == 0)
				p = "Celeron (Covington)";
			else if (c->cache_size_kb == 256)
				p = "Mobile Pentium II (Dixon)";
		}
		if (p)
			strscpy(c->model_name, p, sizeof(c->model_name));
	}
	if (c->family == 15)
		cpu_cap_set(c, X86_FEATURE_FAMILY15_CORE);
	if (c->family == 6)
		cpu_cap_set(c, X86_FEATURE_FAMILY6_CORE);
	feature_control_setup(c);
	init_misc_features(c);
	split_lock_init();
	bus_lock_init();
}

bool pconfig_target_check(int target)
{
	if (target > 63) {
		WARN_ON_ONCE(1);
		return false;
	}
	return (pconfig_targets >> target) & 1;
}

int pconfig_targets_read()
{
	if (!boot_cpu_has(X86_FEATURE_PCONFIG))
		return 0;
	for (u32 sub = 0; sub <= 0x7ffffffe; sub++) {
		u32 a, b, cx, d;
		cpuid_count(0x1b, sub, &a, &b, &cx, &d);
		u32 type = a & 0xfff;
		if (type == 0)
			break;
		if (type != 1)
			continue;
		const u32 ids[3] = { b, cx, d };
		for (u32 r : ids)
			if (r <= 63)
				pconfig_targets |= 1ULL << r;
	}
	return 0;
}

u32 intel_l2_size_fixup(x86_cpu_record *c, u32 size)
{
	if (c->family == 6 && c->model == 0x0b && size == 0)
		return 256;
	if (c->family == 5 && c->model == 9)
		return 16;
	return size;
}

bool ppro_ram_erratum_check()
{
	const x86_cpu_record *c = &boot_cpu_data;
	if (c->vendor == X86_VENDOR_INTEL && c->family == 6 && c->model == 1 && c->stepping <= 7) {
		printk(KERN_INFO "Pentium Pro with Errata#50 detected. Taking evasive action.\n");
		return true;
	}
	return false;
}

const x86_cpu_vendor_ops intel_vendor_ops = { "Intel", { "GenuineIntel", nullptr }, intel_early_setup,
					      nullptr, intel_setup, nullptr, intel_tlb_detect,
					      X86_VENDOR_INTEL, intel_l2_size_fixup, intel_names, 4 };
} // namespace vorix
