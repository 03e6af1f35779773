// CPU affinity reverse map: initial assignment, distances through siblings
// and the package, slots, and the interrupt glue following affinity
// changes and releasing its references.
#include <gtest/gtest.h>
#include "crypto_shim.h"
#include "shim.h"
#include <vorix/cpu_rmap.h>
#include <vorix/errno.h>

using namespace vorix;

namespace {
void reset_topology()
{
	for (int i = 0; i < NR_CPUS; i++) {
		cpu_sibling_map[i].bits[0] = 1UL << i;
		cpu_core_map[i].bits[0] = 0xff;
	}
	__cpu_online_mask.bits[0] = __cpu_possible_mask.bits[0] = __cpu_present_mask.bits[0] = 0xff;
}

cpumask mask_of(unsigned long bits) { return cpumask{{bits}}; }
} // namespace

TEST(CpuRmap, InitialAssignmentAndSlots)
{
	reset_topology();
	cpu_rmap *r = alloc_cpu_rmap(3, GFP_KERNEL);
	ASSERT_NE(r, nullptr);
	const u16 want[8] = {0, 1, 2, 0, 1, 2, 0, 1};
	for (unsigned int cpu = 0; cpu < 8; cpu++) {
		EXPECT_EQ(r->near[cpu].index, want[cpu]);
		EXPECT_EQ(r->near[cpu].dist, RMAP_DIST_UNKNOWN);
	}
	int a = 1, b = 2, c = 3, d = 4;
	EXPECT_EQ(cpu_rmap_add(r, &a), 0);
	EXPECT_EQ(cpu_rmap_add(r, &b), 1);
	EXPECT_EQ(cpu_rmap_add(r, &c), 2);
	EXPECT_EQ(cpu_rmap_add(r, &d), -ENOSPC);
	EXPECT_EQ(cpu_rmap_put(r), 1);

	EXPECT_EQ(alloc_cpu_rmap(0, GFP_KERNEL), nullptr);
	EXPECT_EQ(alloc_cpu_rmap(65536, GFP_KERNEL), nullptr);
}

TEST(CpuRmap, DistancesFollowTheTopology)
{
	reset_topology();
	// Packages {0-3} and {4-7}; CPU 3 is CPU 2's sibling.
	for (int i = 0; i < 8; i++)
		cpu_core_map[i].bits[0] = i < 4 ? 0x0f : 0xf0;
	cpu_sibling_map[2].bits[0] = cpu_sibling_map[3].bits[0] = 0x0c;
	cpu_rmap *r = alloc_cpu_rmap(2, GFP_KERNEL);
	ASSERT_NE(r, nullptr);
	cpumask m = mask_of(1UL << 2);
	ASSERT_EQ(cpu_rmap_update(r, 1, &m), 0);
	EXPECT_EQ(r->near[2].index, 1);
	EXPECT_EQ(r->near[2].dist, 0);
	EXPECT_EQ(r->near[3].index, 1);
	EXPECT_EQ(r->near[3].dist, 1);
	EXPECT_EQ(r->near[0].dist, 2); // same package
	EXPECT_EQ(r->near[0].index, 1);
	EXPECT_EQ(r->near[6].dist, 3); // same node only
	// CPU 3 affine to object 0 itself: it keeps that.
	m = mask_of(1UL << 3);
	ASSERT_EQ(cpu_rmap_update(r, 0, &m), 0);
	EXPECT_EQ(r->near[3].index, 0);
	EXPECT_EQ(r->near[3].dist, 0);
	EXPECT_EQ(r->near[2].index, 1);
	EXPECT_EQ(r->near[2].dist, 0);
	cpu_rmap_put(r);
	reset_topology();
}

TEST(CpuRmap, InterruptGlueFollowsAffinityAndReleases)
{
	reset_topology();
	cpu_rmap *r = alloc_cpu_rmap(2, GFP_KERNEL);
	ASSERT_NE(r, nullptr);
	ASSERT_EQ(irq_cpu_rmap_add(r, 10), 0);
	ASSERT_EQ(irq_cpu_rmap_add(r, 11), 0);
	EXPECT_EQ(r->refcount, 3u);
	EXPECT_NE(r->obj[0], nullptr);

	cpumask m = mask_of(0x30);
	ASSERT_TRUE(vorix_shim::irq_affinity_change(11, &m));
	EXPECT_EQ(r->near[4].index, 1);
	EXPECT_EQ(r->near[4].dist, 0);
	EXPECT_EQ(r->near[5].index, 1);

	// A full map: -ENOSPC, and the reference taken for it is dropped.
	EXPECT_EQ(irq_cpu_rmap_add(r, 12), -ENOSPC);
	EXPECT_EQ(r->refcount, 3u);
	// Allocation failure.
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(irq_cpu_rmap_add(r, 13), -ENOMEM);
	vorix_shim::fail_allocations_after = -1;

	// Removing one interrupt releases its glue and its reference.
	EXPECT_EQ(irq_cpu_rmap_remove(r, 10), 0);
	EXPECT_EQ(r->obj[0], nullptr);
	EXPECT_EQ(r->refcount, 2u);
	// Freeing releases the rest and the caller's reference.
	free_irq_cpu_rmap(r);
	EXPECT_FALSE(vorix_shim::irq_affinity_change(11, &m));
	free_irq_cpu_rmap(nullptr);
}
