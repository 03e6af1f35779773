// The first per-CPU chunk's layout: unit size, units per allocation and the
// CPU groups from the static, reserved and dynamic sizes; its dump; and the
// choice of first-chunk builder ("percpu_alloc=").
//
// CPUs at local distance both ways share a group; without a distance test
// every CPU is in one group. The layout is plain arithmetic on its
// arguments: no locking, no allocation.
#include <vorix/errno.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/string.h>

namespace vorix {
unsigned long __per_cpu_offset[NR_CPUS];
unsigned int nr_cpu_ids = NR_CPUS;

percpu_fc percpu_chosen_fc = PCPU_FC_AUTO;
const char *const percpu_fc_names[3] = {"auto", "embed", "page"};

namespace {
constexpr size_t PCPU_MIN_UNIT_SIZE = 32768;
constexpr size_t PERCPU_DYNAMIC_EARLY_SIZE = 20480;
inline size_t round_up(size_t v, size_t a) { return (v + a - 1) / a * a; }
// Units per allocation must split the allocation into whole pages.
inline bool upa_divides(size_t alloc_size, unsigned int upa)
{
	return !(alloc_size % upa) && !((alloc_size / upa) % PAGE_SIZE);
}
} // namespace

int percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "embed"))
		percpu_chosen_fc = PCPU_FC_EMBED;
	else if (!strcmp(str, "page"))
		percpu_chosen_fc = PCPU_FC_PAGE;
	else
		printk(KERN_WARNING "percpu: unknown allocator %s specified\n", str);
	return 0;
}

int percpu_layout_build(percpu_layout *ai, size_t static_size, size_t reserved, size_t dyn, size_t atom,
			unsigned int nr_possible, percpu_fc_cpu_distance_fn cpu_distance)
{
	if (!nr_possible || nr_possible > NR_CPUS || !atom)
		return -EINVAL;
	size_t size_sum = round_up(static_size + reserved +
					   (dyn > PERCPU_DYNAMIC_EARLY_SIZE ? dyn : PERCPU_DYNAMIC_EARLY_SIZE),
				   PAGE_SIZE);
	dyn = size_sum - static_size - reserved;
	size_t min_unit = size_sum > PCPU_MIN_UNIT_SIZE ? size_sum : PCPU_MIN_UNIT_SIZE;
	size_t alloc_size = round_up(min_unit, atom);
	unsigned int upa = alloc_size / min_unit;
	while (upa > 1 && !upa_divides(alloc_size, upa))
		upa--;

	// Group the CPUs: the first CPU left opens a group, every other one at
	// local distance both ways joins it.
	int group_of[NR_CPUS];
	unsigned int group_cnt[NR_CPUS] = {};
	int nr_groups = 0;
	for (unsigned int cpu = 0; cpu < nr_possible; cpu++)
		group_of[cpu] = -1;
	for (unsigned int cpu = 0; cpu < nr_possible; cpu++) {
		if (group_of[cpu] >= 0)
			continue;
		int g = nr_groups++;
		for (unsigned int other = cpu; other < nr_possible; other++) {
			if (group_of[other] >= 0)
				continue;
			if (other != cpu && cpu_distance &&
			    (cpu_distance(cpu, other) > LOCAL_DISTANCE || cpu_distance(other, cpu) > LOCAL_DISTANCE))
				continue;
			group_of[other] = g;
			group_cnt[g]++;
		}
	}

	// Fewest allocations without wasting more than a third of the CPUs'
	// worth of units.
	unsigned int best = 1, last_allocs = ~0u;
	for (; upa; upa--) {
		if (!upa_divides(alloc_size, upa))
			continue;
		unsigned int wasted = 0, allocs = 0;
		for (int g = 0; g < nr_groups; g++) {
			unsigned int units = round_up(group_cnt[g], upa);
			wasted += units - group_cnt[g];
			allocs += units / upa;
		}
		if (wasted > nr_possible / 3)
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best = upa;
	}
	upa = best;

	memset(ai, 0, sizeof(*ai));
	ai->static_size = static_size;
	ai->reserved_size = reserved;
	ai->dyn_size = dyn;
	ai->atom_size = atom;
	ai->alloc_size = alloc_size;
	ai->unit_size = alloc_size / upa;
	ai->nr_groups = nr_groups;
	unsigned long unit = 0;
	for (int g = 0; g < nr_groups; g++) {
		percpu_group_info *gi = &ai->groups[g];
		gi->base_offset = unit * ai->unit_size; // provisional: groups back to back
		int u = 0;
		for (unsigned int cpu = 0; cpu < nr_possible; cpu++)
			if (group_of[cpu] == g)
				gi->cpu_map[u++] = cpu;
		gi->nr_units = round_up(group_cnt[g], upa);
		for (int i = u; i < NR_CPUS; i++)
			gi->cpu_map[i] = NR_CPUS;
		unit += gi->nr_units;
	}
	return 0;
}

void percpu_layout_dump(const char *lvl, const percpu_layout *ai)
{
	int group_width = 1, cpu_width = 1;
	for (int v = ai->nr_groups; v /= 10;)
		group_width++;
	for (int v = nr_cpu_ids; v /= 10;)
		cpu_width++;
	char dashes[9] = "--------";
	dashes[cpu_width < 8 ? cpu_width : 8] = 0;
	int upa = ai->alloc_size / ai->unit_size;
	int width = upa * (cpu_width + 1) + group_width + 3;
	int per_line = 60 / width > 1 ? 60 / width : 1;
	while (per_line & (per_line - 1))
		per_line &= per_line - 1;

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size, ai->reserved_size,
	       ai->dyn_size, ai->unit_size, ai->alloc_size / ai->atom_size, ai->atom_size);
	int alloc = 0;
	for (int g = 0; g < ai->nr_groups; g++) {
		const percpu_group_info *gi = &ai->groups[g];
		for (int unit = 0; unit < gi->nr_units; alloc++) {
			if (!(alloc % per_line)) {
				printk(KERN_CONT "\n");
				printk("%spcpu-alloc: ", lvl);
			}
			printk(KERN_CONT "[%0*d] ", group_width, g);
			for (int end = unit + upa; unit < end; unit++) {
				if (gi->cpu_map[unit] != NR_CPUS)
					printk(KERN_CONT "%0*d ", cpu_width, gi->cpu_map[unit]);
				else
					printk(KERN_CONT "%s ", dashes);
			}
		}
	}
	printk(KERN_CONT "\n");
}
} // namespace vorix
