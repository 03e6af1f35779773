// High-resolution timers: saturating time arithmetic, forwarding, the
// clock bases, and expiry from the tick that is never early.
#include <gtest/gtest.h>
#include <random>
#include <vector>
// The host's clock-id macros give way to the kernel's constants.
#undef CLOCK_REALTIME
#undef CLOCK_MONOTONIC
#undef CLOCK_BOOTTIME
#undef CLOCK_TAI
#include <vorix/clocksource.h>
#include <vorix/cpumask.h>
#include <vorix/hrtimer.h>
#include <vorix/timekeeping.h>

namespace vorix {
namespace {
u64 fake_cycles = 5000000000ull; // a 1 GHz counter
u64 fake_read(clocksource *) { return fake_cycles; }
clocksource fake_cs = {.read = fake_read, .mask = CLOCKSOURCE_MASK(64), .name = "fake", .rating = 300,
		       .flags = CLOCK_SOURCE_IS_CONTINUOUS};
void wall_2020(timespec64 *ts) { *ts = {1600000000, 0}; }

struct Hr : ::testing::Test {
	static void SetUpTestSuite()
	{
		__cpu_online_mask.bits[0] = 1;
		wallclock_read = wall_2020;
		timekeeping_init();
		clocksource_register_hz(&fake_cs, 1000000000);
		clocksource_done_booting();
		hrtimers_init();
	}
	// Advances time in 1 ms ticks, running the queues on each.
	void ticks(int n)
	{
		while (n--) {
			fake_cycles += 1000000;
			timekeeping_tick_update();
			hrtimer_tick_run();
		}
	}
};

TEST(KtimeMath, AddSafeAndDivide)
{
	struct {
		ktime_t a, b, want;
	} cases[] = {
		{1, 2, 3},
		{KTIME_MAX - 1, 1, KTIME_MAX},
		{KTIME_MAX - 1, 2, KTIME_MAX},
		{KTIME_MAX, KTIME_MAX, KTIME_MAX},
		{KTIME_MAX / 2 + 1, KTIME_MAX / 2 + 1, KTIME_MAX},
		{-5, 3, KTIME_MAX}, // negative sums are "never"
	};
	for (auto &c : cases)
		EXPECT_EQ(ktime_add_safe(c.a, c.b), c.want) << c.a << " + " << c.b;
	EXPECT_EQ(__ktime_divns(1000000000000ll, 1000), 1000000000ll);
	EXPECT_EQ(__ktime_divns(-7000000000ll, 7), -1000000000ll);
	// A 64-bit divisor: both sides shift until it fits 32 bits.
	EXPECT_NEAR((double)__ktime_divns(0x7000000000000000ll, 0x100000001ll), (double)0x70000000, 2);
}

hrtimer_restart never_called(hrtimer *) { return HRTIMER_NORESTART; }

TEST_F(Hr, ForwardAndSaturation)
{
	hrtimer t;
	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	t.function = never_called;
	t.node.expires = t.softexpires = 1000000;
	// Now before the expiry: nothing.
	EXPECT_EQ(hrtimer_forward(&t, 999999, 5000000), 0u);
	EXPECT_EQ(hrtimer_get_expires(&t), 1000000);
	// An interval below the resolution forwards by the resolution.
	EXPECT_EQ(hrtimer_forward(&t, 1000000, 10), 1u);
	EXPECT_EQ(hrtimer_get_expires(&t), 1000000 + (ktime_t)hrtimer_resolution);
	// Several periods late: the overruns are counted, expiry lands after now.
	t.node.expires = t.softexpires = 0;
	EXPECT_EQ(hrtimer_forward(&t, 10500000, 3000000), 4u);
	EXPECT_EQ(hrtimer_get_expires(&t), 12000000);
	EXPECT_EQ(hrtimer_get_softexpires(&t), 12000000);
	EXPECT_EQ(hrtimer_forward(&t, 12000000, 3000000), 1u); // exactly on time
	EXPECT_EQ(hrtimer_get_expires(&t), 15000000);
	// Near the end of time it saturates instead of going negative.
	t.node.expires = t.softexpires = KTIME_MAX - 10;
	EXPECT_EQ(hrtimer_forward(&t, KTIME_MAX - 5, 1000000), 1u);
	EXPECT_EQ(hrtimer_get_expires(&t), KTIME_MAX);

	hrtimer_start_range_ns(&t, KTIME_MAX - 100, 1000, HRTIMER_MODE_ABS);
	EXPECT_EQ(hrtimer_get_expires(&t), KTIME_MAX);
	EXPECT_EQ(hrtimer_get_softexpires(&t), KTIME_MAX - 100);
	hrtimer_start_range_ns(&t, KTIME_MAX - 100, ~0ull, HRTIMER_MODE_REL);
	EXPECT_EQ(hrtimer_get_expires(&t), KTIME_MAX);
	EXPECT_EQ(hrtimer_try_to_cancel(&t), 1);
	EXPECT_EQ(hrtimer_try_to_cancel(&t), 0);
	EXPECT_FALSE(hrtimer_active(&t));
}

struct rec {
	hrtimer t;
	ktime_t due;
	ktime_t fired_at;
	int fired;
};
hrtimer_restart note(hrtimer *t)
{
	rec *r = reinterpret_cast<rec *>(t);
	r->fired++;
	r->fired_at = hrtimer_cb_get_time(t);
	return HRTIMER_NORESTART;
}

TEST_F(Hr, ThousandTimersNeverEarlyWithinATick)
{
	std::mt19937 rng(11);
	std::vector<rec> recs(1000);
	ktime_t now = ktime_get();
	for (auto &r : recs) {
		s32 clk = (rng() % 2) ? CLOCK_MONOTONIC : CLOCK_BOOTTIME;
		hrtimer_init(&r.t, clk, HRTIMER_MODE_REL);
		r.t.function = note;
		ktime_t d = rng() % 300000000; // up to 0.3 s
		r.due = now + d;
		hrtimer_start(&r.t, d, HRTIMER_MODE_REL);
	}
	ticks(301);
	for (auto &r : recs) {
		ASSERT_EQ(r.fired, 1);
		EXPECT_GE(r.fired_at, r.due);
		EXPECT_LT(r.fired_at - r.due, 1000000); // within one tick
		EXPECT_FALSE(hrtimer_active(&r.t));
	}
}

TEST_F(Hr, RelativeRealtimeIgnoresClockSteps)
{
	rec rel = {}, abs = {};
	hrtimer_init(&rel.t, CLOCK_REALTIME, HRTIMER_MODE_REL);
	hrtimer_init(&abs.t, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	rel.t.function = abs.t.function = note;
	hrtimer_start(&rel.t, 50000000, HRTIMER_MODE_REL);
	hrtimer_start(&abs.t, ktime_get_real() + 50000000, HRTIMER_MODE_ABS);
	// The wall clock jumps a minute ahead: the absolute real-time timer is
	// due, the relative one still waits its 50 ms.
	timespec64 ts;
	ktime_get_real_ts64(&ts);
	ts.tv_sec += 60;
	ASSERT_EQ(do_settimeofday64(&ts), 0);
	ticks(1);
	EXPECT_EQ(abs.fired, 1);
	EXPECT_EQ(rel.fired, 0);
	ticks(50);
	EXPECT_EQ(rel.fired, 1);
}

// Periodic: forwards itself; or re-starts itself and also asks for restart.
int periodic_runs;
hrtimer_restart periodic(hrtimer *t)
{
	periodic_runs++;
	hrtimer_forward(t, hrtimer_cb_get_time(t), 2000000);
	return periodic_runs < 5 ? HRTIMER_RESTART : HRTIMER_NORESTART;
}
int self_runs, self_try_cancel;
hrtimer_restart self_start(hrtimer *t)
{
	self_runs++;
	self_try_cancel = hrtimer_try_to_cancel(t);
	if (self_runs < 3)
		hrtimer_start(t, 1000000, HRTIMER_MODE_REL);
	return self_runs < 3 ? HRTIMER_RESTART : HRTIMER_NORESTART;
}

TEST_F(Hr, RestartingCallbacks)
{
	hrtimer p;
	hrtimer_init(&p, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	p.function = periodic;
	hrtimer_start(&p, 2000000, HRTIMER_MODE_REL);
	ticks(20);
	EXPECT_EQ(periodic_runs, 5);
	EXPECT_FALSE(hrtimer_active(&p));

	hrtimer s;
	hrtimer_init(&s, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	s.function = self_start;
	hrtimer_start(&s, 1000000, HRTIMER_MODE_REL);
	ticks(1);
	EXPECT_EQ(self_runs, 1);
	EXPECT_EQ(self_try_cancel, -1); // its own callback is running
	EXPECT_TRUE(hrtimer_is_queued(&s));
	ticks(10);
	EXPECT_EQ(self_runs, 3); // queued once per start, never twice
	EXPECT_FALSE(hrtimer_active(&s));
	// The next event the wheel sees is the earliest queued timer.
	EXPECT_EQ(hrtimer_next_event_for_wheel(), KTIME_MAX);
	hrtimer_start(&s, 7000000, HRTIMER_MODE_REL);
	EXPECT_EQ(hrtimer_next_event_for_wheel(), hrtimer_get_expires(&s));
	EXPECT_EQ(hrtimer_cancel(&s), 1);
}
} // namespace
} // namespace vorix
