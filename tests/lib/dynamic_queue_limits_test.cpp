// Dynamic queue limits: starvation raises the limit, slack held for the
// hold time lowers it, an idle completion changes nothing but the marks,
// bounds, and the fatal over-completion.
#include <gtest/gtest.h>
#include <random>
#include <vorix/dynamic_queue_limits.h>
#include <vorix/jiffies.h>

using namespace vorix;

TEST(Dql, StarvationRaisesTheLimit)
{
	dql q;
	dql_init(&q, 250);
	q.limit = 3000;
	dql_queued(&q, 5000);
	dql_completed(&q, 5000);
	// Over the limit by 2000 with nothing left in flight: the limit rises
	// by what was completed beyond the previous queued total (5000) plus
	// the previous excess (0).
	EXPECT_EQ(q.limit, 8000u);
	EXPECT_EQ(q.avail_mark, 8000u + 5000u);
	EXPECT_EQ(q.prev_over_limit, 0u); // limit changed
}

TEST(Dql, IdleCompletionChangesOnlyTheMarks)
{
	dql q;
	dql_init(&q, 250);
	dql_queued(&q, 100);
	dql_completed(&q, 100);
	dql before = q;
	q.last_queued = 77;
	dql_completed(&q, 0);
	EXPECT_EQ(q.limit, before.limit);
	EXPECT_EQ(q.completed_total, before.completed_total);
	EXPECT_EQ(q.prev_last_queued, 77u);
	EXPECT_EQ(q.avail_mark, before.limit + before.completed_total);
}

TEST(Dql, SlackLowersTheLimitOnlyAfterTheHoldTime)
{
	jiffies = 1000;
	dql q;
	dql_init(&q, 250);
	q.limit = 100000;
	// Always much more in flight than each completion needs.
	dql_queued(&q, 50000);
	dql_completed(&q, 1000);
	unsigned int limit = q.limit;
	for (int t = 1; t <= 250; t++) {
		jiffies = 1000 + t;
		dql_queued(&q, 1000);
		dql_completed(&q, 1000);
		ASSERT_EQ(q.limit, limit) << t;
	}
	jiffies = 1000 + 251;
	dql_queued(&q, 1000);
	dql_completed(&q, 1000);
	EXPECT_LT(q.limit, limit);
}

TEST(Dql, LimitStaysWithinBounds)
{
	std::mt19937 rng(25);
	dql q;
	dql_init(&q, 5);
	q.min_limit = 1500;
	q.max_limit = 64000;
	dql_reset(&q);
	unsigned int outstanding = 0;
	for (int i = 0; i < 20000; i++) {
		jiffies = jiffies + rng() % 2;
		if (rng() % 2) {
			unsigned int n = 60 + rng() % 9000;
			dql_queued(&q, n);
			outstanding += n;
		} else {
			unsigned int n = outstanding ? rng() % (outstanding + 1) : 0;
			dql_completed(&q, n);
			outstanding -= n;
		}
		ASSERT_GE(q.limit, 1500u);
		ASSERT_LE(q.limit, 64000u);
	}
}

TEST(DqlDeathTest, CompletingMoreThanOutstandingIsFatal)
{
	dql q;
	dql_init(&q, 10);
	dql_queued(&q, 10);
	EXPECT_DEATH(dql_completed(&q, 11), "kernel BUG");
}
