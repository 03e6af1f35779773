// Interval tree against an interval list: every overlap query returns
// exactly the overlapping intervals in start order (insertion order among
// equal starts), and max_last matches a recomputation after every step.
#include <gtest/gtest.h>
#include <algorithm>
#include <list>
#include <random>
#include <vector>
#include <vorix/interval_tree.h>

using namespace vorix;

namespace {
using E = interval_tree_entry;

u32 check(rb_node *n, rb_node *parent)
{
	if (!n)
		return 0;
	E *e = rb_entry(n, E, rb);
	EXPECT_EQ(rb_parent(n), parent);
	u32 m = e->last;
	if (n->rb_left)
		m = std::max(m, check(n->rb_left, n));
	if (n->rb_right)
		m = std::max(m, check(n->rb_right, n));
	EXPECT_EQ(e->max_last, m);
	return m;
}

std::vector<E *> query(rb_root_cached *root, u32 a, u32 b)
{
	std::vector<E *> out;
	for (E *e = interval_tree_iter_first(root, a, b); e; e = interval_tree_iter_next(e, a, b))
		out.push_back(e);
	return out;
}

std::vector<E *> oracle(const std::list<E *> &all, u32 a, u32 b)
{
	std::vector<E *> out;
	for (E *e : all)
		if (e->start <= b && a <= e->last)
			out.push_back(e);
	// all is kept in insertion order: a stable sort gives start order with
	// equal starts in insertion order.
	std::stable_sort(out.begin(), out.end(), [](E *x, E *y) { return x->start < y->start; });
	return out;
}

TEST(IntervalTree, OverlapQueriesFromThePart)
{
	rb_root_cached root = RB_ROOT_CACHED;
	EXPECT_EQ(interval_tree_iter_first(&root, 0, ~0u), nullptr);
	E a{{}, 1, 5, 0}, b{{}, 3, 3, 0}, c{{}, 10, 20, 0}, d{{}, 5, 5, 0}, top{{}, 0xFFFFFFF0u, 0xFFFFFFFFu, 0};
	for (E *e : {&a, &b, &c})
		interval_tree_insert(e, &root);
	EXPECT_EQ(query(&root, 4, 9), std::vector<E *>{&a});
	EXPECT_EQ(query(&root, 3, 10), (std::vector<E *>{&a, &b, &c}));
	interval_tree_insert(&d, &root);
	EXPECT_EQ(query(&root, 5, 7), (std::vector<E *>{&a, &d}));
	EXPECT_EQ(query(&root, 6, 9), std::vector<E *>{});
	interval_tree_insert(&top, &root);
	EXPECT_EQ(query(&root, 0xFFFFFFFFu, 0xFFFFFFFFu), std::vector<E *>{&top});
	EXPECT_EQ(query(&root, 21, 0xFFFFFFEFu), std::vector<E *>{});
	interval_tree_remove(&top, &root);
	EXPECT_EQ(rb_entry(root.root.node, E, rb)->max_last, 20u) << "max_last after removing the largest";
	check(root.root.node, nullptr);
}

TEST(IntervalTree, RandomAgainstIntervalList)
{
	std::mt19937 rng(31);
	rb_root_cached root = RB_ROOT_CACHED;
	std::list<E *> all;
	for (int step = 0; step < 4000; step++) {
		if (all.empty() || rng() % 3) {
			auto *e = new E{};
			e->start = rng() % 2 ? rng() % 1000 : rng();
			e->last = e->start + (rng() % 4 ? rng() % 50 : rng() % (0xFFFFFFFFu - e->start + 1));
			interval_tree_insert(e, &root);
			all.push_back(e);
		} else {
			auto it = all.begin();
			std::advance(it, rng() % all.size());
			interval_tree_remove(*it, &root);
			delete *it;
			all.erase(it);
		}
		check(root.root.node, nullptr);
		ASSERT_FALSE(::testing::Test::HasFailure()) << step;
		ASSERT_EQ(root.rb_leftmost, rb_first(&root.root));
		for (int q = 0; q < 3; q++) {
			u32 a = rng() % 2 ? rng() % 1100 : rng();
			u32 b = a + rng() % 200;
			if (b < a)
				b = 0xFFFFFFFFu;
			ASSERT_EQ(query(&root, a, b), oracle(all, a, b)) << "[" << a << ", " << b << "]";
		}
	}
	for (E *e : all)
		delete e;
}
} // namespace
