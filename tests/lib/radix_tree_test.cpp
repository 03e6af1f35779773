// The radix-tree interface: inserts, deletes, tags, chunk walks and gang
// lookups against an ordered-map oracle, and the per-CPU preload pool.
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <vector>
#include "lib/xarray_check.h"
#include <vorix/radix-tree.h>
#include "containers.h"
#include "shim.h"

using namespace vorix;

namespace {
const int init_cache = (radix_tree_init(), 0);

void *item(unsigned long i) { return (void *)(uintptr_t)((i << 4) | 0x1000); }

struct RadixTree : ::testing::Test {
	radix_tree_root root;
	void SetUp() override { INIT_RADIX_TREE(&root, GFP_KERNEL); }
	void TearDown() override
	{
		vorix_shim::fail_allocations_after = -1;
		radix_tree_chunk_iter iter;
		void **slot;
		radix_tree_for_each_slot(slot, &root, &iter, 0) radix_tree_iter_delete(&root, &iter, slot);
		EXPECT_EQ(root.head, nullptr);
		radix_tree_preload_drain(0);
		vorix_shim::rcu_grace_period();
	}
};

TEST_F(RadixTree, HeadThenLeafAndCollapseBack)
{
	EXPECT_EQ(radix_tree_insert(&root, 0, item(0)), 0);
	EXPECT_EQ(root.head, item(0));
	EXPECT_EQ(radix_tree_insert(&root, 1, item(1)), 0);
	ASSERT_TRUE(xa_is_node(root.head));
	radix_tree_node *leaf = xa_to_node(root.head);
	EXPECT_EQ(leaf->level_shift, 0);
	EXPECT_EQ(leaf->slots[0], item(0));
	EXPECT_EQ(leaf->slots[1], item(1));
	EXPECT_EQ(radix_tree_insert(&root, 1, item(9)), -EEXIST);
	EXPECT_EQ(radix_tree_lookup(&root, 1), item(1));
	EXPECT_EQ(radix_tree_insert(&root, 5000, item(5000)), 0);
	xa_check::check(&root);
	EXPECT_EQ(radix_tree_delete(&root, 5000), item(5000));
	EXPECT_EQ(radix_tree_delete_item(&root, 1, item(7)), nullptr) << "a different expected item";
	EXPECT_EQ(radix_tree_delete(&root, 1), item(1));
	EXPECT_EQ(root.head, item(0)) << "deleting all but index 0 collapses to the head";
	EXPECT_EQ(leaf->slots[0], RADIX_TREE_RETRY) << "the removed leaf keeps a retry entry";
	EXPECT_EQ(radix_tree_delete(&root, 7), nullptr);
}

TEST_F(RadixTree, GangLookupsAndTags)
{
	for (unsigned long i : {1ul, 5ul, 70ul, 4000ul, 4001ul})
		ASSERT_EQ(radix_tree_insert(&root, i, item(i)), 0);
	void *res[8];
	ASSERT_EQ(radix_tree_gang_lookup(&root, res, 5, 3), 3u);
	EXPECT_EQ(res[0], item(5));
	EXPECT_EQ(res[1], item(70));
	EXPECT_EQ(res[2], item(4000));
	EXPECT_EQ(radix_tree_gang_lookup(&root, res, 5, 0), 0u);

	EXPECT_EQ(radix_tree_tag_set(&root, 70, 1), item(70));
	EXPECT_EQ(radix_tree_tag_set(&root, 4001, 1), item(4001));
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	EXPECT_EQ(radix_tree_tag_get(&root, 70, 1), 1);
	EXPECT_EQ(radix_tree_tag_get(&root, 5, 1), 0);
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, res, 0, 8, 1), 2u);
	EXPECT_EQ(res[1], item(4001));
	void **slots[4];
	EXPECT_EQ(radix_tree_gang_lookup_tag_slot(&root, slots, 71, 4, 1), 1u);
	EXPECT_EQ(*slots[0], item(4001));
	xa_check::check(&root);
	EXPECT_EQ(radix_tree_tag_clear(&root, 70, 1), item(70));
	EXPECT_EQ(radix_tree_tag_clear(&root, 71, 1), nullptr);
	radix_tree_delete(&root, 4001);
	EXPECT_FALSE(radix_tree_tagged(&root, 1)) << "deleting clears the item's tags";
	xa_check::check(&root);
}

TEST_F(RadixTree, TaggedChunksAreCutToOneWord)
{
	for (unsigned long i = 0; i < 64; i++) {
		radix_tree_insert(&root, 64 + i, item(i));
		radix_tree_tag_set(&root, 64 + i, 0);
	}
	radix_tree_chunk_iter iter;
	radix_tree_iter_init(&iter, 64 + 40);
	ASSERT_NE(radix_tree_next_chunk(&root, &iter, RADIX_TREE_ITER_TAGGED | 0), nullptr);
	EXPECT_EQ(iter.index, 104u);
	EXPECT_EQ(iter.next_index, 128u) << "a chunk from slot 40 runs to the end of the leaf";
	EXPECT_EQ(iter.tag_bits, 0xFFFFFFul);
	radix_tree_iter_init(&iter, 64 + 3);
	ASSERT_NE(radix_tree_next_chunk(&root, &iter, RADIX_TREE_ITER_TAGGED | 0), nullptr);
	EXPECT_EQ(iter.next_index, 64u + 3 + 32) << "a chunk from slot 3 is cut to 32 indexes";
	EXPECT_EQ(iter.tag_bits, ~0ul);

	// Contiguous walk stops at the first hole.
	radix_tree_delete(&root, 64 + 10);
	radix_tree_chunk_iter it;
	void **slot;
	unsigned int n = 0;
	radix_tree_for_each_contig(slot, &root, &it, 64) n++;
	EXPECT_EQ(n, 10u);
	// Resuming ends the chunk early and continues after it.
	n = 0;
	radix_tree_for_each_slot(slot, &root, &it, 64) {
		n++;
		slot = radix_tree_iter_resume(slot, &it);
	}
	EXPECT_EQ(n, 63u);
}

TEST_F(RadixTree, RandomOperationsMatchOracle)
{
	std::mt19937 rng(21);
	std::map<unsigned long, void *> o;
	std::set<unsigned long> tags[3];
	for (int step = 0; step < 3000; step++) {
		unsigned long i = rng() % 3 ? rng() % 3000 : rng();
		unsigned int op = rng() % 8;
		if (op < 3) {
			int r = radix_tree_insert(&root, i, item(i));
			ASSERT_EQ(r, o.count(i) ? -EEXIST : 0);
			o[i] = item(i);
		} else if (op < 5) {
			ASSERT_EQ(radix_tree_delete(&root, i), o.count(i) ? o[i] : nullptr);
			o.erase(i);
			for (auto &t : tags)
				t.erase(i);
		} else if (op < 7 && !o.empty()) {
			auto it = o.lower_bound(i);
			if (it == o.end())
				it = o.begin();
			unsigned int tag = rng() % 3;
			if (op == 5) {
				radix_tree_tag_set(&root, it->first, tag);
				tags[tag].insert(it->first);
			} else {
				radix_tree_tag_clear(&root, it->first, tag);
				tags[tag].erase(it->first);
			}
		} else {
			void **slot = radix_tree_lookup_slot(&root, i);
			ASSERT_EQ(slot != nullptr, o.count(i) > 0);
		}
		if (step % 8)
			continue;
		xa_check::check(&root);
		ASSERT_FALSE(HasFailure()) << step;
		for (auto &[k, v] : o)
			ASSERT_EQ(radix_tree_lookup(&root, k), v);
		for (unsigned int t = 0; t < 3; t++) {
			ASSERT_EQ(radix_tree_tagged(&root, t), !tags[t].empty());
			std::vector<unsigned long> seen;
			radix_tree_chunk_iter iter;
			void **slot;
			radix_tree_for_each_tagged(slot, &root, &iter, 0, t) seen.push_back(iter.index);
			ASSERT_EQ(seen, std::vector<unsigned long>(tags[t].begin(), tags[t].end()));
			for (unsigned long k : tags[t])
				ASSERT_EQ(radix_tree_tag_get(&root, k, t), 1);
		}
		std::vector<unsigned long> all;
		radix_tree_chunk_iter iter;
		void **slot;
		radix_tree_for_each_slot(slot, &root, &iter, 0) all.push_back(iter.index);
		ASSERT_EQ(all.size(), o.size());
		ASSERT_TRUE(std::equal(all.begin(), all.end(), o.begin(), [](unsigned long a, auto &b) { return a == b.first; }));
	}
}

TEST_F(RadixTree, PreloadPoolServesNonSleepingInsertions)
{
	radix_tree_root atomic_root;
	INIT_RADIX_TREE(&atomic_root, GFP_ATOMIC);
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(preempt_count(), 1);
	// Full already: returns at once.
	radix_tree_preload_end();
	ASSERT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(preempt_count(), 1);
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(radix_tree_insert(&atomic_root, 0x12345678, item(1)), 0) << "nodes come from the pool";
	EXPECT_EQ(radix_tree_insert(&atomic_root, 0x7, item(2)), 0);
	// Pool used up: -ENOMEM with the tree still valid.
	int r = 0;
	for (unsigned long i = 1; i < 40 && r == 0; i++)
		r = radix_tree_insert(&atomic_root, i << 24, item(i));
	EXPECT_EQ(r, -ENOMEM);
	radix_tree_preload_end();
	vorix_shim::fail_allocations_after = -1;
	EXPECT_EQ(preempt_count(), 0);
	xa_check::check(&atomic_root, true);
	EXPECT_EQ(radix_tree_lookup(&atomic_root, 0x12345678), item(1));
	long w = vorix_shim::warn_count();
	EXPECT_EQ(radix_tree_preload(GFP_NOWAIT), 0);
	radix_tree_preload_end();
	EXPECT_EQ(vorix_shim::warn_count(), w + 1) << "preloading with non-sleeping flags warns";
	EXPECT_EQ(radix_tree_maybe_preload(GFP_NOWAIT), 0);
	EXPECT_EQ(preempt_count(), 1);
	radix_tree_preload_end();
	radix_tree_chunk_iter iter;
	void **slot;
	radix_tree_for_each_slot(slot, &atomic_root, &iter, 0) radix_tree_iter_delete(&atomic_root, &iter, slot);
	// Nodes built before the failed insertion stay (empty) in the tree.
	if (xa_is_node(atomic_root.head))
		radix_tree_free_nodes(xa_to_node(atomic_root.head));
}
} // namespace
