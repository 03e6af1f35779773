// Memory pools: the reserve is filled, used only when the allocator fails,
// refilled first on free, resized both ways; non-sleeping requests give up
// after the allocator and the reserve both fail, sleeping ones wait for an
// element to come back.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>
#include <vorix/sched.h>
#include <vorix/mempool.h>
#include <vorix/slab.h>
#include "shim.h"

using namespace vorix;

namespace {
int allocs, frees;
bool fail_next;
void *counted_alloc(gfp_t gfp, void *data)
{
	if (fail_next)
		return nullptr;
	void *e = kmalloc((size_t)data, gfp);
	allocs += e != nullptr;
	return e;
}
void counted_free(void *e, void *)
{
	frees++;
	kfree(e);
}

struct Mempool : ::testing::Test {
	void SetUp() override { allocs = frees = 0, fail_next = false; }
};
} // namespace

TEST_F(Mempool, ReserveServesOnlyWhenTheAllocatorFails)
{
	mempool *pool = mempool_create(3, counted_alloc, counted_free, (void *)64);
	ASSERT_NE(pool, nullptr);
	EXPECT_EQ(pool->curr_nr, 3);
	EXPECT_EQ(allocs, 3);
	void *a = mempool_alloc(pool, GFP_KERNEL);
	EXPECT_EQ(pool->curr_nr, 3); // the allocator served it
	fail_next = true;
	std::vector<void *> got;
	for (int i = 0; i < 3; i++)
		got.push_back(mempool_alloc(pool, GFP_ATOMIC));
	EXPECT_EQ(pool->curr_nr, 0);
	EXPECT_EQ(mempool_alloc(pool, GFP_ATOMIC), nullptr); // nothing left, no sleeping
	// Frees refill the reserve first, then go to the free function.
	mempool_free(got[0], pool);
	EXPECT_EQ(pool->curr_nr, 1);
	EXPECT_EQ(frees, 0);
	mempool_free(got[1], pool);
	mempool_free(got[2], pool);
	mempool_free(a, pool);
	EXPECT_EQ(pool->curr_nr, 3);
	EXPECT_EQ(frees, 1);
	mempool_free(nullptr, pool);
	mempool_destroy(pool);
	EXPECT_EQ(frees, 4);
	mempool_destroy(nullptr);
}

// The allocator and the reserve both empty: a sleeping request waits on
// the pool and gets the element the next free returns to the reserve.
TEST_F(Mempool, SleepingRequestWaitsForReturnedElement)
{
	mempool *pool = mempool_create(1, counted_alloc, counted_free, (void *)64);
	ASSERT_NE(pool, nullptr);
	fail_next = true;
	void *held = mempool_alloc(pool, GFP_KERNEL);
	ASSERT_NE(held, nullptr);
	EXPECT_EQ(pool->curr_nr, 0);

	std::atomic<task_struct *> task{ nullptr };
	std::atomic<void *> got{ nullptr };
	std::thread t([&] {
		task = get_current();
		got = mempool_alloc(pool, GFP_KERNEL);
	});
	auto asleep_on_pool = [&] {
		task_struct *p = task;
		return p && !READ_ONCE(p->on_cpu) && waitqueue_active(&pool->wait);
	};
	for (int i = 0; i < 20000 && !asleep_on_pool(); i++)
		std::this_thread::sleep_for(std::chrono::microseconds(100));
	ASSERT_TRUE(asleep_on_pool());
	EXPECT_EQ(got, nullptr);
	auto freed = std::chrono::steady_clock::now();
	mempool_free(held, pool);
	t.join();
	EXPECT_EQ(got, held) << "the returned element went to the sleeper";
	EXPECT_LT(std::chrono::steady_clock::now() - freed, std::chrono::seconds(2))
		<< "woken by the free, not by the 5 s retry";
	EXPECT_FALSE(waitqueue_active(&pool->wait));
	fail_next = false;
	mempool_free(got, pool);
	mempool_destroy(pool);
}

TEST_F(Mempool, FailedFillGivesNothingBack)
{
	vorix_shim::fail_allocations_after = 3; // the record, the array, one element
	EXPECT_EQ(mempool_create(4, counted_alloc, counted_free, (void *)32), nullptr);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_EQ(allocs - frees, 0);
}

TEST_F(Mempool, ResizeShrinksAndGrows)
{
	mempool *pool = mempool_create(4, counted_alloc, counted_free, (void *)16);
	ASSERT_EQ(mempool_resize(pool, 2), 0);
	EXPECT_EQ(pool->curr_nr, 2);
	EXPECT_EQ(frees, 2);
	ASSERT_EQ(mempool_resize(pool, 6), 0);
	EXPECT_EQ(pool->min_nr, 6);
	EXPECT_EQ(pool->curr_nr, 6);
	std::set<void *> distinct(pool->elements, pool->elements + pool->curr_nr);
	EXPECT_EQ(distinct.size(), 6u);
	mempool_destroy(pool);
	EXPECT_EQ(allocs, frees);
}
