// The first per-CPU chunk's layout arithmetic, its dump and the choice of
// builder.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "printk.h"
#include <vorix/errno.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>

using namespace vorix;

TEST(PercpuLayout, UnitsFromStaticAndDynamicSizes)
{
	struct {
		size_t static_size, dyn;
		unsigned int cpus;
		size_t unit, dyn_out;
	} cases[] = {
		{105044, 28672, 8, 135168, 30124}, // 33 pages per unit
		{4096, 8192, 1, 32768, 20480},     // dynamic raised to 20480, unit to 32 KiB
		{4096, 28672, 2, 32768, 28672},
		{0x10000, 28672, 4, 0x17000, 28672},
	};
	for (auto &c : cases) {
		percpu_layout ai;
		ASSERT_EQ(percpu_layout_build(&ai, c.static_size, 0, c.dyn, 4096, c.cpus), 0);
		EXPECT_EQ(ai.unit_size, c.unit) << c.static_size;
		EXPECT_EQ(ai.dyn_size, c.dyn_out) << c.static_size;
		EXPECT_EQ(ai.nr_groups, 1);
		EXPECT_EQ(ai.groups[0].nr_units, (int)c.cpus); // one unit per CPU with page atoms
		EXPECT_EQ(ai.groups[0].cpu_map[c.cpus - 1], c.cpus - 1);
		if (c.cpus < NR_CPUS) {
			EXPECT_EQ(ai.groups[0].cpu_map[c.cpus], (unsigned)NR_CPUS);
		}
	}
}

namespace {
int by_parity(unsigned int a, unsigned int b) { return (a & 1) == (b & 1) ? LOCAL_DISTANCE : 20; }
} // namespace

// Large atoms put several units in one allocation: the most units per
// allocation that waste at most a third of the CPUs' worth of units, and
// groups of CPUs at local distance padded to whole allocations.
TEST(PercpuLayout, AtomsAndGroups)
{
	struct {
		size_t static_size, atom;
		unsigned int cpus;
		percpu_fc_cpu_distance_fn distance;
		size_t unit;
		int groups, units_per_group;
	} cases[] = {
		{0x3000, 1 << 20, 4, nullptr, 262144, 1, 4},	// upa 4: one allocation
		{0x3000, 1 << 20, 8, nullptr, 131072, 1, 8},	// upa 8
		{0x3000, 1 << 20, 3, nullptr, 262144, 1, 4},	// one empty unit is within a third
		{0x3000, 1 << 20, 5, nullptr, 524288, 1, 6},	// upa 4 wastes 3 > 5/3: upa 2
		{0x3000, 4096, 4, by_parity, 40960, 2, 2},	// two groups, one unit per CPU
		{0x3000, 1 << 20, 4, by_parity, 524288, 2, 2},	// two groups of one allocation each
		{0x3000, 1 << 20, 1, nullptr, 1 << 20, 1, 1},	// a single CPU takes the whole atom
	};
	for (auto &c : cases) {
		percpu_layout ai;
		ASSERT_EQ(percpu_layout_build(&ai, c.static_size, 0, 28672, c.atom, c.cpus, c.distance), 0);
		SCOPED_TRACE(testing::Message() << c.cpus << " CPUs, atom " << c.atom);
		EXPECT_EQ(ai.dyn_size, 28672u);
		EXPECT_EQ(ai.alloc_size, c.atom < 40960 ? 40960 : c.atom);
		EXPECT_EQ(ai.unit_size, c.unit);
		ASSERT_EQ(ai.nr_groups, c.groups);
		unsigned int seen = 0;
		for (int g = 0; g < ai.nr_groups; g++) {
			const percpu_group_info &gi = ai.groups[g];
			EXPECT_EQ(gi.nr_units, c.units_per_group);
			EXPECT_EQ(gi.base_offset, (unsigned long)g * c.units_per_group * c.unit); // back to back
			for (int u = 0; u < gi.nr_units; u++) {
				unsigned int cpu = gi.cpu_map[u];
				if (cpu == NR_CPUS)
					continue;
				EXPECT_FALSE(seen & (1u << cpu)) << "CPU in two units";
				seen |= 1u << cpu;
				if (c.distance) {
					EXPECT_EQ(by_parity(cpu, gi.cpu_map[0]), LOCAL_DISTANCE);
				}
			}
		}
		EXPECT_EQ(seen, (1u << c.cpus) - 1);
	}
}

TEST(PercpuLayout, DumpShowsUnitsPerAllocation)
{
	percpu_layout ai;
	ASSERT_EQ(percpu_layout_build(&ai, 0x3000, 0, 28672, 1 << 20, 3), 0);
	unsigned int saved = nr_cpu_ids;
	nr_cpu_ids = 3;
	vorix_shim::printk_clear();
	percpu_layout_dump(KERN_INFO, &ai);
	nr_cpu_ids = saved;
	std::string plain = vorix_shim::printk_log_plain();
	EXPECT_EQ(plain, "pcpu-alloc: s12288 r0 d28672 u262144 alloc=1*1048576\n"
			 "pcpu-alloc: [0] 0 1 2 - \n");
}

TEST(PercpuLayout, AllocatorChoice)
{
	struct {
		const char *arg;
		percpu_fc fc;
		bool warns;
	} cases[] = {{"page", PCPU_FC_PAGE, false}, {"embed", PCPU_FC_EMBED, false}, {"lpage", PCPU_FC_AUTO, true}};
	for (auto &c : cases) {
		percpu_chosen_fc = PCPU_FC_AUTO;
		vorix_shim::printk_clear();
		char buf[16];
		strcpy(buf, c.arg);
		EXPECT_EQ(percpu_alloc_setup(buf), 0);
		EXPECT_EQ(percpu_chosen_fc, c.fc) << c.arg;
		EXPECT_EQ(vorix_shim::printk_log() ==
				  std::string(KERN_WARNING "percpu: unknown allocator ") + c.arg + " specified\n",
			  c.warns);
	}
	EXPECT_EQ(percpu_alloc_setup(nullptr), -EINVAL);
	percpu_chosen_fc = PCPU_FC_AUTO;
	EXPECT_STREQ(percpu_fc_names[PCPU_FC_PAGE], "page");
}
