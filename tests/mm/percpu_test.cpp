// The first per-CPU chunk's layout arithmetic.
#include <gtest/gtest.h>
#include <vorix/percpu.h>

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
