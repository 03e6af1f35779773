// Associative array against an ordered-map oracle: random inserts, deletes,
// lookups, visits and filters with the tree's shape checked after every
// step; keys built to force shortcuts, splits and collapses; the plan/commit
// and plan/drop protocol; allocation failure at every point; lockless
// readers racing a writer.
#include <gtest/gtest.h>
#include <array>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>
#include <vorix/assoc_array.h>
#include "containers.h"
#include "shim.h"

using namespace vorix;

namespace {
constexpr int KEY_WORDS = 3;
constexpr int KEY_BITS = KEY_WORDS * 32;
using Key = std::array<u32, KEY_WORDS>;

constexpr u32 LIVE = 0x600dcafe;
std::atomic<long> objects_live{0};

struct obj {
	Key key;
	u32 magic = LIVE;
	std::atomic<int> refs{1};
};

obj *make(const Key &k)
{
	objects_live++;
	auto *o = new obj;
	o->key = k;
	return o;
}

void put(obj *o)
{
	if (--o->refs == 0) {
		o->magic = 0;
		delete o;
		objects_live--;
	}
}

u32 chunk_of(const Key &k, int level) { return level / 32 < KEY_WORDS ? k[level / 32] : 0; }

u32 get_key_chunk(const void *key, int level) { return chunk_of(*static_cast<const Key *>(key), level); }
u32 get_object_key_chunk(const void *o, int level) { return chunk_of(static_cast<const obj *>(o)->key, level); }
bool compare_object(const void *o, const void *key) { return static_cast<const obj *>(o)->key == *static_cast<const Key *>(key); }
int diff_keys(const Key &a, const Key &b)
{
	for (int w = 0; w < KEY_WORDS; w++)
		if (u32 x = a[w] ^ b[w])
			return w * 32 + __builtin_ctz(x);
	return -1;
}
int diff_objects(const void *o, const void *key) { return diff_keys(static_cast<const obj *>(o)->key, *static_cast<const Key *>(key)); }
void free_object(void *o) { put(static_cast<obj *>(o)); }

const assoc_array_ops ops = {
	.get_key_chunk = get_key_chunk,
	.get_object_key_chunk = get_object_key_chunk,
	.compare_object = compare_object,
	.diff_objects = diff_objects,
	.free_object = free_object,
};

int nibble(const Key &k, int level) { return (chunk_of(k, level) >> (level % 32)) & 15; }

// Walks the tree checking every structural rule; returns the leaves found.
struct Checker {
	const assoc_array *array;
	std::vector<std::string> faults;
	std::vector<obj *> leaves;
	bool compact = false; // as a filter leaves it

	void fault(const std::string &s) { faults.push_back(s); }

	// A block hanging at `start` (the first key bit it decides), reached
	// from (back, slot).
	unsigned long block(assoc_array_ptr *p, assoc_array_ptr *back, int slot, int start)
	{
		if (assoc_array_ptr_is_shortcut(p)) {
			auto *s = assoc_array_ptr_to_shortcut(p);
			if (s->back_ptr != back || (back && s->parent_slot != slot))
				fault("shortcut back pointer");
			if (s->skip_to_level % 4 || s->skip_to_level <= start)
				fault("shortcut skip " + std::to_string(s->skip_to_level) + " from " + std::to_string(start));
			if (s->skip_to_level % 32 &&
			    s->index_key[(s->skip_to_level - 1) / 32] >> (s->skip_to_level % 32))
				fault("shortcut key bits beyond its level");
			if (!assoc_array_ptr_is_node(s->next_node)) {
				fault("shortcut does not lead to a node");
				return 0;
			}
			size_t first = leaves.size();
			unsigned long n = node(assoc_array_ptr_to_node(s->next_node), p, 0, s->skip_to_level);
			for (size_t i = first; i < leaves.size(); i++) {
				Key k = leaves[i]->key;
				for (int b = 0; b < s->skip_to_level; b++)
					if (((k[b / 32] ^ s->index_key[b / 32]) >> (b % 32)) & 1) {
						fault("leaf below a shortcut disagrees with its key");
						break;
					}
			}
			if (compact && n <= 16)
				fault("shortcut to a node of few leaves after filtering");
			return n;
		}
		auto *nd = assoc_array_ptr_to_node(p);
		if (back && nd->parent_slot != slot)
			fault("node parent slot");
		return node(nd, back, slot, start);
	}

	unsigned long node(assoc_array_node *nd, assoc_array_ptr *back, int slot, int level)
	{
		if (nd->back_ptr != back)
			fault("node back pointer");
		unsigned long n = 0;
		int used = 0;
		assoc_array_ptr *only = nullptr;
		for (int i = 0; i < 16; i++) {
			assoc_array_ptr *p = nd->slots[i];
			if (!p)
				continue;
			used++;
			if (assoc_array_ptr_is_meta(p)) {
				size_t first = leaves.size();
				n += block(p, assoc_array_node_to_ptr(nd), i, level + 4);
				for (size_t j = first; j < leaves.size(); j++)
					if (nibble(leaves[j]->key, level) != i)
						fault("leaf below the wrong slot");
				if (compact && nd->branch_leaves <= 16)
					fault("child left in a node of few leaves after filtering");
				only = p;
				continue;
			}
			auto *o = static_cast<obj *>(assoc_array_ptr_to_leaf(p));
			if (o->magic != LIVE)
				fault("dead leaf in the tree");
			if (assoc_array_ptr_is_meta(nd->slots[nibble(o->key, level)]))
				fault("leaf hidden behind the child in its own slot");
			leaves.push_back(o);
			n++;
		}
		if (n != nd->branch_leaves)
			fault("branch_leaves " + std::to_string(nd->branch_leaves) + " counted " + std::to_string(n));
		if (compact && used == 1 && only && assoc_array_ptr_is_shortcut(only))
			fault("node holding only a shortcut after filtering");
		return n;
	}

	void run()
	{
		if (!array->root) {
			if (array->nr_leaves)
				fault("empty root with leaves counted");
			return;
		}
		unsigned long n = block(array->root, nullptr, 0, 0);
		if (n != array->nr_leaves)
			fault("nr_leaves " + std::to_string(array->nr_leaves) + " counted " + std::to_string(n));
	}
};

std::string check_shape(const assoc_array *a, bool compact = false)
{
	Checker c{a};
	c.compact = compact;
	c.run();
	std::string s;
	for (auto &f : c.faults)
		s += f + "\n";
	return s;
}

std::vector<obj *> tree_leaves(const assoc_array *a)
{
	Checker c{a};
	c.run();
	return c.leaves;
}

// Everything a failed plan must leave as it was: every word of every block
// and every object's reference count.
std::vector<unsigned long> snapshot(const assoc_array *a)
{
	std::vector<unsigned long> out{(unsigned long)a->root, a->nr_leaves};
	std::vector<assoc_array_ptr *> todo;
	if (a->root)
		todo.push_back(a->root);
	while (!todo.empty()) {
		assoc_array_ptr *p = todo.back();
		todo.pop_back();
		if (assoc_array_ptr_is_shortcut(p)) {
			auto *s = assoc_array_ptr_to_shortcut(p);
			out.insert(out.end(), {(unsigned long)s->back_ptr, (unsigned long)s->parent_slot,
					       (unsigned long)s->skip_to_level, (unsigned long)s->next_node});
			for (int w = 0; w < (s->skip_to_level + 31) / 32; w++)
				out.push_back(s->index_key[w]);
			todo.push_back(s->next_node);
			continue;
		}
		auto *n = assoc_array_ptr_to_node(p);
		out.insert(out.end(), {(unsigned long)n->back_ptr, n->parent_slot, n->branch_leaves});
		for (auto *q : n->slots) {
			out.push_back((unsigned long)q);
			if (assoc_array_ptr_is_meta(q))
				todo.push_back(q);
			else if (q)
				out.push_back(static_cast<obj *>(assoc_array_ptr_to_leaf(q))->refs);
		}
	}
	return out;
}

struct Model {
	assoc_array array;
	std::map<Key, obj *> oracle;

	Model() { assoc_array_init(&array); }
	~Model()
	{
		assoc_array_free_all(&array, &ops);
		vorix_shim::rcu_grace_period();
	}

	int insert(const Key &k)
	{
		obj *o = make(k);
		assoc_array_edit *e = assoc_array_plan_insert(&array, &ops, &k, o);
		if (IS_ERR(e)) {
			put(o);
			return PTR_ERR(e);
		}
		assoc_array_commit_edit(e);
		oracle[k] = o;
		return 0;
	}

	int erase(const Key &k)
	{
		assoc_array_edit *e = assoc_array_plan_delete(&array, &ops, &k);
		if (IS_ERR(e))
			return PTR_ERR(e);
		EXPECT_EQ(!e, !oracle.count(k)) << "delete plan exists exactly when the key does";
		if (e)
			assoc_array_commit_edit(e);
		oracle.erase(k);
		return 0;
	}

	// Keeps the objects whose first key word has `bit` clear.
	int filter(u32 bit)
	{
		int r = assoc_array_filter(
			&array, &ops,
			[](void *o, void *data) {
				if (static_cast<obj *>(o)->key[0] & *static_cast<u32 *>(data))
					return false;
				static_cast<obj *>(o)->refs++;
				return true;
			},
			&bit);
		if (r == 0)
			std::erase_if(oracle, [&](auto &kv) { return kv.first[0] & bit; });
		return r;
	}

	void verify(std::mt19937 &rng, bool compact = false)
	{
		ASSERT_EQ(check_shape(&array, compact), "");
		ASSERT_EQ(array.nr_leaves, oracle.size());
		std::set<const obj *> seen;
		auto want = tree_leaves(&array);
		assoc_array_visit_all(
			&array,
			[](const void *o, void *data) {
				static_cast<std::set<const obj *> *>(data)->insert(static_cast<const obj *>(o));
				return 0;
			},
			&seen);
		ASSERT_EQ(seen.size(), oracle.size());
		for (auto &[k, o] : oracle) {
			ASSERT_TRUE(seen.count(o));
			ASSERT_EQ(assoc_array_lookup(&array, &ops, &k), o);
		}
		// Absent keys near present ones.
		for (int i = 0; i < 8 && !oracle.empty(); i++) {
			Key k = std::next(oracle.begin(), rng() % oracle.size())->first;
			k[rng() % KEY_WORDS] ^= 1u << (rng() % 32);
			void *found = assoc_array_lookup(&array, &ops, &k);
			ASSERT_EQ(found, oracle.count(k) ? oracle[k] : nullptr);
		}
	}
};

// Keys in families that share long prefixes: each family fixes every
// nibble but a few, so the tree grows shortcuts across the fixed runs and
// splits where the free nibbles part; a stray (a family key with one fixed
// nibble changed) cuts a shortcut part way. With `one_family`, every key
// shares nibble 0, so shortcuts start at the root.
Key pick_key(std::mt19937 &rng, bool one_family = false)
{
	static const std::vector<std::vector<int>> free_nibbles = {
		{1, 2},	  // bushy near the root
		{22, 23}, // differ only in the last chunk
		{10, 17}, // shortcut, node, shortcut, node
		{7, 8},	  // across the first chunk boundary
		{3, 12, 23},
	};
	unsigned pick = rng() % (free_nibbles.size() + 2);
	if (!one_family && pick == free_nibbles.size()) {
		Key k;
		for (auto &w : k)
			w = rng();
		k[0] |= 0xf; // stays clear of the families' first nibble
		return k;
	}
	int f = one_family ? 1 : rng() % free_nibbles.size();
	Key k = {0x9e3779b0u | (u32)f, 0x7f4a7c15u, 0xf39cc060u};
	auto set = [&](int n, u32 v) { k[n / 8] = (k[n / 8] & ~(15u << (n % 8 * 4))) | v << (n % 8 * 4); };
	for (int n : free_nibbles[f])
		set(n, rng() % (f == 4 ? 4 : 16));
	if (pick >= free_nibbles.size())
		set(1 + rng() % (KEY_BITS / 4 - 1), rng() % 16);
	return k;
}

Key key_with(std::initializer_list<std::pair<int, u32>> nibbles, Key base = {0x12345670u, 0x89abcdefu, 0x2468ace0u})
{
	for (auto [n, v] : nibbles)
		base[n / 8] = (base[n / 8] & ~(15u << (n % 8 * 4))) | v << (n % 8 * 4);
	return base;
}

struct AssocArray : ::testing::Test {
	long live_at_start = 0;
	void SetUp() override { live_at_start = objects_live; }
	void TearDown() override
	{
		vorix_shim::fail_allocations_after = -1;
		vorix_shim::rcu_grace_period();
		EXPECT_EQ(objects_live, live_at_start) << "every object released once";
	}
};

TEST_F(AssocArray, FirstNodeFillsThenSplits)
{
	std::mt19937 rng(1);
	Model m;
	ASSERT_EQ(m.insert(key_with({{0, 0}})), 0);
	ASSERT_TRUE(assoc_array_ptr_is_node(m.array.root));
	EXPECT_EQ(assoc_array_ptr_to_node(m.array.root)->slots[0], assoc_array_leaf_to_ptr(m.oracle.begin()->second));
	for (u32 i = 1; i < 16; i++)
		ASSERT_EQ(m.insert(key_with({{0, i}})), 0);
	auto *root = assoc_array_ptr_to_node(m.array.root);
	for (auto *p : root->slots)
		EXPECT_TRUE(p && assoc_array_ptr_is_leaf(p));
	// The 17th shares nibble 0 with key 5 and parts at nibble 1.
	ASSERT_EQ(m.insert(key_with({{0, 5}, {1, 9}})), 0);
	root = assoc_array_ptr_to_node(m.array.root);
	ASSERT_TRUE(assoc_array_ptr_is_node(root->slots[5]));
	EXPECT_EQ(assoc_array_ptr_to_node(root->slots[5])->branch_leaves, 2u);
	EXPECT_EQ(root->branch_leaves, 17u);
	m.verify(rng);
}

TEST_F(AssocArray, SharedFortyBitPrefixMakesShortcutThenTwoNodes)
{
	std::mt19937 rng(2);
	Model m;
	// Keys agree on bits 0..39 and count 0..16 from bit 40.
	for (u32 i = 0; i <= 16; i++) {
		Key k = {0xabcdef01u, 0x00000023u | i << 8, 7};
		ASSERT_EQ(m.insert(k), 0);
	}
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(m.array.root));
	auto *s = assoc_array_ptr_to_shortcut(m.array.root);
	EXPECT_EQ(s->skip_to_level, 40);
	EXPECT_EQ(s->index_key[0], 0xabcdef01u);
	EXPECT_EQ(s->index_key[1], 0x23u);
	auto *x = assoc_array_ptr_to_node(s->next_node);
	int children = 0;
	for (auto *p : x->slots)
		children += assoc_array_ptr_is_meta(p);
	EXPECT_EQ(children, 1);
	EXPECT_TRUE(assoc_array_ptr_is_node(x->slots[0])) << "keys 0 and 16 share nibble 10";
	m.verify(rng);
}

TEST_F(AssocArray, SameKeyReplacesAndReleasesOldAfterGracePeriod)
{
	std::mt19937 rng(3);
	Model m;
	Key k = key_with({});
	ASSERT_EQ(m.insert(k), 0);
	obj *old = m.oracle[k];
	long live = objects_live;
	ASSERT_EQ(m.insert(k), 0);
	EXPECT_EQ(m.array.nr_leaves, 1u);
	EXPECT_EQ(objects_live, live + 1) << "old object held until the grace period";
	EXPECT_EQ(old->magic, LIVE);
	vorix_shim::rcu_grace_period();
	EXPECT_EQ(objects_live, live);
	EXPECT_NE(assoc_array_lookup(&m.array, &ops, &k), old);
	m.verify(rng);
}

TEST_F(AssocArray, DeleteAbsentAndLast)
{
	std::mt19937 rng(4);
	Model m;
	Key a = key_with({{0, 1}}), b = key_with({{0, 2}});
	EXPECT_EQ(assoc_array_plan_delete(&m.array, &ops, &a), nullptr) << "empty array";
	ASSERT_EQ(m.insert(a), 0);
	auto before = snapshot(&m.array);
	EXPECT_EQ(assoc_array_plan_delete(&m.array, &ops, &b), nullptr);
	EXPECT_EQ(snapshot(&m.array), before);
	ASSERT_EQ(m.erase(a), 0);
	EXPECT_EQ(m.array.root, nullptr);
	EXPECT_EQ(m.array.nr_leaves, 0u);
	EXPECT_EQ(assoc_array_empty_edit(&m.array, &ops), nullptr);
	m.verify(rng);
}

TEST_F(AssocArray, DeleteCollapsesSmallSubtreeIntoOneNode)
{
	std::mt19937 rng(5);
	Model m;
	// 16 keys across nibble 0 and two more sharing nibble 0 with key 3:
	// a root of 16 slots with one child holding three leaves (18 in all).
	for (u32 i = 0; i < 16; i++)
		ASSERT_EQ(m.insert(key_with({{0, i}})), 0);
	ASSERT_EQ(m.insert(key_with({{0, 3}, {1, 1}})), 0);
	ASSERT_EQ(m.insert(key_with({{0, 3}, {1, 2}})), 0);
	m.verify(rng);
	ASSERT_EQ(m.array.nr_leaves, 18u);
	// Down to 17: the root holds a child, so the delete collapses it all.
	ASSERT_EQ(m.erase(key_with({{0, 9}})), 0);
	m.verify(rng);
	ASSERT_EQ(m.erase(key_with({{0, 10}})), 0);
	auto *root = assoc_array_ptr_to_node(m.array.root);
	for (auto *p : root->slots)
		EXPECT_FALSE(assoc_array_ptr_is_meta(p));
	EXPECT_EQ(root->branch_leaves, 16u);
	m.verify(rng);
}

// A key that parts from a root shortcut in bits 4..7 needs a node at level
// 4 behind a new shortcut; hanging that node in the root would put it at
// level 0 and lose every key on the old path.
TEST_F(AssocArray, KeyPartingFromRootShortcutInSecondNibbleKeepsOldKeys)
{
	std::mt19937 rng(6);
	for (int part : {0, 1, 2, 7, 9}) {
		Model m;
		for (u32 i = 0; i <= 16; i++)
			ASSERT_EQ(m.insert(key_with({{10, i & 15}, {11, i >> 4}})), 0);
		ASSERT_TRUE(assoc_array_ptr_is_shortcut(m.array.root));
		ASSERT_EQ(m.insert(key_with({{part, 0xf ^ nibble(key_with({}), part * 4)}})), 0) << part;
		m.verify(rng);
	}
}

// A full node behind a shortcut whose leaves all share the next nibble
// needs a longer shortcut; chaining a second one behind the first would
// make lookups treat a shortcut as a node.
TEST_F(AssocArray, SplitOfClusteredNodeBehindShortcutMergesShortcuts)
{
	std::mt19937 rng(7);
	Model m;
	for (u32 i = 0; i < 16; i++)
		ASSERT_EQ(m.insert(key_with({{10, 0}, {11, i}})), 0);
	ASSERT_EQ(m.insert(key_with({{10, 1}})), 0);
	ASSERT_TRUE(assoc_array_ptr_is_shortcut(m.array.root));
	ASSERT_EQ(m.erase(key_with({{10, 1}})), 0); // collapses to 16 leaves behind the shortcut
	m.verify(rng);
	ASSERT_EQ(m.insert(key_with({{10, 0}, {11, 0}, {15, 3}})), 0);
	auto *s = assoc_array_ptr_to_shortcut(m.array.root);
	EXPECT_EQ(s->skip_to_level, 44);
	m.verify(rng);
}

TEST_F(AssocArray, PlanThenDropOrSetLeaf)
{
	std::mt19937 rng(8);
	Model m;
	for (int i = 0; i < 40; i++)
		m.insert(pick_key(rng));
	// Dropping a plan of each kind changes nothing and leaks nothing.
	for (int i = 0; i < 200; i++) {
		auto before = snapshot(&m.array);
		Key k = pick_key(rng);
		obj *o = make(k);
		assoc_array_edit *e = assoc_array_plan_insert(&m.array, &ops, &k, o);
		ASSERT_FALSE(IS_ERR(e));
		assoc_array_drop_edit(e);
		put(o);
		e = assoc_array_plan_delete(&m.array, &ops, &k);
		ASSERT_FALSE(IS_ERR(e));
		if (e)
			assoc_array_drop_edit(e);
		e = assoc_array_empty_edit(&m.array, &ops);
		assoc_array_drop_edit(e);
		ASSERT_EQ(snapshot(&m.array), before);
	}
	// set_leaf swaps the object an insert installs.
	Key k = pick_key(rng);
	obj *a = make(k), *b = make(k);
	assoc_array_edit *e = assoc_array_plan_insert(&m.array, &ops, &k, a);
	assoc_array_edit_set_leaf(e, b);
	put(a);
	assoc_array_commit_edit(e);
	EXPECT_EQ(assoc_array_lookup(&m.array, &ops, &k), b);
	m.oracle[k] = b;
	m.verify(rng);
	// Emptying can fail only for its edit; it releases everything after
	// the grace period.
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(assoc_array_empty_edit(&m.array, &ops), ERR_PTR(-ENOMEM));
	vorix_shim::fail_allocations_after = -1;
	e = assoc_array_empty_edit(&m.array, &ops);
	assoc_array_commit_edit(e);
	m.oracle.clear();
	EXPECT_EQ(m.array.root, nullptr);
	m.verify(rng);
}

TEST_F(AssocArray, VisitStopsAtFirstNonZeroResult)
{
	Model m;
	EXPECT_EQ(assoc_array_visit_all(&m.array, [](const void *, void *) { return 1; }, nullptr), 0);
	std::mt19937 rng(10);
	for (int i = 0; i < 100; i++)
		m.insert(pick_key(rng));
	int calls = 0;
	int r = assoc_array_visit_all(
		&m.array, [](const void *, void *data) { return ++*static_cast<int *>(data) == 30 ? 7 : 0; }, &calls);
	EXPECT_EQ(r, 7);
	EXPECT_EQ(calls, 30);
}

TEST_F(AssocArray, FilterKeepsNothingOrEverything)
{
	std::mt19937 rng(9);
	Model m;
	for (int i = 0; i < 300; i++)
		m.insert(pick_key(rng));
	auto before = m.oracle;
	ASSERT_EQ(m.filter(0), 0);
	EXPECT_EQ(m.oracle, before);
	m.verify(rng, true);
	ASSERT_EQ(m.filter(~0u), 0);
	EXPECT_EQ(m.array.root, nullptr);
	m.verify(rng);
	vorix_shim::rcu_grace_period();
	EXPECT_EQ(objects_live, live_at_start);
}

TEST_F(AssocArray, RandomOperationsAgainstOracle)
{
	// Each run grows the array, then shrinks it, so that splits and
	// shortcuts come first and collapses after.
	for (unsigned seed = 10; seed < 16; seed++) {
		std::mt19937 rng(seed);
		Model m;
		size_t peak = 0;
		for (int step = 0; step < 6000; step++) {
			unsigned op = rng() % 1000;
			unsigned grow = step < 3000 ? 700 : 300;
			bool existing = !m.oracle.empty() && (op >= grow || op % 10 == 0);
			Key k = existing ? std::next(m.oracle.begin(), rng() % m.oracle.size())->first
					 : pick_key(rng, seed % 2);
			if (op < grow)
				ASSERT_EQ(m.insert(k), 0);
			else if (op < 995)
				ASSERT_EQ(m.erase(k), 0);
			else if (op < 997)
				ASSERT_EQ(m.filter(1u << (4 + rng() % 28)), 0);
			else
				vorix_shim::rcu_grace_period();
			peak = std::max(peak, m.oracle.size());
			if (step % 7 == 0 || (op >= 995 && op < 997)) {
				ASSERT_NO_FATAL_FAILURE(m.verify(rng, op >= 995 && op < 997))
					<< "seed " << seed << " step " << step;
			}
		}
		ASSERT_NO_FATAL_FAILURE(m.verify(rng));
		EXPECT_GT(peak, 200u);
	}
}

// Every allocation a plan makes may fail: the array must come out exactly
// as it was, and the same operation must then succeed.
TEST_F(AssocArray, AllocationFailureAtEveryPointLeavesArrayUnchanged)
{
	int max_point[3] = {};
	for (unsigned seed = 20; seed < 22; seed++) {
		std::mt19937 rng(seed);
		Model m;
		for (int step = 0; step < 1200; step++) {
			unsigned op = rng() % 100;
			unsigned grow = step < 600 ? 70 : 30;
			int kind = op < grow ? 0 : op < 98 ? 1 : 2;
			Key k = kind == 1 && !m.oracle.empty()
					? std::next(m.oracle.begin(), rng() % m.oracle.size())->first
					: pick_key(rng, seed % 2);
			u32 bit = 1u << (4 + rng() % 28);
			for (int point = 0;; point++) {
				auto before = snapshot(&m.array);
				auto oracle = m.oracle;
				long live = objects_live;
				vorix_shim::fail_allocations_after = point;
				int r = kind == 0 ? m.insert(k) : kind == 1 ? m.erase(k) : m.filter(bit);
				vorix_shim::fail_allocations_after = -1;
				if (r == 0) {
					max_point[kind] = std::max(max_point[kind], point);
					break;
				}
				ASSERT_EQ(r, -ENOMEM);
				ASSERT_EQ(snapshot(&m.array), before) << "kind " << kind << " point " << point;
				ASSERT_EQ(m.oracle, oracle);
				ASSERT_EQ(objects_live, live);
			}
			ASSERT_NO_FATAL_FAILURE(m.verify(rng, kind == 2));
		}
	}
	EXPECT_EQ(max_point[0], 4) << "an insert allocates at most an edit and three blocks";
	EXPECT_EQ(max_point[1], 2) << "a delete allocates an edit and a collapse node";
	EXPECT_GT(max_point[2], 20) << "a filter copies the tree";
}

// Readers look up stable keys and visit the whole array while a writer
// inserts and deletes keys around them (splits, shortcut cuts, collapses,
// filters); retired blocks and objects are freed only after grace periods.
TEST_F(AssocArray, LocklessReadersDuringEdits)
{
	Model m;
	std::mt19937 wrng(30);
	std::vector<Key> stable;
	for (int i = 0; i < 24; i++) {
		Key k = pick_key(wrng);
		if (m.oracle.count(k))
			continue;
		k[2] |= 1; // filters below never drop these
		k[0] &= ~0xfff0u;
		if (m.oracle.count(k))
			continue;
		ASSERT_EQ(m.insert(k), 0);
		stable.push_back(k);
	}
	std::atomic<bool> stop{false};
	std::atomic<long> rounds{0};
	auto reader = [&](unsigned seed) {
		std::mt19937 rng(seed);
		while (!stop) {
			rcu_read_lock();
			const Key &k = stable[rng() % stable.size()];
			auto *o = static_cast<obj *>(assoc_array_lookup(&m.array, &ops, &k));
			if (!o || o->magic != LIVE || o->key != k)
				ADD_FAILURE() << "stable key lost";
			std::set<Key> seen;
			assoc_array_visit_all(
				&m.array,
				[](const void *p, void *data) {
					auto *ob = static_cast<const obj *>(p);
					if (ob->magic != LIVE)
						ADD_FAILURE() << "visited a freed object";
					static_cast<std::set<Key> *>(data)->insert(ob->key);
					return 0;
				},
				&seen);
			rcu_read_unlock();
			for (auto &s : stable)
				if (!seen.count(s)) {
					ADD_FAILURE() << "visit missed a stable key";
					break;
				}
			rounds++;
		}
	};
	std::thread r1(reader, 1), r2(reader, 2);
	for (int step = 0; step < 20000; step++) {
		Key k = pick_key(wrng);
		k[0] |= 0x10; // never a stable key
		unsigned op = wrng() % 100;
		if (op < 50)
			ASSERT_EQ(m.insert(k), 0);
		else if (op < 99) {
			auto it = m.oracle.lower_bound(k);
			if (op % 2 && it != m.oracle.end() && (it->first[0] & 0x10))
				k = it->first;
			ASSERT_EQ(m.erase(k), 0);
		} else
			ASSERT_EQ(m.filter(0x20), 0);
		if (step % 500 == 0)
			vorix_shim::rcu_grace_period();
	}
	stop = true;
	r1.join();
	r2.join();
	EXPECT_GT(rounds.load(), 0);
	std::mt19937 rng(31);
	m.verify(rng);
}
} // namespace
