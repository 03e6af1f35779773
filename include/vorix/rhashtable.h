// Resizable hash table: intrusive chains, lockless RCU lookups, one bucket
// lock per insert or remove, growth and shrinking in the background.
//
// A chain ends in a nulls marker (the bucket word's address | 1); a bucket
// word holds the first rhash_head with bit 0 as its spin lock. During a
// resize the table points at its successor (next_table); inserts go to the
// last table of the chain, lookups and removals try every table. Readers
// that end on a nulls marker of another bucket were moved by a rehash and
// retry. Old bucket tables are freed through RCU.
//
// Locking: bucket bit locks (interrupts disabled) for chain changes;
// resize_mutex serialises the resize work and destruction; walker_lock
// guards walker attachment and the retirement of old tables.
#pragma once
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/rcupdate.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>
#include <vorix/workqueue.h>

#define RHT_ELASTICITY 16u
#define RHT_HASH_MIN_SIZE 4u
#define RHT_HASH_DEFAULT_SIZE 64u

namespace vorix {
struct rhash_head {
	rhash_head *next;
};

struct rhash_dup_link {
	rhash_head rhead;
	rhash_dup_link *next_dup;
};

struct rht_bucket_table {
	u32 size;
	u32 nest;
	u32 hash_seed;
	list_head walkers;
	rcu_head free_rcu;
	rht_bucket_table *next_table;
	unsigned long buckets[];
};

struct rhashtable;
struct rhashtable_compare_arg {
	rhashtable *ht;
	const void *key;
};
using rht_hashfn_t = u32 (*)(const void *data, u32 len, u32 seed);
using rht_obj_hashfn_t = u32 (*)(const void *data, u32 len, u32 seed);
using rht_obj_cmpfn_t = int (*)(rhashtable_compare_arg *arg, const void *obj);

struct rhashtable_params {
	u16 elem_hint;
	u16 key_size;
	u16 key_pos;
	u16 link_pos;
	u32 size_max;
	u16 size_min;
	bool shrink_auto;
	rht_hashfn_t key_hash;
	rht_obj_hashfn_t obj_hash;
	rht_obj_cmpfn_t obj_compare;
};

struct rhashtable {
	rht_bucket_table *table;
	u32 hash_key_len;
	u32 max_elems;
	rhashtable_params params;
	bool dup_lists;
	work_struct resize_work;
	mutex resize_mutex;
	spinlock_t walker_lock;
	u32 elem_count;
};

struct rhltable {
	rhashtable ht;
};

struct rhashtable_walker {
	list_head link;
	rht_bucket_table *table;
};

struct rhashtable_walk_iter {
	rhashtable *ht;
	rhash_head *cur;
	rhash_dup_link *cur_dup;
	rhashtable_walker walker;
	u32 bucket;
	u32 skip;
	bool done;
};

int rhashtable_init(rhashtable *ht, const rhashtable_params *params);
int rhltable_init(rhltable *hlt, const rhashtable_params *params);
void *rhashtable_insert_slow(rhashtable *ht, const void *key, rhash_head *obj);
void rhashtable_walk_enter(rhashtable *ht, rhashtable_walk_iter *iter);
void rhashtable_walk_exit(rhashtable_walk_iter *iter);
int rhashtable_walk_start_check(rhashtable_walk_iter *iter);
inline void rhashtable_walk_start(rhashtable_walk_iter *iter) { (void)rhashtable_walk_start_check(iter); }
void *rhashtable_walk_next(rhashtable_walk_iter *iter);
void *rhashtable_walk_peek(rhashtable_walk_iter *iter);
void rhashtable_walk_stop(rhashtable_walk_iter *iter);
void rhashtable_free_and_destroy(rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg);
void rhashtable_destroy(rhashtable *ht);
unsigned long *rht_bucket_nested(const rht_bucket_table *tbl, u32 hash);
unsigned long *__rht_bucket_nested(const rht_bucket_table *tbl, u32 hash);
unsigned long *rht_bucket_nested_insert(rhashtable *ht, rht_bucket_table *tbl, u32 hash);
int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *lock_mask, size_t max_size,
			     unsigned int cpu_mult, gfp_t gfp, const char *name, void *key);
void free_bucket_spinlocks(spinlock_t *locks);

// The users' fast paths (lookups under RCU; inserts and removals lock one
// bucket and fall back on rhashtable_insert_slow).
void *rhashtable_lookup(rhashtable *ht, const void *key);
void *rhashtable_lookup_fast(rhashtable *ht, const void *key);
int rhashtable_insert_fast(rhashtable *ht, rhash_head *obj);
int rhashtable_lookup_insert_fast(rhashtable *ht, rhash_head *obj);
void *rhashtable_lookup_get_insert_fast(rhashtable *ht, rhash_head *obj);
int rhashtable_remove_fast(rhashtable *ht, rhash_head *obj);
rhash_dup_link *rhltable_lookup(rhltable *hlt, const void *key);
int rhltable_insert(rhltable *hlt, rhash_dup_link *list);
int rhltable_remove(rhltable *hlt, rhash_dup_link *list);
inline void rhltable_destroy(rhltable *hlt) { rhashtable_destroy(&hlt->ht); }

inline bool rht_is_a_nulls(const rhash_head *p) { return (unsigned long)p & 1; }
inline void *rht_obj(const rhashtable *ht, const rhash_head *he)
{
	return (char *)he - ht->params.link_pos;
}
inline u32 rhashtable_elem_count(const rhashtable *ht) { return __atomic_load_n(&ht->elem_count, __ATOMIC_RELAXED); }
} // namespace vorix
