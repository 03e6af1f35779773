// Clock-source factors and selection, the timekeeper on a fake counter
// (reads, setting, accumulation, leap seconds) and NTP tuning.
#include <gtest/gtest.h>
#include "time/host_timex_names.h"
#include <vorix/clocksource.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/ktime.h>
#include <vorix/timekeeping.h>
#include <vorix/timex.h>
#include "shim/printk.h"

namespace vorix {
bool test_may_set_time = true;
bool capable(int cap) { return cap == CAP_SYS_TIME && test_may_set_time; }

namespace {
// A 1 GHz counter the test moves by hand.
u64 fake_cycles;
u64 fake_read(clocksource *) { return fake_cycles; }
clocksource fake_cs = {
	.read = fake_read,
	.mask = CLOCKSOURCE_MASK(64),
	.name = "fake",
	.rating = 300,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

timespec64 persistent_now;
void fake_wallclock(timespec64 *ts) { *ts = persistent_now; }

// Boots the clocks once: the tick-based clock first, then the fake
// counter chosen at the file-system start-up level.
void boot_clocks()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	// Switching clocks needs the other CPUs stopped: boot with one.
	__cpu_online_mask.bits[0] = 1;
	wallclock_read = fake_wallclock;
	persistent_now = {1700000000, 0};
	timekeeping_init();
	__clocksource_register_scale(&jiffies_clocksource, 1, 0);
	vorix_shim::printk_clear();
	clocksource_register_hz(&fake_cs, 1000000000);
	EXPECT_EQ(vorix_shim::printk_log_plain().find("Switched"), std::string::npos);
	clocksource_done_booting();
	EXPECT_NE(vorix_shim::printk_log_plain().find("clocksource: Switched to clocksource fake"),
		  std::string::npos);
}

// Advances the counter by ns and runs the tick's accumulation once per ms.
void run_ticks(u64 ns)
{
	while (ns) {
		u64 step = ns < 1000000 ? ns : 1000000;
		fake_cycles += step;
		ns -= step;
		timekeeping_tick_update();
	}
}

TEST(ClockFactors, MultShift)
{
	u32 mult, shift;
	// 1 GHz to ns is the identity: mult is exactly 2^shift.
	clocks_calc_mult_shift(&mult, &shift, 1000000000, 1000000000, 4);
	EXPECT_EQ((u64)mult, 1ull << shift);
	// Any frequency: converting max_seconds worth of cycles stays within
	// 64 bits and within a part per million.
	struct {
		u32 from, to, maxsec;
	} cases[] = {
		{3579545, 1000000000, 4}, {1193182, 1000000000, 3600}, {2400000000u, 1000000000, 600},
		{1000000000, 2400000000u, 1}, {32768, 1000000000, 131072}, {100000000, 1000000000, 42},
	};
	for (auto &c : cases) {
		clocks_calc_mult_shift(&mult, &shift, c.from, c.to, c.maxsec);
		u64 cycles = (u64)c.from * c.maxsec;
		EXPECT_LE((u64)mult, ~0ull / cycles) << c.from;
		long double exact = (long double)c.to / c.from;
		long double got = (long double)mult / (1ull << shift);
		EXPECT_NEAR((double)(got / exact), 1.0, 1e-6) << c.from << " shift " << shift;
	}

	// A 64-bit counter gets at most 600 seconds of conversion range.
	clocksource wide = {};
	wide.mask = CLOCKSOURCE_MASK(64);
	wide.name = "wide";
	__clocksource_update_freq_scale(&wide, 1, 1000000000);
	EXPECT_EQ((u64)wide.mult, 1ull << wide.shift);
	EXPECT_EQ(wide.max_adjust, (u32)((u64)wide.mult * 11 / 100));
	EXPECT_LE((u64)wide.mult, ~0ull / (600ull * 1000000000ull));
	// A 24-bit 3.58 MHz counter: the limits come from its width.
	clocksource pm = {};
	pm.mask = CLOCKSOURCE_MASK(24);
	pm.name = "pm";
	__clocksource_update_freq_scale(&pm, 1, 3579545);
	EXPECT_EQ(pm.max_cycles, 0xffffffu);
	EXPECT_NEAR((double)pm.max_idle_ns, 0xffffff / 3.579545 * 1000 / 2 * 0.89, 2e6);
	EXPECT_EQ(pm.error_margin, 250000u); // 279 ns per cycle is below the floor
}

struct Clocks : ::testing::Test {
	void SetUp() override { boot_clocks(); }
};

TEST_F(Clocks, ReadsFollowTheCounter)
{
	timespec64 mono0, real0;
	ktime_get_ts64(&mono0);
	ktime_get_real_ts64(&real0);
	ktime_t m0 = ktime_get(), raw0 = ktime_get_raw();
	fake_cycles += 123456789;
	EXPECT_EQ(ktime_get() - m0, 123456789);
	EXPECT_EQ(ktime_get_raw() - raw0, 123456789);
	timespec64 real1;
	ktime_get_real_ts64(&real1);
	EXPECT_EQ(timespec64_to_ns(&real1) - timespec64_to_ns(&real0), 123456789);
	EXPECT_EQ(ktime_get_real() - ktime_get(), ktime_get_with_offset(TK_OFFS_REAL) - ktime_get());
	// A counter read behind the last accumulation gives delta 0, never a
	// jump forward by most of the counter's range.
	run_ticks(5000000);
	fake_cycles -= 2000000; // behind the last accumulation
	timespec64 acc;
	ktime_get_coarse_ts64(&acc);
	EXPECT_EQ(ktime_get(), timespec64_to_ns(&acc));
	fake_cycles += 2000000;
	// Coarse reads only move with the tick.
	timespec64 c0, c1;
	ktime_get_coarse_real_ts64(&c0);
	fake_cycles += 700000;
	ktime_get_coarse_real_ts64(&c1);
	EXPECT_EQ(timespec64_compare(&c0, &c1), 0);
	run_ticks(300000);
	ktime_get_coarse_real_ts64(&c1);
	EXPECT_EQ(timespec64_to_ns(&c1) - timespec64_to_ns(&c0), 1000000);
}

TEST_F(Clocks, TickAccumulatesWholeIntervalsAndSeconds)
{
	ktime_t m0 = ktime_get();
	time64_t s0 = ktime_get_real_seconds();
	run_ticks(2500000000ull);
	EXPECT_EQ(ktime_get() - m0, 2500000000ll);
	EXPECT_GE(ktime_get_real_seconds() - s0, 2);
	// A long gap (idle) is folded in logarithmic steps, to the same time.
	m0 = ktime_get();
	fake_cycles += 7777777777ull;
	timekeeping_tick_update();
	EXPECT_EQ(ktime_get() - m0, 7777777777ll);
	timespec64 c;
	ktime_get_coarse_ts64(&c);
	EXPECT_LE(ktime_get() - timespec64_to_ns(&c), 1000000);
}

TEST_F(Clocks, SettingTheWallClock)
{
	ktime_t mono = ktime_get();
	timespec64 ts = {8277292035ll, 0};
	EXPECT_EQ(do_settimeofday64(&ts), 0);
	EXPECT_EQ(ktime_get_real_seconds(), 8277292035ll);
	EXPECT_EQ(ktime_get(), mono); // the monotonic clock does not step
	ts.tv_sec = 8277292036ll;
	EXPECT_EQ(do_settimeofday64(&ts), -EINVAL);
	ts = {5, 1000000000};
	EXPECT_EQ(do_settimeofday64(&ts), -EINVAL);
	ts = {-1, 0};
	EXPECT_EQ(do_settimeofday64(&ts), -EINVAL);
	// Before boot: the monotonic clock would be ahead of the wall clock.
	ts = {0, 0};
	EXPECT_EQ(do_settimeofday64(&ts), -EINVAL);
	EXPECT_EQ(ktime_get_real_seconds(), 8277292035ll);

	ts = {1800000000, 500000000};
	ASSERT_EQ(do_settimeofday64(&ts), 0);
	timespec64 now;
	ktime_get_real_ts64(&now);
	EXPECT_EQ(now.tv_sec, 1800000000);
	EXPECT_EQ(now.tv_nsec, 500000000);
	EXPECT_EQ(ktime_get_real(), 1800000000500000000ll);
	// Stepping by an offset, forwards and backwards (a negative offset has
	// negative seconds and a normalised fraction).
	timespec64 step = {10, 250000000};
	ASSERT_EQ(timekeeping_shift_wall(&step), 0);
	step = {-1, 500000000};
	ASSERT_EQ(timekeeping_shift_wall(&step), 0);
	ktime_get_real_ts64(&now);
	EXPECT_EQ(now.tv_sec, 1800000010);
	EXPECT_EQ(now.tv_nsec, 250000000);
	step = {0, 1000000000};
	EXPECT_EQ(timekeeping_shift_wall(&step), -EINVAL);
	// Boot time stays the wall time at boot: wall minus monotonic.
	timespec64 boot;
	getboottime64(&boot);
	EXPECT_EQ(timespec64_to_ns(&boot), ktime_get_real() - ktime_get());
}

__kernel_timex tx(u32 modes)
{
	__kernel_timex t = {};
	t.modes = modes;
	return t;
}

TEST_F(Clocks, AdjtimeSlewsFiveHundredMicrosecondsPerSecond)
{
	timespec64 start = {1800000000, 0};
	ASSERT_EQ(do_settimeofday64(&start), 0);
	run_ticks(1000000); // fold the set into a tick
	__kernel_timex t = tx(ADJ_OFFSET_SINGLESHOT);
	t.offset = 1200;
	ASSERT_GE(ntp_adjtimex(&t), 0);
	EXPECT_EQ(t.offset, 0); // the previous amount
	// Each second the tick length carries 500, 500, then 200 us extra.
	ktime_t prev = ktime_get_real(), mono = ktime_get();
	s64 extra[4];
	for (int i = 0; i < 4; i++) {
		run_ticks(1000000000ull);
		ktime_t now = ktime_get_real();
		extra[i] = (now - prev) - 1000000000ll;
		prev = now;
	}
	// Steered, not stepped, to within the multiplier's rounding.
	EXPECT_NEAR((double)(ktime_get() - mono), 4001200000.0, 1000);
	// The steering lags one second behind the request, and converges:
	// +0.5, +0.5, +0.2 ms in the seconds after it was read.
	s64 total = extra[0] + extra[1] + extra[2] + extra[3];
	EXPECT_NEAR((double)total, 1200000, 2000);
	EXPECT_NEAR((double)extra[1], 500000, 2000);
	t = tx(ADJ_OFFSET_SS_READ);
	ASSERT_GE(ntp_adjtimex(&t), 0);
	EXPECT_EQ(t.offset, 0);
}

TEST_F(Clocks, TuningCallChecks)
{
	struct {
		u32 modes;
		s64 tick;
		bool may;
		int want;
	} cases[] = {
		{ADJ_TICK, 8999, true, -EINVAL},   {ADJ_TICK, 11001, true, -EINVAL},
		{ADJ_TICK, 9000, true, TIME_ERROR}, {ADJ_TICK, 11000, true, TIME_ERROR},
		{ADJ_TICK, 10000, false, -EPERM},   {0, 0, false, TIME_ERROR},
		{ADJ_ADJTIME, 0, true, -EINVAL},    {ADJ_OFFSET_SINGLESHOT, 0, false, -EPERM},
		{ADJ_OFFSET_SS_READ, 0, false, TIME_ERROR},
	};
	for (auto &c : cases) {
		test_may_set_time = c.may;
		__kernel_timex t = tx(c.modes);
		t.tick = c.tick;
		EXPECT_EQ(ntp_adjtimex(&t), c.want) << std::hex << c.modes << std::dec << " " << c.tick;
	}
	test_may_set_time = true;
	__kernel_timex t = tx(ADJ_TICK);
	t.tick = 10000;
	ASSERT_GE(ntp_adjtimex(&t), 0);
	// A time constant of 7 in microsecond mode is stored as 10.
	t = tx(ADJ_TIMECONST);
	t.constant = 7;
	ntp_adjtimex(&t);
	EXPECT_EQ(t.constant, 10);
	// The query fills the fixed fields and the clock.
	t = tx(0);
	EXPECT_EQ(ntp_adjtimex(&t), TIME_ERROR); // unsynchronised
	EXPECT_EQ(t.precision, 1);
	EXPECT_EQ(t.tolerance, 32768000);
	EXPECT_EQ(t.tick, 10000);
	EXPECT_EQ(t.time.tv_sec, ktime_get_real_seconds());
	// A set offset with bad microseconds is refused before anything moves.
	t = tx(ADJ_SETOFFSET);
	t.time.tv_usec = 1000000;
	EXPECT_EQ(ntp_adjtimex(&t), -EINVAL);
	t = tx(ADJ_SETOFFSET | ADJ_NANO);
	t.time.tv_sec = 3;
	t.time.tv_usec = 5;
	time64_t before = ktime_get_real_seconds();
	EXPECT_GE(ntp_adjtimex(&t), 0);
	EXPECT_EQ(ktime_get_real_seconds() - before, 3);
	t = tx(ADJ_MICRO);
	ntp_adjtimex(&t);
}

TEST_F(Clocks, InsertedLeapSecond)
{
	// 23:59:58 UTC on 2016-12-31.
	timespec64 ts = {1483228798, 0};
	ASSERT_EQ(do_settimeofday64(&ts), 0);
	__kernel_timex t = tx(ADJ_STATUS | ADJ_MAXERROR);
	t.status = STA_INS | STA_PLL;
	t.maxerror = 0;
	ASSERT_GE(ntp_adjtimex(&t), 0);
	int tai0 = timekeeping_tai_offset();
	ktime_t tai_clock0 = ktime_get_clocktai();
	vorix_shim::printk_clear();
	run_ticks(1000000000ull); // 23:59:59: armed for midnight
	t = tx(0);
	EXPECT_EQ(ntp_adjtimex(&t), TIME_INS);
	run_ticks(1000000000ull); // midnight: 23:59:59 again (the inserted second)
	EXPECT_NE(vorix_shim::printk_log_plain().find("Clock: inserting leap second 23:59:60 UTC"),
		  std::string::npos);
	EXPECT_EQ(ktime_get_real_seconds(), 1483228799);
	EXPECT_EQ(timekeeping_tai_offset(), tai0 + 1);
	// TAI runs on without a step; UTC repeated a second.
	EXPECT_EQ(ktime_get_clocktai() - tai_clock0, 2000000000ll);
	t = tx(0);
	EXPECT_EQ(ntp_adjtimex(&t), TIME_OOP);
	run_ticks(1000000000ull);
	EXPECT_EQ(ktime_get_real_seconds(), 1483228800);
	t = tx(0);
	EXPECT_EQ(ntp_adjtimex(&t), TIME_WAIT);
	t = tx(ADJ_STATUS);
	t.status = 0;
	ntp_adjtimex(&t);
	run_ticks(1000000000ull);
	t = tx(0);
	EXPECT_EQ(ntp_adjtimex(&t), TIME_OK);
}

TEST_F(Clocks, OverrideAndUnbind)
{
	vorix_shim::printk_clear();
	ASSERT_EQ(clocksource_set_override("jiffies\n"), 0);
	EXPECT_EQ(clocksource_current_get(), &jiffies_clocksource);
	ktime_t m0 = ktime_get();
	fake_cycles += 5000000; // no longer read
	EXPECT_EQ(ktime_get(), m0);
	ASSERT_EQ(clocksource_set_override(""), 0);
	EXPECT_EQ(clocksource_current_get(), &fake_cs);
	EXPECT_EQ(clocksource_set_override("a-name-of-thirty-two-characters!"), -EINVAL);
	// The monotonic clock went on from where the jiffies clock left it.
	EXPECT_GE(ktime_get(), m0);
}
} // namespace
} // namespace vorix
