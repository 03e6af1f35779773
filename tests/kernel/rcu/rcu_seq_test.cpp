// Grace-period sequence arithmetic: start/end/snapshot, the started and
// completed tests across the wrap, the polled cookie window and the guard
// against a counter that lapped a sleeping CPU.
#include <gtest/gtest.h>
#include <vorix/rcu_seq.h>

namespace vorix {
namespace {
TEST(RcuSeq, StartEndAndSnapshot)
{
	unsigned long s = 0xfffffffcUL; // the last count before the wrap
	unsigned long snap_idle = rcu_seq_snap(&s);
	EXPECT_EQ(snap_idle, 0u) << "idle: the next grace period suffices";
	rcu_seq_start(&s);
	EXPECT_EQ(rcu_seq_state(s), 1u);
	unsigned long snap_busy = rcu_seq_snap(&s);
	EXPECT_EQ(snap_busy, 4u) << "one running: it may have missed us, wait for the next";
	EXPECT_FALSE(rcu_seq_done(&s, snap_idle));
	rcu_seq_end(&s);
	EXPECT_EQ(s, 0u);
	EXPECT_TRUE(rcu_seq_done(&s, snap_idle));
	EXPECT_FALSE(rcu_seq_done(&s, snap_busy));
	rcu_seq_start(&s);
	rcu_seq_end(&s);
	EXPECT_TRUE(rcu_seq_done(&s, snap_busy));
	EXPECT_EQ(rcu_seq_endval(5), 8u);
	EXPECT_EQ(rcu_seq_endval(8), 12u);
}

TEST(RcuSeq, StartedCompletedAndNewAcrossTheWrap)
{
	struct {
		unsigned long old, cur;
		bool completed, began;
	} cases[] = {
		{ 8, 8, false, false },
		{ 8, 9, false, true },   // one started, not ended
		{ 8, 12, true, true },   // one ran completely
		{ 9, 12, true, false },  // the one we saw running ended
		{ 9, 13, true, true },
		{ 0xfffffffcUL, 1, true, true },
		{ 0xfffffffdUL, 0, true, false },
		{ 12, 8, false, false }, // old is ahead: nothing happened since
	};
	for (auto &c : cases) {
		EXPECT_EQ(rcu_seq_completed_gp(c.old, c.cur), c.completed) << c.old << " -> " << c.cur;
		EXPECT_EQ(rcu_seq_new_gp(c.old, c.cur), c.began) << c.old << " -> " << c.cur;
	}
	// A request for 12 has started once the counter reads 9 or later.
	EXPECT_FALSE(rcu_seq_started_at(8, 12));
	EXPECT_TRUE(rcu_seq_started_at(9, 12));
	EXPECT_TRUE(rcu_seq_started_at(0, 0xfffffffcUL + 4)); // 0 after the wrap
	EXPECT_FALSE(rcu_seq_started_at(0xfffffffcUL, 0));
}

TEST(RcuSeq, PolledCookieWindow)
{
	struct {
		unsigned long cur, cookie;
		bool done;
	} cases[] = {
		{ 0, 1, true },            // 1 is always complete, even 1 ahead
		{ 100, 1, true },
		{ 0, 2, false },           // 2 is an ordinary cookie
		{ 4, 8, false },           // one grace period to go
		{ 5, 12, false },          // counter 7 below
		{ 4, 12, true },           // 8 ahead lies outside the window
		{ 8, 8, true },
		{ 12, 8, true },
		{ 0xfffffffcUL, 0, false }, // across the wrap
		{ 0, 0, true },
		{ 0x80000008UL, 8, true },  // lapped halfway round: still complete
		{ 7, 8, false },
	};
	for (auto &c : cases)
		EXPECT_EQ(rcu_cookie_complete_at(c.cur, c.cookie), c.done) << c.cur << " vs " << c.cookie;
	// The plain done test gets the lapped case wrong; that is why polls use
	// the exact one.
	EXPECT_FALSE(rcu_seq_done_at(0x80000008UL, 8));
}

TEST(RcuSeq, WrapGuard)
{
	EXPECT_FALSE(rcu_seq_wrap_risk(0, 0x3ffffffcUL));
	EXPECT_TRUE(rcu_seq_wrap_risk(0, 0x40000000UL));
	EXPECT_TRUE(rcu_seq_wrap_risk(0xf0000000UL, 0x30000000UL)) << "measured across the wrap";
	EXPECT_FALSE(rcu_seq_wrap_risk(0x40000000UL, 0));
}
} // namespace
} // namespace vorix
