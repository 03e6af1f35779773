// The first per-CPU chunk's layout: unit size and units per allocation from
// the static, reserved and dynamic sizes (one group: every CPU is at local
// distance from every other on this system).
#include <vorix/errno.h>
#include <vorix/percpu.h>

namespace vorix {
unsigned long __per_cpu_offset[NR_CPUS];
unsigned int nr_cpu_ids = 1;

namespace {
constexpr size_t PCPU_MIN_UNIT_SIZE = 32768;
constexpr size_t PERCPU_DYNAMIC_EARLY_SIZE = 20480;
inline size_t round_up(size_t v, size_t a) { return (v + a - 1) / a * a; }
} // namespace

int percpu_layout_build(percpu_layout *ai, size_t static_size, size_t reserved, size_t dyn, size_t atom,
			unsigned int nr_possible)
{
	if (!nr_possible || nr_possible > NR_CPUS || !atom)
		return -EINVAL;
	size_t size_sum = round_up(static_size + reserved + (dyn > PERCPU_DYNAMIC_EARLY_SIZE ? dyn : PERCPU_DYNAMIC_EARLY_SIZE),
				   PAGE_SIZE);
	dyn = size_sum - static_size - reserved;
	size_t min_unit = size_sum > PCPU_MIN_UNIT_SIZE ? size_sum : PCPU_MIN_UNIT_SIZE;
	size_t alloc_size = round_up(min_unit, atom);
	unsigned int upa = alloc_size / min_unit;
	while (upa > 1 && (alloc_size % upa || (alloc_size / upa) % PAGE_SIZE))
		upa--;
	// Fewest allocations without wasting more than a third of the CPUs'
	// worth of units.
	unsigned int best = upa, last_allocs = ~0u;
	for (; upa; upa--) {
		if (alloc_size % upa || (alloc_size / upa) % PAGE_SIZE)
			continue;
		unsigned int units = round_up(nr_possible, upa);
		if (units - nr_possible > nr_possible / 3)
			continue;
		unsigned int allocs = units / upa;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best = upa;
	}
	upa = best;
	ai->static_size = static_size;
	ai->reserved_size = reserved;
	ai->dyn_size = dyn;
	ai->atom_size = atom;
	ai->alloc_size = alloc_size;
	ai->unit_size = alloc_size / upa;
	ai->nr_groups = 1;
	percpu_group_info *g = &ai->groups[0];
	g->nr_units = round_up(nr_possible, upa);
	g->base_offset = 0;
	for (int i = 0; i < NR_CPUS; i++)
		g->cpu_map[i] = i < (int)nr_possible ? i : NR_CPUS;
	return 0;
}
} // namespace vorix
