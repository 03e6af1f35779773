// Grace-period requests through the (single-node) tree and a CPU's view of
// grace periods: requests that meet a running or already requested grace
// period stop early, the thread is woken only when a new one must start,
// and a CPU catches up with starts, ends and a counter that lapped it.
#include <gtest/gtest.h>
#include "../../../kernel/rcu/tree.h"
#include <vorix/rcu_seq.h>

namespace vorix {
struct rcu_state rcu_state;
namespace {
int kicks;
}
void rcu_gp_thread_kick() { kicks++; }

namespace {
struct TreeRequest : ::testing::Test {
	rcu_cpu_data rdp{};
	rcu_head cbs[4]{};
	rcu_node *rnp = rcu_get_root();
	void SetUp() override
	{
		rcu_state = {};
		rcu_state.name = "rcu_preempt";
		kicks = 0;
		rdp.mynode = rnp;
		rdp.grpmask = 1;
		rcu_segcblist_setup(&rdp.cblist);
	}
	void gp_start(unsigned long mask)
	{
		rcu_seq_start(&rcu_state.gp_seq);
		rnp->gp_seq = rcu_state.gp_seq;
		rnp->qsmask = mask;
	}
	void gp_end()
	{
		rcu_seq_end(&rcu_state.gp_seq);
		rnp->gp_seq = rcu_state.gp_seq;
		rnp->qsmask = 0;
	}
};

TEST_F(TreeRequest, RequestsMeetAndWakeOnlyForANewGracePeriod)
{
	// Before the thread exists: the request is recorded, nobody is woken.
	spin_lock(&rnp->lock);
	EXPECT_FALSE(rcu_request_gp(rnp, &rdp, 4));
	spin_unlock(&rnp->lock);
	EXPECT_EQ(rnp->gp_seq_needed, 4u);
	EXPECT_EQ(rcu_state.gp_flags, RCU_GP_FLAG_INIT);

	rcu_state.gp_flags = 0;
	rcu_state.gp_thread = reinterpret_cast<task_struct *>(&rdp);
	// Asked for already: stops early, no second INIT.
	EXPECT_FALSE(rcu_request_gp(rnp, &rdp, 4));
	EXPECT_EQ(rcu_state.gp_flags, 0);

	// While one runs, a later request is left for its end to see.
	gp_start(1);
	unsigned long s = rcu_seq_snap(&rcu_state.gp_seq);
	EXPECT_EQ(s, 8u);
	EXPECT_FALSE(rcu_request_gp(rnp, &rdp, s));
	EXPECT_EQ(rnp->gp_seq_needed, 8u);
	EXPECT_EQ(rcu_state.gp_flags, 0);
	// The one it already covers has started: nothing to do.
	EXPECT_FALSE(rcu_request_gp(rnp, &rdp, 4));

	gp_end();
	gp_end(); // 8 done as well
	EXPECT_TRUE(rcu_request_gp(rnp, &rdp, 12));
	EXPECT_EQ(rcu_state.gp_flags, RCU_GP_FLAG_INIT);

	// A smaller request that meets a larger one adopts the larger number.
	rdp.gp_seq_needed = 0;
	EXPECT_FALSE(rcu_request_gp(rnp, &rdp, 12));
	rnp->gp_seq_needed = 16;
	EXPECT_FALSE(rcu_request_gp(rnp, &rdp, 12));
	EXPECT_EQ(rdp.gp_seq_needed, 16u);
}

TEST_F(TreeRequest, CpuNoticesStartAndEndAndItsCallbacksMove)
{
	rcu_segcblist_append(&rdp.cblist, &cbs[0]);
	// Noticing nothing new does nothing.
	EXPECT_FALSE(__rcu_cpu_note_gp(rnp, &rdp));

	gp_start(1);
	rcu_state.gp_thread = reinterpret_cast<task_struct *>(&rdp);
	EXPECT_FALSE(__rcu_cpu_note_gp(rnp, &rdp)) << "the request waits for the running grace period's end";
	EXPECT_EQ(rdp.gp_seq, 1u);
	EXPECT_TRUE(rdp.qs_owed.norm);
	EXPECT_TRUE(rdp.core_wants_qs);
	unsigned long wait;
	ASSERT_TRUE(rcu_segcblist_wait_seq(&rdp.cblist, &wait));
	EXPECT_EQ(wait, 8u) << "queued while 1 ran: needs the next whole one";
	EXPECT_EQ(rdp.gp_seq_needed, 8u);

	gp_end();
	rcu_segcblist_append(&rdp.cblist, &cbs[1]);
	// The new callback also needs 8, asked for while 1 ran: the cleanup of
	// that grace period starts it, so nobody needs waking.
	EXPECT_FALSE(__rcu_cpu_note_gp(rnp, &rdp));
	EXPECT_EQ(rcu_segcblist_seg_count(&rdp.cblist, RCU_WAIT_TAIL), 2);
	EXPECT_FALSE(rcu_segcblist_has_done(&rdp.cblist));
	EXPECT_FALSE(rdp.core_wants_qs);

	gp_start(0); // a grace period that does not wait for this CPU
	__rcu_cpu_note_gp(rnp, &rdp);
	EXPECT_FALSE(rdp.qs_owed.norm);
	gp_end();
	__rcu_cpu_note_gp(rnp, &rdp);
	EXPECT_TRUE(rcu_segcblist_has_done(&rdp.cblist));
	EXPECT_EQ(rcu_segcblist_seg_count(&rdp.cblist, RCU_DONE_TAIL), 2);

	// The unlocked entry point takes the lock and kicks when told to.
	rcu_segcblist_append(&rdp.cblist, &cbs[2]);
	gp_start(1);
	rcu_cpu_note_gp(&rdp);
	EXPECT_EQ(rdp.gp_seq, rnp->gp_seq);
	EXPECT_FALSE(spin_is_locked(&rnp->lock));
}

TEST_F(TreeRequest, WrapGuardMakesALappedCpuStartOver)
{
	rcu_segcblist_append(&rdp.cblist, &cbs[0]);
	rcu_segcblist_assign_gp(&rdp.cblist, 4);
	rdp.gp_seq = 0;
	rdp.stall_iw_gp_seq = 0;
	rnp->gp_seq = 0x3ffffffcUL;
	rcu_check_gp_wrap(rnp, &rdp);
	EXPECT_FALSE(rdp.gpwrap);

	// A quarter of the way round: the signed tests still work, but not for
	// much longer.
	rnp->gp_seq = rcu_state.gp_seq = 0x40000004UL;
	rnp->gp_seq_needed = 0x40000004UL;
	rdp.gp_seq_needed = 4;
	rcu_check_gp_wrap(rnp, &rdp);
	EXPECT_TRUE(rdp.gpwrap);
	EXPECT_EQ(rdp.stall_iw_gp_seq, 0x40000004UL + RCU_SEQ_WRAP_GUARD);

	__rcu_cpu_note_gp(rnp, &rdp);
	EXPECT_FALSE(rdp.gpwrap);
	EXPECT_EQ(rdp.gp_seq, 0x40000004UL);
	EXPECT_EQ(rdp.gp_seq_needed, 0x40000004UL);
	EXPECT_TRUE(rcu_segcblist_has_done(&rdp.cblist)) << "its callbacks' grace period ended long ago";

	// Half way round the signed tests see nothing new: only the flag makes
	// the CPU take up the running grace period and owe it a quiescent state.
	rdp.gp_seq = 0;
	rdp.gpwrap = true;
	rdp.qs_owed.norm = false;
	rnp->gp_seq = 0x80000005UL;
	rnp->qsmask = 1;
	EXPECT_FALSE(rcu_seq_new_gp(0, 0x80000005UL));
	__rcu_cpu_note_gp(rnp, &rdp);
	EXPECT_TRUE(rdp.qs_owed.norm);
	EXPECT_TRUE(rdp.core_wants_qs);
	EXPECT_EQ(rdp.gp_seq, 0x80000005UL);
}
} // namespace
} // namespace vorix

namespace vorix {
namespace {
using TreePoll = TreeRequest;

TEST_F(TreePoll, CookieCompletesAfterAGracePeriodThatStartedLater)
{
	EXPECT_TRUE(poll_state_synchronize_rcu(RCU_GET_STATE_COMPLETED));
	unsigned long c = get_state_synchronize_rcu();
	EXPECT_FALSE(poll_state_synchronize_rcu(c));

	// A normal grace period starts the counter.
	rcu_poll_gp_seq_start(&rcu_state.polled_gp_snap);
	EXPECT_FALSE(poll_state_synchronize_rcu(c));
	unsigned long during = get_state_synchronize_rcu();
	// An expedited one joins the running counter; whichever of the two ends
	// first ends it, and the other finds nothing left to end.
	rcu_poll_gp_seq_start(&rcu_state.polled_exp_snap);
	rcu_poll_gp_seq_end(&rcu_state.polled_exp_snap);
	EXPECT_EQ(rcu_seq_state(rcu_state.gp_seq_polled), 0u);
	EXPECT_EQ(rcu_state.polled_gp_snap, 0u);
	EXPECT_TRUE(poll_state_synchronize_rcu(c));
	EXPECT_FALSE(poll_state_synchronize_rcu(during)) << "the snapshot was taken after both began";
	unsigned long ctr = rcu_state.gp_seq_polled;
	rcu_poll_gp_seq_end(&rcu_state.polled_gp_snap);
	EXPECT_EQ(rcu_state.gp_seq_polled, ctr) << "an ended counter is not ended twice";

	// The next grace period to begin and end completes the later snapshot.
	rcu_poll_gp_seq_start(&rcu_state.polled_gp_snap);
	EXPECT_FALSE(poll_state_synchronize_rcu(during));
	rcu_poll_gp_seq_end(&rcu_state.polled_gp_snap);
	EXPECT_TRUE(poll_state_synchronize_rcu(during));
}

TEST_F(TreePoll, FullCookieCompletesWithEitherKind)
{
	rcu_full_cookie done;
	get_completed_synchronize_rcu_full(&done);
	EXPECT_TRUE(poll_state_synchronize_rcu_full(&done));

	rcu_full_cookie c;
	get_state_synchronize_rcu_full(&c);
	EXPECT_FALSE(poll_state_synchronize_rcu_full(&c));
	rcu_seq_start(&rcu_state.exp_gp_seq);
	rcu_seq_end(&rcu_state.exp_gp_seq);
	EXPECT_TRUE(poll_state_synchronize_rcu_full(&c));

	get_state_synchronize_rcu_full(&c);
	gp_start(1);
	gp_end();
	EXPECT_TRUE(poll_state_synchronize_rcu_full(&c));
}
} // namespace
} // namespace vorix
