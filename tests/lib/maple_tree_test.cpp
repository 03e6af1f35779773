// Maple tree. Reading, node supply and gap search are checked on trees
// laid out by hand in exactly the node format the layout rules describe;
// stores are checked against a list of ranges with every structural rule
// verified after each step, in normal and RCU mode, with a concurrent
// reader, under allocation failure and with preallocated nodes.
#include <gtest/gtest.h>
#include <array>
#include <atomic>
#include <map>
#include <set>
#include <random>
#include <thread>
#include <vector>
#include <vorix/errno.h>
#include <vorix/maple_tree.h>
#include <vorix/slab.h>
#include "containers.h"
#include "shim.h"

using namespace vorix;

namespace {
const int init_cache = (maple_tree_init(), 0);

struct range {
	u32 first, last;
	void *entry;
};

void *ent(u32 i) { return (void *)(uintptr_t)(0x100000u + (i << 4)); }

maple_node *new_node()
{
	auto *n = static_cast<maple_node *>(kmem_cache_zalloc(maple_node_cache, GFP_KERNEL));
	EXPECT_EQ((unsigned long)n & 0xFF, 0u) << "nodes are 256-byte aligned";
	return n;
}

struct built {
	unsigned long ref;
	u32 max;
	u32 gap; // largest empty range below (trees with gaps)
};

// Lays out one node holding children (or ranges) as the layout rules say;
// gaps are the children's gaps for allocation-range nodes, else computed
// from the empty ranges of a leaf.
built make_node(maple_tree *mt, maple_type type, u32 min, const std::vector<u32> &lasts,
		const std::vector<void *> &slots, const std::vector<u32> &gaps = {})
{
	maple_node *n = new_node();
	u32 *piv = maple_node_pivots(n, type);
	void **sl = maple_node_slots(n, type);
	unsigned int end = lasts.size() - 1;
	u32 gap = 0;
	unsigned int gap_slot = 0;
	for (unsigned int i = 0; i <= end; i++) {
		sl[i] = slots[i];
		if (i < maple_type_pivots[type])
			piv[i] = lasts[i];
		if (type == MAPLE_NODE_ALLOC_RANGE) {
			n->ma.gap[i] = gaps[i];
			if (gaps[i] >= gap) {
				gap = gaps[i];
				gap_slot = i;
			}
		} else if (type == MAPLE_NODE_LEAF && !slots[i]) {
			u32 start = i ? lasts[i - 1] + 1 : min;
			if (lasts[i] - start + 1 > gap)
				gap = lasts[i] - start + 1;
		}
	}
	if (type == MAPLE_NODE_ALLOC_RANGE || end < MAPLE_RANGE_SLOTS - 1)
		maple_set_meta(n, type, end, gap_slot);
	return {maple_mk_ref(n, type), lasts[end], gap};
}

// Builds a tree over ranges covering [0, MAX], per_node ranges per leaf and
// children per interior node.
void build(maple_tree *mt, const std::vector<range> &ranges, unsigned int per_node)
{
	maple_type itype = maple_tree_gaps(mt) ? MAPLE_NODE_ALLOC_RANGE : MAPLE_NODE_RANGE;
	std::vector<built> level;
	for (size_t i = 0; i < ranges.size(); i += per_node) {
		std::vector<u32> lasts;
		std::vector<void *> slots;
		for (size_t j = i; j < ranges.size() && j < i + per_node; j++) {
			lasts.push_back(ranges[j].last);
			slots.push_back(ranges[j].entry);
		}
		level.push_back(make_node(mt, MAPLE_NODE_LEAF, ranges[i].first, lasts, slots));
	}
	unsigned int height = 1;
	while (level.size() > 1) {
		std::vector<built> up;
		unsigned int fan = per_node < maple_type_slots[itype] ? per_node : maple_type_slots[itype];
		for (size_t i = 0; i < level.size(); i += fan) {
			std::vector<u32> lasts, gaps;
			std::vector<void *> slots;
			for (size_t j = i; j < level.size() && j < i + fan; j++) {
				lasts.push_back(level[j].max);
				slots.push_back((void *)level[j].ref);
				gaps.push_back(level[j].gap);
			}
			built b = make_node(mt, itype, 0, lasts, slots, gaps);
			for (size_t j = i; j < level.size() && j < i + fan; j++)
				maple_ref_node(level[j].ref)->parent = maple_parent_word(maple_ref_node(b.ref), j - i);
			up.push_back(b);
		}
		level = up;
		height++;
	}
	maple_ref_node(level[0].ref)->parent = maple_root_parent_word(mt);
	mt->root = (void *)(level[0].ref | MAPLE_ROOT_BIT);
	mt->flags = (mt->flags & ~MAPLE_HEIGHT_MASK) | (height << MAPLE_HEIGHT_SHIFT);
}

void free_tree(unsigned long ref)
{
	maple_node *n = maple_ref_node(ref);
	if (!maple_ref_is_leaf(ref)) {
		maple_type t = maple_ref_type(ref);
		unsigned int end = t == MAPLE_NODE_ALLOC_RANGE ? maple_meta_end(n, t) : maple_node_end(n, t, 0);
		for (unsigned int i = 0; i <= end; i++)
			if (maple_node_slots(n, t)[i])
				free_tree((unsigned long)maple_node_slots(n, t)[i]);
	}
	kmem_cache_free(maple_node_cache, n);
}

// Random ranges over [0, MAX]: no two adjacent empty ones.
std::vector<range> random_ranges(std::mt19937 &rng, unsigned int n)
{
	std::vector<u32> cuts;
	while (cuts.size() < n - 1)
		cuts.push_back(rng() % 3 ? rng() % 100000 : rng());
	std::sort(cuts.begin(), cuts.end());
	cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
	if (!cuts.empty() && cuts.back() == MAPLE_MAX_INDEX)
		cuts.pop_back();
	std::vector<range> out;
	u32 first = 0;
	bool prev_empty = false;
	for (size_t i = 0; i <= cuts.size(); i++) {
		u32 last = i < cuts.size() ? cuts[i] : MAPLE_MAX_INDEX;
		bool empty = !prev_empty && rng() % 3 == 0;
		out.push_back({first, last, empty ? nullptr : ent(i)});
		prev_empty = empty;
		first = last + 1;
	}
	return out;
}

const range *covering(const std::vector<range> &r, u32 index)
{
	auto it = std::upper_bound(r.begin(), r.end(), index, [](u32 v, const range &x) { return v < x.first; });
	return &*(it - 1);
}

TEST(MapleNodes, LayoutAndEnds)
{
	EXPECT_EQ(sizeof(maple_node), 256u);
	EXPECT_EQ(maple_type_slots[MAPLE_NODE_ALLOC_RANGE], 21);
	EXPECT_EQ(maple_type_min_occupancy[MAPLE_NODE_LEAF], 14);
	maple_node *n = new_node();
	unsigned long ref = maple_mk_ref(n, MAPLE_NODE_LEAF);
	EXPECT_TRUE(maple_ref_is_leaf(ref));
	EXPECT_EQ(maple_ref_type(ref), MAPLE_NODE_LEAF);
	EXPECT_FALSE(maple_ref_is_leaf(maple_mk_ref(n, MAPLE_NODE_RANGE)));
	EXPECT_TRUE(maple_word_is_node(ref | MAPLE_ROOT_BIT));
	EXPECT_FALSE(maple_word_is_node(0xFFFFFFD2ul)) << "-ENOMEM is an error, not a node";
	EXPECT_TRUE(maple_word_is_error(0xFFFFFFD2ul));
	// A full leaf has no metadata: its end is 31 unless pivot[30] is the max.
	for (unsigned int i = 0; i < 31; i++)
		n->mr.pivot[i] = 10 * (i + 1);
	n->mr.slot[31] = ent(31);
	EXPECT_EQ(maple_node_end(n, MAPLE_NODE_LEAF, 1000), 31);
	EXPECT_EQ(maple_node_end(n, MAPLE_NODE_LEAF, 310), 30);
	// A shorter node keeps its end in the metadata word (slot 31).
	__builtin_memset(n, 0, sizeof(*n));
	maple_set_meta(n, MAPLE_NODE_LEAF, 4, 0);
	EXPECT_EQ(maple_node_end(n, MAPLE_NODE_LEAF, 1000), 4);
	maple_set_meta(n, MAPLE_NODE_ALLOC_RANGE, 7, 3);
	EXPECT_EQ(maple_node_end(n, MAPLE_NODE_ALLOC_RANGE, 1000), 7);
	EXPECT_EQ(maple_meta_gap(n, MAPLE_NODE_ALLOC_RANGE), 3);
	EXPECT_FALSE(maple_node_is_dead(n));
	maple_mark_dead(n);
	EXPECT_TRUE(maple_node_is_dead(n));
	kmem_cache_free(maple_node_cache, n);
}

TEST(MapleRead, EmptyAndRootEntryTrees)
{
	maple_tree mt;
	mt_init(&mt);
	MAPLE_WALK_STATE(mas, &mt, 7, 7);
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 0u);
	EXPECT_EQ(mas.last, MAPLE_MAX_INDEX);
	mt.root = ent(1);
	mas_set(&mas, 0);
	EXPECT_EQ(mas_walk(&mas), ent(1));
	EXPECT_EQ(mas.last, 0u);
	mas_set(&mas, 5);
	EXPECT_EQ(mas_walk(&mas), nullptr);
	EXPECT_EQ(mas.index, 1u);
	EXPECT_EQ(mas.last, MAPLE_MAX_INDEX);
	EXPECT_EQ(mas.node, MAPLE_WALK_NO_ENTRY);
	EXPECT_EQ(mtree_load(&mt, 0), ent(1));
	EXPECT_EQ(mtree_load(&mt, 1), nullptr);
	EXPECT_EQ(mt_next(&mt, 0, 100), nullptr);
	EXPECT_EQ(mt_prev(&mt, 9, 0), ent(1)) << "the root entry is before any index above 0";
	EXPECT_EQ(mt_prev(&mt, 0, 0), nullptr);
	u32 index = 0;
	EXPECT_EQ(mt_find(&mt, &index, 10), ent(1));
	EXPECT_EQ(index, 1u);
	EXPECT_EQ(mt_find(&mt, &index, 10), nullptr);
}

TEST(MapleRead, ZeroEntryAndTopRanges)
{
	maple_tree mt;
	mt_init(&mt);
	build(&mt, {{0, 9, nullptr}, {10, 19, (void *)1030}, {20, MAPLE_MAX_INDEX, ent(2)}}, 16);
	EXPECT_EQ(mtree_load(&mt, 15), nullptr) << "the zero entry reads as empty";
	MAPLE_WALK_STATE(mas, &mt, 15, 15);
	EXPECT_EQ(mas_walk(&mas), (void *)1030);
	EXPECT_EQ(mas.index, 10u);
	EXPECT_EQ(mas.last, 19u);
	u32 index = 11;
	EXPECT_EQ(mt_find(&mt, &index, 5), nullptr) << "index already past max";
	EXPECT_EQ(index, 11u);
	EXPECT_EQ(mt_find(&mt, &index, MAPLE_MAX_INDEX), ent(2));
	EXPECT_EQ(index, 0u) << "a range ending at the top wraps the next index to 0";
	EXPECT_EQ(mt_find_after(&mt, &index, MAPLE_MAX_INDEX), nullptr);
	free_tree((unsigned long)mt.root & ~MAPLE_ROOT_BIT);
}

TEST(MapleRead, NextPrevLimits)
{
	maple_tree mt;
	mt_init(&mt);
	std::vector<range> r = {{0, 9, ent(0)}, {10, 19, nullptr}, {20, 29, ent(2)}, {30, MAPLE_MAX_INDEX, ent(3)}};
	build(&mt, r, 2);
	MAPLE_WALK_STATE(mas, &mt, 20, 20);
	EXPECT_EQ(mas_walk(&mas), ent(2));
	EXPECT_EQ(mas_next(&mas, 29), nullptr) << "last already at max";
	EXPECT_EQ(mas.node, MAPLE_WALK_PAST_MAX);
	EXPECT_EQ(mas_next(&mas, 100), ent(3)) << "continues after the old range";
	EXPECT_EQ(mas.index, 30u);
	mas_set(&mas, 0);
	EXPECT_EQ(mas_walk(&mas), ent(0));
	EXPECT_EQ(mas_prev(&mas, 0), nullptr);
	EXPECT_EQ(mas.node, MAPLE_WALK_BEFORE_MIN);
	mas_set(&mas, 25);
	EXPECT_EQ(mas_prev(&mas, 0), ent(0)) << "skips the empty range";
	EXPECT_EQ(mas.index, 0u);
	mas_set(&mas, 25);
	EXPECT_EQ(mas_prev_range(&mas, 0), nullptr) << "the range form stops on the empty range";
	EXPECT_EQ(mas.index, 10u);
	EXPECT_EQ(mas.last, 19u);
	EXPECT_EQ(mt_next(&mt, 5, 100), ent(2));
	EXPECT_EQ(mt_prev(&mt, 35, 0), ent(2));
	free_tree((unsigned long)mt.root & ~MAPLE_ROOT_BIT);
}

void check_all_reads(maple_tree *mt, const std::vector<range> &r, std::mt19937 &rng)
{
	for (int q = 0; q < 200; q++) {
		u32 i = rng() % 2 ? rng() % 110000 : rng();
		const range *c = covering(r, i);
		MAPLE_WALK_STATE(mas, mt, i, i);
		ASSERT_EQ(mas_walk(&mas), c->entry) << i;
		ASSERT_EQ(mas.index, c->first);
		ASSERT_EQ(mas.last, c->last);
		ASSERT_EQ(mtree_load(mt, i), c->entry);
		// Next non-empty after, previous non-empty before.
		const range *n = c + 1;
		while (n < &*r.end() && !n->entry)
			n++;
		ASSERT_EQ(mt_next(mt, i, MAPLE_MAX_INDEX), n < &*r.end() ? n->entry : nullptr) << i;
		const range *p = c;
		while (p > &r[0] && !(p - 1)->entry)
			p--;
		void *want_prev = p > &r[0] ? (p - 1)->entry : nullptr;
		if (c->first == 0)
			want_prev = nullptr;
		ASSERT_EQ(mt_prev(mt, i, 0), i ? want_prev : nullptr) << i;
	}
	// Whole-tree iterations, forward and back, plain and by range.
	std::vector<void *> want, got;
	for (auto &x : r)
		if (x.entry)
			want.push_back(x.entry);
	{
		MAPLE_WALK_STATE(mas, mt, 0, 0);
		while (void *e = mas_find(&mas, MAPLE_MAX_INDEX))
			got.push_back(e);
		ASSERT_EQ(got, want);
	}
	{
		got.clear();
		u32 index = 0;
		void *e = mt_find(mt, &index, MAPLE_MAX_INDEX);
		while (e) {
			got.push_back(e);
			e = mt_find_after(mt, &index, MAPLE_MAX_INDEX);
		}
		ASSERT_EQ(got, want);
	}
	{
		got.clear();
		MAPLE_WALK_STATE(mas, mt, MAPLE_MAX_INDEX, MAPLE_MAX_INDEX);
		void *e = mas_walk(&mas);
		if (e)
			got.push_back(e);
		while ((e = mas_prev(&mas, 0)))
			got.push_back(e);
		std::reverse(got.begin(), got.end());
		ASSERT_EQ(got, want);
	}
	{
		got.clear();
		MAPLE_WALK_STATE(mas, mt, MAPLE_MAX_INDEX, MAPLE_MAX_INDEX);
		while (void *e = mas_find_rev(&mas, 0))
			got.push_back(e);
		std::reverse(got.begin(), got.end());
		ASSERT_EQ(got, want);
	}
	{
		// Every range in turn, empty ones included.
		MAPLE_WALK_STATE(mas, mt, 0, 0);
		mas_walk(&mas);
		size_t k = 0;
		for (;;) {
			ASSERT_EQ(mas.index, r[k].first);
			ASSERT_EQ(mas.last, r[k].last);
			if (++k == r.size())
				break;
			ASSERT_EQ(mas_next_range(&mas, MAPLE_MAX_INDEX), r[k].entry);
		}
		// With pauses between steps.
		mas_set(&mas, 0);
		got.clear();
		while (void *e = mas_find(&mas, MAPLE_MAX_INDEX)) {
			got.push_back(e);
			mas_pause(&mas);
		}
		ASSERT_EQ(got, want);
	}
}

TEST(MapleRead, RandomTreesAgainstRanges)
{
	std::mt19937 rng(17);
	for (unsigned int per_node : {2u, 3u, 16u, 32u}) {
		for (bool gaps : {false, true}) {
			maple_tree mt;
			mt_init_flags(&mt, gaps ? MAPLE_TREE_GAPS : 0);
			auto r = random_ranges(rng, 400);
			build(&mt, r, per_node);
			ASSERT_NO_FATAL_FAILURE(check_all_reads(&mt, r, rng)) << per_node << " " << gaps;
			free_tree((unsigned long)mt.root & ~MAPLE_ROOT_BIT);
		}
	}
}

TEST(MapleRead, ProbeSeesLoadOnEmptyTree)
{
	maple_tree mt;
	mt_init(&mt);
	static maple_walk_state seen;
	static const char *fn;
	maple_trace_probe = [](const char *event, const char *f, const maple_walk_state *mas, unsigned long, void *) {
		if (std::string(event) == "ma_read") {
			seen = *mas;
			fn = f;
		}
	};
	mtree_load(&mt, 1234);
	maple_trace_probe = nullptr;
	EXPECT_STREQ(fn, "mtree_load");
	EXPECT_EQ(seen.node, MAPLE_WALK_START);
	EXPECT_EQ(seen.min, 0u);
	EXPECT_EQ(seen.max, MAPLE_MAX_INDEX);
	EXPECT_EQ(seen.index, 1234u);
	EXPECT_EQ(seen.last, 1234u);
}

// Replaces a leaf by a copy the way an RCU-mode writer does: publish the
// copy in the parent's slot (or the root), then mark the old one dead.
maple_node *replace_leaf(maple_tree *mt, u32 index)
{
	MAPLE_WALK_STATE(mas, mt, index, index);
	mas_walk(&mas);
	maple_node *old = maple_ref_node(mas.node);
	maple_node *copy = new_node();
	*copy = *old;
	unsigned long pw = old->parent;
	if (pw & 1) {
		__atomic_store_n(&mt->root, (void *)(maple_mk_ref(copy, MAPLE_NODE_LEAF) | MAPLE_ROOT_BIT),
				 __ATOMIC_RELEASE);
	} else {
		maple_node *parent = (maple_node *)(pw & ~0xFFul);
		maple_type pt = maple_tree_gaps(mt) ? MAPLE_NODE_ALLOC_RANGE : MAPLE_NODE_RANGE;
		__atomic_store_n(&maple_node_slots(parent, pt)[(pw >> 3) & 0x1F],
				 (void *)maple_mk_ref(copy, MAPLE_NODE_LEAF), __ATOMIC_RELEASE);
	}
	maple_mark_dead(old);
	return old;
}

TEST(MapleRead, ReaderRestartsFromDeadNode)
{
	maple_tree mt;
	mt_init(&mt);
	std::vector<range> r;
	for (u32 i = 0; i < 100; i++)
		r.push_back({i * 10, i == 99 ? MAPLE_MAX_INDEX : i * 10 + 9, ent(i)});
	build(&mt, r, 4);
	MAPLE_WALK_STATE(mas, &mt, 45, 45);
	EXPECT_EQ(mas_walk(&mas), ent(4));
	std::vector<maple_node *> dead = {replace_leaf(&mt, 45)};
	EXPECT_EQ(mas_next(&mas, MAPLE_MAX_INDEX), ent(5)) << "the walk restarts in the new leaf";
	EXPECT_NE(maple_ref_node(mas.node), dead[0]);
	// Paused across a replacement, forward and backward.
	mas_pause(&mas);
	dead.push_back(replace_leaf(&mt, 55));
	EXPECT_EQ(mas_find(&mas, MAPLE_MAX_INDEX), ent(6));
	mas_pause(&mas);
	dead.push_back(replace_leaf(&mt, 60));
	EXPECT_EQ(mas_find_rev(&mas, 0), ent(5));
	for (auto *d : dead)
		kmem_cache_free(maple_node_cache, d);
	free_tree((unsigned long)mt.root & ~MAPLE_ROOT_BIT);
}

// Readers walk while a writer keeps replacing leaves (RCU mode): every
// read matches the ranges, and no reader touches a freed node.
TEST(MapleRead, ConcurrentReadersDuringLeafReplacement)
{
	maple_tree mt;
	mt_init_flags(&mt, MAPLE_TREE_RCU);
	std::mt19937 rng(23);
	auto r = random_ranges(rng, 300);
	build(&mt, r, 5);
	std::atomic<bool> stop{false};
	std::atomic<long> reads{0};
	auto reader = [&](unsigned seed) {
		std::mt19937 g(seed);
		while (!stop) {
			u32 i = g() % 2 ? g() % 110000 : g();
			const range *c = covering(r, i);
			if (mtree_load(&mt, i) != c->entry) {
				ADD_FAILURE() << "load " << i;
				return;
			}
			rcu_read_lock();
			MAPLE_WALK_STATE(mas, &mt, i, i);
			void *e = mas_walk(&mas);
			for (int k = 0; k < 20 && mas_is_active(&mas); k++) {
				const range *x = covering(r, mas.index);
				if (e != x->entry || mas.last != x->last) {
					ADD_FAILURE() << "walk at " << mas.index;
					break;
				}
				e = mas_next_range(&mas, MAPLE_MAX_INDEX);
			}
			rcu_read_unlock();
			reads++;
		}
	};
	std::thread t1(reader, 1), t2(reader, 2);
	for (int round = 0; round < 300; round++) {
		std::vector<maple_node *> dead;
		for (int k = 0; k < 10; k++)
			dead.push_back(replace_leaf(&mt, rng() % 2 ? rng() % 100000 : rng()));
		vorix_shim::rcu_grace_period();
		for (auto *d : dead)
			kmem_cache_free(maple_node_cache, d);
	}
	stop = true;
	t1.join();
	t2.join();
	EXPECT_GT(reads.load(), 0);
	free_tree((unsigned long)mt.root & ~MAPLE_ROOT_BIT);
}
} // namespace

namespace {
TEST(MapleNodeSupply, ReserveTakeGiveBack)
{
	maple_tree mt;
	mt_init(&mt);
	MAPLE_WALK_STATE(mas, &mt, 0, 0);
	mas_reserve_nodes(&mas, 130, GFP_KERNEL);
	ASSERT_FALSE(mas_has_error(&mas));
	EXPECT_EQ(mas_spares_held(&mas), 130u);
	EXPECT_EQ(mas_spares_wanted(&mas), 0u);
	mas_reserve_nodes(&mas, 100, GFP_KERNEL);
	EXPECT_EQ(mas_spares_held(&mas), 130u) << "already enough";
	std::set<maple_node *> got;
	for (int i = 0; i < 130; i++) {
		maple_node *n = mas_pop_spare(&mas);
		ASSERT_NE(n, nullptr) << i;
		ASSERT_TRUE(got.insert(n).second) << "a spare handed out twice";
		for (unsigned int w = 0; w < 64; w++)
			ASSERT_EQ(reinterpret_cast<unsigned long *>(n)[w], 0u) << "spares come zeroed";
		ASSERT_EQ(mas_spares_held(&mas), 129u - i);
	}
	EXPECT_EQ(mas.spares, 0u);
	long w = vorix_shim::warn_count();
	EXPECT_EQ(mas_pop_spare(&mas), nullptr);
	EXPECT_EQ(vorix_shim::warn_count(), w + 1) << "taking from an empty stack is a usage error";
	// Give them all back (full records start new heads), take them again.
	for (maple_node *n : got)
		mas_push_spare(&mas, n);
	EXPECT_EQ(mas_spares_held(&mas), 130u);
	std::set<maple_node *> again;
	for (int i = 0; i < 130; i++)
		again.insert(mas_pop_spare(&mas));
	EXPECT_EQ(again, got);
	for (maple_node *n : got)
		mas_push_spare(&mas, n);
	mas_destroy(&mas);
	EXPECT_EQ(mas.spares, 0u);
}

TEST(MapleNodeSupply, WantedCountsAndFailure)
{
	maple_tree mt;
	mt_init(&mt);
	MAPLE_WALK_STATE(mas, &mt, 0, 0);
	vorix_shim::fail_allocations_after = 70;
	mas_reserve_nodes(&mas, 130, GFP_KERNEL);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_EQ(mas.node, 0xFFFFFFD2ul) << "-ENOMEM in the state";
	unsigned int held = mas_spares_held(&mas);
	EXPECT_GT(held, 0u) << "nodes obtained before the failure are kept";
	EXPECT_EQ(held + mas_spares_wanted(&mas), 130u) << "the missing count is remembered";
	mas.node = MAPLE_WALK_START;
	mas_reserve_nodes(&mas, 130, GFP_KERNEL);
	EXPECT_EQ(mas_spares_held(&mas), 130u);
	mas_destroy(&mas);

	// An encoded request: pushes satisfy it one by one.
	mas.spares = (3ul << 1) | 1;
	EXPECT_EQ(mas_spares_wanted(&mas), 3u);
	auto *n = static_cast<maple_node *>(kmem_cache_alloc(maple_node_cache, GFP_KERNEL));
	mas_push_spare(&mas, n);
	EXPECT_EQ(mas_spares_held(&mas), 1u);
	EXPECT_EQ(mas_spares_wanted(&mas), 2u);
	EXPECT_EQ(mas_pop_spare(&mas), n);
	EXPECT_EQ(mas_spares_wanted(&mas), 3u) << "taking the last spare asks for it again";
	EXPECT_EQ(mas.spares & 1, 1u);
	mas.spares = 0;
	kmem_cache_free(maple_node_cache, n);

	// Reserved in advance: asking for more is refused with a warning.
	mas_reserve_nodes(&mas, 2, GFP_KERNEL);
	mas.walk_flags |= MAPLE_WALK_PREALLOCATED;
	long w = vorix_shim::warn_count();
	mas_reserve_nodes(&mas, 5, GFP_KERNEL);
	EXPECT_EQ(mas_spares_held(&mas), 2u);
	EXPECT_EQ(vorix_shim::warn_count(), w) << "records present: refused quietly";
	mas_destroy(&mas);
	EXPECT_EQ(mas.walk_flags, 0u);
}

TEST(MapleNodeSupply, ExpectedEntries)
{
	struct {
		unsigned long n;
		bool gaps;
		unsigned int want;
	} cases[] = {{100, false, 11}, {100, true, 11}, {1000, false, 73}, {1000, true, 74}, {0, false, 5}};
	for (auto &c : cases) {
		maple_tree mt;
		mt_init_flags(&mt, c.gaps ? MAPLE_TREE_GAPS : 0);
		MAPLE_WALK_STATE(mas, &mt, 0, 0);
		ASSERT_EQ(mas_expected_entries(&mas, c.n), 0);
		EXPECT_EQ(mas_spares_held(&mas), c.want) << c.n << " " << c.gaps;
		EXPECT_EQ(mas.walk_flags, MAPLE_WALK_BULK | MAPLE_WALK_PREALLOCATED);
		mas_destroy(&mas);
		EXPECT_EQ(mas.walk_flags, 0u);
	}
	maple_tree mt;
	mt_init(&mt);
	MAPLE_WALK_STATE(mas, &mt, 0, 0);
	vorix_shim::fail_allocations_after = 3;
	EXPECT_EQ(mas_expected_entries(&mas, 1000), -ENOMEM);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_EQ(mas.spares, 0u) << "a failed reservation leaves no spares";
	EXPECT_EQ(mas.node, MAPLE_WALK_START);
	EXPECT_EQ(mas.walk_flags, 0u);
}

TEST(MapleNodeSupply, DestroyFreesNowOrAfterGracePeriod)
{
	std::mt19937 rng(5);
	for (bool rcu : {false, true}) {
		maple_tree mt;
		mt_init_flags(&mt, (rcu ? MAPLE_TREE_RCU : 0) | MAPLE_TREE_GAPS);
		auto r = random_ranges(rng, 500);
		build(&mt, r, 4);
		unsigned long top = (unsigned long)mt.root & ~MAPLE_ROOT_BIT;
		// A reader inside the tree while it is destroyed.
		rcu_read_lock();
		MAPLE_WALK_STATE(mas, &mt, r[200].first, r[200].first);
		EXPECT_EQ(mas_walk(&mas), r[200].entry);
		mtree_destroy(&mt);
		EXPECT_EQ(mt.root, nullptr);
		EXPECT_EQ(mt.flags, 0u) << "the owner sets RCU mode and gaps again";
		if (rcu) {
			EXPECT_TRUE(maple_node_is_dead(maple_ref_node(top)));
			EXPECT_TRUE(maple_node_is_dead(maple_ref_node(mas.node)));
			EXPECT_EQ(mas_next(&mas, MAPLE_MAX_INDEX), nullptr) << "restarts and finds the tree empty";
		}
		rcu_read_unlock();
		vorix_shim::rcu_grace_period();
	}
}
} // namespace

namespace {
std::vector<range> tens(u32 n)
{
	std::vector<range> r;
	for (u32 i = 0; i < n; i++)
		r.push_back({10 * i, i == n - 1 ? MAPLE_MAX_INDEX : 10 * i + 9, ent(i)});
	return r;
}

unsigned int prealloc_count(maple_tree *mt, u32 index, u32 last, void *entry, int *ret = nullptr)
{
	MAPLE_WALK_STATE(mas, mt, index, last);
	int r = mas_preallocate(&mas, entry, GFP_KERNEL);
	if (ret)
		*ret = r;
	unsigned int held = mas_spares_held(&mas);
	EXPECT_TRUE(r || (mas.walk_flags & MAPLE_WALK_PREALLOCATED));
	mas_destroy(&mas);
	return held;
}

TEST(MapleNodeSupply, PreallocateCountsForHeightThree)
{
	maple_tree full;
	mt_init(&full);
	build(&full, tens(1500), 32);
	ASSERT_EQ(maple_tree_height(&full), 3u);
	EXPECT_EQ(prealloc_count(&full, 52, 54, ent(9)), 7u) << "fills a full leaf: a split";
	EXPECT_EQ(prealloc_count(&full, 315, 325, ent(9)), 10u) << "spans two leaves";
	EXPECT_EQ(prealloc_count(&full, 50, 59, ent(9)), 0u) << "exact overwrite";
	EXPECT_EQ(prealloc_count(&full, 0, MAPLE_MAX_INDEX, ent(9)), 1u);

	maple_tree small;
	mt_init(&small);
	build(&small, tens(40), 4);
	ASSERT_EQ(maple_tree_height(&small), 3u);
	EXPECT_EQ(prealloc_count(&small, 12, 13, ent(9)), 5u) << "may leave the leaf short: a rebalance";
	EXPECT_EQ(prealloc_count(&small, 20, 35, ent(9)), 0u) << "same-size two-slot rewrite";
	small.flags |= MAPLE_TREE_RCU;
	EXPECT_EQ(prealloc_count(&small, 20, 35, ent(9)), 0u) << "two slots: also in RCU mode";
	EXPECT_EQ(prealloc_count(&small, 20, 25, ent(9)), 5u);

	maple_tree empty;
	mt_init(&empty);
	EXPECT_EQ(prealloc_count(&empty, 5, 10, ent(1)), 1u) << "root-level store";

	int ret;
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(prealloc_count(&full, 52, 54, ent(9), &ret), 0u);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_EQ(ret, -ENOMEM);
	free_tree((unsigned long)full.root & ~MAPLE_ROOT_BIT);
	free_tree((unsigned long)small.root & ~MAPLE_ROOT_BIT);
}

TEST(MapleNodeSupply, PreallocateMergesEmptyNeighboursBeforeExactFitCheck)
{
	// Leaf of 6 ranges in a two-level tree: erasing the middle one, between
	// two empty ranges, merges three ranges into one.
	std::vector<range> r = {{0, 9, ent(0)},   {10, 19, nullptr}, {20, 29, ent(2)},
				{30, 39, nullptr}, {40, 49, ent(4)}, {50, 59, ent(5)}};
	for (u32 i = 6; i < 60; i++)
		r.push_back({10 * i, i == 59 ? MAPLE_MAX_INDEX : 10 * i + 9, ent(i)});
	maple_tree mt;
	mt_init(&mt);
	build(&mt, r, 6);
	MAPLE_WALK_STATE(mas, &mt, 20, 29);
	ASSERT_EQ(mas_preallocate(&mas, nullptr, GFP_KERNEL), 0);
	EXPECT_EQ(mas.index, 10u) << "widened over the empty range before";
	EXPECT_EQ(mas.last, 39u) << "and the one after";
	EXPECT_EQ(mas_spares_held(&mas), 2 * maple_tree_height(&mt) - 1) << "6 - 2 ranges: short";
	mas_destroy(&mas);
	free_tree((unsigned long)mt.root & ~MAPLE_ROOT_BIT);
}
} // namespace

namespace {
// Lowest (or highest) empty window of size indexes inside [min, max],
// straight from the range list.
bool oracle_area(const std::vector<range> &r, u32 min, u32 max, u32 size, bool rev, u32 *index)
{
	bool found = false;
	for (auto &x : r) {
		if (x.entry)
			continue;
		u32 lo = std::max(x.first, min), hi = std::min(x.last, max);
		if (lo > hi || hi - lo < size - 1)
			continue;
		if (!rev) {
			*index = lo;
			return true;
		}
		*index = hi - size + 1;
		found = true;
	}
	return found;
}

TEST(MapleGaps, EmptyAndRootEntryTrees)
{
	maple_tree mt;
	mt_init_flags(&mt, MAPLE_TREE_GAPS);
	MAPLE_WALK_STATE(mas, &mt, 0, 0);
	ASSERT_EQ(mas_empty_area(&mas, 0, 100, 10), 0);
	EXPECT_EQ(mas.index, 0u);
	EXPECT_EQ(mas.last, 9u);
	mas_reset(&mas);
	ASSERT_EQ(mas_empty_area_rev(&mas, 0, 100, 10), 0);
	EXPECT_EQ(mas.index, 91u);
	EXPECT_EQ(mas.last, 100u);
	mt.root = ent(1);
	mas_reset(&mas);
	ASSERT_EQ(mas_empty_area(&mas, 0, 100, 10), 0);
	EXPECT_EQ(mas.index, 1u);
	EXPECT_EQ(mas.last, 10u);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 0, 5, 10), -EINVAL) << "the window is smaller than the size";
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 0, 9, 10), -EBUSY) << "index 0 is taken: [1, 10] does not fit";
	for (auto bad : {std::array<u32, 3>{5, 4, 1}, {0, 100, 0}, {10, 15, 7}}) {
		mas_reset(&mas);
		EXPECT_EQ(mas_empty_area(&mas, bad[0], bad[1], bad[2]), -EINVAL);
		mas_reset(&mas);
		EXPECT_EQ(mas_empty_area_rev(&mas, bad[0], bad[1], bad[2]), -EINVAL);
	}
}

TEST(MapleGaps, RandomSearchesAgainstRanges)
{
	std::mt19937 rng(41);
	for (unsigned int per_node : {3u, 8u, 21u}) {
		maple_tree mt;
		mt_init_flags(&mt, MAPLE_TREE_GAPS);
		auto r = random_ranges(rng, 300);
		build(&mt, r, per_node);
		for (int q = 0; q < 400; q++) {
			u32 min = rng() % 120000, max = min + rng() % 200000;
			if (rng() % 8 == 0)
				max = MAPLE_MAX_INDEX;
			u32 size = 1 + (rng() % 4 ? rng() % 500 : rng() % 100000);
			if (max - min < size - 1)
				continue;
			for (bool rev : {false, true}) {
				u32 want;
				bool ok = oracle_area(r, min, max, size, rev, &want);
				MAPLE_WALK_STATE(mas, &mt, 0, 0);
				int ret = rev ? mas_empty_area_rev(&mas, min, max, size) : mas_empty_area(&mas, min, max, size);
				ASSERT_EQ(ret, ok ? 0 : -EBUSY) << min << " " << max << " " << size << " rev " << rev;
				if (ok) {
					ASSERT_EQ(mas.index, want) << min << " " << max << " " << size << " rev " << rev;
					ASSERT_EQ(mas.last, want + size - 1);
				}
			}
		}
		free_tree((unsigned long)mt.root & ~MAPLE_ROOT_BIT);
	}
}

TEST(MapleGaps, WindowWithOnlySmallRangesIsBusy)
{
	maple_tree mt;
	mt_init_flags(&mt, MAPLE_TREE_GAPS);
	std::vector<range> r = {{0, 9, ent(0)}, {10, 12, nullptr}, {13, 99, ent(1)}, {100, 999, nullptr},
				{1000, MAPLE_MAX_INDEX, ent(2)}};
	build(&mt, r, 2);
	MAPLE_WALK_STATE(mas, &mt, 0, 0);
	EXPECT_EQ(mas_empty_area(&mas, 0, 99, 5), -EBUSY) << "a larger range lies outside the window";
	EXPECT_EQ(mas.node, 0xFFFFFFC2ul) << "-EBUSY kept in the state";
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 0, 2000, 5), 0);
	EXPECT_EQ(mas.index, 100u);
	free_tree((unsigned long)mt.root & ~MAPLE_ROOT_BIT);
}
} // namespace

// ---- Stores ---------------------------------------------------------------
namespace {
struct stored {
	u32 a, b; // the range the entry was stored over
};

// The tree's ranges, with every structural rule checked on the way.
struct shape_checker {
	maple_tree *mt;
	std::vector<range> out;
	int leaf_depth = -1;

	u32 walk(unsigned long ref, u32 min, u32 max, maple_node *parent, unsigned int pslot, int depth)
	{
		maple_node *n = maple_ref_node(ref);
		maple_type t = maple_ref_type(ref);
		if (parent) {
			EXPECT_EQ(n->parent, maple_parent_word(parent, pslot)) << "parent link";
		} else {
			EXPECT_EQ(n->parent, maple_root_parent_word(mt));
		}
		u32 *piv = maple_node_pivots(n, t);
		void **slots = maple_node_slots(n, t);
		unsigned int end = maple_node_end(n, t, max);
		unsigned int pc = maple_type_pivots[t];
		if (parent) {
			// Splits that avoid ending a node on an empty slot may leave a
			// part one or two entries short of the minimum; nothing less.
			EXPECT_GE(end + 2, maple_type_min_occupancy[t]) << "insufficient non-root node";
		}
		for (unsigned int i = 0; i + 1 <= end && i < pc; i++) {
			if (i + 1 < end && i + 1 < pc) {
				EXPECT_LT(piv[i], piv[i + 1]) << "pivots increase";
			}
		}
		if (end < pc) {
			EXPECT_EQ(piv[end], max) << "the end slot ends at the node's max";
			for (unsigned int i = end + 1; i < pc && !(t != MAPLE_NODE_ALLOC_RANGE && i == 31); i++)
				EXPECT_EQ(piv[i], 0u) << "pivots past the end are 0";
		}
		u32 gap = 0;
		for (unsigned int i = 0; i <= end; i++) {
			u32 lo = slot_lo(piv, i, min), hi = slot_hi(piv, t, i, end, max);
			if (maple_ref_is_leaf(ref)) {
				out.push_back({lo, hi, slots[i]});
				if (!slots[i] && hi - lo + 1 > gap)
					gap = hi - lo + 1;
			} else {
				u32 g = walk((unsigned long)slots[i], lo, hi, n, i, depth + 1);
				if (t == MAPLE_NODE_ALLOC_RANGE) {
					EXPECT_EQ(n->ma.gap[i], g) << "gap of child " << i << " of " << (end + 1) << " depth " << depth << " leafchild " << maple_ref_is_leaf((unsigned long)slots[i]) << " range " << lo << "-" << hi;
				}
				gap = std::max(gap, g);
			}
		}
		if (maple_ref_is_leaf(ref)) {
			if (leaf_depth < 0)
				leaf_depth = depth;
			EXPECT_EQ(depth, leaf_depth) << "leaves at one depth";
			if (max != MAPLE_MAX_INDEX) {
				EXPECT_NE(slots[end], nullptr) << "only the rightmost leaf ends empty";
			}
		}
		if (t == MAPLE_NODE_ALLOC_RANGE) {
			EXPECT_EQ(n->ma.gap[maple_meta_gap(n, t)], gap) << "gap slot holds the largest gap";
		}
		return gap;
	}
	static u32 slot_lo(u32 *piv, unsigned int i, u32 min) { return i ? piv[i - 1] + 1 : min; }
	static u32 slot_hi(u32 *piv, maple_type t, unsigned int i, unsigned int end, u32 max)
	{
		if (i >= end || i >= maple_type_pivots[t])
			return max;
		return piv[i] || i == 0 ? piv[i] : max;
	}

	std::vector<range> run()
	{
		out.clear();
		unsigned long root = (unsigned long)mt->root;
		if (!root) {
			EXPECT_EQ(maple_tree_height(mt), 0u);
			return {{0, MAPLE_MAX_INDEX, nullptr}};
		}
		if (!maple_word_is_node(root)) {
			EXPECT_EQ(maple_tree_height(mt), 0u);
			return {{0, 0, (void *)root}, {1, MAPLE_MAX_INDEX, nullptr}};
		}
		walk(root & ~MAPLE_ROOT_BIT, 0, MAPLE_MAX_INDEX, nullptr, 0, 1);
		EXPECT_EQ((int)maple_tree_height(mt), leaf_depth) << "height";
		for (size_t i = 1; i < out.size(); i++) {
			EXPECT_EQ(out[i].first, out[i - 1].last + 1);
			EXPECT_FALSE(!out[i].entry && !out[i - 1].entry) << "two empty ranges side by side at " << out[i].first;
		}
		return out;
	}
};

struct range_oracle {
	std::map<u32, range> m; // by first
	range_oracle() { m[0] = {0, MAPLE_MAX_INDEX, nullptr}; }
	void split_at(u32 i)
	{
		if (i == 0)
			return;
		auto it = std::prev(m.upper_bound(i));
		if (it->first == i)
			return;
		range r = it->second;
		it->second.last = i - 1;
		m[i] = {i, r.last, r.entry};
	}
	void store(u32 a, u32 b, void *e)
	{
		split_at(a);
		if (b != MAPLE_MAX_INDEX)
			split_at(b + 1);
		auto it = m.find(a);
		while (it != m.end() && it->first <= b)
			it = m.erase(it);
		m[a] = {a, b, e};
		normalize();
	}
	void normalize()
	{
		for (auto it = m.begin(); it != m.end();) {
			auto nx = std::next(it);
			if (nx != m.end() && !it->second.entry && !nx->second.entry) {
				it->second.last = nx->second.last;
				m.erase(nx);
			} else {
				it = nx;
			}
		}
	}
	const range &at(u32 i) const { return std::prev(m.upper_bound(i))->second; }
	std::vector<range> list() const
	{
		std::vector<range> v;
		for (auto &[k, r] : m)
			v.push_back(r);
		return v;
	}
};

void expect_same(const std::vector<range> &a, const std::vector<range> &b)
{
	ASSERT_EQ(a.size(), b.size());
	for (size_t i = 0; i < a.size(); i++) {
		ASSERT_EQ(a[i].first, b[i].first) << i;
		ASSERT_EQ(a[i].last, b[i].last) << i;
		ASSERT_EQ(a[i].entry, b[i].entry) << i;
	}
}

std::pair<u32, u32> pick_range(std::mt19937 &rng)
{
	u32 a, b;
	switch (rng() % 6) {
	case 0:
		a = rng() % 2000;
		b = a + rng() % 3;
		break;
	case 1:
		a = rng() % 2000;
		b = a + rng() % 300;
		break;
	case 2:
		a = rng();
		b = a + rng() % 1000;
		if (b < a)
			b = MAPLE_MAX_INDEX;
		break;
	case 3:
		a = MAPLE_MAX_INDEX - rng() % 100;
		b = MAPLE_MAX_INDEX;
		break;
	case 4:
		a = rng() % 50;
		b = a + rng() % 50;
		break;
	default:
		a = rng() % 3000;
		b = a + rng() % 20000;
		break;
	}
	return {a, b};
}

TEST(MapleStore, StoreEraseAndInsertEdgeCases)
{
	maple_tree mt;
	mt_init(&mt);
	ASSERT_EQ(mtree_store_range(&mt, 5, 10, ent(1), GFP_KERNEL), 0);
	shape_checker c{&mt};
	expect_same(c.run(), {{0, 4, nullptr}, {5, 10, ent(1)}, {11, MAPLE_MAX_INDEX, nullptr}});
	EXPECT_EQ(maple_tree_height(&mt), 1u);
	EXPECT_EQ(mtree_erase(&mt, 7), ent(1));
	EXPECT_EQ(mt.root, nullptr) << "three ranges merge into one empty range";

	ASSERT_EQ(mtree_store(&mt, 0, ent(2), GFP_KERNEL), 0);
	EXPECT_EQ(mt.root, ent(2)) << "[0, 0] lives in the root word";
	ASSERT_EQ(mtree_store(&mt, 1, ent(3), GFP_KERNEL), 0);
	ASSERT_TRUE(maple_word_is_node((unsigned long)mt.root));
	expect_same(c.run(), {{0, 0, ent(2)}, {1, 1, ent(3)}, {2, MAPLE_MAX_INDEX, nullptr}});
	__mt_destroy(&mt);

	ASSERT_EQ(mtree_store(&mt, 0, (void *)0x1006, GFP_KERNEL), 0);
	EXPECT_TRUE(maple_word_is_node((unsigned long)mt.root)) << "a node-looking word at 0 builds a leaf";
	__mt_destroy(&mt);
	ASSERT_EQ(mtree_store_range(&mt, 0, MAPLE_MAX_INDEX, ent(4), GFP_KERNEL), 0);
	maple_node *leaf = maple_ref_node((unsigned long)mt.root);
	EXPECT_EQ(leaf->mr.slot[0], ent(4));
	EXPECT_EQ(leaf->mr.pivot[0], MAPLE_MAX_INDEX);
	__mt_destroy(&mt);

	long w = vorix_shim::warn_count();
	EXPECT_EQ(mtree_store_range(&mt, 10, 5, ent(1), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_store_range(&mt, 1, 5, (void *)1026, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(vorix_shim::warn_count(), w + 1);
	ASSERT_EQ(mtree_store_range(&mt, 1, 5, (void *)1030, GFP_KERNEL), 0);
	EXPECT_EQ(mtree_load(&mt, 3), nullptr) << "the zero entry reads as empty";
	ASSERT_EQ(mtree_store_range(&mt, 100, 200, ent(5), GFP_KERNEL), 0);
	EXPECT_EQ(mtree_insert(&mt, 150, ent(6), GFP_KERNEL), -EEXIST);
	EXPECT_EQ(mtree_insert(&mt, 250, nullptr, GFP_KERNEL), 0);
	EXPECT_EQ(mtree_load(&mt, 250), nullptr);
	EXPECT_EQ(mtree_erase(&mt, 150), ent(5));
	EXPECT_EQ(mtree_load(&mt, 100), nullptr) << "erase removes the whole range";
	__mt_destroy(&mt);
}

TEST(MapleStore, InPlaceOutsideRcuNewLeafInRcuMode)
{
	for (bool rcu : {false, true}) {
		maple_tree mt;
		mt_init_flags(&mt, rcu ? MAPLE_TREE_RCU : 0);
		ASSERT_EQ(mtree_store_range(&mt, 10, 19, ent(1), GFP_KERNEL), 0);
		maple_node *leaf = maple_ref_node((unsigned long)mt.root);
		ASSERT_EQ(mtree_store_range(&mt, 100, 109, ent(2), GFP_KERNEL), 0);
		maple_node *now = maple_ref_node((unsigned long)mt.root);
		if (rcu) {
			EXPECT_NE(now, leaf) << "RCU mode builds a new leaf";
			EXPECT_TRUE(maple_node_is_dead(leaf)) << "and retires the old one";
		} else {
			EXPECT_EQ(now, leaf) << "outside RCU mode the leaf is rewritten in place";
		}
		vorix_shim::rcu_grace_period();
		// An exact overwrite changes one slot and allocates nothing.
		vorix_shim::fail_allocations_after = 0;
		EXPECT_EQ(mtree_store_range(&mt, 100, 109, ent(3), GFP_NOWAIT), 0);
		vorix_shim::fail_allocations_after = -1;
		EXPECT_EQ(mtree_load(&mt, 105), ent(3));
		mtree_destroy(&mt);
		vorix_shim::rcu_grace_period();
	}
}

TEST(MapleStore, SplitAtSeventeen)
{
	maple_tree mt;
	mt_init(&mt);
	for (u32 i = 0; i < 16; i++)
		ASSERT_EQ(mtree_store_range(&mt, 10 * i, 10 * i + 4, ent(i), GFP_KERNEL), 0);
	EXPECT_EQ(maple_tree_height(&mt), 1u) << "32 ranges still fit one leaf";
	ASSERT_EQ(mtree_store_range(&mt, 200, 204, ent(99), GFP_KERNEL), 0);
	EXPECT_EQ(maple_tree_height(&mt), 2u);
	maple_node *root = maple_ref_node((unsigned long)mt.root);
	maple_node *left = maple_ref_node((unsigned long)root->mr.slot[0]);
	EXPECT_EQ(maple_node_end(left, MAPLE_NODE_LEAF, root->mr.pivot[0]), 16) << "slots 0-16 go left";
	shape_checker c{&mt};
	c.run();
	__mt_destroy(&mt);
}

void random_store_run(unsigned int flags, unsigned seed, int steps, bool prealloc)
{
	maple_tree mt;
	mt_init_flags(&mt, flags);
	range_oracle o;
	std::mt19937 rng(seed);
	std::vector<void *> pool;
	for (int i = 0; i < 64; i++)
		pool.push_back(ent(1000 + i));
	for (int step = 0; step < steps; step++) {
		auto [a, b] = pick_range(rng);
		void *e = rng() % 3 ? pool[rng() % pool.size()] : nullptr;
		unsigned int op = rng() % 10;
		if (prealloc) {
			MAPLE_WALK_STATE(mas, &mt, a, b);
			spin_lock(&mt.lock);
			ASSERT_EQ(mas_preallocate(&mas, e, GFP_KERNEL), 0);
			// The store itself must not allocate: any attempt would fail.
			vorix_shim::fail_allocations_after = 0;
			mas_store_prealloc(&mas, e);
			vorix_shim::fail_allocations_after = -1;
			spin_unlock(&mt.lock);
			o.store(a, b, e);
		} else if (op < 6) {
			ASSERT_EQ(mtree_store_range(&mt, a, b, e, GFP_KERNEL), 0);
			o.store(a, b, e);
		} else if (op < 8) {
			const range r = o.at(a);
			ASSERT_EQ(mtree_erase(&mt, a), r.entry);
			if (r.entry)
				o.store(r.first, r.last, nullptr);
		} else {
			bool free = true;
			for (u32 i = a;; i = o.at(i).last + 1) {
				if (o.at(i).entry)
					free = false;
				if (o.at(i).last >= b)
					break;
			}
			void *ins = e ? e : pool[0];
			ASSERT_EQ(mtree_insert_range(&mt, a, b, ins, GFP_KERNEL), free ? 0 : -EEXIST) << a << " " << b;
			if (free)
				o.store(a, b, ins);
		}
		shape_checker c{&mt};
		auto got = c.run();
		ASSERT_FALSE(::testing::Test::HasFailure()) << "step " << step;
		ASSERT_NO_FATAL_FAILURE(expect_same(got, o.list())) << "step " << step;
		if (step % 200 == 0)
			vorix_shim::rcu_grace_period();
	}
	spin_lock(&mt.lock);
	__mt_destroy(&mt);
	spin_unlock(&mt.lock);
	vorix_shim::rcu_grace_period();
}

TEST(MapleStore, RandomAgainstRangeList)
{
	random_store_run(0, 1, 2500, false);
	random_store_run(MAPLE_TREE_GAPS, 2, 2500, false);
}

TEST(MapleStore, RandomRcuMode)
{
	random_store_run(MAPLE_TREE_RCU, 3, 2000, false);
	random_store_run(MAPLE_TREE_RCU | MAPLE_TREE_GAPS, 4, 2000, false);
}

TEST(MapleStore, PreallocatedStoresNeverRunDry)
{
	random_store_run(0, 5, 2500, true);
	random_store_run(MAPLE_TREE_RCU | MAPLE_TREE_GAPS, 6, 2500, true);
}

TEST(MapleStore, AllocationFailureLeavesTreeUnchanged)
{
	maple_tree mt;
	mt_init_flags(&mt, MAPLE_TREE_GAPS);
	range_oracle o;
	std::mt19937 rng(9);
	int failures = 0;
	for (int step = 0; step < 1500; step++) {
		auto [a, b] = pick_range(rng);
		void *e = rng() % 3 ? ent(rng() % 50) : nullptr;
		vorix_shim::fail_allocations_after = rng() % 3;
		int r = mtree_store_range(&mt, a, b, e, GFP_NOWAIT);
		vorix_shim::fail_allocations_after = -1;
		if (r == -ENOMEM)
			failures++;
		else {
			ASSERT_EQ(r, 0);
			o.store(a, b, e);
		}
		shape_checker c{&mt};
		auto got = c.run();
		ASSERT_FALSE(::testing::Test::HasFailure()) << "step " << step;
		ASSERT_NO_FATAL_FAILURE(expect_same(got, o.list())) << "step " << step;
	}
	EXPECT_GT(failures, 10);
	__mt_destroy(&mt);
}

TEST(MapleStore, AllocRange)
{
	maple_tree mt;
	mt_init(&mt);
	u32 first;
	EXPECT_EQ(mtree_alloc_range(&mt, &first, ent(1), 10, 0, 100, GFP_KERNEL), -EINVAL) << "no gap tracking";
	mt_init_flags(&mt, MAPLE_TREE_GAPS);
	long w = vorix_shim::warn_count();
	EXPECT_EQ(mtree_alloc_range(&mt, &first, (void *)1030, 10, 0, 100, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(vorix_shim::warn_count(), w + 1);
	for (u32 i = 0; i < 10; i++) {
		ASSERT_EQ(mtree_alloc_range(&mt, &first, ent(i), 10, 0, 1000, GFP_KERNEL), 0);
		EXPECT_EQ(first, 10 * i);
	}
	ASSERT_EQ(mtree_alloc_rrange(&mt, &first, ent(50), 10, 0, 1000, GFP_KERNEL), 0);
	EXPECT_EQ(first, 991u);
	EXPECT_EQ(mtree_alloc_range(&mt, &first, ent(51), 900, 0, 1000, GFP_KERNEL), -EBUSY);
	shape_checker c{&mt};
	c.run();
	__mt_destroy(&mt);
}

// A reader walks while a writer stores and erases in RCU mode: every entry
// it meets was stored over a range that contains where it met it.
TEST(MapleStore, ConcurrentReaderInRcuMode)
{
	maple_tree mt;
	mt_init_flags(&mt, MAPLE_TREE_RCU | MAPLE_TREE_GAPS);
	std::vector<stored *> all;
	std::atomic<bool> stop{false};
	std::atomic<long> reads{0};
	auto reader = [&](unsigned seed) {
		std::mt19937 g(seed);
		while (!stop) {
			u32 i = g() % 25000;
			auto *e = static_cast<stored *>(mtree_load(&mt, i));
			if (e && !(e->a <= i && i <= e->b)) {
				ADD_FAILURE() << "load " << i << " met [" << e->a << ", " << e->b << "]";
				return;
			}
			rcu_read_lock();
			MAPLE_WALK_STATE(mas, &mt, i, i);
			for (int k = 0; k < 30; k++) {
				auto *f = static_cast<stored *>(mas_find(&mas, MAPLE_MAX_INDEX));
				if (!f)
					break;
				if (!(f->a <= mas.index && mas.last <= f->b)) {
					ADD_FAILURE() << "walk met [" << f->a << ", " << f->b << "] at [" << mas.index << ", "
						      << mas.last << "]";
					break;
				}
			}
			rcu_read_unlock();
			reads++;
		}
	};
	std::thread t1(reader, 1), t2(reader, 2);
	std::mt19937 rng(77);
	for (int step = 0; step < 4000; step++) {
		u32 a = rng() % 20000, b = a + rng() % (rng() % 4 ? 20 : 2000);
		if (rng() % 3) {
			auto *e = new stored{a, b};
			all.push_back(e);
			ASSERT_EQ(mtree_store_range(&mt, a, b, e, GFP_KERNEL), 0);
		} else {
			mtree_erase(&mt, a);
		}
		if (step % 100 == 0)
			vorix_shim::rcu_grace_period();
	}
	stop = true;
	t1.join();
	t2.join();
	EXPECT_GT(reads.load(), 0);
	shape_checker c{&mt};
	c.run();
	mtree_destroy(&mt);
	vorix_shim::rcu_grace_period();
	for (auto *e : all)
		delete e;
}
} // namespace

namespace {
// A bulk load: reserve with mas_expected_entries, store in ascending order
// without allocating, then mas_destroy repairs a short last leaf.
TEST(MapleStore, BulkLoadStaysWithinItsReservation)
{
	for (u32 n : {1u, 5u, 17u, 100u, 1000u, 5000u}) {
		for (unsigned int flags : {0u, (unsigned int)MAPLE_TREE_GAPS}) {
			maple_tree mt;
			mt_init_flags(&mt, flags);
			range_oracle o;
			MAPLE_WALK_STATE(mas, &mt, 0, 0);
			spin_lock(&mt.lock);
			ASSERT_EQ(mas_expected_entries(&mas, n), 0);
			vorix_shim::fail_allocations_after = 0;
			for (u32 i = 0; i < n; i++) {
				mas_set_range(&mas, 10 * i, 10 * i + 4);
				mas_store(&mas, ent(i));
				ASSERT_FALSE(mas_has_error(&mas)) << n << " at " << i;
				o.store(10 * i, 10 * i + 4, ent(i));
			}
			vorix_shim::fail_allocations_after = -1;
			mas_destroy(&mas);
			spin_unlock(&mt.lock);
			EXPECT_EQ(mas.spares, 0u);
			shape_checker c{&mt};
			auto got = c.run();
			ASSERT_FALSE(::testing::Test::HasFailure()) << n;
			expect_same(got, o.list());
			__mt_destroy(&mt);
		}
	}
}
} // namespace

// ---- Store roads ------------------------------------------------------------
// Which road a store took shows in the write events it emits, the nodes it
// allocated and whether the nodes it touched kept their addresses.
namespace {
std::vector<std::string> events;
void record_events(const char *event, const char *fn, const maple_walk_state *, unsigned long, void *)
{
	events.push_back(std::string(event) + ":" + fn);
}
bool saw(const char *e) { return std::find(events.begin(), events.end(), e) != events.end(); }

maple_node *root_node(maple_tree *mt) { return maple_ref_node((unsigned long)mt->root); }
unsigned int root_end(maple_tree *mt)
{
	unsigned long r = (unsigned long)mt->root & ~MAPLE_ROOT_BIT;
	return maple_node_end(maple_ref_node(r), maple_ref_type(r), MAPLE_MAX_INDEX);
}
maple_node *child(maple_tree *mt, unsigned int slot)
{
	unsigned long r = (unsigned long)mt->root & ~MAPLE_ROOT_BIT;
	return maple_ref_node((unsigned long)maple_node_slots(maple_ref_node(r), maple_ref_type(r))[slot]);
}

// End of the root's child in slot (a leaf), with its max from the root.
unsigned int leaf_end(maple_tree *mt, unsigned int slot)
{
	unsigned long r = (unsigned long)mt->root & ~MAPLE_ROOT_BIT;
	maple_node *rn = maple_ref_node(r);
	u32 *piv = maple_node_pivots(rn, maple_ref_type(r));
	u32 max = slot < root_end(mt) ? piv[slot] : MAPLE_MAX_INDEX;
	return maple_node_end(child(mt, slot), MAPLE_NODE_LEAF, max);
}

TEST(MapleStoreRoads, AppendAndNodeStoreRewriteTheLeafWithoutAllocating)
{
	maple_tree mt;
	mt_init(&mt);
	range_oracle o;
	ASSERT_EQ(mtree_store_range(&mt, 0, 4, ent(0), GFP_KERNEL), 0);
	o.store(0, 4, ent(0));
	maple_node *leaf = root_node(&mt);
	maple_trace_probe = record_events;
	struct {
		u32 a, b;
		const char *road;
	} steps[] = {
		{10, 14, "ma_write:mas_wr_append"},    // two new ranges at the end
		{15, 19, "ma_write:mas_wr_append"},    // starts the last range
		{20, MAPLE_MAX_INDEX - 1, "ma_write:mas_wr_append"},
		{5, 12, "ma_write:mas_wr_slot_store"},  // over a boundary: same size
		{8, 8, "ma_write:mas_wr_node_store"},   // inside a range: two more slots
		{1, 2, "ma_write:mas_wr_node_store"},
	};
	for (auto &s : steps) {
		events.clear();
		vorix_shim::fail_allocations_after = 0;
		int r = mtree_store_range(&mt, s.a, s.b, ent(s.a), GFP_NOWAIT);
		vorix_shim::fail_allocations_after = -1;
		ASSERT_EQ(r, 0) << s.a << ": no node needed";
		o.store(s.a, s.b, ent(s.a));
		EXPECT_TRUE(saw(s.road)) << s.a << " " << s.road;
		EXPECT_FALSE(saw("ma_write:mas_wr_bnode")) << s.a;
		EXPECT_EQ(root_node(&mt), leaf) << s.a << ": the same leaf";
		shape_checker c{&mt};
		ASSERT_NO_FATAL_FAILURE(expect_same(c.run(), o.list()));
	}
	maple_trace_probe = nullptr;
	EXPECT_EQ(vorix_shim::cache_live_objects(maple_node_cache), 1);
	__mt_destroy(&mt);
}

TEST(MapleStoreRoads, AppendEventCarriesTheNewEnd)
{
	maple_tree mt;
	mt_init(&mt);
	ASSERT_EQ(mtree_store_range(&mt, 0, 4, ent(0), GFP_KERNEL), 0); // end 1
	static unsigned long piv;
	maple_trace_probe = [](const char *, const char *fn, const maple_walk_state *, unsigned long p, void *) {
		if (std::string(fn) == "mas_wr_append")
			piv = p;
	};
	ASSERT_EQ(mtree_store_range(&mt, 10, 14, ent(1), GFP_KERNEL), 0);
	maple_trace_probe = nullptr;
	EXPECT_EQ(piv, 3u);
	__mt_destroy(&mt);
}

// Two leaves under the root; the left one is full and is its parent's first
// child, so an overflowing store in it shares with its right sibling: no
// third leaf, the root keeps two children.
TEST(MapleStoreRoads, FullFirstLeafPushesIntoItsRightSibling)
{
	for (unsigned int flags : {0u, (unsigned int)MAPLE_TREE_RCU, (unsigned int)MAPLE_TREE_GAPS}) {
		maple_tree mt;
		mt_init_flags(&mt, flags);
		range_oracle o;
		auto store = [&](u32 a, u32 b, u32 v) {
			ASSERT_EQ(mtree_store_range(&mt, a, b, ent(v), GFP_KERNEL), 0);
			o.store(a, b, ent(v));
		};
		for (u32 i = 0; i < 17; i++)
			store(10 * i, 10 * i + 4, i);
		ASSERT_EQ(maple_tree_height(&mt), 2u);
		ASSERT_EQ(root_end(&mt), 1u);
		// Fill the left leaf: each store splits an empty range in three.
		for (u32 i = 0; leaf_end(&mt, 0) < 30; i++)
			store(10 * i + 6, 10 * i + 6, 100 + i);
		events.clear();
		maple_trace_probe = record_events;
		store(1, 2, 200);
		maple_trace_probe = nullptr;
		EXPECT_TRUE(saw("ma_op:mas_split")) << flags;
		EXPECT_EQ(maple_tree_height(&mt), 2u) << flags;
		EXPECT_EQ(root_end(&mt), 1u) << flags << ": pushed, not split";
		shape_checker c{&mt};
		ASSERT_NO_FATAL_FAILURE(expect_same(c.run(), o.list()));
		EXPECT_EQ(leaf_end(&mt, 1), 30u) << flags << ": the sibling ends nearly full";
		mtree_destroy(&mt);
		vorix_shim::rcu_grace_period();
		EXPECT_EQ(vorix_shim::cache_live_objects(maple_node_cache), 0);
	}
}
} // namespace

namespace {
// Erasing from a leaf until it is short merges it with its right sibling
// (the left one stays as it was); with only two leaves the merged leaf
// becomes the root and the tree loses a level.
TEST(MapleStoreRoads, ShortLeafMergesWithItsRightSibling)
{
	for (unsigned int flags : {0u, (unsigned int)MAPLE_TREE_RCU, (unsigned int)MAPLE_TREE_GAPS}) {
		for (u32 n : {17u, 80u}) {
			maple_tree mt;
			mt_init_flags(&mt, flags);
			range_oracle o;
			for (u32 i = 0; i < n; i++) {
				ASSERT_EQ(mtree_store_range(&mt, 10 * i, 10 * i + 4, ent(i), GFP_KERNEL), 0);
				o.store(10 * i, 10 * i + 4, ent(i));
			}
			ASSERT_EQ(maple_tree_height(&mt), 2u);
			unsigned int children = root_end(&mt) + 1;
			ASSERT_GE(children, n == 17 ? 2u : 3u);
			// Erase from the first leaf of a two-leaf tree, else the second.
			unsigned int victim = children == 2 ? 0 : 1;
			maple_node *left = victim ? child(&mt, 0) : nullptr, *right = child(&mt, victim + 1);
			u32 from = victim ? maple_node_pivots(root_node(&mt), maple_ref_type((unsigned long)mt.root))[0] / 10 + 1 : 0;
			events.clear();
			maple_trace_probe = record_events;
			for (u32 i = from; i < from + 20 && !saw("ma_op:mas_rebalance"); i++) {
				ASSERT_EQ(mtree_erase(&mt, 10 * i), ent(i));
				o.store(10 * i, 10 * i + 4, nullptr);
			}
			maple_trace_probe = nullptr;
			EXPECT_TRUE(saw("ma_write:mas_wr_bnode")) << flags << " " << n;
			ASSERT_TRUE(saw("ma_op:mas_rebalance")) << flags << " " << n;
			shape_checker c{&mt};
			ASSERT_NO_FATAL_FAILURE(expect_same(c.run(), o.list()));
			if (children == 2) {
				EXPECT_EQ(maple_tree_height(&mt), 1u) << flags << ": the merged leaf is the root";
			} else {
				EXPECT_EQ(child(&mt, 0), left) << flags << ": the left sibling is untouched";
				EXPECT_NE(child(&mt, victim + 1), right) << flags << ": the right sibling took part";
			}
			mtree_destroy(&mt);
			vorix_shim::rcu_grace_period();
		}
	}
}

// A bulk load whose last leaf ends short (here: its tail erased while the
// load is under way, which never rebalances): mas_destroy moves the upper
// part of the left neighbour into it, outside RCU mode in place.
TEST(MapleStoreRoads, BulkLoadShortLastLeafTakesFromItsNeighbour)
{
	int merged = 0, shared = 0;
	// Loads of n ranges keeping `keep` ranges in the last leaf: the
	// neighbour gives from its middle (45), the two share evenly (20, 100)
	// or they are too few for two leaves and merge (20 keeping 3).
	struct {
		u32 n, keep;
	} cases[] = {{45, 5}, {20, 5}, {100, 5}, {20, 3}};
	for (unsigned int flags : {0u, (unsigned int)MAPLE_TREE_RCU}) {
		for (auto [n, keep] : cases) {
			maple_tree mt;
			mt_init(&mt);
			range_oracle o;
			MAPLE_WALK_STATE(mas, &mt, 0, 0);
			spin_lock(&mt.lock);
			ASSERT_EQ(mas_expected_entries(&mas, n), 0);
			for (u32 i = 0; i < n; i++) {
				mas_set_range(&mas, 10 * i, 10 * i + 4);
				mas_store(&mas, ent(i));
				o.store(10 * i, 10 * i + 4, ent(i));
			}
			ASSERT_EQ(maple_tree_height(&mt), 2u);
			ASSERT_TRUE(mas.walk_flags & MAPLE_WALK_REBALANCE_DUE) << n;
			u32 lmin = maple_node_pivots(root_node(&mt), maple_ref_type((unsigned long)mt.root))[root_end(&mt) - 1] + 1;
			u32 cut = 10 * ((lmin + 9) / 10 + keep);
			mas_set_range(&mas, cut, MAPLE_MAX_INDEX);
			mas_store(&mas, nullptr);
			o.store(cut, MAPLE_MAX_INDEX, nullptr);
			ASSERT_LT(leaf_end(&mt, root_end(&mt)) + 1, 13u) << n;
			maple_node *last = child(&mt, root_end(&mt)), *prev = child(&mt, root_end(&mt) - 1);
			// The load itself runs outside RCU mode (each store in RCU mode
			// would replace its leaf); the repair may run in either.
			mt.flags |= flags;
			if (!flags)
				vorix_shim::fail_allocations_after = 0;
			mas_destroy(&mas);
			vorix_shim::fail_allocations_after = -1;
			spin_unlock(&mt.lock);
			shape_checker c{&mt};
			ASSERT_NO_FATAL_FAILURE(expect_same(c.run(), o.list())) << n;
			if (maple_tree_height(&mt) == 1) {
				merged++; // too few ranges for two leaves: merged into the root
			} else {
				EXPECT_GE(leaf_end(&mt, root_end(&mt)) + 1, 13u) << n;
				bool same = child(&mt, root_end(&mt)) == last && child(&mt, root_end(&mt) - 1) == prev;
				EXPECT_EQ(same, !flags) << n << ": in place only outside RCU mode";
				shared++;
			}
			mtree_destroy(&mt);
			vorix_shim::rcu_grace_period();
		}
	}
	EXPECT_EQ(merged, 2);
	EXPECT_EQ(shared, 6);
}
} // namespace

namespace {
// A three-slot store over [end of A][empty][start of B] loses the empty
// range: the parent's gap for the leaf must shrink with it.
TEST(MapleStoreRoads, SlotStoreOverEmptyMiddleRangeRefreshesGaps)
{
	maple_tree mt;
	mt_init_flags(&mt, MAPLE_TREE_GAPS);
	range_oracle o;
	auto store = [&](u32 a, u32 b, void *e) {
		ASSERT_EQ(mtree_store_range(&mt, a, b, e, GFP_KERNEL), 0);
		o.store(a, b, e);
	};
	for (u32 i = 0; i < 40; i++)
		store(10 * i, 10 * i + 4, ent(i));
	store(10, 14, nullptr); // empty [5, 19]: the leaf's largest gap
	ASSERT_EQ(maple_tree_height(&mt), 2u);
	events.clear();
	maple_trace_probe = record_events;
	store(3, 22, ent(99));
	maple_trace_probe = nullptr;
	EXPECT_TRUE(saw("ma_write:mas_wr_slot_store"));
	shape_checker c{&mt};
	ASSERT_NO_FATAL_FAILURE(expect_same(c.run(), o.list()));
	EXPECT_EQ(root_node(&mt)->ma.gap[0], 5u);
	__mt_destroy(&mt);
}
} // namespace
