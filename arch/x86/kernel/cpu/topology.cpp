// Extended topology from CPUID leaf 0x1f (preferred) or 0xb: each level
// (thread, core, die, package) says how many x2APIC-id bits it takes.
// The early read gives the x2APIC id and threads per core; the full walk
// fills core, die and package ids and the core count. Runs on the
// processor being identified.
#include <asm/cpufeature.h>

namespace vorix {

// The leaf to walk, or 0: a usable leaf has an SMT level with processors
// in sub-leaf 0.
u32 xtopology_leaf(const x86_cpu_record *c)
{
	static const u32 leaves[] = { 0x1f, 0xb };
	for (u32 leaf : leaves) {
		if (c->max_std_leaf < (int)leaf)
			continue;
		u32 a, b, cx, d;
		cpuid_count(leaf, 0, &a, &b, &cx, &d);
		if ((b & 0xffff) && ((cx >> 8) & 0xff) == 1)
			return leaf;
	}
	return 0;
}

int xtopology_detect_early(x86_cpu_record *c)
{
	u32 leaf = xtopology_leaf(c);
	if (!leaf)
		return -1;
	cpu_cap_set(c, X86_FEATURE_XTOPOLOGY);
	u32 a, b, cx, d;
	cpuid_count(leaf, 0, &a, &b, &cx, &d);
	c->initial_apicid = (u16)d;
	if ((b & 0xffff) > smp_num_siblings)
		smp_num_siblings = b & 0xffff;
	return 0;
}

unsigned int x86_max_dies_per_package = 1;

int xtopology_detect(x86_cpu_record *c)
{
	u32 leaf = xtopology_leaf(c);
	if (!leaf)
		return -1;
	cpu_cap_set(c, X86_FEATURE_XTOPOLOGY);
	u32 a, b, cx, d;
	cpuid_count(leaf, 0, &a, &b, &cx, &d);
	c->initial_apicid = (u16)d;
	if ((b & 0xffff) > smp_num_siblings)
		smp_num_siblings = b & 0xffff;
	unsigned int ht_width = a & 0x1f;
	unsigned int core_width = ht_width, die_width = ht_width, pkg_width = ht_width;
	unsigned int core_siblings = b & 0xffff, die_siblings = b & 0xffff;
	bool die_level = false;
	for (u32 sub = 1;; sub++) {
		cpuid_count(leaf, sub, &a, &b, &cx, &d);
		unsigned int type = (cx >> 8) & 0xff;
		if (type == 0)
			break;
		if (type == 2) {
			core_siblings = b & 0xffff;
			core_width = die_width = a & 0x1f;
			die_siblings = core_siblings;
		} else if (type == 5) {
			die_siblings = b & 0xffff;
			die_width = a & 0x1f;
			die_level = true;
		}
		pkg_width = a & 0x1f;
	}
	// Shifts of 32 would be undefined: compute the masks in 64 bits.
	u32 id = c->initial_apicid;
	c->core_id = (u16)((id >> ht_width) & (u32)(~(~0ull << pkg_width) >> ht_width));
	if (die_level)
		c->die_id = (u16)((id >> core_width) & (u32)(~(~0ull << die_width) >> core_width));
	c->package_id = (u16)(pkg_width < 32 ? id >> pkg_width : 0);
	c->apicid = (u16)id;
	c->max_cores = (u16)(smp_num_siblings ? core_siblings / smp_num_siblings : core_siblings);
	x86_max_dies_per_package = core_siblings ? die_siblings / core_siblings : 1;
	return 0;
}
} // namespace vorix
