// Per-CPU reference counts: the per-CPU and atomic modes, kill, release
// exactly once, revival, forced switches and exit.
#include <gtest/gtest.h>
#include <string>
#include <vorix/percpu-refcount.h>
#include <vorix/rcupdate.h>
#include "data.h"
#include "printk.h"

using namespace vorix;

namespace {
int released;
void release(percpu_ref *) { released++; }
int confirmed;
void confirm(percpu_ref *) { confirmed++; }
unsigned long shared_count(percpu_ref *r) { return (unsigned long)atomic_read(&r->shared->count); }
} // namespace

TEST(PercpuRef, KillFoldsThePerCpuCountsAndReleasesOnce)
{
	released = 0;
	percpu_ref r;
	ASSERT_EQ(percpu_ref_init(&r, release, 0, GFP_KERNEL), 0);
	EXPECT_EQ(shared_count(&r), 0x80000001u);
	EXPECT_NE(__ref_percpu(&r), nullptr);
	percpu_ref_get(&r);
	percpu_ref_get(&r);
	// A put on another CPU: that CPU's counter goes "negative".
	__ref_percpu(&r)[(smp_processor_id() + 1) % NR_CPUS] -= 1;
	EXPECT_FALSE(percpu_ref_is_zero(&r));

	percpu_ref_kill_and_confirm(&r, confirm);
	rcu_barrier();
	EXPECT_TRUE(percpu_ref_is_dying(&r));
	EXPECT_EQ(__ref_percpu(&r), nullptr);
	EXPECT_EQ(shared_count(&r), 1u) << "initial reference dropped; one get left";
	EXPECT_EQ(released, 0);
	percpu_ref_put(&r);
	EXPECT_EQ(released, 1);
	EXPECT_TRUE(percpu_ref_is_zero(&r));

	vorix_shim::printk_clear();
	percpu_ref_switch_to_percpu(&r);
	EXPECT_EQ(__ref_percpu(&r), nullptr) << "not revivable: stays atomic";
	percpu_ref_exit(&r);
	EXPECT_EQ(r.shared, nullptr);
	EXPECT_EQ(r.count_word, 3u);
	EXPECT_TRUE(percpu_ref_is_zero(&r));
}

TEST(PercpuRef, StartDeadAndReinit)
{
	released = 0;
	percpu_ref r;
	ASSERT_EQ(percpu_ref_init(&r, release, PERCPU_REF_INIT_DEAD, GFP_KERNEL), 0);
	EXPECT_EQ(r.count_word & 3, 3u);
	EXPECT_EQ(shared_count(&r), 0u);
	EXPECT_TRUE(percpu_ref_is_zero(&r));
	percpu_ref_reinit(&r);
	EXPECT_NE(__ref_percpu(&r), nullptr);
	EXPECT_EQ(shared_count(&r), 0x80000001u);
	EXPECT_FALSE(percpu_ref_is_dying(&r));

	// Kill twice: one warning naming the function (the second kill drops
	// the initial reference a second time, which is the caller's bug).
	percpu_ref_get(&r);
	percpu_ref_kill(&r);
	rcu_barrier();
	EXPECT_EQ(shared_count(&r), 1u);
	vorix_shim::printk_clear();
	percpu_ref_kill(&r);
	EXPECT_NE(vorix_shim::printk_log().find("percpu_ref_kill_and_confirm called more than once on "),
		  std::string::npos);
	EXPECT_EQ(released, 1);
	percpu_ref_exit(&r);
}

TEST(PercpuRef, ForcedAtomicModeAndBack)
{
	percpu_ref r;
	ASSERT_EQ(percpu_ref_init(&r, release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	percpu_ref_get(&r);
	confirmed = 0;
	percpu_ref_switch_to_atomic(&r, confirm);
	percpu_ref_switch_to_atomic(&r, confirm); // waits for the first, then confirms at once
	rcu_barrier();
	EXPECT_EQ(confirmed, 2);
	EXPECT_EQ(shared_count(&r), 2u);
	percpu_ref_get(&r);
	EXPECT_EQ(shared_count(&r), 3u);
	percpu_ref_switch_to_percpu(&r);
	EXPECT_NE(__ref_percpu(&r), nullptr);
	EXPECT_EQ(shared_count(&r), 0x80000003u);
	percpu_ref_switch_to_atomic_sync(&r);
	EXPECT_EQ(shared_count(&r), 3u);
	percpu_ref_exit(&r);
	EXPECT_EQ(r.count_word >> 2, 3u);
	EXPECT_FALSE(percpu_ref_is_zero(&r));
}
