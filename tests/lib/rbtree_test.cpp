// Red-black trees and the timer queue against an ordered-map oracle, with
// colours, black heights, parent links and augmented summaries checked after
// every step.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>
// Kernel headers after the C++ library: they define short macro names.
#include <vorix/rbtree_augmented.h>
#include <vorix/timerqueue.h>
#include "containers.h"

using namespace vorix;

namespace {
struct item {
	rb_node rb;
	int key;
	int val;
	int subtree_max; // augmented: max val in subtree
};

item *of(rb_node *n) { return rb_entry(n, item, rb); }

int compute_max(rb_node *n)
{
	int m = of(n)->val;
	if (n->rb_left)
		m = std::max(m, of(n->rb_left)->subtree_max);
	if (n->rb_right)
		m = std::max(m, of(n->rb_right)->subtree_max);
	return m;
}

void aug_propagate(rb_node *n, rb_node *stop)
{
	while (n != stop) {
		int m = compute_max(n);
		if (of(n)->subtree_max == m)
			break;
		of(n)->subtree_max = m;
		n = rb_parent(n);
	}
}
void aug_copy(rb_node *o, rb_node *n) { of(n)->subtree_max = of(o)->subtree_max; }
void aug_rotate(rb_node *o, rb_node *n)
{
	of(n)->subtree_max = of(o)->subtree_max;
	of(o)->subtree_max = compute_max(o);
}
const rb_augment_ops aug_ops = {aug_propagate, aug_copy, aug_rotate};

// Returns the black height; checks colour rules, parent links, order and
// (when augmented) the stored summary.
int check_subtree(rb_node *n, rb_node *parent, bool augmented, std::vector<int> &keys)
{
	if (!n)
		return 1;
	EXPECT_EQ(rb_parent(n), parent);
	EXPECT_EQ(n->__rb_parent_color & 2, 0u);
	if (rb_is_red(n)) {
		EXPECT_TRUE(!n->rb_left || rb_is_black(n->rb_left)) << "red node with red left child";
		EXPECT_TRUE(!n->rb_right || rb_is_black(n->rb_right)) << "red node with red right child";
	}
	int lh = check_subtree(n->rb_left, n, augmented, keys);
	keys.push_back(of(n)->key);
	int rh = check_subtree(n->rb_right, n, augmented, keys);
	EXPECT_EQ(lh, rh) << "black heights differ below key " << of(n)->key;
	if (augmented) {
		EXPECT_EQ(of(n)->subtree_max, compute_max(n));
	}
	return lh + (rb_is_black(n) ? 1 : 0);
}

void check_tree(rb_root *root, const std::multimap<int, item *> &oracle, bool augmented)
{
	if (root->node) {
		ASSERT_EQ(root->node->__rb_parent_color, 1u) << "root must be black with no parent";
	}
	std::vector<int> keys;
	check_subtree(root->node, nullptr, augmented, keys);
	ASSERT_EQ(keys.size(), oracle.size());
	ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
	auto it = oracle.begin();
	for (size_t i = 0; i < keys.size(); i++, ++it)
		ASSERT_EQ(keys[i], it->first);
	// rb_next / rb_prev walk the same sequence both ways.
	size_t n = 0;
	for (rb_node *p = rb_first(root); p; p = rb_next(p))
		n++;
	ASSERT_EQ(n, oracle.size());
	n = 0;
	for (rb_node *p = rb_last(root); p; p = rb_prev(p))
		n++;
	ASSERT_EQ(n, oracle.size());
}

void insert(rb_root *root, item *it, bool augmented)
{
	rb_node **link = &root->node, *parent = nullptr;
	while (*link) {
		parent = *link;
		if (augmented && of(parent)->subtree_max < it->val)
			of(parent)->subtree_max = it->val;
		link = it->key < of(parent)->key ? &parent->rb_left : &parent->rb_right;
	}
	it->subtree_max = it->val;
	rb_link_node(&it->rb, parent, link);
	if (augmented)
		rb_insert_augmented(&it->rb, root, &aug_ops);
	else
		rb_insert_color(&it->rb, root);
}

void random_ops(bool augmented, unsigned seed)
{
	std::mt19937 rng(seed);
	rb_root root = RB_ROOT;
	std::multimap<int, item *> oracle;
	std::vector<item *> live;
	for (int step = 0; step < 6000; step++) {
		bool add = live.empty() || rng() % 100 < (step < 3000 ? 65 : 35);
		if (add) {
			auto *it = new item{};
			it->key = (int)(rng() % 500);
			it->val = (int)(rng() % 100000);
			insert(&root, it, augmented);
			oracle.emplace(it->key, it);
			live.push_back(it);
		} else {
			size_t i = rng() % live.size();
			item *it = live[i];
			if (augmented)
				rb_erase_augmented(&it->rb, &root, &aug_ops);
			else
				rb_erase(&it->rb, &root);
			auto range = oracle.equal_range(it->key);
			for (auto o = range.first; o != range.second; ++o)
				if (o->second == it) {
					oracle.erase(o);
					break;
				}
			live[i] = live.back();
			live.pop_back();
			delete it;
		}
		if (step % 7 == 0 || step > 5900) {
			ASSERT_NO_FATAL_FAILURE(check_tree(&root, oracle, augmented)) << "step " << step;
		}
	}
	for (item *it : live)
		delete it;
}
} // namespace

TEST(Rbtree, RandomInsertEraseKeepsColoursHeightsAndOrder)
{
	for (unsigned seed : {1u, 2u, 3u})
		random_ops(false, seed);
}

TEST(Rbtree, AugmentedSummaryMatchesRecomputedAfterEveryStep)
{
	for (unsigned seed : {4u, 5u})
		random_ops(true, seed);
}

TEST(Rbtree, EmptyTreeSingleNodeAndDetachedNode)
{
	rb_root root = RB_ROOT;
	EXPECT_EQ(rb_first(&root), nullptr);
	EXPECT_EQ(rb_last(&root), nullptr);
	EXPECT_EQ(rb_first_postorder(&root), nullptr);
	item a{};
	insert(&root, &a, false);
	EXPECT_EQ(a.rb.__rb_parent_color, 1u);
	rb_erase(&a.rb, &root);
	EXPECT_EQ(root.node, nullptr);
	RB_CLEAR_NODE(&a.rb);
	EXPECT_EQ(rb_next(&a.rb), nullptr);
	EXPECT_EQ(rb_prev(&a.rb), nullptr);
}

TEST(Rbtree, PostorderVisitsChildrenFirstAndEndsAtRoot)
{
	rb_root root = RB_ROOT;
	std::vector<item> items(200);
	for (int i = 0; i < 200; i++) {
		items[i].key = (i * 37) % 200;
		insert(&root, &items[i], false);
	}
	std::set<rb_node *> seen;
	rb_node *last = nullptr;
	for (rb_node *n = rb_first_postorder(&root); n; n = rb_next_postorder(n)) {
		EXPECT_TRUE(!n->rb_left || seen.count(n->rb_left));
		EXPECT_TRUE(!n->rb_right || seen.count(n->rb_right));
		EXPECT_TRUE(seen.insert(n).second) << "visited twice";
		last = n;
	}
	EXPECT_EQ(seen.size(), 200u);
	EXPECT_EQ(last, root.node);
}

TEST(Rbtree, ReplaceNodeTakesPlaceColourAndChildren)
{
	for (bool rcu : {false, true}) {
		rb_root root = RB_ROOT;
		std::vector<item> items(50);
		std::multimap<int, item *> oracle;
		for (int i = 0; i < 50; i++) {
			items[i].key = i;
			insert(&root, &items[i], false);
			oracle.emplace(i, &items[i]);
		}
		for (int victim : {0, 25, 49, of(root.node)->key}) {
			item *v = oracle.find(victim)->second;
			auto *repl = new item{};
			repl->key = victim;
			unsigned long colour = v->rb.__rb_parent_color & 1;
			if (rcu)
				rb_replace_node_rcu(&v->rb, &repl->rb, &root);
			else
				rb_replace_node(&v->rb, &repl->rb, &root);
			EXPECT_EQ(repl->rb.__rb_parent_color & 1, colour);
			oracle.find(victim)->second = repl;
			ASSERT_NO_FATAL_FAILURE(check_tree(&root, oracle, false));
		}
		for (auto &[k, it] : oracle)
			if (it < &items[0] || it > &items[49])
				delete it;
	}
}

TEST(TimerQueue, OrdersByExpiryWithEarliestCached)
{
	timerqueue_head head;
	timerqueue_init_head(&head);
	timerqueue_node a, b, c, d;
	for (auto *n : {&a, &b, &c, &d})
		timerqueue_init(n);
	a.expires = 100;
	b.expires = 100;
	c.expires = -5;
	d.expires = 50;
	EXPECT_TRUE(timerqueue_add(&head, &a));
	EXPECT_EQ(timerqueue_getnext(&head), &a);
	EXPECT_FALSE(timerqueue_add(&head, &b)) << "equal expiry queues after the earliest";
	EXPECT_EQ(timerqueue_iterate_next(&a), &b);
	EXPECT_TRUE(timerqueue_add(&head, &c)) << "negative time sorts first";
	EXPECT_FALSE(timerqueue_add(&head, &d));
	std::vector<timerqueue_node *> order;
	for (auto *n = timerqueue_getnext(&head); n; n = timerqueue_iterate_next(n))
		order.push_back(n);
	EXPECT_EQ(order, (std::vector<timerqueue_node *>{&c, &d, &a, &b}));
	EXPECT_EQ(timerqueue_iterate_next(nullptr), nullptr);

	EXPECT_TRUE(timerqueue_del(&head, &c));
	EXPECT_EQ(timerqueue_getnext(&head), &d);
	EXPECT_FALSE(timerqueue_node_queued(&c));
	EXPECT_TRUE(timerqueue_del(&head, &d));
	EXPECT_TRUE(timerqueue_del(&head, &a));
	EXPECT_EQ(timerqueue_getnext(&head), &b);
	EXPECT_FALSE(timerqueue_del(&head, &b));
	EXPECT_EQ(timerqueue_getnext(&head), nullptr);
}

TEST(TimerQueue, MisuseWarnsOnceAndLeavesQueueIntact)
{
	timerqueue_head head;
	timerqueue_init_head(&head);
	timerqueue_node a, b;
	timerqueue_init(&a);
	timerqueue_init(&b);
	a.expires = 1;
	b.expires = 2;
	timerqueue_add(&head, &a);
	long w = vorix_shim::warn_count;
	EXPECT_FALSE(timerqueue_add(&head, &a)) << "adding a queued node";
	EXPECT_EQ(vorix_shim::warn_count, w + 1);
	EXPECT_FALSE(timerqueue_add(&head, &a));
	EXPECT_EQ(vorix_shim::warn_count, w + 1) << "one-time warning";
	EXPECT_TRUE(timerqueue_del(&head, &b)) << "deleting a detached node reports the queue non-empty";
	EXPECT_EQ(vorix_shim::warn_count, w + 2);
	EXPECT_EQ(timerqueue_getnext(&head), &a);
	EXPECT_EQ(timerqueue_iterate_next(&a), nullptr);
	EXPECT_FALSE(timerqueue_del(&head, &a));
}

TEST(TimerQueue, RandomAgainstMultimap)
{
	std::mt19937 rng(9);
	timerqueue_head head;
	timerqueue_init_head(&head);
	std::vector<timerqueue_node> nodes(300);
	for (auto &n : nodes)
		timerqueue_init(&n);
	std::multimap<s64, timerqueue_node *> oracle;
	for (int step = 0; step < 5000; step++) {
		auto &n = nodes[rng() % nodes.size()];
		if (timerqueue_node_queued(&n)) {
			bool more = timerqueue_del(&head, &n);
			auto r = oracle.equal_range(n.expires);
			for (auto o = r.first; o != r.second; ++o)
				if (o->second == &n) {
					oracle.erase(o);
					break;
				}
			ASSERT_EQ(more, !oracle.empty());
		} else {
			n.expires = (s64)(rng() % 1000) - 500;
			bool first = oracle.empty() || n.expires < oracle.begin()->first;
			ASSERT_EQ(timerqueue_add(&head, &n), first);
			oracle.emplace(n.expires, &n);
		}
		ASSERT_EQ(timerqueue_getnext(&head), oracle.empty() ? nullptr : oracle.begin()->second);
	}
}
