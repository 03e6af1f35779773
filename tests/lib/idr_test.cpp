// IDR and IDA: the allocation rules, cyclic wrap, null pointers that keep
// their ID, IDA value-entry and bitmap blocks, and random sequences against
// a set of taken IDs with the tree's shape checked.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include "lib/xarray_check.h"
#include <vorix/idr.h>
#include "containers.h"
#include "shim.h"

using namespace vorix;

namespace {
const int init_cache = (radix_tree_init(), 0);

void *ptr(int i) { return (void *)(uintptr_t)((i << 4) | 0x1000); }

struct Idr : ::testing::Test {
	idr r;
	void SetUp() override { idr_init(&r); }
	void TearDown() override
	{
		vorix_shim::fail_allocations_after = -1;
		idr_destroy(&r);
		vorix_shim::rcu_grace_period();
	}
};

TEST_F(Idr, AllocationRules)
{
	EXPECT_EQ(idr_alloc(&r, ptr(0), 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_alloc(&r, ptr(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_alloc(&r, ptr(5), 5, 6, GFP_KERNEL), 5);
	EXPECT_EQ(idr_alloc(&r, ptr(5), 5, 6, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_find(&r, 5), ptr(5));
	long w = vorix_shim::warn_count();
	EXPECT_EQ(idr_alloc(&r, ptr(0), -1, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(vorix_shim::warn_count(), w + 1);
	// A null pointer keeps its ID taken.
	EXPECT_EQ(idr_alloc(&r, nullptr, 2, 0, GFP_KERNEL), 2);
	EXPECT_EQ(idr_find(&r, 2), nullptr);
	EXPECT_EQ(idr_alloc(&r, ptr(3), 2, 0, GFP_KERNEL), 3);
	EXPECT_EQ(idr_replace(&r, ptr(2), 2), nullptr);
	EXPECT_EQ(idr_find(&r, 2), ptr(2));
	EXPECT_EQ(idr_replace(&r, ptr(9), 9), ERR_PTR(-ENOENT));
	xa_check::check(&r.tree, false, true);
	EXPECT_EQ(idr_remove(&r, 2), ptr(2));
	EXPECT_EQ(idr_remove(&r, 2), nullptr) << "removing a free ID";
	EXPECT_EQ(idr_alloc(&r, ptr(2), 0, 0, GFP_KERNEL), 2);
	// Large IDs grow the tree; iteration sees IDs in order.
	EXPECT_EQ(idr_alloc(&r, ptr(7), 1000000, 0, GFP_KERNEL), 1000000);
	std::vector<int> ids;
	idr_for_each(&r, [](int id, void *, void *d) { static_cast<std::vector<int> *>(d)->push_back(id); return 0; }, &ids);
	EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 5, 1000000}));
	int id = 4;
	EXPECT_EQ(idr_get_next(&r, &id), ptr(5));
	EXPECT_EQ(id, 5);
	id = 6;
	EXPECT_EQ(idr_get_next(&r, &id), ptr(7));
	EXPECT_EQ(id, 1000000);
	xa_check::check(&r.tree, false, true);
}

TEST_F(Idr, BaseOneStoresFirstIdAtIndexZero)
{
	idr b;
	idr_init_base(&b, 1);
	EXPECT_EQ(idr_alloc(&b, ptr(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_find(&b, 0), nullptr);
	EXPECT_EQ(idr_find(&b, 1), ptr(1));
	ASSERT_TRUE(xa_is_node(b.tree.head));
	EXPECT_EQ(xa_to_node(b.tree.head)->slots[0], ptr(1));
	EXPECT_EQ(idr_alloc(&b, ptr(100), 100, 0, GFP_KERNEL), 100);
	EXPECT_EQ(idr_remove(&b, 100), ptr(100));
	ASSERT_TRUE(xa_is_node(b.tree.head)) << "an IDR keeps ID 0's leaf";
	EXPECT_EQ(xa_to_node(b.tree.head)->level_shift, 0);
	EXPECT_EQ(idr_remove(&b, 1), ptr(1));
	EXPECT_EQ(b.tree.head, nullptr);
	idr_destroy(&b);
	EXPECT_TRUE(idr_is_empty(&b));
}

TEST_F(Idr, CyclicAllocationWraps)
{
	for (int i = 1; i <= 3; i++)
		EXPECT_EQ(idr_alloc_cyclic(&r, ptr(i), 1, 4, GFP_KERNEL), i);
	EXPECT_EQ(r.next_id, 4u);
	idr_remove(&r, 2);
	EXPECT_EQ(idr_alloc_cyclic(&r, ptr(2), 1, 4, GFP_KERNEL), 2) << "wraps back to start";
	EXPECT_EQ(r.next_id, 3u);
	EXPECT_EQ(idr_alloc_cyclic(&r, ptr(9), 1, 4, GFP_KERNEL), -ENOSPC);

	// Cyclic allocation never hands out a just-freed ID before wrapping.
	idr c;
	idr_init(&c);
	std::set<int> live;
	int last = -1;
	for (int i = 0; i < 600; i++) {
		int id = idr_alloc_cyclic(&c, ptr(i), 0, 200, GFP_KERNEL);
		ASSERT_GE(id, 0);
		ASSERT_FALSE(live.count(id));
		if (last >= 0 && id < last) {
			ASSERT_LT(*live.begin(), last) << "wrapped with room left above";
		}
		live.insert(id);
		last = id;
		if (live.size() > 150) {
			int victim = *std::next(live.begin(), i % live.size());
			idr_remove(&c, victim);
			live.erase(victim);
		}
	}
	idr_destroy(&c);
}

TEST_F(Idr, RandomAgainstTakenSet)
{
	std::mt19937 rng(8);
	std::map<unsigned long, void *> taken;
	for (int step = 0; step < 4000; step++) {
		if (taken.empty() || rng() % 3) {
			int start = rng() % 2 ? rng() % 500 : rng() % 100000;
			int end = rng() % 4 ? start + 1 + rng() % 300 : 0;
			void *p = rng() % 10 ? ptr(step) : nullptr;
			int id = idr_alloc(&r, p, start, end, GFP_KERNEL);
			unsigned long expect = start;
			while (taken.count(expect))
				expect++;
			if (end > 0 && expect >= (unsigned long)end) {
				ASSERT_EQ(id, -ENOSPC);
			} else {
				ASSERT_EQ(id, (int)expect);
				taken[id] = p;
			}
		} else {
			auto it = taken.begin();
			std::advance(it, rng() % taken.size());
			ASSERT_EQ(idr_remove(&r, it->first), it->second);
			taken.erase(it);
		}
		if (step % 5 == 0) {
			xa_check::check(&r.tree, true, true);
			ASSERT_FALSE(HasFailure()) << step;
			for (auto &[id, p] : taken)
				ASSERT_EQ(idr_find(&r, id), p);
		}
	}
}

TEST_F(Idr, AllocationFailureAndPreload)
{
	std::mt19937 rng(4);
	std::map<int, void *> taken;
	for (int step = 0; step < 600; step++) {
		int start = rng() % 2 ? rng() % 100 : rng() % 10000000;
		vorix_shim::fail_allocations_after = rng() % 3;
		int id = idr_alloc(&r, ptr(step), start, 0, GFP_KERNEL);
		vorix_shim::fail_allocations_after = -1;
		if (id == -ENOMEM)
			continue;
		ASSERT_GE(id, start);
		ASSERT_TRUE(taken.emplace(id, ptr(step)).second);
		xa_check::check(&r.tree, true, true);
		ASSERT_FALSE(HasFailure());
	}
	for (auto &[id, p] : taken)
		ASSERT_EQ(idr_find(&r, id), p);
	// Preloaded, an allocation that cannot allocate itself still succeeds.
	idr_preload(GFP_KERNEL);
	vorix_shim::fail_allocations_after = 0;
	int id = idr_alloc(&r, ptr(1), 0x40000000, 0, GFP_NOWAIT);
	vorix_shim::fail_allocations_after = -1;
	idr_preload_end();
	EXPECT_EQ(id, 0x40000000);
	EXPECT_EQ(preempt_count(), 0);
	radix_tree_preload_drain(0);
}

TEST(Ida, ValueEntryThenBitmap)
{
	ida a;
	ida_init(&a);
	EXPECT_EQ(a.xa.flags, 0x4000005u);
	for (int i = 0; i < 31; i++)
		ASSERT_EQ(ida_alloc_range(&a, 0, 0x7FFFFFFF, GFP_KERNEL), i);
	EXPECT_TRUE(xa_is_value(xa_load(&a.xa, 0))) << "the first 31 IDs live in a value entry";
	EXPECT_EQ(ida_alloc(&a, GFP_KERNEL), 31);
	EXPECT_FALSE(xa_is_value(xa_load(&a.xa, 0))) << "ID 31 converts the block to a bitmap";
	EXPECT_EQ(ida_alloc_min(&a, 1024, GFP_KERNEL), 1024);
	EXPECT_EQ(ida_alloc_range(&a, 5, 10, GFP_KERNEL), -ENOSPC);
	// Freeing an ID that is not allocated warns and changes nothing.
	long w = vorix_shim::warn_count();
	ida_free(&a, 500);
	EXPECT_EQ(vorix_shim::warn_count(), w + 1);
	EXPECT_EQ(vorix_shim::last_warning(), "ida_free called for id=500 which is not allocated.\n");
	ida_free(&a, 1024);
	EXPECT_EQ(xa_load(&a.xa, 1), nullptr) << "freeing the last ID of a block removes it";
	for (int i = 0; i < 32; i++)
		ida_free(&a, i);
	EXPECT_TRUE(ida_is_empty(&a));
	EXPECT_EQ(ida_alloc_min(&a, 1024, GFP_KERNEL), 1024);
	ida_destroy(&a);
	EXPECT_TRUE(ida_is_empty(&a));
	vorix_shim::rcu_grace_period();
}

TEST(Ida, RandomRangesAgainstSet)
{
	ida a;
	ida_init(&a);
	std::mt19937 rng(12);
	std::set<unsigned int> taken;
	int failures = 0;
	for (int step = 0; step < 6000; step++) {
		if (taken.empty() || rng() % 3) {
			unsigned int min = rng() % 2 ? rng() % 3000 : rng() % 0x7FFFFFFF;
			unsigned int max = rng() % 2 ? min + rng() % 2000 : 0x7FFFFFFF;
			bool fail = rng() % 8 == 0;
			if (fail)
				vorix_shim::fail_allocations_after = rng() % 2;
			int id = ida_alloc_range(&a, min, max, GFP_KERNEL);
			vorix_shim::fail_allocations_after = -1;
			if (id == -ENOMEM) {
				ASSERT_TRUE(fail);
				failures++;
				continue;
			}
			unsigned int expect = min;
			while (taken.count(expect))
				expect++;
			if (expect > max) {
				ASSERT_EQ(id, -ENOSPC);
			} else {
				ASSERT_EQ(id, (int)expect);
				taken.insert(id);
			}
		} else {
			auto it = taken.begin();
			std::advance(it, rng() % taken.size());
			ida_free(&a, *it);
			taken.erase(it);
		}
		if (step % 50 == 0) {
			xa_check::check(&a.xa, true, false, false);
			for (unsigned long blk = 0; blk < 4; blk++) {
				void *e = xa_load(&a.xa, blk);
				bool full = e && !xa_is_value(e) &&
					    std::all_of(std::begin(static_cast<ida_leaf_bitmap *>(e)->bitmap),
							std::end(static_cast<ida_leaf_bitmap *>(e)->bitmap),
							[](unsigned long w) { return w == ~0UL; });
				if (e) {
					ASSERT_EQ(xa_get_mark(&a.xa, blk, XA_FREE_MARK), !full) << "block " << blk;
				}
			}
			ASSERT_FALSE(::testing::Test::HasFailure()) << step;
		}
	}
	EXPECT_GT(failures, 0);
	ida_destroy(&a);
	EXPECT_TRUE(ida_is_empty(&a));
	vorix_shim::rcu_grace_period();
}
} // namespace
