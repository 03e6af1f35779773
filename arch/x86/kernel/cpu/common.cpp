// Processor identification: vendor lookup, family/model/stepping, the
// capability words, brand string, address widths and cache size, the
// processor line, and the CPU-matching helpers.
//
// The boot processor is identified early (before the allocators) and again
// fully before mitigation selection; secondary processors arrive with SMP.
// Everything reads the hardware through cpu_hw so that host tests can
// describe any processor.
#include <asm/cpufeature.h>
#include <asm/cmdline.h>
#include <asm/cpu_vendor.h>
#include <asm/setup.h>
#include <vorix/ctype.h>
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

// The generic identification steps shared by the early and full passes.
void identify_with_cpuid(x86_cpu_record *c)
{
	read_leaf0_leaf1(c);
	get_vendor(c);
	cpu_caps_read(c);
	get_address_sizes(c);
}
} // namespace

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

void cpu_early_identify_boot()
{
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
	detect_cores(c);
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
	cpu_caps_apply_forced(c);
	if (c != &boot_cpu_data) {
		for (int i = 0; i < NCAPINTS; i++)
			boot_cpu_data.caps[i] &= c->caps[i];
		for (int i = NCAPINTS; i < NCAPWORDS; i++)
			c->caps[i] |= boot_cpu_data.caps[i];
	}
	c->initialized = 1;
}

void cpu_identify_boot()
{
	cpu_identify(&boot_cpu_data);
	printk(KERN_INFO "CPU0: ");
	cpu_print_line(&boot_cpu_data);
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
