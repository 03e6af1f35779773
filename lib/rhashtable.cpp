// Resizable hash table.
//
// Interface and locking: include/vorix/rhashtable.h. Growth and shrinking
// run in resize_work: a successor table is attached as next_table (inserts
// go there at once), every old chain is moved tail first under its bucket
// lock, the successor is published and the old table retired through RCU.
// Moving the tail first keeps each destination chain in its old order and
// lets a lockless reader of an old chain always reach a nulls marker, which
// tells it whether it ended in the bucket it started from.
//
// Nested tables: when a large flat bucket array cannot be had without
// sleeping, buckets live in a tree of 1024-word pages allocated on first
// insertion; a missing page reads as a static empty bucket.
#include <vorix/bug.h>
#include <vorix/err.h>
#include <vorix/jhash.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/random.h>
#include <vorix/rhashtable.h>
#include <vorix/slab.h>

namespace vorix {
namespace {
constexpr unsigned int NEST_SHIFT = 10; // 1024 words per page
constexpr unsigned int NEST_PAGE = 4096;
unsigned long empty_bucket;

inline rhash_head *nulls_marker(const unsigned long *bkt) { return (rhash_head *)((unsigned long)bkt | 1); }

inline rhash_head *rht_ptr(const unsigned long *bkt)
{
	unsigned long v = __atomic_load_n(bkt, __ATOMIC_ACQUIRE) & ~1UL;
	return v ? (rhash_head *)v : nulls_marker(bkt);
}
inline rhash_head *next_of(const rhash_head *he) { return __atomic_load_n(&he->next, __ATOMIC_ACQUIRE); }

inline unsigned long rht_lock(unsigned long *bkt)
{
	unsigned long flags;
	local_irq_save(flags);
	preempt_disable();
	while (__atomic_fetch_or(bkt, 1UL, __ATOMIC_ACQUIRE) & 1) {
		while (__atomic_load_n(bkt, __ATOMIC_RELAXED) & 1)
			__builtin_ia32_pause();
	}
	return flags;
}
inline void rht_unlock(unsigned long *bkt, unsigned long flags)
{
	__atomic_fetch_and(bkt, ~1UL, __ATOMIC_RELEASE);
	preempt_enable();
	local_irq_restore(flags);
}
// Stores a new chain head, keeping the lock bit.
inline void rht_assign_locked(unsigned long *bkt, rhash_head *obj)
{
	unsigned long v = rht_is_a_nulls(obj) ? 0 : (unsigned long)obj;
	__atomic_store_n(bkt, v | 1, __ATOMIC_RELEASE);
}
inline void rht_assign_unlock(unsigned long *bkt, rhash_head *obj, unsigned long flags)
{
	unsigned long v = rht_is_a_nulls(obj) ? 0 : (unsigned long)obj;
	__atomic_store_n(bkt, v, __ATOMIC_RELEASE);
	preempt_enable();
	local_irq_restore(flags);
}

inline rht_bucket_table *table_of(rhashtable *ht) { return __atomic_load_n(&ht->table, __ATOMIC_ACQUIRE); }
inline rht_bucket_table *next_table_of(rht_bucket_table *tbl)
{
	return __atomic_load_n(&tbl->next_table, __ATOMIC_ACQUIRE);
}
inline u32 elems(const rhashtable *ht) { return __atomic_load_n(&ht->elem_count, __ATOMIC_RELAXED); }

inline u32 key_hash(const rhashtable *ht, const rht_bucket_table *tbl, const void *key)
{
	return ht->params.key_hash(key, ht->hash_key_len, tbl->hash_seed) & (tbl->size - 1);
}
inline u32 head_hash(const rhashtable *ht, const rht_bucket_table *tbl, const rhash_head *he)
{
	const char *obj = (const char *)rht_obj(ht, he);
	if (ht->params.obj_hash)
		return ht->params.obj_hash(obj, ht->params.key_size, tbl->hash_seed) & (tbl->size - 1);
	return key_hash(ht, tbl, obj + ht->params.key_pos);
}
inline bool keys_differ(rhashtable *ht, const void *key, const rhash_head *he)
{
	rhashtable_compare_arg arg = {ht, key};
	const char *obj = (const char *)rht_obj(ht, he);
	if (ht->params.obj_compare)
		return ht->params.obj_compare(&arg, obj);
	return __builtin_memcmp(obj + ht->params.key_pos, key, ht->params.key_size);
}

inline bool grow_above_75(const rhashtable *ht, const rht_bucket_table *tbl)
{
	return elems(ht) > tbl->size / 4 * 3 && (!ht->params.size_max || tbl->size < ht->params.size_max);
}
inline bool shrink_below_30(const rhashtable *ht, const rht_bucket_table *tbl)
{
	return elems(ht) < tbl->size * 3 / 10 && tbl->size > ht->params.size_min;
}
inline bool grow_above_100(const rhashtable *ht, const rht_bucket_table *tbl)
{
	return elems(ht) > tbl->size && (!ht->params.size_max || tbl->size < ht->params.size_max);
}
inline bool grow_above_max(const rhashtable *ht) { return elems(ht) >= ht->max_elems; }

inline unsigned long *rht_bucket(const rht_bucket_table *tbl, u32 hash)
{
	return tbl->nest ? rht_bucket_nested(tbl, hash) : const_cast<unsigned long *>(&tbl->buckets[hash]);
}
inline unsigned long *rht_bucket_var(rht_bucket_table *tbl, u32 hash)
{
	return tbl->nest ? __rht_bucket_nested(tbl, hash) : &tbl->buckets[hash];
}
inline unsigned long *rht_bucket_insert(rhashtable *ht, rht_bucket_table *tbl, u32 hash)
{
	return tbl->nest ? rht_bucket_nested_insert(ht, tbl, hash) : &tbl->buckets[hash];
}

inline u32 roundup_pow_of_two(u32 n) { return n <= 1 ? 1 : 1u << (32 - __builtin_clz(n - 1)); }
inline u32 rounddown_pow_of_two(u32 n) { return 1u << (31 - __builtin_clz(n)); }
inline unsigned int ilog2(u32 n) { return 31 - __builtin_clz(n); }

u32 rhashtable_jhash2(const void *key, u32 length, u32 seed)
{
	return jhash2(static_cast<const u32 *>(key), length, seed);
}

// ---- Nested tables ----------------------------------------------------------
unsigned long *nested_page_alloc(unsigned long *prev)
{
	auto *page = (unsigned long *)__atomic_load_n(prev, __ATOMIC_ACQUIRE);
	if (page)
		return page;
	page = static_cast<unsigned long *>(kmalloc(NEST_PAGE, GFP_ATOMIC | __GFP_ZERO));
	unsigned long expected = 0;
	if (__atomic_compare_exchange_n(prev, &expected, (unsigned long)page, false, __ATOMIC_RELEASE,
					__ATOMIC_ACQUIRE))
		return page;
	kfree(page);
	return (unsigned long *)expected;
}

rht_bucket_table *nested_table_alloc(u32 nbuckets, gfp_t gfp)
{
	if (nbuckets < (1u << (NEST_SHIFT + 1)))
		return nullptr;
	auto *tbl = static_cast<rht_bucket_table *>(
		kzalloc(sizeof(rht_bucket_table) + sizeof(unsigned long), gfp));
	if (!tbl)
		return nullptr;
	if (!nested_page_alloc(&tbl->buckets[0])) {
		kfree(tbl);
		return nullptr;
	}
	tbl->nest = (ilog2(nbuckets) - 1) % NEST_SHIFT + 1;
	return tbl;
}

void nested_page_free(unsigned long *slot, u32 size)
{
	auto *page = (unsigned long *)*slot;
	if (!page)
		return;
	if (size > (1u << NEST_SHIFT)) {
		size >>= NEST_SHIFT;
		for (unsigned int i = 0; i < (1u << NEST_SHIFT); i++)
			nested_page_free(&page[i], size);
	}
	kfree(page);
}

void bucket_table_free(rht_bucket_table *tbl)
{
	if (tbl->nest) {
		auto *top = (unsigned long *)tbl->buckets[0];
		for (unsigned int i = 0; i < (1u << tbl->nest); i++)
			nested_page_free(&top[i], tbl->size >> tbl->nest);
		kfree(top);
	}
	kvfree(tbl);
}

void bucket_table_free_rcu(rcu_head *head) { bucket_table_free(container_of(head, rht_bucket_table, free_rcu)); }
const rcu_callback_t NOT_QUEUED = (rcu_callback_t)~0UL;

rht_bucket_table *bucket_table_alloc(u32 nbuckets, gfp_t gfp)
{
	auto *tbl = static_cast<rht_bucket_table *>(
		kvmalloc_node(sizeof(rht_bucket_table) + (size_t)nbuckets * sizeof(unsigned long), gfp | __GFP_ZERO, -1));
	if (!tbl && (gfp & ~__GFP_NOFAIL) != GFP_KERNEL)
		tbl = nested_table_alloc(nbuckets, gfp);
	if (!tbl)
		return nullptr;
	tbl->size = nbuckets;
	tbl->free_rcu.func = NOT_QUEUED;
	INIT_LIST_HEAD(&tbl->walkers);
	tbl->hash_seed = get_random_u32();
	return tbl;
}

rht_bucket_table *last_table(rht_bucket_table *tbl)
{
	rht_bucket_table *next;
	while ((next = next_table_of(tbl)))
		tbl = next;
	return tbl;
}

// ---- Resizing ----------------------------------------------------------------
int rehash_attach(rht_bucket_table *old_tbl, rht_bucket_table *new_tbl)
{
	rht_bucket_table *expected = nullptr;
	if (!__atomic_compare_exchange_n(&old_tbl->next_table, &expected, new_tbl, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST))
		return -EEXIST;
	return 0;
}

int rehash_alloc(rht_bucket_table *old_tbl, u32 size)
{
	rht_bucket_table *new_tbl = bucket_table_alloc(size, GFP_KERNEL);
	if (!new_tbl)
		return -ENOMEM;
	int err = rehash_attach(old_tbl, new_tbl);
	if (err)
		bucket_table_free(new_tbl);
	return err;
}

int shrink(rhashtable *ht)
{
	rht_bucket_table *old_tbl = table_of(ht);
	u32 n = elems(ht), size = 0;
	if (n)
		size = roundup_pow_of_two(n * 3 / 2);
	if (size < ht->params.size_min)
		size = ht->params.size_min;
	if (old_tbl->size <= size)
		return 0;
	if (next_table_of(old_tbl))
		return -EEXIST;
	return rehash_alloc(old_tbl, size);
}

// Moves the last object of an old chain; -ENOENT when the chain is empty.
int rehash_one(rhashtable *ht, unsigned long *bkt)
{
	rht_bucket_table *old_tbl = table_of(ht);
	rht_bucket_table *new_tbl = last_table(old_tbl);
	rhash_head *entry = nullptr, *next = nullptr, **pprev = nullptr;
	int err = -EAGAIN;

	if (new_tbl->nest)
		return err;
	err = -ENOENT;
	for (rhash_head *p = rht_ptr(bkt); !rht_is_a_nulls(p); p = next_of(p)) {
		err = 0;
		entry = p;
		next = next_of(p);
		if (rht_is_a_nulls(next))
			break;
		pprev = &p->next;
	}
	if (err)
		return err;
	u32 new_hash = head_hash(ht, new_tbl, entry);
	unsigned long *nb = &new_tbl->buckets[new_hash];
	unsigned long flags = rht_lock(nb);
	__atomic_store_n(&entry->next, rht_ptr(nb), __ATOMIC_RELAXED);
	rht_assign_unlock(nb, entry, flags);
	if (pprev)
		__atomic_store_n(pprev, next, __ATOMIC_RELEASE);
	else
		rht_assign_locked(bkt, next);
	return 0;
}

int rehash_chain(rhashtable *ht, u32 old_hash)
{
	unsigned long *bkt = rht_bucket_var(table_of(ht), old_hash);
	if (!bkt)
		return 0;
	unsigned long flags = rht_lock(bkt);
	int err;
	while (!(err = rehash_one(ht, bkt)))
		;
	if (err == -ENOENT)
		err = 0;
	rht_unlock(bkt, flags);
	return err;
}

int rehash_table(rhashtable *ht)
{
	rht_bucket_table *old_tbl = table_of(ht);
	rht_bucket_table *new_tbl = next_table_of(old_tbl);
	if (!new_tbl)
		return 0;
	for (u32 old_hash = 0; old_hash < old_tbl->size; old_hash++) {
		int err = rehash_chain(ht, old_hash);
		if (err)
			return err;
	}
	__atomic_store_n(&ht->table, new_tbl, __ATOMIC_RELEASE);
	spin_lock(&ht->walker_lock);
	for (list_head *l = old_tbl->walkers.next; l != &old_tbl->walkers; l = l->next)
		container_of(l, rhashtable_walker, link)->table = nullptr;
	call_rcu(&old_tbl->free_rcu, bucket_table_free_rcu);
	spin_unlock(&ht->walker_lock);
	return next_table_of(new_tbl) ? -EAGAIN : 0;
}

void resize_worker(work_struct *work)
{
	rhashtable *ht = container_of(work, rhashtable, resize_work);
	int err = 0;
	mutex_lock(&ht->resize_mutex);
	rht_bucket_table *tbl = last_table(table_of(ht));
	if (grow_above_75(ht, tbl))
		err = rehash_alloc(tbl, tbl->size * 2);
	else if (ht->params.shrink_auto && shrink_below_30(ht, tbl))
		err = shrink(ht);
	else if (tbl->nest)
		err = rehash_alloc(tbl, tbl->size);
	if (!err || err == -EEXIST) {
		int nerr = rehash_table(ht);
		err = err ? err : nerr;
	}
	mutex_unlock(&ht->resize_mutex);
	if (err)
		schedule_work(&ht->resize_work);
}

// An insertion found its chain too long or the table too full: attach a
// successor now instead of waiting for the worker.
int insert_rehash(rhashtable *ht, rht_bucket_table *tbl)
{
	rht_bucket_table *old_tbl = table_of(ht);
	u32 size = tbl->size;
	int err = -EBUSY;
	if (grow_above_75(ht, tbl))
		size *= 2;
	else if (old_tbl != tbl)
		goto fail;
	{
		err = -ENOMEM;
		rht_bucket_table *new_tbl = bucket_table_alloc(size, GFP_ATOMIC | __GFP_NOWARN);
		if (!new_tbl)
			goto fail;
		err = rehash_attach(tbl, new_tbl);
		if (err) {
			bucket_table_free(new_tbl);
			if (err == -EEXIST)
				err = 0;
		} else {
			schedule_work(&ht->resize_work);
		}
		return err;
	}
fail:
	if (next_table_of(tbl))
		return 0;
	if (err == -ENOMEM)
		schedule_work(&ht->resize_work);
	return err;
}

// ---- Insertion slow path -------------------------------------------------------
// Under the bucket lock: the existing object with an equal key, null when
// linked into a duplicate group, or -EAGAIN (chain too long) / -ENOENT.
void *lookup_one(rhashtable *ht, unsigned long *bkt, const void *key, rhash_head *obj)
{
	rhash_head **pprev = nullptr;
	int elasticity = RHT_ELASTICITY;
	for (rhash_head *head = rht_ptr(bkt); !rht_is_a_nulls(head); head = next_of(head)) {
		elasticity--;
		if (!key || keys_differ(ht, key, head)) {
			pprev = &head->next;
			continue;
		}
		if (!ht->dup_lists)
			return rht_obj(ht, head);
		auto *list = container_of(obj, rhash_dup_link, rhead);
		auto *plist = container_of(head, rhash_dup_link, rhead);
		list->next_dup = plist;
		list->rhead.next = next_of(head);
		if (pprev)
			__atomic_store_n(pprev, obj, __ATOMIC_RELEASE);
		else
			rht_assign_locked(bkt, obj);
		return nullptr;
	}
	if (elasticity <= 0)
		return ERR_PTR(-EAGAIN);
	return ERR_PTR(-ENOENT);
}

// Decides after lookup_one: null when linked, a successor table to retry
// in, or an error pointer (-EEXIST: data is the existing object).
rht_bucket_table *insert_one(rhashtable *ht, unsigned long *bkt, rht_bucket_table *tbl, rhash_head *obj, void *data)
{
	if (!IS_ERR_OR_NULL(data))
		return ERR_PTR<rht_bucket_table>(-EEXIST);
	if (!data)
		return nullptr; // joined a duplicate group
	if (PTR_ERR(data) != -EAGAIN && PTR_ERR(data) != -ENOENT)
		return (rht_bucket_table *)data;
	rht_bucket_table *new_tbl = next_table_of(tbl);
	if (new_tbl)
		return new_tbl;
	if (PTR_ERR(data) != -ENOENT)
		return (rht_bucket_table *)data;
	if (grow_above_max(ht))
		return ERR_PTR<rht_bucket_table>(-E2BIG);
	if (grow_above_100(ht, tbl))
		return ERR_PTR<rht_bucket_table>(-EAGAIN);
	obj->next = rht_ptr(bkt);
	if (ht->dup_lists)
		container_of(obj, rhash_dup_link, rhead)->next_dup = nullptr;
	rht_assign_locked(bkt, obj);
	__atomic_fetch_add(&ht->elem_count, 1, __ATOMIC_RELAXED);
	if (grow_above_75(ht, tbl))
		schedule_work(&ht->resize_work);
	return nullptr;
}

void *try_insert(rhashtable *ht, const void *key, rhash_head *obj)
{
	rht_bucket_table *new_tbl = table_of(ht), *tbl;
	void *data;
	do {
		tbl = new_tbl;
		u32 hash = head_hash(ht, tbl, obj);
		unsigned long *bkt = next_table_of(tbl) ? rht_bucket_var(tbl, hash) : rht_bucket_insert(ht, tbl, hash);
		if (!bkt) {
			new_tbl = next_table_of(tbl);
			data = ERR_PTR(-EAGAIN);
		} else {
			unsigned long flags = rht_lock(bkt);
			data = lookup_one(ht, bkt, key, obj);
			new_tbl = insert_one(ht, bkt, tbl, obj, data);
			if (PTR_ERR(new_tbl) != -EEXIST)
				data = new_tbl;
			rht_unlock(bkt, flags);
		}
	} while (!IS_ERR_OR_NULL(new_tbl));
	if (PTR_ERR(data) == -EAGAIN) {
		int err = insert_rehash(ht, tbl);
		data = ERR_PTR(err ? err : -EAGAIN);
	}
	return data;
}
} // namespace

void *rhashtable_insert_slow(rhashtable *ht, const void *key, rhash_head *obj)
{
	void *data;
	do {
		rcu_read_lock();
		data = try_insert(ht, key, obj);
		rcu_read_unlock();
	} while (PTR_ERR(data) == -EAGAIN);
	return data;
}

// ---- Set-up and destruction ------------------------------------------------------
int rhashtable_init(rhashtable *ht, const rhashtable_params *params)
{
	if ((!params->key_size && !params->obj_hash) || (params->obj_hash && !params->obj_compare))
		return -EINVAL;
	__builtin_memset(ht, 0, sizeof(*ht));
	__mutex_init(&ht->resize_mutex, "&ht->mutex", nullptr);
	spin_lock_init(&ht->walker_lock);
	ht->params = *params;
	if (params->size_min)
		ht->params.size_min = roundup_pow_of_two(params->size_min);
	ht->max_elems = 1u << 31;
	if (params->size_max) {
		ht->params.size_max = rounddown_pow_of_two(params->size_max);
		if (ht->params.size_max < ht->max_elems / 2)
			ht->max_elems = ht->params.size_max * 2;
	}
	if (ht->params.size_min < RHT_HASH_MIN_SIZE)
		ht->params.size_min = RHT_HASH_MIN_SIZE;
	u32 size;
	if (params->elem_hint)
		size = roundup_pow_of_two(params->elem_hint * 4u / 3);
	else
		size = RHT_HASH_DEFAULT_SIZE;
	if (size < ht->params.size_min)
		size = ht->params.size_min;
	ht->hash_key_len = ht->params.key_size;
	if (!params->key_hash) {
		ht->params.key_hash = jhash;
		if (!(ht->hash_key_len & 3)) {
			ht->hash_key_len /= 4;
			ht->params.key_hash = rhashtable_jhash2;
		}
	}
	rht_bucket_table *tbl = bucket_table_alloc(size, GFP_KERNEL);
	if (!tbl)
		tbl = bucket_table_alloc(ht->params.size_min, GFP_KERNEL | __GFP_NOFAIL);
	BUG_ON(!tbl);
	ht->elem_count = 0;
	__atomic_store_n(&ht->table, tbl, __ATOMIC_RELEASE);
	INIT_WORK(&ht->resize_work, resize_worker);
	return 0;
}

int rhltable_init(rhltable *hlt, const rhashtable_params *params)
{
	int err = rhashtable_init(&hlt->ht, params);
	hlt->ht.dup_lists = true;
	return err;
}

void rhashtable_free_and_destroy(rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	cancel_work_sync(&ht->resize_work);
	mutex_lock(&ht->resize_mutex);
	rht_bucket_table *tbl = table_of(ht);
	while (tbl) {
		if (free_fn) {
			for (u32 i = 0; i < tbl->size; i++) {
				rhash_head *pos = rht_ptr(rht_bucket(tbl, i));
				while (!rht_is_a_nulls(pos)) {
					rhash_head *next = pos->next;
					if (!ht->dup_lists) {
						free_fn(rht_obj(ht, pos), arg);
					} else {
						for (auto *l = container_of(pos, rhash_dup_link, rhead); l;) {
							auto *nl = l->next_dup;
							free_fn(rht_obj(ht, &l->rhead), arg);
							l = nl;
						}
					}
					pos = next;
				}
			}
		}
		rht_bucket_table *next = next_table_of(tbl);
		bucket_table_free(tbl);
		tbl = next;
	}
	ht->table = nullptr;
	mutex_unlock(&ht->resize_mutex);
}

void rhashtable_destroy(rhashtable *ht) { rhashtable_free_and_destroy(ht, nullptr, nullptr); }

unsigned long *__rht_bucket_nested(const rht_bucket_table *tbl, u32 hash)
{
	u32 index = hash & ((1u << tbl->nest) - 1);
	u32 size = tbl->size >> tbl->nest;
	u32 subhash = hash >> tbl->nest;
	auto *page = (unsigned long *)__atomic_load_n(&tbl->buckets[0], __ATOMIC_ACQUIRE);
	page = (unsigned long *)__atomic_load_n(&page[index], __ATOMIC_ACQUIRE);
	while (page && size > (1u << NEST_SHIFT)) {
		index = subhash & ((1u << NEST_SHIFT) - 1);
		page = (unsigned long *)__atomic_load_n(&page[index], __ATOMIC_ACQUIRE);
		size >>= NEST_SHIFT;
		subhash >>= NEST_SHIFT;
	}
	return page ? &page[subhash] : nullptr;
}

unsigned long *rht_bucket_nested(const rht_bucket_table *tbl, u32 hash)
{
	unsigned long *bkt = __rht_bucket_nested(tbl, hash);
	return bkt ? bkt : &empty_bucket;
}

unsigned long *rht_bucket_nested_insert(rhashtable *, rht_bucket_table *tbl, u32 hash)
{
	u32 index = hash & ((1u << tbl->nest) - 1);
	u32 size = tbl->size >> tbl->nest;
	auto *page = (unsigned long *)tbl->buckets[0];
	hash >>= tbl->nest;
	page = nested_page_alloc(&page[index]);
	while (page && size > (1u << NEST_SHIFT)) {
		index = hash & ((1u << NEST_SHIFT) - 1);
		size >>= NEST_SHIFT;
		hash >>= NEST_SHIFT;
		page = nested_page_alloc(&page[index]);
	}
	return page ? &page[hash] : nullptr;
}

int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *lock_mask, size_t max_size, unsigned int cpu_mult,
			     gfp_t gfp, const char *, void *)
{
	size_t size = max_size;
	if (cpu_mult) {
		unsigned int cpus = NR_CPUS < 64 ? NR_CPUS : 64;
		size = cpu_mult * cpus < max_size ? cpu_mult * cpus : max_size;
	}
	if (size >= (1u << 30))
		return -ENOMEM;
	auto *tlocks = static_cast<spinlock_t *>(kvmalloc_node(size * sizeof(spinlock_t), gfp, -1));
	if (!tlocks)
		return -ENOMEM;
	for (size_t i = 0; i < size; i++)
		spin_lock_init(&tlocks[i]);
	*locks = tlocks;
	*lock_mask = size - 1;
	return 0;
}

void free_bucket_spinlocks(spinlock_t *locks) { kvfree(locks); }

// ---- Walker ---------------------------------------------------------------------
void rhashtable_walk_enter(rhashtable *ht, rhashtable_walk_iter *iter)
{
	iter->ht = ht;
	iter->cur = nullptr;
	iter->cur_dup = nullptr;
	iter->bucket = 0;
	iter->skip = 0;
	iter->done = false;
	spin_lock(&ht->walker_lock);
	iter->walker.table = table_of(ht);
	list_add(&iter->walker.link, &iter->walker.table->walkers);
	spin_unlock(&ht->walker_lock);
}

void rhashtable_walk_exit(rhashtable_walk_iter *iter)
{
	spin_lock(&iter->ht->walker_lock);
	if (iter->walker.table)
		list_del_init(&iter->walker.link);
	spin_unlock(&iter->ht->walker_lock);
}

int rhashtable_walk_start_check(rhashtable_walk_iter *iter)
{
	rhashtable *ht = iter->ht;
	rcu_read_lock();
	spin_lock(&ht->walker_lock);
	if (iter->walker.table)
		list_del_init(&iter->walker.link);
	spin_unlock(&ht->walker_lock);
	if (iter->done)
		return 0;
	if (!iter->walker.table) {
		iter->walker.table = table_of(ht);
		iter->bucket = 0;
		iter->skip = 0;
		iter->cur = nullptr;
		return -EAGAIN;
	}
	if (iter->cur) {
		u32 skip = 0;
		for (rhash_head *p = rht_ptr(rht_bucket(iter->walker.table, iter->bucket)); !rht_is_a_nulls(p);
		     p = next_of(p)) {
			if (!ht->dup_lists) {
				skip++;
				if (p == iter->cur) {
					iter->skip = skip;
					return 0;
				}
				continue;
			}
			for (auto *l = container_of(p, rhash_dup_link, rhead); l; l = __atomic_load_n(&l->next_dup, __ATOMIC_ACQUIRE)) {
				skip++;
				if (l == iter->cur_dup) {
					iter->cur = p;
					iter->skip = skip;
					return 0;
				}
			}
		}
		iter->cur = nullptr;
	}
	return 0;
}

namespace {
void *walk_find_next(rhashtable_walk_iter *iter)
{
	rht_bucket_table *tbl = iter->walker.table;
	rhashtable *ht = iter->ht;
	bool dup = ht->dup_lists;
	if (!tbl)
		return nullptr;
	for (; iter->bucket < tbl->size; iter->bucket++) {
		u32 skip = iter->skip;
		rhash_head *p;
		rhash_dup_link *list = nullptr;
		for (p = rht_ptr(rht_bucket(tbl, iter->bucket)); !rht_is_a_nulls(p); p = next_of(p)) {
			if (dup) {
				list = container_of(p, rhash_dup_link, rhead);
				do {
					if (!skip)
						goto found;
					skip--;
					list = __atomic_load_n(&list->next_dup, __ATOMIC_ACQUIRE);
				} while (list);
				continue;
			}
			if (!skip)
				break;
			skip--;
		}
	found:
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->cur = p;
			iter->cur_dup = list;
			return rht_obj(ht, dup ? &list->rhead : p);
		}
		iter->skip = 0;
	}
	iter->cur = nullptr;
	iter->walker.table = next_table_of(tbl);
	if (iter->walker.table) {
		iter->bucket = 0;
		iter->skip = 0;
		return ERR_PTR(-EAGAIN);
	}
	iter->done = true;
	return nullptr;
}
} // namespace

void *rhashtable_walk_next(rhashtable_walk_iter *iter)
{
	rhashtable *ht = iter->ht;
	rhash_head *p = iter->cur;
	rhash_dup_link *list = iter->cur_dup;
	bool dup = ht->dup_lists;
	if (p) {
		if (!dup || !(list = __atomic_load_n(&list->next_dup, __ATOMIC_ACQUIRE))) {
			p = next_of(p);
			list = container_of(p, rhash_dup_link, rhead);
		}
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->cur = p;
			iter->cur_dup = list;
			return rht_obj(ht, dup ? &list->rhead : p);
		}
		iter->skip = 0;
		iter->bucket++;
	}
	return walk_find_next(iter);
}

void *rhashtable_walk_peek(rhashtable_walk_iter *iter)
{
	if (iter->cur)
		return rht_obj(iter->ht, iter->ht->dup_lists ? &iter->cur_dup->rhead : iter->cur);
	if (iter->skip)
		iter->skip--;
	return walk_find_next(iter);
}

void rhashtable_walk_stop(rhashtable_walk_iter *iter)
{
	rht_bucket_table *tbl = iter->walker.table;
	if (tbl) {
		rhashtable *ht = iter->ht;
		spin_lock(&ht->walker_lock);
		rcu_callback_t f = __atomic_load_n(&tbl->free_rcu.func, __ATOMIC_ACQUIRE);
		if (f == bucket_table_free_rcu) {
			iter->walker.table = nullptr; // being freed: do not re-attach
		} else {
			WARN_ON_ONCE(f != NOT_QUEUED);
			list_add(&iter->walker.link, &tbl->walkers);
		}
		spin_unlock(&ht->walker_lock);
	}
	rcu_read_unlock();
}

// ---- Fast paths ------------------------------------------------------------------
namespace {
rhash_head *lookup_head(rhashtable *ht, const void *key)
{
	rht_bucket_table *tbl = table_of(ht);
	while (tbl) {
		u32 hash = key_hash(ht, tbl, key);
		unsigned long *bkt = rht_bucket(tbl, hash);
		rhash_head *he;
		do {
			for (he = rht_ptr(bkt); !rht_is_a_nulls(he); he = next_of(he))
				if (!keys_differ(ht, key, he))
					return he;
			// Ended in another bucket's marker: moved by a rehash.
		} while (he != nulls_marker(bkt));
		tbl = next_table_of(tbl);
	}
	return nullptr;
}

void *insert_fast(rhashtable *ht, const void *key, rhash_head *obj, bool dup)
{
	void *data;
	rcu_read_lock();
	rht_bucket_table *tbl = table_of(ht);
	u32 hash = head_hash(ht, tbl, obj);
	int elasticity = RHT_ELASTICITY;
	unsigned long *bkt = rht_bucket_insert(ht, tbl, hash);
	rhash_head **pprev = nullptr;
	rhash_head *head;
	unsigned long flags;
	data = ERR_PTR(-ENOMEM);
	if (!bkt)
		goto out;
	flags = rht_lock(bkt);
	if (next_table_of(tbl)) {
	slow_path:
		rht_unlock(bkt, flags);
		rcu_read_unlock();
		return rhashtable_insert_slow(ht, key, obj);
	}
	for (head = rht_ptr(bkt); !rht_is_a_nulls(head); head = next_of(head)) {
		elasticity--;
		if (!key || keys_differ(ht, key, head)) {
			pprev = &head->next;
			continue;
		}
		data = rht_obj(ht, head);
		if (!dup) {
			rht_unlock(bkt, flags);
			goto out;
		}
		auto *list = container_of(obj, rhash_dup_link, rhead);
		list->next_dup = container_of(head, rhash_dup_link, rhead);
		list->rhead.next = next_of(head);
		if (pprev) {
			__atomic_store_n(pprev, obj, __ATOMIC_RELEASE);
			rht_unlock(bkt, flags);
		} else {
			rht_assign_unlock(bkt, obj, flags);
		}
		data = nullptr;
		goto out;
	}
	if (elasticity <= 0)
		goto slow_path;
	if (grow_above_max(ht)) {
		rht_unlock(bkt, flags);
		data = ERR_PTR(-E2BIG);
		goto out;
	}
	if (grow_above_100(ht, tbl))
		goto slow_path;
	obj->next = rht_ptr(bkt);
	if (dup)
		container_of(obj, rhash_dup_link, rhead)->next_dup = nullptr;
	__atomic_fetch_add(&ht->elem_count, 1, __ATOMIC_RELAXED);
	rht_assign_unlock(bkt, obj, flags);
	if (grow_above_75(ht, tbl))
		schedule_work(&ht->resize_work);
	data = nullptr;
out:
	rcu_read_unlock();
	return data;
}

// 0 removed, -ENOENT not in this table.
int remove_one(rhashtable *ht, rht_bucket_table *tbl, rhash_head *obj, bool dup)
{
	u32 hash = head_hash(ht, tbl, obj);
	unsigned long *bkt = rht_bucket_var(tbl, hash);
	int err = -ENOENT;
	if (!bkt)
		return err;
	rhash_head **pprev = nullptr;
	unsigned long flags = rht_lock(bkt);
	for (rhash_head *he = rht_ptr(bkt); !rht_is_a_nulls(he); he = next_of(he)) {
		auto *list = container_of(he, rhash_dup_link, rhead);
		if (he != obj) {
			pprev = &he->next;
			if (!dup)
				continue;
			rhash_dup_link **lpprev;
			do {
				lpprev = &list->next_dup;
				list = list->next_dup;
			} while (list && obj != &list->rhead);
			if (!list)
				continue;
			__atomic_store_n(lpprev, list->next_dup, __ATOMIC_RELEASE);
			err = 0;
			break;
		}
		rhash_head *next = next_of(obj);
		err = 1;
		if (dup && list->next_dup) {
			rhash_dup_link *l = list->next_dup;
			l->rhead.next = next;
			next = &l->rhead;
			err = 0;
		}
		if (pprev) {
			__atomic_store_n(pprev, next, __ATOMIC_RELEASE);
			rht_unlock(bkt, flags);
		} else {
			rht_assign_unlock(bkt, next, flags);
		}
		goto unlocked;
	}
	rht_unlock(bkt, flags);
unlocked:
	if (err > 0) {
		__atomic_fetch_sub(&ht->elem_count, 1, __ATOMIC_RELAXED);
		if (ht->params.shrink_auto && shrink_below_30(ht, tbl))
			schedule_work(&ht->resize_work);
		err = 0;
	}
	return err;
}

int remove_fast(rhashtable *ht, rhash_head *obj, bool dup)
{
	int err = -ENOENT;
	rcu_read_lock();
	for (rht_bucket_table *tbl = table_of(ht); tbl; tbl = next_table_of(tbl)) {
		err = remove_one(ht, tbl, obj, dup);
		if (!err)
			break;
	}
	rcu_read_unlock();
	return err;
}
} // namespace

void *rhashtable_lookup(rhashtable *ht, const void *key)
{
	rhash_head *he = lookup_head(ht, key);
	return he ? rht_obj(ht, he) : nullptr;
}

void *rhashtable_lookup_fast(rhashtable *ht, const void *key)
{
	rcu_read_lock();
	void *obj = rhashtable_lookup(ht, key);
	rcu_read_unlock();
	return obj;
}

int rhashtable_insert_fast(rhashtable *ht, rhash_head *obj)
{
	void *ret = insert_fast(ht, nullptr, obj, false);
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret ? -EEXIST : 0;
}

int rhashtable_lookup_insert_fast(rhashtable *ht, rhash_head *obj)
{
	const char *key = (const char *)rht_obj(ht, obj) + ht->params.key_pos;
	void *ret = insert_fast(ht, key, obj, false);
	if (IS_ERR(ret))
		return (int)PTR_ERR(ret);
	return ret ? -EEXIST : 0;
}

void *rhashtable_lookup_get_insert_fast(rhashtable *ht, rhash_head *obj)
{
	const char *key = (const char *)rht_obj(ht, obj) + ht->params.key_pos;
	return insert_fast(ht, key, obj, false);
}

int rhashtable_remove_fast(rhashtable *ht, rhash_head *obj) { return remove_fast(ht, obj, false); }

rhash_dup_link *rhltable_lookup(rhltable *hlt, const void *key)
{
	rhash_head *he = lookup_head(&hlt->ht, key);
	return he ? container_of(he, rhash_dup_link, rhead) : nullptr;
}

int rhltable_insert(rhltable *hlt, rhash_dup_link *list)
{
	const char *key = (const char *)rht_obj(&hlt->ht, &list->rhead) + hlt->ht.params.key_pos;
	void *ret = insert_fast(&hlt->ht, key, &list->rhead, true);
	return IS_ERR(ret) ? (int)PTR_ERR(ret) : 0;
}

int rhltable_remove(rhltable *hlt, rhash_dup_link *list) { return remove_fast(&hlt->ht, &list->rhead, true); }
} // namespace vorix
