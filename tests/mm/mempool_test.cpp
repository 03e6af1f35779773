// Memory pools: the reserve is filled, used only when the allocator fails,
// refilled first on free, resized both ways; non-sleeping requests give up
// after the allocator and the reserve both fail.
#include <gtest/gtest.h>
#include <set>
#include <vector>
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
