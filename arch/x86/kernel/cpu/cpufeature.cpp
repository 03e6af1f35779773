// Capability words: setting, clearing with the dependency walk, the forced
// arrays, reading the words from CPUID and the CPU boot options.
//
// A clear walks the dependency table until nothing changes, so clearing
// "fxsr" also removes "sse", "sse2" and everything above them. The
// boot-wide form records every cleared bit in cpu_caps_forced_clear, which
// each processor applies to its own record.
#include <asm/cpufeature.h>
#include <vorix/bug.h>
#include <vorix/ctype.h>
#include <vorix/kstrtox.h>
#include <vorix/printk.h>
#include <vorix/string.h>

namespace vorix {
x86_cpu_record boot_cpu_data;
u32 cpu_caps_forced_clear[NCAPWORDS];
u32 cpu_caps_forced_set[NCAPWORDS];

namespace {
struct cpuid_dep {
	u16 feature;
	u16 depends;
};

constexpr u16 SGX1 = F(11, 8), SGX2 = F(11, 9), SGX_EDECCSSA = F(11, 18), PER_THREAD_MBA = F(11, 7);
constexpr u16 XFD = F(10, 4), SHSTK = F(16, 7), BMEC = F(11, 22);

const cpuid_dep cpuid_deps[] = {
	{ F(0, 24), F(0, 0) },   { F(10, 0), F(4, 26) },  { F(10, 1), F(4, 26) },
	{ F(10, 3), F(4, 26) },  { F(4, 28), F(4, 26) },  { F(16, 3), F(4, 26) },
	{ F(9, 14), F(4, 26) },  { F(10, 2), F(4, 26) },  { F(0, 15), F(0, 24) },
	{ F(0, 23), F(0, 24) },  { F(1, 22), F(0, 23) },  { F(1, 25), F(0, 24) },
	{ F(4, 26), F(0, 24) },  { F(0, 25), F(0, 24) },  { F(0, 26), F(0, 25) },
	{ F(4, 0), F(0, 26) },   { F(4, 19), F(0, 26) },  { F(4, 20), F(0, 26) },
	{ F(4, 0), F(0, 26) },   { F(4, 1), F(0, 26) },   { F(4, 9), F(0, 26) },
	{ F(4, 29), F(0, 26) },  { F(4, 25), F(0, 26) },  { F(9, 29), F(0, 26) },
	{ F(16, 8), F(0, 26) },  { F(4, 12), F(4, 28) },  { F(16, 9), F(4, 28) },
	{ F(16, 10), F(4, 28) }, { F(9, 5), F(4, 28) },   { F(9, 16), F(4, 28) },
	{ F(9, 21), F(9, 16) },  { F(9, 26), F(9, 16) },  { F(9, 27), F(9, 16) },
	{ F(9, 28), F(9, 16) },  { F(9, 17), F(9, 16) },  { F(9, 30), F(9, 16) },
	{ F(9, 31), F(9, 16) },  { F(16, 1), F(9, 16) },  { F(16, 6), F(9, 31) },
	{ F(16, 11), F(9, 31) }, { F(16, 12), F(9, 31) }, { F(18, 2), F(9, 16) },
	{ F(18, 3), F(9, 16) },  { F(16, 14), F(9, 16) }, { F(18, 8), F(9, 31) },
	{ F(11, 1), F(11, 0) },  { F(11, 2), F(11, 0) },  { F(11, 3), F(11, 0) },
	{ BMEC, F(11, 2) },      { BMEC, F(11, 3) },      { F(12, 5), F(9, 31) },
	{ F(18, 23), F(9, 30) }, { F(16, 29), F(10, 3) }, { PER_THREAD_MBA, F(7, 18) },
	{ F(16, 30), F(9, 2) },  { SGX1, F(9, 2) },       { SGX2, SGX1 },
	{ SGX_EDECCSSA, SGX1 },  { XFD, F(10, 3) },       { XFD, F(10, 2) },
	{ F(18, 24), XFD },      { SHSTK, F(10, 3) },
};

struct cpuid_level_row {
	u16 feature;
	u32 level;
};
const cpuid_level_row cpuid_levels[] = { { F(4, 3), 5 }, { F(4, 18), 9 }, { F(4, 26), 0xd } };

struct scattered_row {
	u16 feature;
	u8 reg;
	u8 bit;
	u32 leaf;
	u32 subleaf;
};
enum { EAX, EBX, ECX, EDX };
const scattered_row scattered[] = {
	{ F(3, 28), ECX, 0, 6, 0 },	      { F(7, 3), ECX, 3, 6, 0 },
	{ F(7, 14), EBX, 0, 7, 1 },	      { F(11, 11), EDX, 2, 7, 2 },
	{ F(21, 2), EDX, 4, 7, 2 },	      { F(11, 0), EDX, 1, 0xf, 0 },
	{ F(11, 1), EDX, 0, 0xf, 1 },	      { F(11, 2), EDX, 1, 0xf, 1 },
	{ F(11, 3), EDX, 2, 0xf, 1 },	      { F(7, 4), EBX, 1, 0x10, 0 },
	{ F(7, 5), EBX, 2, 0x10, 0 },	      { F(7, 6), ECX, 2, 0x10, 1 },
	{ F(7, 15), ECX, 2, 0x10, 2 },	      { F(7, 18), EBX, 3, 0x10, 0 },
	{ PER_THREAD_MBA, ECX, 0, 0x10, 3 },  { SGX1, EAX, 0, 0x12, 0 },
	{ SGX2, EAX, 1, 0x12, 0 },	      { SGX_EDECCSSA, EAX, 11, 0x12, 0 },
	{ F(7, 8), EDX, 7, 0x80000007, 0 },   { F(7, 2), EDX, 9, 0x80000007, 0 },
	{ F(7, 9), EDX, 11, 0x80000007, 0 },  { F(7, 18), EBX, 6, 0x80000008, 0 },
	{ F(8, 4), EBX, 31, 0x8000001f, 0 },  { F(11, 21), EBX, 2, 0x80000020, 0 },
	{ BMEC, EBX, 3, 0x80000020, 0 },      { F(21, 11), ECX, 1, 0x80000021, 0 },
	{ F(21, 12), ECX, 2, 0x80000021, 0 }, { F(7, 20), EAX, 0, 0x80000022, 0 },
	{ F(3, 17), EAX, 1, 0x80000022, 0 },  { F(21, 0), EAX, 2, 0x80000022, 0 },
};

inline void clear_bit_in(u32 *words, unsigned int bit)
{
	__atomic_fetch_and(&words[bit / 32], ~(1u << (bit % 32)), __ATOMIC_RELAXED);
}
inline void set_bit_in(u32 *words, unsigned int bit)
{
	__atomic_fetch_or(&words[bit / 32], 1u << (bit % 32), __ATOMIC_RELAXED);
}
inline bool test_in(const u32 *words, unsigned int bit) { return (words[bit / 32] >> (bit % 32)) & 1; }

// Clears in c, or boot-wide (boot record and the forced-clear array) when
// c is null.
void do_clear_cpu_cap(x86_cpu_record *c, unsigned int feature)
{
	BUG_ON(feature >= X86_CAP_BITS);
	if (c) {
		clear_bit_in(c->caps, feature);
	} else {
		clear_bit_in(boot_cpu_data.caps, feature);
		set_bit_in(cpu_caps_forced_clear, feature);
		clear_bit_in(cpu_caps_forced_set, feature);
	}
	u32 disabled[NCAPWORDS] = {};
	set_bit_in(disabled, feature);
	bool changed;
	do {
		changed = false;
		for (const cpuid_dep &d : cpuid_deps) {
			if (!test_in(disabled, d.depends) || test_in(disabled, d.feature))
				continue;
			set_bit_in(disabled, d.feature);
			if (c) {
				clear_bit_in(c->caps, d.feature);
			} else {
				clear_bit_in(boot_cpu_data.caps, d.feature);
				set_bit_in(cpu_caps_forced_clear, d.feature);
				clear_bit_in(cpu_caps_forced_set, d.feature);
			}
			changed = true;
		}
	} while (changed);
}

void cpuid_regs(u32 leaf, u32 sub, u32 r[4]) { cpu_hw.cpuid(leaf, sub, &r[0], &r[1], &r[2], &r[3]); }

void read_scattered(x86_cpu_record *c)
{
	for (const scattered_row &s : scattered) {
		u32 max = cpuid_eax(s.leaf & 0xffff0000);
		if (max < s.leaf || max > (s.leaf | 0xffff))
			continue;
		u32 r[4];
		cpuid_regs(s.leaf, s.subleaf, r);
		if (r[s.reg] & (1u << s.bit))
			cpu_cap_set(c, s.feature);
	}
}

void spec_ctrl_derive(x86_cpu_record *c)
{
	if (cpu_cap_test(c, X86_FEATURE_SPEC_CTRL)) {
		cpu_cap_set(c, X86_FEATURE_IBRS);
		cpu_cap_set(c, X86_FEATURE_IBPB);
		cpu_cap_set(c, X86_FEATURE_MSR_SPEC_CTRL);
	}
	if (cpu_cap_test(c, X86_FEATURE_INTEL_STIBP))
		cpu_cap_set(c, X86_FEATURE_STIBP);
	if (cpu_cap_test(c, X86_FEATURE_SPEC_CTRL_SSBD) || cpu_cap_test(c, X86_FEATURE_VIRT_SSBD))
		cpu_cap_set(c, X86_FEATURE_SSBD);
	if (cpu_cap_test(c, X86_FEATURE_AMD_IBRS)) {
		cpu_cap_set(c, X86_FEATURE_IBRS);
		cpu_cap_set(c, X86_FEATURE_MSR_SPEC_CTRL);
	}
	if (cpu_cap_test(c, X86_FEATURE_AMD_IBPB))
		cpu_cap_set(c, X86_FEATURE_IBPB);
	if (cpu_cap_test(c, X86_FEATURE_AMD_STIBP)) {
		cpu_cap_set(c, X86_FEATURE_STIBP);
		cpu_cap_set(c, X86_FEATURE_MSR_SPEC_CTRL);
	}
	if (cpu_cap_test(c, X86_FEATURE_AMD_SSBD)) {
		cpu_cap_set(c, X86_FEATURE_SSBD);
		cpu_cap_set(c, X86_FEATURE_MSR_SPEC_CTRL);
		cpu_cap_clear(c, X86_FEATURE_VIRT_SSBD);
	}
}

// Looks a command-line word up: returns its value (or "" when it has none)
// or null when absent. The value ends at a blank.
const char *option_value(const char *cmdline, const char *name, char *buf, size_t size)
{
	size_t n = strlen(name);
	const char *p = cmdline;
	while (p && *p) {
		while (*p == ' ')
			p++;
		const char *word = p;
		while (*p && *p != ' ')
			p++;
		if ((size_t)(p - word) >= n && !strncmp(word, name, n) &&
		    (word[n] == '\0' || word[n] == ' ' || word[n] == '=')) {
			if (word[n] != '=') {
				buf[0] = '\0';
				return buf;
			}
			size_t len = (size_t)(p - (word + n + 1));
			if (len >= size)
				len = size - 1;
			memcpy(buf, word + n + 1, len);
			buf[len] = '\0';
			return buf;
		}
	}
	return nullptr;
}

void clearcpuid(const char *arg)
{
	if (!*arg)
		return;
	char list[129];
	strscpy(list, arg, sizeof(list));
	bool cleared = false;
	printk(KERN_INFO "Clearing CPUID bits:");
	char *p = list;
	while (p) {
		char *tok = p;
		char *comma = strchr(p, ',');
		if (comma)
			*comma++ = '\0';
		p = comma;
		unsigned int bit;
		if (!kstrtouint(tok, 10, &bit)) {
			if (bit >= X86_FEATURE_COUNT)
				continue;
			if (x86_cap_flags[bit])
				printk(KERN_CONT " %s", x86_cap_flags[bit]);
			else
				printk(KERN_CONT " %d:%d", bit >> 5, bit & 31);
			cpu_cap_force_clear(bit);
			cleared = true;
			continue;
		}
		bool found = false;
		for (unsigned int b = 0; b < X86_FEATURE_COUNT; b++) {
			if (!x86_cap_flags[b] || strcmp(tok, x86_cap_flags[b]))
				continue;
			printk(KERN_CONT " %s", x86_cap_flags[b]);
			cpu_cap_force_clear(b);
			cleared = found = true;
			break;
		}
		if (!found)
			printk(KERN_CONT " (unknown: %s)", tok);
	}
	printk(KERN_CONT "\n");
	if (cleared)
		add_taint(2);
}
} // namespace

void cpu_cap_set(x86_cpu_record *c, unsigned int bit) { set_bit_in(c->caps, bit); }
void cpu_cap_clear(x86_cpu_record *c, unsigned int bit) { do_clear_cpu_cap(c, bit); }
void cpu_cap_force_clear(unsigned int bit) { do_clear_cpu_cap(nullptr, bit); }

void cpu_cap_force_set(unsigned int bit)
{
	set_bit_in(boot_cpu_data.caps, bit);
	set_bit_in(cpu_caps_forced_set, bit);
}

void cpu_bug_force_set(unsigned int bit) { cpu_cap_force_set(bit); }

void cpu_caps_reset_forced()
{
	memset(cpu_caps_forced_clear, 0, sizeof(cpu_caps_forced_clear));
	memset(cpu_caps_forced_set, 0, sizeof(cpu_caps_forced_set));
	boot_cpu_data = x86_cpu_record{};
}

void cpu_caps_apply_forced(x86_cpu_record *c)
{
	for (int i = 0; i < NCAPWORDS; i++) {
		c->caps[i] &= ~cpu_caps_forced_clear[i];
		c->caps[i] |= cpu_caps_forced_set[i];
	}
}

void cpu_caps_filter_by_level(x86_cpu_record *c, bool warn)
{
	for (const cpuid_level_row &r : cpuid_levels) {
		if (!cpu_cap_test(c, r.feature) || c->max_std_leaf >= (s32)r.level)
			continue;
		cpu_cap_clear(c, r.feature);
		if (warn)
			printk(KERN_WARNING "CPU: CPU feature %s disabled, no CPUID level 0x%x\n",
			       x86_cap_flags[r.feature], r.level);
	}
}

void cpu_caps_read(x86_cpu_record *c)
{
	u32 a, b, cx, d;
	if (c->max_std_leaf >= 1) {
		cpuid_count(1, 0, &a, &b, &cx, &d);
		c->caps[4] = cx;
		c->caps[0] = d;
	}
	if (c->max_std_leaf >= 6)
		c->caps[14] = cpuid_eax(6);
	if (c->max_std_leaf >= 7) {
		cpuid_count(7, 0, &a, &b, &cx, &d);
		c->caps[9] = b;
		c->caps[16] = cx;
		c->caps[18] = d;
		if (a >= 1) {
			cpuid_count(7, 1, &a, &b, &cx, &d);
			c->caps[12] = a;
		}
	}
	if (c->max_std_leaf >= 0xd) {
		cpuid_count(0xd, 1, &a, &b, &cx, &d);
		c->caps[10] = a;
	}
	u32 ext = cpuid_eax(0x80000000);
	c->max_ext_leaf = (ext & 0xffff0000) == 0x80000000 ? ext : 0;
	if (c->max_ext_leaf >= 0x80000001) {
		cpuid_count(0x80000001, 0, &a, &b, &cx, &d);
		c->caps[6] = cx;
		c->caps[1] = d;
	}
	if (c->max_ext_leaf >= 0x80000007) {
		c->caps[17] = cpuid_ebx(0x80000007);
		c->power_flags = cpuid_edx(0x80000007);
	}
	if (c->max_ext_leaf >= 0x80000008)
		c->caps[13] = cpuid_ebx(0x80000008);
	if (c->max_ext_leaf >= 0x8000000a)
		c->caps[15] = cpuid_edx(0x8000000a);
	if (c->max_ext_leaf >= 0x8000001f)
		c->caps[19] = cpuid_eax(0x8000001f);
	if (c->max_ext_leaf >= 0x80000021)
		c->caps[20] = cpuid_eax(0x80000021);
	read_scattered(c);
	spec_ctrl_derive(c);
	cpu_caps_apply_forced(c);
}

void cpu_parse_boot_options(const char *cmdline)
{
	char arg[160];
	if (option_value(cmdline, "no387", arg, sizeof(arg)))
		printk(KERN_ERR "Option 'no387' required CONFIG_MATH_EMULATION enabled.\n");
	if (option_value(cmdline, "nofxsr", arg, sizeof(arg)))
		cpu_cap_force_clear(X86_FEATURE_FXSR);
	if (option_value(cmdline, "noxsave", arg, sizeof(arg)))
		cpu_cap_force_clear(X86_FEATURE_XSAVE);
	if (option_value(cmdline, "noxsaveopt", arg, sizeof(arg)))
		cpu_cap_force_clear(X86_FEATURE_XSAVEOPT);
	if (option_value(cmdline, "noxsaves", arg, sizeof(arg)))
		cpu_cap_force_clear(X86_FEATURE_XSAVES);
	if (option_value(cmdline, "nousershstk", arg, sizeof(arg)))
		cpu_cap_force_clear(X86_FEATURE_USER_SHSTK);
	if (option_value(cmdline, "clearcpuid", arg, sizeof(arg)))
		clearcpuid(arg);
	const char *v = option_value(cmdline, "nofsgsbase", arg, sizeof(arg));
	if (v && !*v && boot_cpu_has(X86_FEATURE_FSGSBASE)) {
		cpu_cap_force_clear(X86_FEATURE_FSGSBASE);
		printk(KERN_INFO "FSGSBASE disabled via kernel command line\n");
	}
	v = option_value(cmdline, "noinvpcid", arg, sizeof(arg));
	if (v && !*v && boot_cpu_has(X86_FEATURE_INVPCID)) {
		cpu_cap_force_clear(X86_FEATURE_INVPCID);
		printk(KERN_INFO "noinvpcid: INVPCID feature disabled\n");
	}
}
} // namespace vorix
