// The timer wheel: bucket geometry, arming and re-arming rules, deletion,
// shutdown, expiry never early and within a granule, and the whole-second
// rounding helpers.
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <vorix/delay.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/timer.h>
#include "shim/containers.h"
#include "shim/printk.h"

namespace vorix {
namespace {
struct rec {
	wheel_timer t;
	int fired;
	u32 fired_at;
};
std::vector<rec *> order;
void note(wheel_timer *t)
{
	rec *r = reinterpret_cast<rec *>(t);
	r->fired++;
	r->fired_at = jiffies;
	order.push_back(r);
}

struct Wheel : ::testing::Test {
	void SetUp() override
	{
		jiffies = 1000;
		order.clear();
		init_timers();
	}
	// Advances jiffies one at a time, running the softirq's work each tick.
	void tick_to(u32 j)
	{
		while (time_before(jiffies, j)) {
			jiffies = jiffies + 1;
			timer_run_bases(0);
		}
	}
};

TEST(WheelGeometry, DeltaToLevelAndSlot)
{
	const u32 clk = 0x10000000;
	struct {
		u32 delta;
		unsigned int level;
		u32 fires_after; // slot expiry - clk
	} cases[] = {
		{0, 0, 1},
		{5, 0, 6},
		{62, 0, 63},
		{63, 1, 64},
		{64, 1, 72},
		{503, 1, 504},
		{504, 2, 512},
		{4031, 2, 4032},
		{4032, 3, 4096},
		{32255, 3, 32256},
		{32256, 4, 32768},
		{258047, 4, 258048},
		{258048, 5, 262144},
		{2064383, 5, 2064384},
		{2064384, 6, 2097152},
		{16515071, 6, 16515072},
		{16515072, 7, 16777216},
		{132120575, 7, 132120576},
		{132120576, 8, 134217728},
		{0x3EFFFFFF, 8, 0x3F000000},
		// At and past the horizon: filed as 0x3E000000 ahead.
		{0x3F000000, 8, 0x3F000000},
		{0x7FFFFFFF, 8, 0x3F000000},
	};
	for (auto &c : cases) {
		timer_slot s = timer_wheel_slot(clk + c.delta, clk);
		EXPECT_EQ(s.index / 64, c.level) << c.delta;
		EXPECT_EQ(s.slot_expiry - clk, c.fires_after) << c.delta;
		EXPECT_GE(s.slot_expiry - clk, c.delta < 0x3F000000 ? c.delta + 1 : 0x3E000000) << c.delta;
		EXPECT_EQ(s.index % 64, (s.slot_expiry >> (3 * c.level)) % 64) << c.delta;
	}
	// Already due: the bucket of clk itself.
	timer_slot past = timer_wheel_slot(clk - 7, clk);
	EXPECT_EQ(past.index, clk % 64);
	EXPECT_EQ(past.slot_expiry, clk);
}

TEST_F(Wheel, NeverEarlyWithinGranule)
{
	std::mt19937 rng(3);
	std::vector<rec> recs(1000);
	std::vector<u32> due(recs.size()), slot(recs.size());
	for (size_t i = 0; i < recs.size(); i++) {
		timer_setup(&recs[i].t, note, i % 3 == 0 ? WHEEL_TIMER_DEFERRABLE : 0);
		u32 d = (i < 10) ? i : rng() % (i < 500 ? 600 : 40000);
		due[i] = jiffies + d;
		slot[i] = timer_wheel_slot(due[i], jiffies).slot_expiry;
		EXPECT_EQ(mod_timer(&recs[i].t, due[i]), 0);
	}
	tick_to(jiffies + 45000);
	for (size_t i = 0; i < recs.size(); i++) {
		ASSERT_EQ(recs[i].fired, 1) << i;
		EXPECT_GT(recs[i].fired_at, due[i]) << i; // the jiffy of expiry is partly over
		EXPECT_EQ(recs[i].fired_at, slot[i]) << i;
		EXPECT_FALSE(timer_pending(&recs[i].t));
	}
}

TEST_F(Wheel, FarTimerAndIdleJiffies)
{
	rec far = {}, near = {};
	timer_setup(&far.t, note, 0);
	timer_setup(&near.t, note, 0);
	mod_timer(&far.t, jiffies + 0x3F000000);
	mod_timer(&near.t, jiffies + 5);
	u32 start = jiffies;
	tick_to(start + 5);
	EXPECT_EQ(near.fired, 0);
	tick_to(start + 6);
	EXPECT_EQ(near.fired, 1);
	// Jump far ahead in one go: the pass walks bucket expiries, not jiffies.
	// Filed as if 0x3E000000 ahead, it runs at that granule's end.
	u32 at = timer_wheel_slot(start + 0x3E000000, start).slot_expiry;
	EXPECT_GT(at - start, 0x3E000000u);
	jiffies = at - 1;
	timer_run_bases(0);
	EXPECT_EQ(far.fired, 0);
	jiffies = at;
	timer_run_bases(0);
	EXPECT_EQ(far.fired, 1);
}

TEST_F(Wheel, ArmingRules)
{
	rec r = {};
	timer_setup(&r.t, note, 0);
	// Pending-only on an unarmed timer does nothing.
	EXPECT_EQ(mod_timer_pending(&r.t, jiffies + 10), 0);
	EXPECT_FALSE(timer_pending(&r.t));
	EXPECT_EQ(mod_timer(&r.t, jiffies + 100), 0);
	EXPECT_EQ(mod_timer(&r.t, jiffies + 100), 1);
	// Reducing to a later time leaves it; to an earlier one moves it.
	EXPECT_EQ(timer_reduce(&r.t, jiffies + 200), 1);
	EXPECT_EQ(r.t.expires, jiffies + 100);
	EXPECT_EQ(timer_reduce(&r.t, jiffies + 20), 1);
	EXPECT_EQ(r.t.expires, jiffies + 20);
	// Same bucket at level 1 (64..71 share a granule): stays, expiry stored.
	EXPECT_EQ(mod_timer(&r.t, jiffies + 66), 1);
	u32 idx = r.t.flags >> WHEEL_TIMER_INDEX_SHIFT;
	EXPECT_EQ(mod_timer(&r.t, jiffies + 64), 1);
	EXPECT_EQ(r.t.flags >> WHEEL_TIMER_INDEX_SHIFT, idx);
	EXPECT_EQ(r.t.expires, jiffies + 64);
	EXPECT_EQ(mod_timer_pending(&r.t, jiffies + 3), 1);
	u32 start = jiffies;
	tick_to(start + 3);
	EXPECT_EQ(r.fired, 0);
	tick_to(start + 4);
	EXPECT_EQ(r.fired, 1);
	// A pending timer is not armed again by add_timer.
	long w = vorix_shim::warn_count();
	r.t.expires = jiffies + 10;
	add_timer(&r.t);
	EXPECT_TRUE(timer_pending(&r.t));
	add_timer(&r.t);
	EXPECT_EQ(vorix_shim::warn_count(), w + 1);
	// Armed in the past: filed at the base clock, run on the next tick.
	EXPECT_EQ(mod_timer(&r.t, jiffies - 5), 1);
	tick_to(jiffies + 1);
	EXPECT_EQ(r.fired, 2);
	// Bad initial flags are dropped with a warning.
	rec b = {};
	timer_setup(&b.t, note, 0x80000001u | WHEEL_TIMER_PINNED);
	EXPECT_EQ(b.t.flags, WHEEL_TIMER_PINNED | smp_processor_id());
	EXPECT_EQ(vorix_shim::warn_count(), w + 2);
}

TEST_F(Wheel, DeleteAndShutdown)
{
	rec r = {};
	timer_setup(&r.t, note, 0);
	EXPECT_EQ(timer_delete(&r.t), 0);
	mod_timer(&r.t, jiffies + 10);
	EXPECT_EQ(timer_delete(&r.t), 1);
	EXPECT_EQ(r.t.next, reinterpret_cast<wheel_timer *>(0x122));
	EXPECT_FALSE(timer_pending(&r.t));
	mod_timer(&r.t, jiffies + 10);
	EXPECT_EQ(try_to_del_timer_sync(&r.t), 1);
	mod_timer(&r.t, jiffies + 10);
	EXPECT_EQ(timer_shutdown_sync(&r.t), 1);
	EXPECT_EQ(mod_timer(&r.t, jiffies + 10), 0);
	r.t.expires = jiffies + 1;
	add_timer(&r.t);
	add_timer_on(&r.t, 0);
	EXPECT_EQ(timer_reduce(&r.t, jiffies + 1), 0);
	EXPECT_FALSE(timer_pending(&r.t));
	tick_to(jiffies + 100);
	EXPECT_EQ(r.fired, 0);
}

// A callback that re-arms itself, deletes itself or reports itself running.
rec self_rec;
int self_try_del, self_rearm;
void self_cb(wheel_timer *t)
{
	self_try_del = try_to_del_timer_sync(t);
	if (self_rearm-- > 0)
		mod_timer(t, jiffies + 1);
}

TEST_F(Wheel, CallbackRunningAndRearm)
{
	self_rec = {};
	self_rearm = 2;
	timer_setup(&self_rec.t, self_cb, 0);
	self_try_del = 0;
	mod_timer(&self_rec.t, jiffies);
	tick_to(jiffies + 1);
	EXPECT_EQ(self_try_del, -1);
	EXPECT_TRUE(timer_pending(&self_rec.t));
	tick_to(jiffies + 5);
	EXPECT_EQ(self_rearm, -1);
	EXPECT_FALSE(timer_pending(&self_rec.t));
}

void leaky(wheel_timer *) { preempt_disable(); }

TEST_F(Wheel, PreemptLeakRepaired)
{
	rec r = {};
	timer_setup(&r.t, leaky, 0);
	int before = preempt_count();
	mod_timer(&r.t, jiffies);
	vorix_shim::printk_clear();
	tick_to(jiffies + 1);
	EXPECT_EQ(preempt_count(), before);
	EXPECT_NE(vorix_shim::printk_log_plain().find("preempt leak: "), std::string::npos);
}

TEST_F(Wheel, NewestFirstWithinBucket)
{
	// Two timers in one level-1 bucket run together, newest first.
	rec a = {}, b = {};
	timer_setup(&a.t, note, 0);
	timer_setup(&b.t, note, 0);
	jiffies = 0x1000; // multiple of 8 and 64
	init_timers();
	mod_timer(&b.t, jiffies + 70);  // level 1, bucket expiry +72
	mod_timer(&a.t, jiffies + 71); // same level-1 bucket
	tick_to(jiffies + 72);
	ASSERT_EQ(order.size(), 2u);
	EXPECT_EQ(order[0], &a); // newest first within a bucket
}

TEST(RoundJiffies, SecondsAndSkew)
{
	jiffies = 100;
	struct {
		unsigned long j;
		int cpu;
		bool up;
		unsigned long want;
	} cases[] = {
		{5249, 0, false, 5000}, {5250, 0, false, 6000}, {5249, 0, true, 6000},
		{5000, 0, true, 6000},
		// CPU 2 skews by 6: the boundary moves to 5244.
		{5243, 2, false, 4994}, {5244, 2, false, 5994},
		// Rounded into the past: unchanged.
		{120, 0, false, 120}, {1249, 0, false, 1000},
	};
	for (auto &c : cases) {
		unsigned long got = c.up ? __round_jiffies_up(c.j, c.cpu) : __round_jiffies(c.j, c.cpu);
		EXPECT_EQ(got, c.want) << c.j << " cpu " << c.cpu;
	}
	jiffies = 1000;
	EXPECT_EQ(__round_jiffies_relative(2249, 0), 2000u);
	EXPECT_EQ(__round_jiffies_up_relative(10, 0), 1000u);
	EXPECT_EQ(__round_jiffies_relative(100, 0), 100u); // would land on now
	jiffies = 0xFFFFFF00; // across the wrap: 1000 jiffies ahead is 744
	EXPECT_EQ(__round_jiffies_up_relative(1000, 0), 1256u);
}
} // namespace
} // namespace vorix
