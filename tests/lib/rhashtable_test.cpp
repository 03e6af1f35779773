// Resizable hash table: sizing rules, growth and automatic shrinking,
// duplicate keys, walkers across a resize, nested bucket tables, and
// lookups racing growth and shrinking without losing or duplicating an
// object.
#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>
#include <vorix/err.h>
#include <vorix/gfp.h>
#include <vorix/percpu.h>
#include <vorix/rhashtable.h>
#include "containers.h"
#include "shim.h"

using namespace vorix;

namespace {
struct obj {
	u32 key;
	rhash_head node;
	rcu_head rcu;
};
struct dobj {
	u32 key;
	rhash_dup_link node;
};

rhashtable_params params(u16 hint = 0, bool shrink = false, u32 size_max = 0, u16 size_min = 0)
{
	rhashtable_params p{};
	p.elem_hint = hint;
	p.key_size = sizeof(u32);
	p.key_pos = offsetof(obj, key);
	p.link_pos = offsetof(obj, node);
	p.size_max = size_max;
	p.size_min = size_min;
	p.shrink_auto = shrink;
	return p;
}

// Waits until no resize is pending or running.
void settle(rhashtable *ht)
{
	for (int i = 0; i < 1000; i++) {
		flush_work(&ht->resize_work);
		if (!ht->table->next_table && !work_pending(&ht->resize_work))
			return;
		std::this_thread::yield();
	}
	FAIL() << "resize never settled";
}

// Every object exactly once, through the walker (table stable).
std::multiset<u32> walk_keys(rhashtable *ht)
{
	std::multiset<u32> keys;
	rhashtable_walk_iter it;
	rhashtable_walk_enter(ht, &it);
	rhashtable_walk_start(&it);
	for (void *p = rhashtable_walk_next(&it); p; p = rhashtable_walk_next(&it)) {
		if (IS_ERR(p))
			continue;
		keys.insert(static_cast<obj *>(p)->key);
	}
	rhashtable_walk_stop(&it);
	rhashtable_walk_exit(&it);
	return keys;
}

TEST(Rhashtable, Sizes)
{
	struct Case {
		u16 hint, size_min;
		u32 size_max, want_size, want_max_elems;
	} cases[] = {{0, 0, 0, 64, 1u << 31}, {100, 0, 0, 256, 1u << 31}, {0, 3, 0, 64, 1u << 31},
		     {1, 3, 0, 4, 1u << 31}, {0, 0, 1000, 64, 1024}};
	for (auto &c : cases) {
		rhashtable ht;
		auto p = params(c.hint, false, c.size_max, c.size_min);
		ASSERT_EQ(rhashtable_init(&ht, &p), 0);
		EXPECT_EQ(ht.table->size, c.want_size) << c.hint << " " << c.size_min;
		EXPECT_EQ(ht.max_elems, c.want_max_elems);
		if (c.size_max) {
			EXPECT_EQ(ht.params.size_max, 512u);
		}
		if (c.size_min) {
			EXPECT_EQ(ht.params.size_min, 4u);
		}
		rhashtable_destroy(&ht);
	}
	rhashtable ht;
	rhashtable_params bad{};
	EXPECT_EQ(rhashtable_init(&ht, &bad), -EINVAL);
	vorix_shim::rcu_grace_period();
}

TEST(Rhashtable, GrowsShrinksAndCapsElements)
{
	rhashtable ht;
	auto p = params(0, true, 1000);
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	std::vector<obj> objs(1100);
	for (u32 i = 0; i < 48; i++) {
		objs[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node), 0);
	}
	settle(&ht);
	EXPECT_EQ(ht.table->size, 64u);
	objs[48].key = 48;
	ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[48].node), 0);
	settle(&ht);
	EXPECT_EQ(ht.table->size, 128u) << "the 49th object grows a 64-bucket table";

	// Up to max_elems (1024), then -E2BIG.
	int e2big = 0;
	for (u32 i = 49; i < 1100; i++) {
		objs[i].key = i;
		int r = rhashtable_lookup_insert_fast(&ht, &objs[i].node);
		if (r == -E2BIG) {
			e2big++;
		} else {
			ASSERT_EQ(r, 0) << i;
		}
		if (i % 64 == 0)
			settle(&ht);
	}
	settle(&ht);
	EXPECT_EQ(rhashtable_elem_count(&ht), 1024u);
	EXPECT_EQ(e2big, 1100 - 1024);
	EXPECT_EQ(ht.table->size, 512u) << "capped at size_max";

	// Duplicate keys: the fast path reports -EEXIST, the slow path the object.
	obj dup{};
	dup.key = 7;
	EXPECT_EQ(rhashtable_lookup_insert_fast(&ht, &dup.node), -EEXIST);
	EXPECT_EQ(rhashtable_insert_slow(&ht, &dup.key, &dup.node), &objs[7]);
	EXPECT_EQ(rhashtable_lookup_fast(&ht, &dup.key), &objs[7]);

	// Shrink: below 30 % of the buckets.
	for (u32 i = 0; i < 1024; i++) {
		ASSERT_EQ(rhashtable_remove_fast(&ht, &objs[i].node), 0);
		if (i % 64 == 0)
			settle(&ht);
	}
	EXPECT_EQ(rhashtable_remove_fast(&ht, &objs[0].node), -ENOENT);
	settle(&ht);
	EXPECT_EQ(rhashtable_elem_count(&ht), 0u);
	EXPECT_EQ(ht.table->size, 4u);
	rhashtable_destroy(&ht);
	vorix_shim::rcu_grace_period();
}

TEST(Rhashtable, ShrinkToOneAndHalfTimesTheCount)
{
	rhashtable ht;
	auto p = params(0, true);
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	std::vector<obj> objs(40);
	for (u32 i = 0; i < 40; i++) {
		objs[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node), 0);
	}
	settle(&ht);
	ASSERT_EQ(ht.table->size, 64u);
	for (u32 i = 0; i < 22; i++)
		rhashtable_remove_fast(&ht, &objs[i].node);
	settle(&ht);
	EXPECT_EQ(ht.table->size, 32u) << "18 objects: power of two at or above 27";
	for (u32 i = 22; i < 40; i++)
		EXPECT_EQ(rhashtable_lookup_fast(&ht, &objs[i].key), &objs[i]);
	rhashtable_destroy(&ht);
	vorix_shim::rcu_grace_period();
}

TEST(Rhashtable, DuplicateGroups)
{
	rhltable hlt;
	rhashtable_params p{};
	p.key_size = sizeof(u32);
	p.key_pos = offsetof(dobj, key);
	p.link_pos = offsetof(dobj, node);
	ASSERT_EQ(rhltable_init(&hlt, &p), 0);
	dobj a{5, {}}, b{5, {}}, c{5, {}}, d{6, {}};
	ASSERT_EQ(rhltable_insert(&hlt, &a.node), 0);
	ASSERT_EQ(rhltable_insert(&hlt, &b.node), 0);
	ASSERT_EQ(rhltable_insert(&hlt, &d.node), 0);
	ASSERT_EQ(rhltable_insert(&hlt, &c.node), 0);
	u32 k = 5;
	rhash_dup_link *l = rhltable_lookup(&hlt, &k);
	std::vector<dobj *> group;
	for (; l; l = l->next_dup)
		group.push_back(container_of(l, dobj, node));
	EXPECT_EQ(group, (std::vector<dobj *>{&c, &b, &a})) << "the newest object heads its group";
	EXPECT_EQ(rhltable_remove(&hlt, &b.node), 0);
	EXPECT_EQ(rhltable_remove(&hlt, &c.node), 0);
	EXPECT_EQ(rhltable_lookup(&hlt, &k), &a.node);
	EXPECT_EQ(rhltable_remove(&hlt, &a.node), 0);
	EXPECT_EQ(rhltable_lookup(&hlt, &k), nullptr);
	k = 6;
	EXPECT_EQ(rhltable_lookup(&hlt, &k), &d.node);
	int freed = 0;
	rhashtable_free_and_destroy(&hlt.ht, [](void *, void *arg) { ++*static_cast<int *>(arg); }, &freed);
	EXPECT_EQ(freed, 1);
	vorix_shim::rcu_grace_period();
}

TEST(Rhashtable, WalkerAcrossResizeRestarts)
{
	rhashtable ht;
	auto p = params();
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	std::vector<obj> objs(200);
	for (u32 i = 0; i < 40; i++) {
		objs[i].key = i;
		rhashtable_insert_fast(&ht, &objs[i].node);
	}
	rhashtable_walk_iter it;
	rhashtable_walk_enter(&ht, &it);
	EXPECT_EQ(rhashtable_walk_start_check(&it), 0);
	ASSERT_NE(rhashtable_walk_next(&it), nullptr);
	void *peek = rhashtable_walk_peek(&it);
	rhashtable_walk_stop(&it);
	for (u32 i = 40; i < 200; i++) {
		objs[i].key = i;
		rhashtable_insert_fast(&ht, &objs[i].node);
	}
	settle(&ht);
	vorix_shim::rcu_grace_period();
	EXPECT_EQ(rhashtable_walk_start_check(&it), -EAGAIN) << "the walk continues in the new table";
	std::set<u32> seen;
	for (void *o = rhashtable_walk_next(&it); o; o = rhashtable_walk_next(&it))
		if (!IS_ERR(o))
			seen.insert(static_cast<obj *>(o)->key);
	rhashtable_walk_stop(&it);
	rhashtable_walk_exit(&it);
	EXPECT_EQ(seen.size(), 200u);
	EXPECT_NE(peek, nullptr);
	rhashtable_destroy(&ht);
	vorix_shim::rcu_grace_period();
}

// Keys below 17 collide (the hash ignores the seed): the 17th makes the
// chain too long, and the emergency table, which cannot be flat, is nested.
u32 colliding_hash(const void *data, u32, u32 seed)
{
	u32 k = static_cast<const obj *>(data)->key;
	return k < 17 ? 0 : k * 2654435761u + seed;
}
int obj_cmp(rhashtable_compare_arg *arg, const void *o)
{
	return *static_cast<const u32 *>(arg->key) != static_cast<const obj *>(o)->key;
}

TEST(Rhashtable, NestedTableWhenLargeArrayUnavailable)
{
	rhashtable ht;
	auto p = params(3000);
	// The key is the object's first word, so one function hashes both.
	p.key_hash = colliding_hash;
	p.obj_hash = colliding_hash;
	p.obj_compare = obj_cmp;
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	ASSERT_EQ(ht.table->size, 4096u);
	std::vector<obj> objs(100);
	for (u32 i = 0; i < 16; i++) {
		objs[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node), 0);
	}
	vorix_shim::kvmalloc_fail_above = 4096;
	objs[16].key = 16;
	ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[16].node), 0);
	rht_bucket_table *next = ht.table->next_table;
	ASSERT_NE(next, nullptr) << "a chain of 17 asks for an emergency table";
	EXPECT_NE(next->nest, 0u);
	EXPECT_EQ(next->size, 4096u);
	EXPECT_EQ(__rht_bucket_nested(next, 4095 - 5), nullptr) << "pages appear on first use";
	EXPECT_EQ(*rht_bucket_nested(next, 4095 - 5), 0u) << "a missing page reads as an empty bucket";
	for (u32 i = 17; i < 100; i++) {
		objs[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &objs[i].node), 0);
	}
	for (u32 i = 0; i < 100; i++)
		EXPECT_EQ(rhashtable_lookup_fast(&ht, &objs[i].key), &objs[i]) << i;
	vorix_shim::kvmalloc_fail_above = 0;
	settle(&ht);
	EXPECT_EQ(ht.table->nest, 0u) << "the worker replaces a nested table by a flat one";
	for (u32 i = 0; i < 100; i++)
		EXPECT_EQ(rhashtable_lookup_fast(&ht, &objs[i].key), &objs[i]) << i;
	EXPECT_EQ(walk_keys(&ht).size(), 100u);
	rhashtable_destroy(&ht);
	vorix_shim::rcu_grace_period();
}

// Lookups race waves of growth and shrinking: a fixed set of objects is
// always found, others are found only with their own key, and after each
// wave every live object is in the table exactly once.
TEST(Rhashtable, ConcurrentLookupsAcrossGrowthAndShrink)
{
	rhashtable ht;
	auto p = params(0, true);
	ASSERT_EQ(rhashtable_init(&ht, &p), 0);
	std::vector<obj> stable(100);
	for (u32 i = 0; i < 100; i++) {
		stable[i].key = i;
		ASSERT_EQ(rhashtable_insert_fast(&ht, &stable[i].node), 0);
	}
	std::atomic<bool> stop{false};
	std::atomic<long> lookups{0};
	auto reader = [&](unsigned seed) {
		std::mt19937 rng(seed);
		while (!stop) {
			u32 k = rng() % 100;
			auto *o = static_cast<obj *>(rhashtable_lookup_fast(&ht, &k));
			if (o != &stable[k]) {
				ADD_FAILURE() << "lost stable key " << k;
				return;
			}
			k = 1000 + rng() % 20000;
			rcu_read_lock();
			o = static_cast<obj *>(rhashtable_lookup(&ht, &k));
			if (o && o->key != k)
				ADD_FAILURE() << "key " << k << " found object " << o->key;
			rcu_read_unlock();
			lookups++;
		}
	};
	std::thread r1(reader, 1), r2(reader, 2);
	for (int wave = 0; wave < 3; wave++) {
		std::vector<obj *> dyn;
		for (u32 k = 1000; k < 21000; k++) {
			auto *o = new obj{};
			o->key = k;
			ASSERT_EQ(rhashtable_insert_fast(&ht, &o->node), 0);
			dyn.push_back(o);
		}
		settle(&ht);
		EXPECT_GE(ht.table->size, 16384u);
		auto keys = walk_keys(&ht);
		EXPECT_EQ(keys.size(), 20100u);
		EXPECT_EQ(std::set<u32>(keys.begin(), keys.end()).size(), keys.size()) << "no object twice";
		for (obj *o : dyn)
			ASSERT_EQ(rhashtable_remove_fast(&ht, &o->node), 0);
		settle(&ht);
		EXPECT_LE(ht.table->size, 256u);
		EXPECT_EQ(walk_keys(&ht).size(), 100u);
		// Readers may still hold removed objects until a grace period.
		vorix_shim::rcu_grace_period();
		for (obj *o : dyn)
			delete o;
	}
	stop = true;
	r1.join();
	r2.join();
	EXPECT_GT(lookups.load(), 0);
	EXPECT_EQ(rhashtable_elem_count(&ht), 100u);
	rhashtable_destroy(&ht);
	vorix_shim::rcu_grace_period();
}

TEST(Rhashtable, BucketSpinlocks)
{
	spinlock_t *locks;
	unsigned int mask;
	ASSERT_EQ(__alloc_bucket_spinlocks(&locks, &mask, 1024, 4, GFP_KERNEL, "x", nullptr), 0);
	EXPECT_EQ(mask, 4u * NR_CPUS - 1);
	free_bucket_spinlocks(locks);
	ASSERT_EQ(__alloc_bucket_spinlocks(&locks, &mask, 16, 0, GFP_KERNEL, "x", nullptr), 0);
	EXPECT_EQ(mask, 15u);
	free_bucket_spinlocks(locks);
	EXPECT_EQ(__alloc_bucket_spinlocks(&locks, &mask, 1u << 30, 0, GFP_KERNEL, "x", nullptr), -ENOMEM);
}
} // namespace
