// XArray against an ordered-map oracle: loads, finds, marks and the tree's
// shape after every step; multi-index entries and the top of the index
// space; allocation failure; ID allocation; lockless readers racing a writer.
#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>
#include "lib/xarray_check.h"
#include "containers.h"
#include "shim.h"

using namespace vorix;

namespace {
const int init_cache = (radix_tree_init(), 0);

struct XArray : ::testing::Test {
	xarray xa;
	void SetUp() override { xa_init(&xa); }
	void TearDown() override
	{
		vorix_shim::fail_allocations_after = -1;
		xa_destroy(&xa);
		vorix_shim::rcu_grace_period();
	}
};

void *val(unsigned long v) { return xa_mk_value(v & 0x7FFFFFFF); }

// Index mixes: dense near 0, sparse, and at the top of the index space.
unsigned long pick_index(std::mt19937 &rng)
{
	switch (rng() % 4) {
	case 0:
		return rng() % 200;
	case 1:
		return rng() % 5000;
	case 2:
		return rng();
	default:
		return 0xFFFFFFFFul - rng() % 300;
	}
}

struct Oracle {
	std::map<unsigned long, void *> entries;
	std::set<unsigned long> marks[3];
	std::set<unsigned long> keys() const
	{
		std::set<unsigned long> k;
		for (auto &[i, e] : entries)
			k.insert(i);
		return k;
	}
};

void verify(xarray *xa, const Oracle &o, std::mt19937 &rng)
{
	auto r = xa_check::check(xa);
	ASSERT_FALSE(::testing::Test::HasFailure());
	ASSERT_EQ(r.nodes, xa_check::expected_nodes(o.keys()));
	ASSERT_EQ(r.leaf_slots + (xa_is_node(xa->head) || !xa->head ? 0 : 1), o.entries.size());
	for (auto &[i, e] : o.entries) {
		ASSERT_EQ(xa_load(xa, i), e) << "index " << i;
		for (unsigned int m = 0; m < 3; m++)
			ASSERT_EQ(xa_get_mark(xa, i, m), o.marks[m].count(i) > 0) << "mark " << m << " at " << i;
	}
	for (unsigned int m = 0; m < 3; m++)
		ASSERT_EQ(xa_marked(xa, m), !o.marks[m].empty());
	for (int probe = 0; probe < 8; probe++) {
		unsigned long i = pick_index(rng);
		auto it = o.entries.find(i);
		ASSERT_EQ(xa_load(xa, i), it == o.entries.end() ? nullptr : it->second);
	}
	// Full iteration, present and marked.
	{
		unsigned long index;
		void *entry;
		auto it = o.entries.begin();
		xa_for_each(xa, index, entry) {
			ASSERT_NE(it, o.entries.end());
			ASSERT_EQ(index, it->first);
			ASSERT_EQ(entry, it->second);
			++it;
		}
		ASSERT_EQ(it, o.entries.end());
		for (unsigned int m = 0; m < 3; m++) {
			auto mi = o.marks[m].begin();
			xa_for_each_marked(xa, index, entry, m) {
				ASSERT_NE(mi, o.marks[m].end());
				ASSERT_EQ(index, *mi);
				++mi;
			}
			ASSERT_EQ(mi, o.marks[m].end());
		}
	}
	// Bounded finds from random starting points.
	for (int probe = 0; probe < 4; probe++) {
		unsigned long start = pick_index(rng), max = start + rng() % 100000;
		if (max < start)
			max = ~0UL;
		unsigned long index = start;
		void *e = xa_find(xa, &index, max, XA_PRESENT);
		auto it = o.entries.lower_bound(start);
		if (it == o.entries.end() || it->first > max) {
			ASSERT_EQ(e, nullptr);
			ASSERT_EQ(index, start);
		} else {
			ASSERT_EQ(e, it->second);
			ASSERT_EQ(index, it->first);
		}
	}
}

TEST_F(XArray, RandomOperationsMatchOracleAndKeepShape)
{
	std::mt19937 rng(11);
	Oracle o;
	for (int step = 0; step < 3000; step++) {
		unsigned long i = pick_index(rng);
		// Bias erasures towards present entries so the tree also shrinks.
		if (!o.entries.empty() && rng() % 3 == 0) {
			auto it = o.entries.lower_bound(rng());
			if (it == o.entries.end())
				it = o.entries.begin();
			i = it->first;
		}
		auto old = o.entries.count(i) ? o.entries[i] : nullptr;
		unsigned int op = rng() % 10;
		if (op < 4) {
			void *e = (rng() & 1) ? val(rng()) : (void *)(uintptr_t)((rng() | 0x1000) & ~3u);
			ASSERT_EQ(xa_store(&xa, i, e, GFP_KERNEL), old);
			if (!old)
				for (auto &m : o.marks)
					m.erase(i);
			o.entries[i] = e;
		} else if (op < 7) {
			ASSERT_EQ(xa_erase(&xa, i), old);
			o.entries.erase(i);
			for (auto &m : o.marks)
				m.erase(i);
		} else if (op < 9) {
			unsigned int m = rng() % 3;
			if (rng() & 1) {
				xa_set_mark(&xa, i, m);
				if (old)
					o.marks[m].insert(i);
			} else {
				xa_clear_mark(&xa, i, m);
				o.marks[m].erase(i);
			}
		} else {
			void *e = val(step);
			void *expect = (rng() & 1) ? old : val(step + 1);
			xa_lock(&xa);
			void *got = __xa_cmpxchg(&xa, i, expect, e, GFP_KERNEL);
			xa_unlock(&xa);
			ASSERT_EQ(got, old);
			if (old == expect) {
				o.entries[i] = e;
				if (!old)
					for (auto &m : o.marks)
						m.erase(i);
			}
		}
		if (step % 3 == 0 || step > 2900) {
			ASSERT_NO_FATAL_FAILURE(verify(&xa, o, rng)) << "step " << step;
		}
		if (step % 500 == 0)
			vorix_shim::rcu_grace_period();
	}
	// Erasing everything but index 0 collapses back to the head.
	xa_store(&xa, 0, val(7), GFP_KERNEL);
	for (auto &[i, e] : o.entries)
		if (i)
			xa_erase(&xa, i);
	EXPECT_EQ(xa.head, val(7));
	xa_erase(&xa, 0);
	EXPECT_EQ(xa.head, nullptr);
	EXPECT_FALSE(xa_marked(&xa, 0) || xa_marked(&xa, 1) || xa_marked(&xa, 2));
}

TEST_F(XArray, HeadHoldsIndexZeroAndGrowsOnTopOfIt)
{
	EXPECT_EQ(xa_load(&xa, 5), nullptr);
	unsigned long index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ~0UL, XA_PRESENT), nullptr);
	EXPECT_EQ(index, 0u);

	xa_store(&xa, 0, val(1), GFP_KERNEL);
	EXPECT_EQ(xa.head, val(1));
	{
		XA_STATE(xas, &xa, 0);
		EXPECT_EQ(xas_load(&xas), val(1));
		EXPECT_EQ(xas.node, XAS_NODE_HEAD);
		xas_set(&xas, 1);
		EXPECT_EQ(xas_load(&xas), nullptr);
		EXPECT_EQ(xas.node, XAS_NODE_OUT_OF_RANGE);
	}
	EXPECT_EQ(xa_find(&xa, &index, 0, XA_PRESENT), val(1));
	index = 0xFFFFFFFF;
	EXPECT_EQ(xa_find_after(&xa, &index, ~0UL, XA_PRESENT), nullptr);

	xa_store(&xa, 64, val(2), GFP_KERNEL);
	ASSERT_TRUE(xa_is_node(xa.head));
	radix_tree_node *top = xa_to_node(xa.head);
	EXPECT_EQ(top->level_shift, 6);
	ASSERT_TRUE(xa_is_node(top->slots[0]));
	ASSERT_TRUE(xa_is_node(top->slots[1]));
	EXPECT_EQ(xa_to_node(top->slots[0])->slots[0], val(1));
	EXPECT_EQ(xa_to_node(top->slots[1])->slots[0], val(2));
	xa_check::check(&xa);
	xa_erase(&xa, 64);
	EXPECT_EQ(xa.head, val(1));
}

TEST_F(XArray, ZeroEntryAndAllocatingArrays)
{
	// Storing the zero entry at 0 of an empty array makes a leaf.
	xa_lock(&xa);
	EXPECT_EQ(__xa_insert(&xa, 3, nullptr, GFP_KERNEL), 0);
	EXPECT_EQ(__xa_insert(&xa, 3, val(1), GFP_KERNEL), -EBUSY);
	xa_unlock(&xa);
	EXPECT_EQ(xa_load(&xa, 3), nullptr);
	xa_erase(&xa, 3);
	EXPECT_EQ(xa.head, nullptr);

	xarray b;
	xa_init_flags(&b, XA_FLAGS_ALLOC1);
	xa_store(&b, 5, val(5), GFP_KERNEL);
	ASSERT_TRUE(xa_is_node(b.head));
	EXPECT_EQ(xa_to_node(b.head)->slots[0], XA_ZERO_ENTRY) << "index 0 stays busy";
	xa_check::check(&b);
	// Storing null keeps the index allocated with its free mark clear.
	xa_store(&b, 5, nullptr, GFP_KERNEL);
	EXPECT_EQ(xa_load(&b, 5), nullptr);
	EXPECT_FALSE(xa_get_mark(&b, 5, XA_FREE_MARK));
	xa_check::check(&b);
	xa_destroy(&b);
	EXPECT_EQ(b.head, nullptr);
	EXPECT_FALSE(xa_marked(&b, XA_FREE_MARK)) << "ZERO_BUSY array ends with its free flag clear";

	xarray c;
	xa_init_flags(&c, XA_FLAGS_ALLOC);
	xa_store(&c, 100, val(1), GFP_KERNEL);
	xa_set_mark(&c, 100, XA_MARK_1);
	xa_destroy(&c);
	EXPECT_TRUE(xa_marked(&c, XA_FREE_MARK));
	EXPECT_FALSE(xa_marked(&c, XA_MARK_1));
	vorix_shim::rcu_grace_period();
}

TEST_F(XArray, MarkThreeLevelsDownRollsUpAndClears)
{
	unsigned long deep = 3u << 12 | 5u << 6 | 7;
	xa_store(&xa, deep, val(1), GFP_KERNEL);
	xa_store(&xa, 1, val(2), GFP_KERNEL);
	XA_STATE(xas, &xa, deep);
	xa_lock(&xa);
	xas_load(&xas);
	xas_set_mark(&xas, XA_MARK_2);
	xa_unlock(&xa);
	radix_tree_node *leaf = xas.node;
	ASSERT_EQ(leaf->level_shift, 0);
	for (radix_tree_node *n = leaf, *c = nullptr; n; c = n, n = n->parent) {
		unsigned int slot = c ? c->parent_slot : 7;
		EXPECT_TRUE(xa_check::bit(n, 2, slot));
	}
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_2));
	xa_check::check(&xa);
	xa_clear_mark(&xa, deep, XA_MARK_2);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_2));
	EXPECT_FALSE(xa_check::any_mark(xa_to_node(xa.head), 2));
	xa_check::check(&xa);
}

TEST_F(XArray, StepsAndPause)
{
	for (unsigned long i : {62ul, 63ul, 64ul, 200ul})
		xa_store(&xa, i, val(i), GFP_KERNEL);
	XA_STATE(xas, &xa, 62);
	rcu_read_lock();
	EXPECT_EQ(xas_load(&xas), val(62));
	EXPECT_EQ(xas_next(&xas), val(63));
	EXPECT_EQ(xas_next(&xas), val(64)) << "steps across a node boundary";
	EXPECT_EQ(xas_prev(&xas), val(63));
	xas_pause(&xas);
	EXPECT_EQ(xas.index, 64u) << "pause on the last slot of a node moves to the next node";
	EXPECT_EQ(xas_find(&xas, ~0UL), val(64));
	EXPECT_EQ(xas_find(&xas, ~0UL), val(200));
	EXPECT_EQ(xas_find(&xas, ~0UL), nullptr);
	rcu_read_unlock();

	xa_store(&xa, 0xFFFFFFFF, val(9), GFP_KERNEL);
	XA_STATE(top, &xa, 0xFFFFFFFF);
	EXPECT_EQ(xas_load(&top), val(9));
	xas_pause(&top);
	EXPECT_EQ(top.node, XAS_NODE_OUT_OF_RANGE) << "pause at the last index ends the walk";
	EXPECT_EQ(xas_find(&top, ~0UL), nullptr);
}

TEST_F(XArray, MultiIndexEntries)
{
	// order 4 at 16: covers 16..31
	{
		XA_STATE_ORDER(xas, &xa, 16, 4);
		xa_lock(&xa);
		xas_store(&xas, val(16));
		xa_unlock(&xa);
	}
	xa_store(&xa, 40, val(40), GFP_KERNEL);
	for (unsigned long i = 16; i < 32; i++)
		EXPECT_EQ(xa_load(&xa, i), val(16));
	EXPECT_EQ(xa_load(&xa, 15), nullptr);
	EXPECT_EQ(xa_get_order(&xa, 20), 4);
	unsigned long index = 20;
	EXPECT_EQ(xa_find(&xa, &index, ~0UL, XA_PRESENT), val(16));
	EXPECT_EQ(index, 20u);
	index = 16;
	EXPECT_EQ(xa_find_after(&xa, &index, ~0UL, XA_PRESENT), val(40));
	EXPECT_EQ(index, 40u);
	xa_set_mark(&xa, 25, XA_MARK_1);
	EXPECT_TRUE(xa_get_mark(&xa, 17, XA_MARK_1));
	xa_check::check(&xa);
	// An erase of any index removes the whole entry.
	EXPECT_EQ(xa_erase(&xa, 30), val(16));
	EXPECT_EQ(xa_load(&xa, 16), nullptr);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_1));
	xa_check::check(&xa);

	{
		XA_STATE_ORDER(xas, &xa, 512, 9);
		xa_lock(&xa);
		xas_store(&xas, val(512));
		xa_unlock(&xa);
	}
	EXPECT_EQ(xa_get_order(&xa, 700), 9);
	xa_check::check(&xa);
}

TEST_F(XArray, StoreRangeChoosesLargestBlocks)
{
	EXPECT_EQ(xa_store_range(&xa, 0, 100, val(1), GFP_KERNEL), nullptr);
	ASSERT_TRUE(xa_is_node(xa.head));
	radix_tree_node *top = xa_to_node(xa.head);
	EXPECT_EQ(top->level_shift, 6);
	EXPECT_EQ(top->slots[0], val(1)) << "0-63 is one slot of the shift-6 node";
	radix_tree_node *leaf = xa_to_node(top->slots[1]);
	EXPECT_EQ(leaf->slots[0], val(1));
	for (unsigned int i = 1; i <= 36; i++)
		EXPECT_EQ(leaf->slots[i], xa_mk_sibling(0));
	EXPECT_EQ(leaf->slots[37], nullptr);
	for (unsigned long i = 0; i <= 101; i++)
		EXPECT_EQ(xa_load(&xa, i), i <= 100 ? val(1) : nullptr) << i;
	xa_check::check(&xa);
	EXPECT_EQ(xa_store_range(&xa, 0, 100, nullptr, GFP_KERNEL), nullptr);
	EXPECT_EQ(xa.head, nullptr);

	xa_store_range(&xa, 64, 127, val(2), GFP_KERNEL);
	top = xa_to_node(xa.head);
	EXPECT_EQ(top->level_shift, 6);
	EXPECT_EQ(top->slots[1], val(2));
	EXPECT_EQ(xa_store_range(&xa, 5, 4, val(1), GFP_KERNEL), XA_ERROR(-EINVAL));
}

// Blocks that reach the top of the index space span 2^32 indexes (and a
// shift-30 node 2^36): nothing may wrap back to index 0.
TEST_F(XArray, LargestOrdersDoNotWrapIndexArithmetic)
{
	EXPECT_EQ(xa_store_range(&xa, 0, 0xFFFFFFFF, val(3), GFP_KERNEL), nullptr);
	for (unsigned long i : {0ul, 1ul, 0x7FFFFFFFul, 0x80000000ul, 0xFFFFFFFFul})
		EXPECT_EQ(xa_load(&xa, i), val(3)) << i;
	ASSERT_TRUE(xa_is_node(xa.head)) << "a block starting at 0 lives in a node";
	EXPECT_EQ(xa_to_node(xa.head)->level_shift, 30);
	EXPECT_EQ(xa_get_order(&xa, 12345), 32);
	xa_check::check(&xa);
	unsigned long index, n = 0;
	void *entry;
	xa_for_each(&xa, index, entry) {
		ASSERT_LT(++n, 10u) << "iteration must end";
	}
	EXPECT_EQ(n, 1u);
	EXPECT_EQ(xa_erase(&xa, 0xFFFFFFFF), val(3));
	EXPECT_EQ(xa.head, nullptr);

	// A range that ends at the top index.
	EXPECT_EQ(xa_store_range(&xa, 5, 0xFFFFFFFF, val(4), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 4), nullptr);
	for (unsigned long i : {5ul, 63ul, 64ul, 0xC0000000ul, 0xFFFFFFFFul})
		EXPECT_EQ(xa_load(&xa, i), val(4)) << i;
	xa_check::check(&xa);
	n = 0;
	xa_for_each(&xa, index, entry) {
		ASSERT_LT(++n, 1000u) << "iteration must end";
	}
	xa_set_mark(&xa, 0xFFFFFFFF, XA_MARK_0);
	index = 0;
	EXPECT_EQ(xa_find(&xa, &index, ~0UL, XA_MARK_0), val(4));
	EXPECT_EQ(xa_find_after(&xa, &index, ~0UL, XA_MARK_0), nullptr);
	EXPECT_EQ(xa_store_range(&xa, 0, 0xFFFFFFFF, nullptr, GFP_KERNEL), nullptr);
	EXPECT_EQ(xa.head, nullptr);

	// An order-32 cursor store and a pause after it.
	{
		XA_STATE_ORDER(xas, &xa, 0x12345678, 32);
		EXPECT_EQ(xas.index, 0u);
		xa_lock(&xa);
		xas_store(&xas, val(5));
		xa_unlock(&xa);
		EXPECT_EQ(xa_load(&xa, 0xFFFFFFFF), val(5));
		XA_STATE(w, &xa, 0);
		EXPECT_EQ(xas_load(&w), val(5));
		xas_pause(&w);
		EXPECT_EQ(w.node, XAS_NODE_OUT_OF_RANGE);
	}
}

TEST_F(XArray, CreateRangeAndConflicts)
{
	xa_store(&xa, 70, val(70), GFP_KERNEL);
	xa_store(&xa, 130, val(130), GFP_KERNEL);
	XA_STATE_ORDER(xas, &xa, 64, 7); // 0..127
	xa_lock(&xa);
	std::vector<void *> found;
	while (void *e = xas_find_conflict(&xas))
		found.push_back(e);
	EXPECT_EQ(found, std::vector<void *>{val(70)});
	XA_STATE_ORDER(r, &xa, 256, 8); // 256..511
	xas_create_range(&r);
	EXPECT_EQ(xas_error(&r), 0);
	xa_unlock(&xa);
	// Every single-index store in the block now needs no allocation.
	vorix_shim::fail_allocations_after = 0;
	for (unsigned long i = 256; i < 512; i += 37) {
		XA_STATE(s, &xa, i);
		xa_lock(&xa);
		xas_store(&s, val(i));
		xa_unlock(&xa);
		EXPECT_EQ(xas_error(&s), 0) << i;
	}
	vorix_shim::fail_allocations_after = -1;
}

TEST_F(XArray, SplitKeepsEntryAndMarks)
{
	{
		XA_STATE_ORDER(xas, &xa, 4096, 12);
		xa_lock(&xa);
		xas_store(&xas, val(1));
		xas_set_mark(&xas, XA_MARK_1);
		xa_unlock(&xa);
	}
	XA_STATE_ORDER(xas, &xa, 4096, 6);
	xas_split_alloc(&xas, val(1), 12, GFP_KERNEL);
	ASSERT_EQ(xas_error(&xas), 0);
	xa_lock(&xa);
	xas_split(&xas, val(1), 12);
	xa_unlock(&xa);
	EXPECT_EQ(xas.spare_nodes, nullptr);
	for (unsigned long i = 4096; i < 8192; i += 64) {
		EXPECT_EQ(xa_get_order(&xa, i), 6);
		EXPECT_EQ(xa_load(&xa, i + 5), val(1));
		EXPECT_TRUE(xa_get_mark(&xa, i, XA_MARK_1));
	}
	xa_check::check(&xa);
	// Splits of more than two levels are refused.
	long w = vorix_shim::warn_count;
	XA_STATE(big, &xa, 0);
	xas_split_alloc(&big, val(1), 18, GFP_KERNEL);
	EXPECT_EQ(xas_error(&big), -ENOMEM);
	EXPECT_EQ(vorix_shim::warn_count, w + 1);
}

TEST_F(XArray, RefusesInternalEntries)
{
	long w = vorix_shim::warn_count;
	EXPECT_EQ(xa_store(&xa, 1, XA_RETRY_ENTRY, GFP_KERNEL), XA_ERROR(-EINVAL));
	EXPECT_EQ(xa_insert(&xa, 1, xa_mk_sibling(3), GFP_KERNEL), -EINVAL);
	EXPECT_GE(vorix_shim::warn_count, w + 1);
	EXPECT_EQ(xa.head, nullptr);
}

TEST_F(XArray, AllocationFailureLeavesArrayValid)
{
	std::mt19937 rng(5);
	Oracle o;
	int failures = 0;
	for (int step = 0; step < 1200; step++) {
		unsigned long i = pick_index(rng);
		vorix_shim::fail_allocations_after = rng() % 4;
		void *e = val(step);
		void *r = xa_store(&xa, i, e, (rng() & 1) ? GFP_KERNEL : GFP_NOWAIT);
		vorix_shim::fail_allocations_after = -1;
		if (xa_is_err(r)) {
			ASSERT_EQ(xa_err(r), -ENOMEM);
			failures++;
		} else {
			o.entries[i] = e;
		}
		if (step % 4 == 0 || xa_is_err(r))
			xa_check::check(&xa, true);
		ASSERT_FALSE(HasFailure()) << "step " << step;
		if (step % 8 == 0) {
			for (auto &[k, v] : o.entries)
				ASSERT_EQ(xa_load(&xa, k), v);
		}
		if (rng() % 4 == 0 && !o.entries.empty()) {
			auto it = o.entries.begin();
			std::advance(it, rng() % o.entries.size());
			xa_erase(&xa, it->first);
			o.entries.erase(it);
		}
	}
	EXPECT_GT(failures, 50);
	// The cursor-level protocol: fail under the lock, allocate outside, retry.
	XA_STATE(xas, &xa, 0x12345678);
	do {
		vorix_shim::fail_allocations_after = 0;
		xa_lock(&xa);
		xas_store(&xas, val(1));
		xa_unlock(&xa);
		vorix_shim::fail_allocations_after = -1;
	} while (xas_nomem(&xas, GFP_KERNEL));
	EXPECT_EQ(xas_error(&xas), 0);
	EXPECT_EQ(xa_load(&xa, 0x12345678), val(1));
}

TEST_F(XArray, AllocFromZeroAndOne)
{
	xarray a0, a1;
	xa_init_flags(&a0, XA_FLAGS_ALLOC);
	xa_init_flags(&a1, XA_FLAGS_ALLOC1);
	u32 id;
	EXPECT_EQ(xa_alloc(&a0, &id, val(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0u);
	EXPECT_EQ(xa_alloc(&a1, &id, val(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	EXPECT_EQ(xa_alloc(&a0, &id, val(1), XA_LIMIT(7, 5), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_alloc(&a0, &id, val(2), XA_LIMIT(0, 1), GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	EXPECT_EQ(xa_alloc(&a0, &id, val(3), XA_LIMIT(0, 1), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_load(&a0, 2), nullptr) << "a failed allocation changes nothing";
	xa_check::check(&a0);
	xa_check::check(&a1);
	// A plain array refuses to allocate.
	long w = vorix_shim::warn_count;
	EXPECT_EQ(xa_alloc(&xa, &id, val(1), xa_limit_32b, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(vorix_shim::warn_count, w + 1);

	// Random allocations and frees against a set of taken IDs.
	std::mt19937 rng(3);
	std::set<u32> taken = {0, 1};
	for (int step = 0; step < 3000; step++) {
		if (taken.empty() || rng() % 3) {
			u32 lo = rng() % 300, hi = lo + rng() % 300;
			int r = xa_alloc(&a0, &id, val(step), XA_LIMIT(lo, hi), GFP_KERNEL);
			u32 expect = lo;
			while (taken.count(expect) && expect <= hi)
				expect++;
			if (expect > hi) {
				ASSERT_EQ(r, -EBUSY);
			} else {
				ASSERT_EQ(r, 0);
				ASSERT_EQ(id, expect);
				taken.insert(id);
			}
		} else {
			auto it = taken.begin();
			std::advance(it, rng() % taken.size());
			xa_erase(&a0, *it);
			taken.erase(it);
		}
		xa_check::check(&a0);
		ASSERT_FALSE(HasFailure()) << step;
	}
	xa_destroy(&a0);
	xa_destroy(&a1);
}

TEST_F(XArray, CyclicAllocationWraps)
{
	xarray a;
	xa_init_flags(&a, XA_FLAGS_ALLOC);
	u32 id, next = 0xFFFFFFFF;
	EXPECT_EQ(xa_alloc_cyclic(&a, &id, val(1), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0xFFFFFFFFu);
	EXPECT_EQ(next, 0u);
	EXPECT_TRUE(a.flags & XAF_ALLOC_WRAPPED);
	EXPECT_EQ(xa_alloc_cyclic(&a, &id, val(2), xa_limit_32b, &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 0u);
	EXPECT_FALSE(a.flags & XAF_ALLOC_WRAPPED);
	EXPECT_EQ(xa_alloc_cyclic(&a, &id, val(3), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	// next beyond every free ID of the range: retry from the minimum.
	next = 50;
	EXPECT_EQ(xa_alloc_cyclic(&a, &id, val(4), XA_LIMIT(0, 10), &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 2u);
	EXPECT_EQ(next, 3u);
	xa_check::check(&a);
	xa_destroy(&a);
}

TEST_F(XArray, DeleteNodeRemovesSubtree)
{
	for (unsigned long i = 4096; i < 4096 + 200; i++)
		xa_store(&xa, i, val(i), GFP_KERNEL);
	xa_store(&xa, 5, val(5), GFP_KERNEL);
	XA_STATE(xas, &xa, 4100);
	xa_lock(&xa);
	xas_load(&xas);
	radix_tree_node *leaf = xas.node;
	xa_delete_node(leaf->parent, nullptr);
	xa_unlock(&xa);
	EXPECT_EQ(xa_load(&xa, 4100), nullptr);
	EXPECT_EQ(xa_load(&xa, 5), val(5));
	xa_check::check(&xa);
}

// Lockless readers race a writer that grows, shrinks and rewrites the
// array; a reader may see an index empty or holding its own value, never
// anything else, and (under ASan) never touches a freed node.
TEST_F(XArray, ConcurrentReadersSeeConsistentEntries)
{
	std::atomic<bool> stop{false};
	std::atomic<long> seen{0};
	auto reader = [&](unsigned seed) {
		std::mt19937 rng(seed);
		while (!stop.load()) {
			unsigned long i = rng() % 2 ? rng() % 4096 : (rng() | 0xFFFF0000u);
			void *e = xa_load(&xa, i);
			if (e && e != val(i)) {
				ADD_FAILURE() << "index " << i << " read " << e;
				return;
			}
			rcu_read_lock();
			XA_STATE(xas, &xa, rng() % 4096);
			unsigned long last = 0;
			bool first = true;
			void *f;
			while ((f = xas_find(&xas, ~0UL))) {
				if (xas_retry(&xas, f))
					continue;
				if (f != val(xas.index) || (!first && xas.index <= last)) {
					ADD_FAILURE() << "walk read " << f << " at " << xas.index;
					break;
				}
				first = false;
				last = xas.index;
			}
			rcu_read_unlock();
			seen++;
		}
	};
	std::thread r1(reader, 1), r2(reader, 2);
	std::mt19937 rng(77);
	for (int round = 0; round < 300; round++) {
		for (int k = 0; k < 300; k++) {
			unsigned long i = rng() % 2 ? rng() % 4096 : (rng() | 0xFFFF0000u);
			if (rng() % 2)
				xa_store(&xa, i, val(i), GFP_KERNEL);
			else
				xa_erase(&xa, i);
		}
		vorix_shim::rcu_grace_period();
		if (round % 10 == 9) {
			unsigned long index;
			void *entry;
			xa_for_each(&xa, index, entry) xa_erase(&xa, index);
			EXPECT_EQ(xa.head, nullptr);
		}
	}
	stop = true;
	r1.join();
	r2.join();
	EXPECT_GT(seen.load(), 0);
	xa_check::check(&xa);
}

TEST_F(XArray, ExtractCopiesInOrder)
{
	for (unsigned long i : {3ul, 70ul, 71ul, 5000ul, 0xFFFFFFFFul})
		xa_store(&xa, i, val(i), GFP_KERNEL);
	xa_set_mark(&xa, 71, XA_MARK_2);
	xa_set_mark(&xa, 0xFFFFFFFF, XA_MARK_2);
	void *out[8];
	EXPECT_EQ(xa_extract(&xa, out, 4, ~0UL, 8, XA_PRESENT), 4u);
	EXPECT_EQ(out[0], val(70));
	EXPECT_EQ(out[3], val(0xFFFFFFFF));
	EXPECT_EQ(xa_extract(&xa, out, 0, ~0UL, 2, XA_PRESENT), 2u);
	EXPECT_EQ(xa_extract(&xa, out, 0, ~0UL, 8, XA_MARK_2), 2u);
	EXPECT_EQ(out[1], val(0xFFFFFFFF));
	EXPECT_EQ(xa_extract(&xa, out, 0, ~0UL, 0, XA_PRESENT), 0u);
}
} // namespace
