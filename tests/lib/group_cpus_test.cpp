// Even grouping of CPUs: the design's examples, siblings kept together,
// the second pass over absent CPUs and the shortfall warning.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "printk.h"
#include "shim.h"
#include <vorix/group_cpus.h>
#include <vorix/slab.h>

using namespace vorix;

namespace {
void set_topology(unsigned long possible, unsigned long present)
{
	__cpu_possible_mask.bits[0] = possible;
	__cpu_present_mask.bits[0] = present;
	__cpu_online_mask.bits[0] = present;
	for (int i = 0; i < NR_CPUS; i++)
		cpu_sibling_map[i].bits[0] = 1UL << i;
}

// Sets the processor masks for one test and puts the default back.
struct Topology {
	Topology(unsigned long possible, unsigned long present) { set_topology(possible, present); }
	~Topology() { set_topology(0xff, 0xff); }
	void siblings(int a, int b)
	{
		cpu_sibling_map[a].bits[0] |= 1UL << b;
		cpu_sibling_map[b].bits[0] |= 1UL << a;
	}
};

std::vector<unsigned long> groups(unsigned int n)
{
	cpumask *m = group_cpus_evenly(n);
	std::vector<unsigned long> out;
	if (!m)
		return out;
	for (unsigned int i = 0; i < n; i++)
		out.push_back(m[i].bits[0]);
	kfree(m);
	return out;
}
} // namespace

TEST(GroupCpus, PresentCpusSpreadEvenly)
{
	{
		Topology t(0x0f, 0x0f);
		EXPECT_EQ(groups(2), (std::vector<unsigned long>{0x3, 0xc}));
	}
	{
		Topology t(0x07, 0x07);
		EXPECT_EQ(groups(2), (std::vector<unsigned long>{0x3, 0x4}));
	}
	{
		Topology t(0xff, 0xff);
		t.siblings(0, 4);
		EXPECT_EQ(groups(4), (std::vector<unsigned long>{0x11, 0x06, 0x28, 0xc0}));
	}
	EXPECT_TRUE(groups(0).empty());
}

TEST(GroupCpus, AbsentCpusInASecondPass)
{
	{
		// 8 possible, 4 present: one present and one absent CPU per group.
		Topology t(0xff, 0x0f);
		EXPECT_EQ(groups(4), (std::vector<unsigned long>{0x11, 0x22, 0x44, 0x88}));
	}
	{
		Topology t(0xff, 0x0f);
		EXPECT_EQ(groups(1), (std::vector<unsigned long>{0xff}));
	}
	{
		// 2 present CPUs into 4 groups: a shortfall, reported.
		Topology t(0x03, 0x03);
		vorix_shim::printk_clear();
		EXPECT_EQ(groups(4), (std::vector<unsigned long>{0x1, 0x2, 0x0, 0x0}));
		EXPECT_NE(vorix_shim::printk_log().find("WARNING"), std::string::npos);
	}
}

TEST(GroupCpus, AllocationFailureGivesNull)
{
	Topology t(0xff, 0x0f);
	for (int k = 0; k < 4; k++) {
		vorix_shim::fail_allocations_after = k;
		cpumask *m = group_cpus_evenly(4);
		vorix_shim::fail_allocations_after = -1;
		if (m) {
			kfree(m);
			EXPECT_GE(k, 3);
		}
	}
	EXPECT_EQ(group_cpus_evenly(1u << 30), nullptr); // the size overflows
}
