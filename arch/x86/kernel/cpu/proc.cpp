// The text of one processor's block of the processor information file,
// ready for the proc file system's sequence file. The frequency comes from
// the APERF/MPERF samples or their fallbacks (0 until a clock knows the
// TSC rate); the sibling count is the size of the processor's core-sibling
// set, 1 until SMP topology exists.
#include <asm/cpufeature.h>
#include <asm/cpuinfo.h>
#include <vorix/sprintf.h>

namespace vorix {
unsigned int (*cpuinfo_siblings)(unsigned int cpu);

namespace {
const char *const power_names[32] = {
	"ts", "fid", "vid", "ttp", "tm", "stc", "100mhzsteps", "hwpstate", "", "cpb", "eff_freq_ro",
	"proc_feedback", "acc_power",
};

struct out {
	char *buf;
	size_t size;
	size_t len;
	void put(const char *fmt, ...) __printf(2, 3)
	{
		va_list args;
		va_start(args, fmt);
		len += vscnprintf(buf + len, size - len, fmt, args);
		va_end(args);
	}
};
} // namespace

size_t cpuinfo_show(const x86_cpu_record *c, char *buf, size_t size)
{
	out o{ buf, size, 0 };
	if (size)
		buf[0] = '\0';
	o.put("processor\t: %u\nvendor_id\t: %s\ncpu family\t: %d\nmodel\t\t: %u\nmodel name\t: %s\n",
	      c->cpu_index, c->vendor_id[0] ? c->vendor_id : "unknown", c->family, c->model,
	      c->model_name[0] ? c->model_name : "unknown");
	if (c->stepping || c->max_std_leaf >= 0)
		o.put("stepping\t: %d\n", c->stepping);
	else
		o.put("stepping\t: unknown\n");
	if (c->microcode)
		o.put("microcode\t: 0x%x\n", c->microcode);
	if (cpu_cap_test(c, X86_FEATURE_TSC)) {
		unsigned int khz = freq_get_on_cpu(c->cpu_index);
		o.put("cpu MHz\t\t: %u.%03u\n", khz / 1000, khz % 1000);
	}
	if (c->cache_size_kb)
		o.put("cache size\t: %u KB\n", c->cache_size_kb);
	o.put("physical id\t: %d\nsiblings\t: %d\ncore id\t\t: %d\ncpu cores\t: %d\napicid\t\t: %d\ninitial apicid\t: %d\n",
	      c->package_id, cpuinfo_siblings ? cpuinfo_siblings(c->cpu_index) : 1, c->core_id, c->booted_cores,
	      c->apicid, c->initial_apicid);
	auto yn = [](unsigned int bug) { return boot_cpu_has_bug(bug) ? "yes" : "no"; };
	o.put("fdiv_bug\t: %s\nf00f_bug\t: %s\ncoma_bug\t: %s\nfpu\t\t: %s\nfpu_exception\t: %s\ncpuid level\t: %d\nwp\t\t: yes\n",
	      yn(BUG_BIT(1)), yn(BUG_BIT(0)), yn(BUG_BIT(2)), "yes", "yes", c->max_std_leaf);
	o.put("flags\t\t:");
	for (unsigned int i = 0; i < X86_FEATURE_COUNT; i++)
		if (cpu_cap_test(c, i) && x86_cap_flags[i])
			o.put(" %s", x86_cap_flags[i]);
	// VMX capability names arrive with the virtualization features.
	o.put("\nbugs\t\t:");
	for (unsigned int i = 0; i < NBUGINTS * 32; i++)
		if (cpu_cap_test(c, X86_FEATURE_COUNT + i) && x86_bug_flags[i])
			o.put(" %s", x86_bug_flags[i]);
	o.put("\nbogomips\t: %lu.%02lu\n", c->loops_per_jiffy / 500, (c->loops_per_jiffy / 5) % 100);
	o.put("clflush size\t: %u\ncache_alignment\t: %d\naddress sizes\t: %u bits physical, %u bits virtual\n",
	      c->clflush_size, c->cache_alignment, c->phys_bits, c->virt_bits);
	o.put("power management:");
	for (int i = 0; i < 32; i++) {
		if (!(c->power_flags & (1u << i)))
			continue;
		if (power_names[i])
			o.put("%s%s", power_names[i][0] ? " " : "", power_names[i]);
		else
			o.put(" [%d]", i);
	}
	o.put("\n\n");
	return o.len;
}
} // namespace vorix
