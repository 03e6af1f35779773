// Load averages: damping towards a steady load and towards zero, the bulk
// catch-up after windows slept through, and the tickless folds landing in
// the right window.
#include <cmath>
#include <gtest/gtest.h>

#include "../../../kernel/sched/loadavg.h"
#include <vorix/jiffies.h>

namespace vorix {
namespace {
// Each test starts at a fresh window with nothing counted and leaves the
// global total at zero again.
struct LoadavgTest : ::testing::Test {
	loadavg_cpu cpu{};
	void SetUp() override
	{
		jiffies = 100000;
		calc_load_update = jiffies;
		avenrun[0] = avenrun[1] = avenrun[2] = 0;
		cpu.next_sample = calc_load_update;
	}
	void TearDown() override { loadavg_add_active(loadavg_fold_count(&cpu, 0)); }
	// One window: this CPU's tick folds, then the global tick after the delay.
	void window(long active)
	{
		jiffies = calc_load_update;
		loadavg_tick_count(&cpu, active);
		jiffies = jiffies + 10;
		loadavg_global_update();
	}
};

TEST_F(LoadavgTest, SteadyLoadIsReachedFromBelowThroughTheRoundUp)
{
	unsigned long prev[3] = {};
	for (int i = 0; i < 400; i++) {
		window(1);
		for (int k = 0; k < 3; k++) {
			ASSERT_GE(avenrun[k], prev[k]);
			ASSERT_LE(avenrun[k], FIXED_1);
			prev[k] = avenrun[k];
		}
	}
	EXPECT_EQ(avenrun[0], FIXED_1);
	EXPECT_EQ(avenrun[1], FIXED_1);

	unsigned long out[3];
	sched_read_load_averages(out, FIXED_1 / 200, 5);
	EXPECT_EQ(out[0], (FIXED_1 + FIXED_1 / 200) << 5);
}

TEST_F(LoadavgTest, IdleDecaysToZeroAndANegativeTotalCountsAsNone)
{
	avenrun[0] = avenrun[1] = avenrun[2] = 3 * FIXED_1;
	for (int i = 0; i < 2000; i++) {
		unsigned long before = avenrun[2];
		window(0);
		ASSERT_LE(avenrun[2], before);
	}
	EXPECT_EQ(avenrun[0], 0u);
	EXPECT_EQ(avenrun[2], 0u);

	// A transient negative total damps like an empty system.
	avenrun[0] = 1000;
	window(-2);
	EXPECT_EQ(avenrun[0], loadavg_calc(1000, EXP_1, 0));
}

TEST_F(LoadavgTest, WindowsSleptThroughAreCaughtUpInOneStep)
{
	window(2);
	avenrun[0] = 500, avenrun[1] = 700, avenrun[2] = 900;
	unsigned long w = calc_load_update;
	jiffies = w + 30000;
	loadavg_global_update();
	EXPECT_EQ(calc_load_update, w + 6 * LOAD_FREQ);

	// Six damping steps towards 2.00, against floating point.
	const unsigned long start[3] = { 500, 700, 900 }, exps[3] = { EXP_1, EXP_5, EXP_15 };
	for (int k = 0; k < 3; k++) {
		double e = std::pow((double)exps[k] / FIXED_1, 6);
		double expect = start[k] * e + 2.0 * FIXED_1 * (1 - e);
		EXPECT_NEAR((double)avenrun[k], expect, 4.0) << k;
	}
}

TEST_F(LoadavgTest, NothingHappensBeforeTheFoldDelay)
{
	window(1);
	unsigned long v = avenrun[0], next = calc_load_update;
	jiffies = next + 9;
	loadavg_global_update();
	EXPECT_EQ(avenrun[0], v);
	EXPECT_EQ(calc_load_update, next);
}

TEST_F(LoadavgTest, TicklessFoldsLandInTheirWindow)
{
	window(3);
	ASSERT_GT(avenrun[0], 0u);

	// Going idle mid-window: the drop is seen at this window's fold.
	jiffies = calc_load_update - 100;
	loadavg_nohz_enter_count(&cpu, 0);
	unsigned long before = avenrun[0];
	jiffies = calc_load_update + 10;
	loadavg_global_update();
	EXPECT_EQ(avenrun[0], loadavg_calc(before, EXP_1, 0));

	// Becoming busy inside the fold delay (window open, not yet folded):
	// the rise belongs to the next window.
	jiffies = calc_load_update + 3;
	loadavg_nohz_enter_count(&cpu, 4);
	before = avenrun[0];
	jiffies = calc_load_update + 10;
	loadavg_global_update();
	EXPECT_EQ(avenrun[0], loadavg_calc(before, EXP_1, 0));
	before = avenrun[0];
	jiffies = calc_load_update + 10;
	loadavg_global_update();
	EXPECT_EQ(avenrun[0], loadavg_calc(before, EXP_1, 4 * FIXED_1));
}

TEST_F(LoadavgTest, LeavingIdleInsideTheDelayDoesNotFoldAgain)
{
	window(1);
	jiffies = calc_load_update + 4;
	loadavg_nohz_exit_sync_cpu(&cpu);
	EXPECT_EQ(cpu.next_sample, calc_load_update + LOAD_FREQ);

	jiffies = calc_load_update + 50;
	loadavg_nohz_exit_sync_cpu(&cpu);
	EXPECT_EQ(cpu.next_sample, calc_load_update) << "late: folds at its next tick";

	jiffies = calc_load_update - 50;
	loadavg_nohz_exit_sync_cpu(&cpu);
	EXPECT_EQ(cpu.next_sample, calc_load_update);
}
} // namespace
} // namespace vorix
