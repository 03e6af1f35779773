// CPU time accounting: the user/system split rescaled onto the precise run
// time (never backwards, always summing to it), and which counter a system
// sample lands in.
#include <gtest/gtest.h>
#include <random>

#include "../../../kernel/sched/cputime.h"
#include <vorix/preempt.h>

namespace vorix {
namespace {
TEST(Cputime, OneSidedSamplesGiveAllRunTimeToThatSide)
{
	cputime_prev prev{};
	u64 ut, st;
	cputime_sample only_user = { 5000000, 3000000, 0 };
	cputime_scale_adjust(&only_user, &prev, &ut, &st);
	EXPECT_EQ(ut, 5000000u);
	EXPECT_EQ(st, 0u);

	cputime_prev prev2{};
	cputime_sample only_sys = { 7000000, 0, 1000000 };
	cputime_scale_adjust(&only_sys, &prev2, &ut, &st);
	EXPECT_EQ(ut, 0u);
	EXPECT_EQ(st, 7000000u);
}

TEST(Cputime, RunTimeThatDidNotAdvanceReportsThePreviousSplit)
{
	cputime_prev prev{};
	u64 ut, st;
	cputime_sample s = { 4000000, 1000000, 3000000 };
	cputime_scale_adjust(&s, &prev, &ut, &st);
	EXPECT_EQ(st, 3000000u);
	EXPECT_EQ(ut, 1000000u);
	// Samples moved the other way, run time did not: same answer.
	cputime_sample t = { 4000000, 3000000, 1000000 };
	cputime_scale_adjust(&t, &prev, &ut, &st);
	EXPECT_EQ(st, 3000000u);
	EXPECT_EQ(ut, 1000000u);
}

TEST(Cputime, RandomSamplesStayMonotonicSumToRunTimeAndConverge)
{
	std::mt19937 rng(7);
	for (int run = 0; run < 50; run++) {
		cputime_prev prev{};
		cputime_sample s{};
		u64 last_ut = 0, last_st = 0;
		unsigned user_share = rng() % 101; // percent of ticks that are user
		for (int i = 0; i < 2000; i++) {
			u64 ran = rng() % 3000000;
			s.rtime += ran;
			// Sampling: whole ticks, at the share's odds.
			if (rng() % 4 == 0) {
				if (rng() % 100 < user_share)
					s.utime += 1000000;
				else
					s.stime += 1000000;
			}
			u64 ut, st;
			cputime_scale_adjust(&s, &prev, &ut, &st);
			ASSERT_GE(ut, last_ut);
			ASSERT_GE(st, last_st);
			if (s.rtime > last_ut + last_st) {
				ASSERT_EQ(ut + st, s.rtime);
			}
			last_ut = ut, last_st = st;
		}
		if (s.utime && s.stime) {
			double want = (double)s.stime / (double)(s.utime + s.stime);
			EXPECT_NEAR((double)last_st / (double)s.rtime, want, 0.05) << "share " << user_share;
		}
	}
}

TEST(Cputime, SystemSamplesGoToIrqSoftirqOrSystem)
{
	struct {
		unsigned int count, offset;
		cpu_usage_stat want;
	} cases[] = {
		{ HARDIRQ_OFFSET, HARDIRQ_OFFSET, CPUTIME_SYSTEM },  // the tick itself
		{ HARDIRQ_OFFSET | SOFTIRQ_OFFSET, HARDIRQ_OFFSET, CPUTIME_SOFTIRQ },
		{ 2 * HARDIRQ_OFFSET, HARDIRQ_OFFSET, CPUTIME_IRQ }, // tick inside an interrupt
		{ HARDIRQ_OFFSET | 2 * SOFTIRQ_OFFSET, HARDIRQ_OFFSET, CPUTIME_SYSTEM }, // bottom halves off
		{ 0, 0, CPUTIME_SYSTEM },
		{ 3, 0, CPUTIME_SYSTEM },
	};
	for (auto &c : cases)
		EXPECT_EQ(cputime_system_index(c.count, c.offset), c.want) << std::hex << c.count;
}
} // namespace
} // namespace vorix
