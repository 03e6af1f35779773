// Processor identification: vendor lookup, family/model/stepping, the
// capability words, brand string, address widths and cache size, the
// processor line, and the CPU-matching helpers.
//
// The boot processor is identified early (before the allocators) and again
// fully before mitigation selection; secondary processors arrive with SMP.
// Everything reads the hardware through cpu_hw so that host tests can
// describe any processor.
#include <asm/bus_lock.h>
#include <asm/cpufeature.h>
#include <asm/cmdline.h>
#include <asm/cpu_vendor.h>
#include <asm/setup.h>
#include <vorix/ctype.h>
#include <vorix/irqflags.h>
#include <vorix/bug.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace vorix {


namespace {
const x86_cpu_vendor_ops *this_cpu_ops;

// Without CPUID: the generic record names the 386 and 486.
void generic_setup(x86_cpu_record *c)
{
	if (!cpu_cap_test(c, X86_FEATURE_CPUID) && c->max_std_leaf < 0) {
		if (c->family == 4)
			strscpy(c->model_name, "486", sizeof(c->model_name));
		else if (c->family == 3)
			strscpy(c->model_name, "386", sizeof(c->model_name));
	}
}

const x86_cpu_vendor_ops generic_vendor = { "Unknown", { nullptr, nullptr }, nullptr, nullptr,
					    generic_setup, nullptr, nullptr, X86_VENDOR_UNKNOWN,
					    nullptr, nullptr, 0 };

bool unknown_vendor_reported;

void get_vendor(x86_cpu_record *c)
{
	for (size_t i = 0; i < x86_cpu_vendors_count; i++) {
		const x86_cpu_vendor_ops *v = x86_cpu_vendors[i];
		for (const char *ident : v->ident_strings) {
			if (ident && !strcmp(c->vendor_id, ident)) {
				this_cpu_ops = v;
				c->vendor = v->vendor_number;
				return;
			}
		}
	}
	if (!unknown_vendor_reported) {
		unknown_vendor_reported = true;
		printk(KERN_ERR "CPU: vendor_id '%s' unknown, using generic init.\nCPU: Your system may be unstable.\n",
		       c->vendor_id);
	}
	c->vendor = X86_VENDOR_UNKNOWN;
	this_cpu_ops = &generic_vendor;
}

void read_leaf0_leaf1(x86_cpu_record *c)
{
	u32 a, b, cx, d;
	cpuid_count(0, 0, &a, &b, &cx, &d);
	c->max_std_leaf = (s32)a;
	memcpy(c->vendor_id + 0, &b, 4);
	memcpy(c->vendor_id + 4, &d, 4);
	memcpy(c->vendor_id + 8, &cx, 4);
	c->vendor_id[12] = '\0';
	c->family = 4;
	if (c->max_std_leaf >= 1) {
		cpuid_count(1, 0, &a, &b, &cx, &d);
		c->family = (u8)x86_family(a);
		c->model = (u8)x86_model(a);
		c->stepping = (u8)(a & 0xf);
		if (d & (1u << 19)) {
			c->clflush_size = (u16)(((b >> 8) & 0xff) * 8);
			c->cache_alignment = c->clflush_size;
		}
	}
}

void get_address_sizes(x86_cpu_record *c)
{
	if (c->max_ext_leaf >= 0x80000008) {
		u32 a = cpuid_eax(0x80000008);
		c->phys_bits = (u8)(a & 0xff);
		c->virt_bits = (u8)((a >> 8) & 0xff);
	} else if (cpu_cap_test(c, X86_FEATURE_PAE) || cpu_cap_test(c, X86_FEATURE_PSE36)) {
		c->phys_bits = 36;
	}
	c->cache_bits = c->phys_bits;
}

void identify_nocpuid(x86_cpu_record *c)
{
	c->family = cpu_hw.flags_ac_toggles && cpu_hw.flags_ac_toggles() ? 4 : 3;
	for (size_t i = 0; i < x86_cpu_vendors_count; i++) {
		const x86_cpu_vendor_ops *v = x86_cpu_vendors[i];
		if (!v->identify_nocpuid)
			continue;
		c->vendor_id[0] = '\0';
		v->identify_nocpuid(c);
		if (c->vendor_id[0]) {
			get_vendor(c);
			return;
		}
	}
	c->vendor = X86_VENDOR_UNKNOWN;
	this_cpu_ops = &generic_vendor;
}

void get_model_name(x86_cpu_record *c)
{
	if (c->max_ext_leaf < 0x80000004)
		return;
	u32 *v = reinterpret_cast<u32 *>(c->model_name);
	for (u32 leaf = 0; leaf < 3; leaf++)
		cpuid_count(0x80000002 + leaf, 0, &v[leaf * 4], &v[leaf * 4 + 1], &v[leaf * 4 + 2], &v[leaf * 4 + 3]);
	c->model_name[48] = '\0';
	cpu_brand_trim(c->model_name);
}

int cachesize_override = -1;

void read_cachesize_option()
{
	char v[16];
	if (raw_cmdline_option_value(boot_command_line, "cachesize", v, sizeof(v)) >= 0) {
		int n = 0;
		bool ok = v[0] != 0;
		for (const char *p = v; *p; p++) {
			if (*p < '0' || *p > '9') {
				ok = false;
				break;
			}
			n = n * 10 + (*p - '0');
		}
		if (ok)
			cachesize_override = n;
	}
}

void cache_size_detect(x86_cpu_record *c)
{
	if (c->max_ext_leaf >= 0x80000005) {
		u32 a, b, cx, d;
		cpuid_count(0x80000005, 0, &a, &b, &cx, &d);
		c->cache_size_kb = (cx >> 24) + (d >> 24);
	}
	if (c->max_ext_leaf < 0x80000006)
		return;
	u32 l2 = cpuid_ecx(0x80000006) >> 16;
	if (this_cpu_ops && this_cpu_ops->l2_size_fixup)
		l2 = this_cpu_ops->l2_size_fixup(c, l2);
	if (cachesize_override != -1)
		l2 = (u32)cachesize_override;
	if (l2)
		c->cache_size_kb = l2;
}

void detect_cores(x86_cpu_record *c)
{
	c->max_cores = 1;
	if (c->max_std_leaf >= 4) {
		u32 a, b, cx, d;
		cpuid_count(4, 0, &a, &b, &cx, &d);
		if (a & 0x1f)
			c->max_cores = (u16)((a >> 26) + 1);
	}
}

int get_count_order(unsigned int n)
{
	if (n == 0)
		return -1;
	int k = 0;
	while ((1u << k) < n)
		k++;
	return k;
}

bool ht_disabled_reported;

void reset_record(x86_cpu_record *c)
{
	unsigned long lpj = c->loops_per_jiffy;
	u16 index = c->cpu_index;
	*c = x86_cpu_record{};
	c->loops_per_jiffy = lpj;
	c->cpu_index = index;
	c->max_cores = 1;
	c->vendor = X86_VENDOR_UNKNOWN;
	c->max_std_leaf = -1;
	c->clflush_size = 32;
	c->cache_alignment = 32;
	c->virt_bits = c->phys_bits = 32;
	c->compute_unit_id = 0xff;
}

unsigned long cr4_shadow;
bool umip_reported;

bool option_given(const char *name) { return raw_cmdline_has_word(boot_command_line, name) > 0; }

// Eight samples; each may retry ten times. Fewer than five changes
// between consecutive samples means the generator is stuck.
void rdrand_selftest(x86_cpu_record *c)
{
	if (!cpu_cap_test(c, X86_FEATURE_RDRAND) || !cpu_hw.rdrand)
		return;
	unsigned long prev = 0, v = 0;
	int changed = 0;
	bool failed = false;
	for (int i = 0; i < 8 && !failed; i++) {
		int tries = 0;
		while (!cpu_hw.rdrand(&v))
			if (++tries == 10) {
				failed = true;
				break;
			}
		if (!failed && i && v != prev)
			changed++;
		prev = v;
	}
	if (failed || changed < 5) {
		cpu_cap_clear(c, X86_FEATURE_RDRAND);
		cpu_cap_clear(c, X86_FEATURE_RDSEED);
		printk(KERN_EMERG "RDRAND is not reliable on this platform; disabling.\n");
	}
}

void squash_serial_number(x86_cpu_record *c)
{
	if (!cpu_cap_test(c, X86_FEATURE_PN) || option_given("serialnumber"))
		return;
	u64 v;
	if (!cpu_hw.read_msr(0x119, &v))
		cpu_hw.write_msr(0x119, v | (1u << 21));
	printk(KERN_NOTICE "CPU serial number disabled.\n");
	cpu_cap_clear(c, X86_FEATURE_PN);
	c->max_std_leaf = (s32)cpuid_eax(0);
}

void setup_protection_bits(x86_cpu_record *c)
{
	if (!cpu_hw.write_cr4)
		return;
	if (cpu_cap_test(c, X86_FEATURE_SMEP))
		cr4_update_irqsoff(X86_CR4_SMEP, 0);
	if (cpu_cap_test(c, X86_FEATURE_SMAP)) {
		unsigned long flags;
		local_save_flags(flags);
		BUG_ON(flags & X86_EFLAGS_AC);
		cr4_update_irqsoff(X86_CR4_SMAP, 0);
	}
	if (cpu_cap_test(c, X86_FEATURE_UMIP) && boot_cpu_has(X86_FEATURE_UMIP)) {
		cr4_update_irqsoff(X86_CR4_UMIP, 0);
		if (!umip_reported) {
			umip_reported = true;
			printk(KERN_INFO "x86/cpu: User Mode Instruction Prevention (UMIP) activated\n");
		}
	} else {
		cr4_update_irqsoff(0, X86_CR4_UMIP);
	}
}

struct ppin_row {
	u16 feature;
	u32 ctl, num;
};

void detect_ppin(x86_cpu_record *c)
{
	static const u8 ppin_models[] = { 0x3e, 0x3f, 0x56, 0x4f, 0x55, 0x6a, 0x6c, 0x8f, 0xcf, 0x57, 0x85 };
	ppin_row row{};
	if (cpu_cap_test(c, X86_FEATURE_AMD_PPIN)) {
		row = { X86_FEATURE_AMD_PPIN, 0xc00102f0, 0xc00102f1 };
	} else if (cpu_cap_test(c, X86_FEATURE_INTEL_PPIN)) {
		row = { X86_FEATURE_INTEL_PPIN, 0x4e, 0x4f };
	} else if (c->vendor == X86_VENDOR_INTEL && c->family == 6) {
		for (u8 m : ppin_models)
			if (c->model == m)
				row = { X86_FEATURE_INTEL_PPIN, 0x4e, 0x4f };
	}
	if (!row.feature)
		return;
	u64 ctl;
	if (cpu_hw.read_msr(row.ctl, &ctl))
		goto clear;
	if ((ctl & 3) == 1)
		goto clear;
	if (!(ctl & 2)) {
		cpu_hw.write_msr(row.ctl, ctl | 2);
		if (cpu_hw.read_msr(row.ctl, &ctl))
			goto clear;
	}
	if (ctl & 2) {
		u64 ppin = 0;
		cpu_hw.read_msr(row.num, &ppin);
		c->ppin = ppin;
		cpu_cap_set(c, row.feature);
		return;
	}
clear:
	cpu_cap_clear(c, row.feature);
}

// The generic identification steps shared by the early and full passes.
void identify_with_cpuid(x86_cpu_record *c)
{
	read_leaf0_leaf1(c);
	get_vendor(c);
	cpu_caps_read(c);
	get_address_sizes(c);
}
} // namespace

unsigned int smp_num_siblings = 1;

// Thread and core ids from CPUID leaf 1 when no extended topology exists.
int cpu_detect_ht_early(x86_cpu_record *c)
{
	if (!cpu_cap_test(c, X86_FEATURE_HT) || cpu_cap_test(c, X86_FEATURE_CMP_LEGACY) ||
	    cpu_cap_test(c, X86_FEATURE_XTOPOLOGY))
		return -1;
	u32 a, b, cx, d;
	cpuid_count(1, 0, &a, &b, &cx, &d);
	smp_num_siblings = (b >> 16) & 0xff;
	if (smp_num_siblings == 1 && !ht_disabled_reported) {
		ht_disabled_reported = true;
		printk(KERN_INFO "CPU0: Hyper-Threading is disabled\n");
	}
	return 0;
}

void cpu_detect_ht(x86_cpu_record *c)
{
	if (!cpu_cap_test(c, X86_FEATURE_HT) || cpu_cap_test(c, X86_FEATURE_CMP_LEGACY) ||
	    cpu_cap_test(c, X86_FEATURE_XTOPOLOGY))
		return;
	u32 a, b, cx, d;
	cpuid_count(1, 0, &a, &b, &cx, &d);
	smp_num_siblings = (b >> 16) & 0xff;
	if (smp_num_siblings == 1 && !ht_disabled_reported) {
		ht_disabled_reported = true;
		printk(KERN_INFO "CPU0: Hyper-Threading is disabled\n");
	}
	int order = get_count_order(smp_num_siblings);
	c->package_id = (u16)(order > 0 ? c->initial_apicid >> order : c->initial_apicid);
	unsigned int per_core = smp_num_siblings / (c->max_cores ? c->max_cores : 1);
	int core_order = get_count_order(per_core);
	int cores_bits = get_count_order(c->max_cores);
	unsigned int id = core_order > 0 ? c->initial_apicid >> core_order : c->initial_apicid;
	c->core_id = (u16)(id & ((1u << (cores_bits > 0 ? cores_bits : 0)) - 1));
}

void cpu_brand_trim(char *name)
{
	char *p = name;
	while (*p == ' ')
		p++;
	if (p != name)
		memmove(name, p, strlen(p) + 1);
	size_t len = strlen(name);
	while (len && isspace(name[len - 1]))
		name[--len] = '\0';
}

const char *cpu_vendor_name(const x86_cpu_record *c)
{
	for (size_t i = 0; i < x86_cpu_vendors_count; i++)
		if (x86_cpu_vendors[i]->vendor_number == c->vendor)
			return x86_cpu_vendors[i]->vendor_name;
	return nullptr;
}

unsigned long cr4_pinned_value;
bool cr4_pinning_on;

unsigned long cr4_read_shadow() { return cr4_shadow; }

void cr4_init_shadow()
{
	if (cpu_hw.read_cr4)
		cr4_shadow = cpu_hw.read_cr4();
}

void cr4_write_pinned(unsigned long val)
{
	cpu_hw.write_cr4(val);
	if (cr4_pinning_on && (val & X86_CR4_PINNED_MASK) != cr4_pinned_value) {
		unsigned long bits_changed = (val & X86_CR4_PINNED_MASK) ^ cr4_pinned_value;
		val = (val & ~X86_CR4_PINNED_MASK) | cr4_pinned_value;
		cpu_hw.write_cr4(val);
		cr4_shadow = val;
		WARN_ONCE(1, "pinned CR4 bits changed: 0x%lx!?\n", bits_changed);
	}
}

void native_write_cr0(unsigned long val)
{
	cpu_hw.write_cr0(val);
	if (cr4_pinning_on && !(val & X86_CR0_WP)) {
		val |= X86_CR0_WP;
		cpu_hw.write_cr0(val);
		WARN_ONCE(1, "CR0 WP bit went missing!?\n");
	}
}

u64 cpu_number_descriptor(unsigned int cpu, unsigned int node)
{
	u32 limit = (node << 12 | cpu) & 0xfffff;
	// Present, DPL 3, read-only data, 32-bit, byte granular, base 0.
	return (limit & 0xffff) | (u64)0xf1 << 40 | (u64)(limit >> 16) << 48 | (u64)0x4 << 52;
}

void cpu_setup_exception_handling(unsigned int cpu, u64 *gdt)
{
	const unsigned int node = 0;
	if (boot_cpu_has(X86_FEATURE_RDTSCP) || boot_cpu_has(X86_FEATURE_RDPID))
		cpu_hw.write_msr(MSR_TSC_AUX, node << 12 | cpu);
	gdt[GDT_ENTRY_CPUNUMBER] = cpu_number_descriptor(cpu, node);
	// Without these MSRs (no CET) the writes fault and are ignored.
	cpu_hw.write_msr(MSR_IA32_S_CET, 0);
	cpu_hw.write_msr(MSR_IA32_U_CET, 0);
}

void cr4_update_irqsoff(unsigned long set, unsigned long clear)
{
	unsigned long n = (cr4_shadow & ~clear) | set;
	if (n == cr4_shadow)
		return;
	cr4_shadow = n;
	cr4_write_pinned(n);
}

void cr4_pinning_start()
{
	cr4_pinned_value = cr4_shadow & X86_CR4_PINNED_MASK;
	cr4_pinning_on = true;
}

void cpu_identify_secondary(x86_cpu_record *c)
{
	BUG_ON(c == &boot_cpu_data);
	cpu_identify(c);
}

void cpu_early_identify_boot()
{
	cr4_init_shadow();
	read_cachesize_option();
	x86_cpu_record *c = &boot_cpu_data;
	c->clflush_size = 32;
	c->cache_alignment = 32;
	c->virt_bits = c->phys_bits = 32;
	memset(c->caps, 0, sizeof(c->caps));
	c->max_ext_leaf = 0;
	c->max_std_leaf = -1;
	bool has_cpuid = cpu_hw.has_cpuid();
	if (!has_cpuid) {
		identify_nocpuid(c);
		has_cpuid = cpu_hw.has_cpuid();
	}
	if (has_cpuid) {
		identify_with_cpuid(c);
		cpu_cap_set(c, X86_FEATURE_CPUID);
		cpu_parse_boot_options(boot_command_line);
		if (this_cpu_ops->early_setup)
			this_cpu_ops->early_setup(c);
		c->cpu_index = 0;
		cpu_caps_filter_by_level(c, false);
		if (this_cpu_ops->boot_setup)
			this_cpu_ops->boot_setup(c);
	} else {
		cpu_cap_clear(c, X86_FEATURE_CPUID);
	}
	cpu_cap_force_set(X86_FEATURE_ALWAYS);
	cpu_flaws_detect(c);
	split_lock_setup(c);
	cpu_cap_force_clear(X86_FEATURE_PCID);
	cpu_cap_force_clear(X86_FEATURE_LA57);
	cpu_cap_force_clear(X86_FEATURE_NOPL);
}

void cpu_identify(x86_cpu_record *c)
{
	reset_record(c);
	if (!cpu_hw.has_cpuid())
		identify_nocpuid(c);
	if (cpu_hw.has_cpuid()) {
		identify_with_cpuid(c);
		cpu_cap_set(c, X86_FEATURE_CPUID);
		u32 a, b, cx, d;
		cpuid_count(1, 0, &a, &b, &cx, &d);
		c->initial_apicid = (u16)(b >> 24);
		c->apicid = c->initial_apicid;
		c->package_id = c->initial_apicid;
		get_model_name(c);
		cpu_cap_set(c, X86_BUG_ESPFIX);
	}
	if (this_cpu_ops->identify_nocpuid && !cpu_hw.has_cpuid())
		this_cpu_ops->identify_nocpuid(c);
	cpu_caps_apply_forced(c);
	cpu_cap_set(c, X86_FEATURE_APIC_WRITE_FENCE);
	if (this_cpu_ops->setup)
		this_cpu_ops->setup(c);
	cache_size_detect(c);
	// Extended topology has counted the cores already.
	if (!cpu_cap_test(c, X86_FEATURE_XTOPOLOGY))
		detect_cores(c);
	squash_serial_number(c);
	setup_protection_bits(c);
	cpu_caps_filter_by_level(c, true);
	if (!c->model_name[0]) {
		if (c->model < 16 && this_cpu_ops->old_model_names) {
			for (size_t i = 0; i < this_cpu_ops->old_model_rows; i++) {
				const x86_legacy_names &row = this_cpu_ops->old_model_names[i];
				if (row.family == c->family && row.names[c->model]) {
					strscpy(c->model_name, row.names[c->model], sizeof(c->model_name));
					break;
				}
			}
		}
		if (!c->model_name[0] && cpu_cap_test(c, X86_FEATURE_CPUID))
			snprintf(c->model_name, sizeof(c->model_name), "%02x/%02x", c->family, c->model);
	}
	rdrand_selftest(c);
	cpu_caps_apply_forced(c);
	if (c != &boot_cpu_data) {
		for (int i = 0; i < NCAPINTS; i++)
			boot_cpu_data.caps[i] &= c->caps[i];
		for (int i = NCAPINTS; i < NCAPWORDS; i++)
			c->caps[i] |= boot_cpu_data.caps[i];
	}
	detect_ppin(c);
	c->initialized = 1;
}

void cpu_detect_tlb(x86_cpu_record *c)
{
	if (this_cpu_ops && this_cpu_ops->tlb_detect)
		this_cpu_ops->tlb_detect(c);
	const x86_tlb_counts &t = tlb_counts;
	printk(KERN_INFO "Last level iTLB entries: 4KB %d, 2MB %d, 4MB %d\n", t.inst_4k, t.inst_2m, t.inst_4m);
	printk(KERN_INFO "Last level dTLB entries: 4KB %d, 2MB %d, 4MB %d, 1GB %d\n", t.data_4k, t.data_2m,
	       t.data_4m, t.data_1g);
}

void cpu_identify_boot()
{
	cpu_identify(&boot_cpu_data);
	printk(KERN_INFO "CPU0: ");
	cpu_print_line(&boot_cpu_data);
	cpu_detect_tlb(&boot_cpu_data);
	cr4_pinning_start();
}

int cpu_describe(const x86_cpu_record *c, char *buf, size_t size)
{
	int len = 0;
	const char *vendor = nullptr;
	if (c->vendor < X86_VENDOR_UNKNOWN)
		vendor = cpu_vendor_name(c);
	else if (c->max_std_leaf >= 0)
		vendor = c->vendor_id;
	if (vendor && !strstr(c->model_name, vendor))
		len += scnprintf(buf + len, size - len, "%s ", vendor);
	if (c->model_name[0])
		len += scnprintf(buf + len, size - len, "%s", c->model_name);
	else
		len += scnprintf(buf + len, size - len, "%d86", c->family);
	len += scnprintf(buf + len, size - len, " (family: 0x%x, model: 0x%x", c->family, c->model);
	if (c->stepping || c->max_std_leaf >= 0)
		len += scnprintf(buf + len, size - len, ", stepping: 0x%x)\n", c->stepping);
	else
		len += scnprintf(buf + len, size - len, ")\n");
	return len;
}

void cpu_print_line(const x86_cpu_record *c)
{
	char line[160];
	cpu_describe(c, line, sizeof(line));
	printk(KERN_CONT "%s", line);
}

const x86_cpu_match_row *x86_match_cpu_record(const x86_cpu_record *c, const x86_cpu_match_row *t)
{
	for (const x86_cpu_match_row *m = t; m->flags & X86_MATCH_VALID; m++) {
		if (m->vendor != X86_VENDOR_ANY && m->vendor != c->vendor)
			continue;
		if (m->family && m->family != c->family)
			continue;
		if (m->model && m->model != c->model)
			continue;
		if (m->stepping_mask && !(m->stepping_mask & (1u << c->stepping)))
			continue;
		if (m->feature && !cpu_cap_test(c, m->feature))
			continue;
		return m;
	}
	return nullptr;
}

const x86_cpu_match_row *x86_match_cpu(const x86_cpu_match_row *table)
{
	return x86_match_cpu_record(&boot_cpu_data, table);
}

bool x86_cpu_has_min_microcode_rev(const x86_microcode_min_row *t)
{
	const x86_cpu_record *c = &boot_cpu_data;
	for (const x86_microcode_min_row *m = t; m->family || m->model; m++) {
		if (m->family == c->family && m->vendor == c->vendor && m->model == c->model &&
		    m->stepping == c->stepping)
			return c->microcode >= m->microcode;
	}
	return false;
}
} // namespace vorix
