// Per-CPU counters (batch folding, exact sums, the dead-CPU fold) and the
// flexible proportions built on them.
#include <gtest/gtest.h>
#include <vorix/errno.h>
#include <vorix/flex_proportions.h>
#include <vorix/percpu_counter.h>
#include <vorix/smp_lite.h>
#include "data.h"
#include "shim.h"

using namespace vorix;

// Only this processor adds; other processors' deltas are set by hand.
TEST(PercpuCounter, FoldsAtTheBatchAndSumsExactly)
{
	cpumask saved = __cpu_online_mask;
	unsigned int me = smp_processor_id(), other = (me + 1) % NR_CPUS, offline = (me + 2) % NR_CPUS;
	__cpu_online_mask.bits[0] = (1UL << me) | (1UL << other);
	percpu_counter_startup();
	EXPECT_EQ(percpu_counter_batch, 32) << "2 online processors";
	percpu_counter c;
	ASSERT_EQ(percpu_counter_init(&c, 100, GFP_KERNEL), 0);
	for (int k = 0; k < 31; k++)
		percpu_counter_inc(&c);
	EXPECT_EQ(percpu_counter_read(&c), 100);
	EXPECT_EQ(percpu_counter_sum(&c), 131);
	percpu_counter_inc(&c);
	EXPECT_EQ(percpu_counter_read(&c), 132);
	EXPECT_EQ(c.deltas[me], 0);

	c.deltas[me] = -10;
	percpu_counter_add_batch(&c, -25, 32);
	EXPECT_EQ(percpu_counter_read(&c), 132 - 35);
	EXPECT_EQ(c.deltas[me], 0);
	c.deltas[me] = 10;
	percpu_counter_add_batch(&c, -40, 32);
	EXPECT_EQ(c.deltas[me], -30);
	EXPECT_EQ(percpu_counter_read(&c), 97);
	// A delta on a processor that is neither online nor dying is not summed.
	c.deltas[offline] = 1000;
	EXPECT_EQ(percpu_counter_sum(&c), 67);
	__cpu_dying_mask.bits[0] = 1UL << offline;
	EXPECT_EQ(percpu_counter_sum(&c), 1067);
	__cpu_dying_mask.bits[0] = 0;
	c.deltas[offline] = 0;
	percpu_counter_sync(&c);
	EXPECT_EQ(percpu_counter_read(&c), 67);

	// Compare: far apart without summing; close by with the exact sum.
	c.deltas[other] = 20;
	EXPECT_EQ(percpu_counter_compare(&c, 0), 1);
	EXPECT_EQ(percpu_counter_compare(&c, 87), 0);
	EXPECT_EQ(percpu_counter_compare(&c, 88), -1);
	EXPECT_EQ(percpu_counter_compare(&c, 200), -1);

	// A processor going down folds its delta.
	c.deltas[other] = 7;
	s64 before = percpu_counter_read(&c);
	percpu_counter_cpu_dead(other);
	EXPECT_EQ(percpu_counter_read(&c), before + 7);
	EXPECT_EQ(c.deltas[other], 0);
	c.deltas[offline] = 5;
	percpu_counter_set(&c, 5);
	EXPECT_EQ(percpu_counter_sum(&c), 5);
	EXPECT_EQ(c.deltas[offline], 0);
	percpu_counter_destroy(&c);
	EXPECT_EQ(c.deltas, nullptr);

	percpu_counter many[3];
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(__percpu_counter_init_many(many, 0, GFP_KERNEL, 3), -ENOMEM);
	vorix_shim::fail_allocations_after = -1;
	percpu_counter_destroy_many(many, 3); // nothing to undo
	ASSERT_EQ(__percpu_counter_init_many(many, 4, GFP_KERNEL, 3), 0);
	percpu_counter_add(&many[2], 40);
	EXPECT_EQ(percpu_counter_read(&many[2]), 44);
	EXPECT_EQ(percpu_counter_read(&many[1]), 4);
	percpu_counter_destroy_many(many, 3);
	__cpu_online_mask = saved;
	percpu_counter_startup();
}

TEST(FlexProportions, AgeingHalvesAndSharesCatchUpLazily)
{
	fprop_domain d;
	ASSERT_EQ(fprop_domain_init(&d, GFP_KERNEL), 0);
	EXPECT_FALSE(fprop_domain_age(&d, 1)) << "no events yet";
	fprop_share_single a;
	fprop_single_init(&a);
	unsigned long num, den;
	fprop_single_fraction(&d, &a, &num, &den);
	EXPECT_EQ(num, 0u);
	EXPECT_EQ(den, 1u);

	fprop_share_percpu b;
	ASSERT_EQ(fprop_percpu_init(&b, GFP_KERNEL), 0);
	for (int k = 0; k < 64; k++)
		fprop_single_add_one(&d, &a);
	fprop_percpu_add(&d, &b, 64);
	EXPECT_EQ(percpu_counter_sum(&d.event_total), 129);
	EXPECT_TRUE(fprop_domain_age(&d, 1));
	EXPECT_EQ(percpu_counter_sum(&d.event_total), 64);
	fprop_single_fraction(&d, &a, &num, &den);
	EXPECT_EQ(num, 32u);
	fprop_percpu_fraction(&d, &b, &num, &den);
	EXPECT_EQ(num, 32u);

	// Forty periods untouched: the share drops to 0.
	EXPECT_TRUE(fprop_domain_age(&d, 40));
	fprop_single_fraction(&d, &a, &num, &den);
	EXPECT_EQ(num, 0u);
	fprop_percpu_fraction(&d, &b, &num, &den);
	EXPECT_EQ(num, 0u);
	fprop_counter_destroy(&b);
	fprop_domain_destroy(&d);
}

TEST(FlexProportions, AddLimitedStopsAtTheMaximumFraction)
{
	fprop_domain d;
	ASSERT_EQ(fprop_domain_init(&d, GFP_KERNEL), 0);
	fprop_share_percpu a, other;
	ASSERT_EQ(fprop_percpu_init(&a, GFP_KERNEL), 0);
	ASSERT_EQ(fprop_percpu_init(&other, GFP_KERNEL), 0);
	// Work with exact counts: a batch of 1 folds every addition.
	percpu_counter_batch = 1;
	fprop_percpu_add(&d, &other, 99);
	fprop_percpu_add(&d, &a, 100); // total 200: exactly one half
	fprop_percpu_add_limited(&d, &a, 512, 10);
	unsigned long num, den;
	fprop_percpu_fraction(&d, &a, &num, &den);
	EXPECT_EQ(num, 100u) << "already at the limit";
	fprop_percpu_add(&d, &other, 20); // a: 100 of 220
	fprop_percpu_fraction(&d, &a, &num, &den);
	EXPECT_EQ(num, 100u);
	EXPECT_EQ(den, 220u);
	fprop_percpu_add_limited(&d, &a, 512, 1000);
	// The share's own counter folds in batches of 32: read its exact sum.
	EXPECT_EQ(percpu_counter_sum(&a.event_counter), 120) << "just enough to reach one half";
	EXPECT_EQ(percpu_counter_sum(&d.event_total), 240);
	fprop_percpu_add_limited(&d, &a, 1024, 5);
	EXPECT_EQ(percpu_counter_sum(&a.event_counter), 125);
	percpu_counter_startup();
	fprop_counter_destroy(&a);
	fprop_counter_destroy(&other);
	fprop_domain_destroy(&d);
}
