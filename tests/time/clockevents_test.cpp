// Clock event devices (conversion limits, states, programming with the
// minimum-delta ladder) and the periodic tick on top of them.
#include <gtest/gtest.h>
#include <vector>
#include <vorix/clockchips.h>
#include <vorix/clocksource.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/timekeeping.h>
#include "shim/printk.h"

namespace vorix {
namespace {
u64 fake_cycles; // a 1 GHz counter: cycles are nanoseconds
u64 fake_read(clocksource *) { return fake_cycles; }
clocksource fake_cs = {.read = fake_read, .mask = CLOCKSOURCE_MASK(64), .name = "fake", .rating = 300,
		       .flags = CLOCK_SOURCE_IS_CONTINUOUS};
void no_wallclock(timespec64 *ts) { *ts = {0, 0}; }

void boot_clocks()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	__cpu_online_mask.bits[0] = 1;
	wallclock_read = no_wallclock;
	fake_cycles = 10000000000ull;
	timekeeping_init();
	clocksource_register_hz(&fake_cs, 1000000000);
	clocksource_done_booting();
	ASSERT_EQ(clocksource_current_get(), &fake_cs);
}

// A programmable device that records what it was asked and can refuse.
struct fake_dev {
	clock_event_dev dev;
	std::vector<unsigned long> programmed;
	int refuse; // refuse this many programmings (-1: always)
	int periodic_entered;
};
fake_dev *fake_of(clock_event_dev *d) { return reinterpret_cast<fake_dev *>(d); }
int fake_next(unsigned long cycles, clock_event_dev *d)
{
	fake_dev *f = fake_of(d);
	f->programmed.push_back(cycles);
	if (f->refuse) {
		if (f->refuse > 0)
			f->refuse--;
		return -ETIME;
	}
	return 0;
}
int fake_periodic(clock_event_dev *d)
{
	fake_of(d)->periodic_entered++;
	return 0;
}

fake_dev make_dev(const char *name, unsigned int features, int rating)
{
	fake_dev f = {};
	f.dev.name = name;
	f.dev.features = features;
	f.dev.rating = rating;
	f.dev.set_next_event = fake_next;
	f.dev.enter_periodic = fake_periodic;
	f.dev.cpumask = cpumask_of(0);
	f.dev.irq = -1;
	return f;
}

TEST(ClockEvents, DeltaConversionLimits)
{
	fake_dev f = make_dev("conv", CLOCK_EVT_FEAT_ONESHOT, 100);
	// PIT-like: 1,193,182 Hz, 15 to 32,767 ticks.
	f.dev.min_delta_cycles = 15;
	f.dev.max_delta_cycles = 0x7fff;
	clocks_calc_mult_shift(&f.dev.mult, &f.dev.shift, 1000000000, 1193182, 1);
	u64 min_ns = clockevent_delta2ns(15, &f.dev);
	EXPECT_NEAR((double)min_ns, 15 / 1.193182e-3, 2);
	// The conversion never gives less than 1,000 ns ...
	EXPECT_EQ(clockevent_delta2ns(1, &f.dev), 1000u);
	EXPECT_EQ(clockevent_delta2ns(0, &f.dev), 1000u);
	// ... and a latch whose shift overflows gives the largest delta.
	fake_dev w = make_dev("wide", CLOCK_EVT_FEAT_ONESHOT, 100);
	w.dev.mult = 3u << 20;
	w.dev.shift = 40;
	EXPECT_EQ(clockevent_delta2ns(1ul << 24, &w.dev), ~0ull / w.dev.mult);
	EXPECT_EQ(clockevent_delta2ns((1ul << 24) - 1, &w.dev),
		  ((((u64)(1ul << 24) - 1) << 40) + w.dev.mult - 1) / w.dev.mult);
	// Rounded up: programming the result covers at least the latch.
	for (unsigned long latch : {15ul, 100ul, 1193ul, 32767ul}) {
		u64 ns = clockevent_delta2ns(latch, &f.dev);
		EXPECT_GE((ns * f.dev.mult) >> f.dev.shift, latch) << latch;
	}
}

TEST(ClockEvents, MinimumDeltaLadder)
{
	boot_clocks();
	fake_dev f = make_dev("stubborn", CLOCK_EVT_FEAT_ONESHOT, 100);
	f.dev.mult = 1u << 20; // ticks are nanoseconds
	f.dev.shift = 20;
	f.dev.min_delta_ns = 1000;
	f.dev.max_delta_ns = 1000000000;
	f.dev.state = CLOCK_EVT_STATE_ONESHOT;
	f.refuse = -1;
	vorix_shim::printk_clear();
	fake_cycles += 1000000000; // a second after boot
	EXPECT_EQ(clockevents_program(&f.dev, ktime_get() - 5, true), -ETIME);
	std::string log = vorix_shim::printk_log_plain();
	// 5,000 first, then half as much again each time, up to one tick.
	std::vector<u64> want = {5000, 7500, 11250};
	u64 v = 11250;
	while (v < 1000000) {
		v += v >> 1;
		want.push_back(v < 1000000 ? v : 1000000);
	}
	size_t at = 0;
	for (u64 w : want) {
		std::string line = "CE: stubborn increased min_delta_ns to " + std::to_string(w) + " nsec";
		size_t p = log.find(line, at);
		ASSERT_NE(p, std::string::npos) << line;
		at = p + 1;
	}
	EXPECT_NE(log.find("CE: Reprogramming failure. Giving up"), std::string::npos);
	EXPECT_EQ(f.dev.next_event, KTIME_MAX);
	// Three attempts at each minimum: the first at 1,000 ns, the last at
	// the one-tick limit.
	EXPECT_EQ(f.programmed.size(), 3 * (want.size() + 1));
	EXPECT_EQ(f.programmed.front(), 1000u);
	EXPECT_EQ(f.programmed.back(), 1000000u);

	// Two refusals are absorbed without raising the minimum.
	fake_dev g = make_dev("shy", CLOCK_EVT_FEAT_ONESHOT, 100);
	g.dev.mult = 1u << 20;
	g.dev.shift = 20;
	g.dev.min_delta_ns = 2000;
	g.dev.max_delta_ns = 1000000000;
	g.dev.state = CLOCK_EVT_STATE_ONESHOT;
	g.refuse = 3; // the requested delta, then two minimum attempts
	EXPECT_EQ(clockevents_program(&g.dev, ktime_get() + 50000, true), 0);
	EXPECT_EQ(g.dev.min_delta_ns, 2000u);
	EXPECT_EQ(g.programmed.size(), 4u);
	EXPECT_EQ(g.programmed[0], 50000u);
	// Without force a past expiry is refused; deltas are clamped.
	EXPECT_EQ(clockevents_program(&g.dev, ktime_get(), false), -ETIME);
	ASSERT_EQ(clockevents_program(&g.dev, ktime_get() + 10, false), 0);
	EXPECT_EQ(g.programmed.back(), 2000u);
	ASSERT_EQ(clockevents_program(&g.dev, ktime_get() + 5000000000ll, false), 0);
	EXPECT_EQ(g.programmed.back(), 1000000000u);
	// A shut-down device only records the time.
	size_t n = g.programmed.size();
	g.dev.state = CLOCK_EVT_STATE_SHUTDOWN;
	EXPECT_EQ(clockevents_program(&g.dev, 12345, false), 0);
	EXPECT_EQ(g.dev.next_event, 12345);
	EXPECT_EQ(g.programmed.size(), n);
}

TEST(ClockEvents, States)
{
	fake_dev f = make_dev("states", CLOCK_EVT_FEAT_ONESHOT, 100);
	f.dev.mult = 1;
	EXPECT_EQ(clockevents_set_state(&f.dev, CLOCK_EVT_STATE_PERIODIC), -ENOSYS);
	EXPECT_EQ(f.dev.state, CLOCK_EVT_STATE_DETACHED);
	EXPECT_EQ(clockevents_set_state(&f.dev, CLOCK_EVT_STATE_ONESHOT_STOPPED), -EINVAL);
	EXPECT_EQ(clockevents_set_state(&f.dev, CLOCK_EVT_STATE_ONESHOT), 0);
	EXPECT_EQ(clockevents_set_state(&f.dev, CLOCK_EVT_STATE_ONESHOT_STOPPED), -ENOSYS);
	EXPECT_EQ(f.dev.state, CLOCK_EVT_STATE_ONESHOT);
	clockevents_stop(&f.dev);
	EXPECT_EQ(f.dev.state, CLOCK_EVT_STATE_SHUTDOWN);
	EXPECT_EQ(f.dev.next_event, KTIME_MAX);
}

TEST(Tick, PeriodicDeviceDrivesJiffiesAndTime)
{
	boot_clocks();
	// A periodic device becomes CPU 0's tick; the first binding makes
	// CPU 0 the jiffies owner.
	fake_dev pit = make_dev("pit", CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT, 0);
	clockevents_config_and_register(&pit.dev, 1193182, 15, 0x7fff);
	EXPECT_EQ(tick_device_of(0)->event_device, &pit.dev);
	EXPECT_EQ(tick_jiffies_owner_cpu, 0);
	EXPECT_EQ(pit.dev.state, CLOCK_EVT_STATE_PERIODIC);
	EXPECT_EQ(pit.periodic_entered, 1);

	u64 j0 = get_jiffies_64();
	ktime_t t0 = ktime_get();
	for (int i = 0; i < 1500; i++) {
		fake_cycles += 1000000;
		pit.dev.event_handler(&pit.dev);
	}
	EXPECT_EQ(get_jiffies_64() - j0, 1500u);
	EXPECT_EQ((u32)jiffies, (u32)get_jiffies_64());
	EXPECT_EQ(ktime_get() - t0, 1500000000ll);

	// A better one-shot device of this CPU takes over and emulates the
	// period; the old one is shut down and given back.
	fake_dev lapic = make_dev("lapic", CLOCK_EVT_FEAT_ONESHOT, 100);
	clockevents_config_and_register(&lapic.dev, 100000000, 0xf, 0x7fffffff);
	EXPECT_EQ(tick_device_of(0)->event_device, &lapic.dev);
	EXPECT_EQ(pit.dev.state, CLOCK_EVT_STATE_DETACHED);
	EXPECT_EQ(lapic.dev.state, CLOCK_EVT_STATE_ONESHOT);
	ASSERT_FALSE(lapic.programmed.empty());
	// A worse one is not taken.
	fake_dev slow = make_dev("slow", CLOCK_EVT_FEAT_ONESHOT, 50);
	slow.dev.cpumask = cpumask_of(0);
	clockevents_config_and_register(&slow.dev, 1000000, 1, 1000);
	EXPECT_EQ(tick_device_of(0)->event_device, &lapic.dev);

	j0 = get_jiffies_64();
	for (int i = 0; i < 10; i++) {
		fake_cycles += 1000000;
		lapic.dev.event_handler(&lapic.dev);
	}
	EXPECT_EQ(get_jiffies_64() - j0, 10u);
	// Each event programs the next period: 1 ms is 100,000 ticks at 100 MHz.
	EXPECT_NEAR((double)lapic.programmed.back(), 100000, 2);

	// A handler run three periods late accounts the missed ticks (the
	// counter can tell they passed).
	j0 = get_jiffies_64();
	fake_cycles += 4000000;
	lapic.dev.event_handler(&lapic.dev);
	EXPECT_EQ(get_jiffies_64() - j0, 4u);
}
} // namespace
} // namespace vorix
