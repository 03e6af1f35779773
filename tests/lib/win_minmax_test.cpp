// Windowed min/max: the examples of the design, resets, and a random
// stream checked against the true extreme over the window (the estimate is
// always a value seen within the window, and never worse than the newest).
#include <gtest/gtest.h>
#include <deque>
#include <random>
#include <vorix/win_minmax.h>

using namespace vorix;

TEST(WinMinmax, MaximumExample)
{
	minmax m = {};
	EXPECT_EQ(minmax_running_max(&m, 100, 0, 10), 10u);
	EXPECT_EQ(minmax_running_max(&m, 100, 30, 5), 10u);
	EXPECT_EQ(minmax_running_max(&m, 100, 60, 7), 10u);
	EXPECT_EQ(minmax_running_max(&m, 100, 110, 1), 7u); // the best (t = 0) expired
}

TEST(WinMinmax, ResetsAndEqualValues)
{
	minmax m = {};
	EXPECT_EQ(minmax_running_max(&m, 100, 5, 0), 0u); // zeroed record: reset
	EXPECT_EQ(m.s[2].time, 5u);

	// More than a window after the third point: reset whatever the value.
	minmax r;
	minmax_reset(&r, 0, 50);
	EXPECT_EQ(minmax_running_max(&r, 10, 11, 1), 1u);
	EXPECT_EQ(r.s[0].time, 11u);

	// Minimum: an equal value counts as a new best at the newer time.
	minmax n;
	minmax_reset(&n, 0, 7);
	EXPECT_EQ(minmax_track_min(&n, 100, 20, 7), 7u);
	EXPECT_EQ(n.s[0].time, 20u);
	EXPECT_EQ(n.s[2].time, 20u);
	EXPECT_EQ(minmax_track_min(&n, 100, 30, 9), 7u);
	EXPECT_EQ(minmax_track_min(&n, 100, 40, 3), 3u);
}

TEST(WinMinmax, RandomStreamStaysWithinTheWindow)
{
	std::mt19937 rng(24);
	for (bool max : {true, false}) {
		minmax m = {};
		std::deque<std::pair<u32, u32>> seen;
		u32 t = 0x7fffff00; // crosses 2^31 and keeps going
		const u32 win = 50;
		for (int i = 0; i < 5000; i++) {
			t += rng() % 7;
			u32 v = rng() % 1000;
			seen.emplace_back(t, v);
			while (t - seen.front().first > 3 * win)
				seen.pop_front();
			u32 est = max ? minmax_running_max(&m, win, t, v) : minmax_track_min(&m, win, t, v);
			// The estimate is some value measured at most a window before
			// the third point, and at least as good as the newest.
			bool found = false;
			for (auto &[st, sv] : seen)
				found |= sv == est && t - st <= 2 * win;
			ASSERT_TRUE(found) << i;
			ASSERT_TRUE(max ? est >= v : est <= v);
			// Nothing older than the best choice beats it within it.
			u32 best = v;
			for (auto &[st, sv] : seen)
				if (st >= m.s[0].time)
					best = max ? std::max(best, sv) : std::min(best, sv);
			ASSERT_EQ(est, best) << i;
		}
	}
}
