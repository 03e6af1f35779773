// Memory pools (see vorix/mempool.h).
//
// A sleeping request that finds the allocator and the reserve empty waits
// for a returned element, but at most 5 seconds: memory may come back to
// the allocator without passing through the pool, so it tries again then.
#include <vorix/errno.h>
#include <vorix/sched.h>
#include <vorix/mempool.h>
#include <vorix/mm.h>
#include <vorix/slab.h>

namespace vorix {
namespace {
constexpr long MEMPOOL_WAIT_JIFFIES = 5000; // 5 s

inline void add_element(mempool *pool, void *e) { pool->elements[pool->curr_nr++] = e; }
inline void *remove_element(mempool *pool) { return pool->elements[--pool->curr_nr]; }
} // namespace

void mempool_exit(mempool *pool)
{
	while (pool->curr_nr)
		pool->free(remove_element(pool), pool->pool_data);
	kfree(pool->elements);
	pool->elements = nullptr;
}

void mempool_destroy(mempool *pool)
{
	if (!pool)
		return;
	mempool_exit(pool);
	kfree(pool);
}

int mempool_init_node(mempool *pool, int min_nr, mempool_alloc_t *alloc, mempool_free_t *free, void *data,
		      gfp_t gfp, int node)
{
	spin_lock_init(&pool->lock);
	init_waitqueue_head(&pool->wait);
	pool->min_nr = min_nr;
	pool->curr_nr = 0;
	pool->pool_data = data;
	pool->alloc = alloc;
	pool->free = free;
	if (min_nr < 0 || min_nr > 0x3fffffff)
		return -ENOMEM;
	pool->elements = (void **)kmalloc_array(min_nr ? min_nr : 1, sizeof(void *), gfp);
	if (!pool->elements)
		return -ENOMEM;
	while (pool->curr_nr < pool->min_nr) {
		void *e = alloc(gfp, data);
		if (!e) {
			mempool_exit(pool);
			return -ENOMEM;
		}
		add_element(pool, e);
	}
	return 0;
}

int mempool_init(mempool *pool, int min_nr, mempool_alloc_t *alloc, mempool_free_t *free, void *data)
{
	return mempool_init_node(pool, min_nr, alloc, free, data, GFP_KERNEL, -1);
}

mempool *mempool_create_node(int min_nr, mempool_alloc_t *alloc, mempool_free_t *free, void *data, gfp_t gfp,
			     int node)
{
	mempool *pool = (mempool *)kzalloc(sizeof(*pool), gfp);
	if (!pool)
		return nullptr;
	if (mempool_init_node(pool, min_nr, alloc, free, data, gfp, node)) {
		kfree(pool);
		return nullptr;
	}
	return pool;
}

mempool *mempool_create(int min_nr, mempool_alloc_t *alloc, mempool_free_t *free, void *data)
{
	return mempool_create_node(min_nr, alloc, free, data, GFP_KERNEL, -1);
}

void *mempool_alloc(mempool *pool, gfp_t gfp)
{
	gfp |= __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;
	gfp_t gfp_temp = gfp & ~(__GFP_DIRECT_RECLAIM | __GFP_IO);
	for (;;) {
		void *e = pool->alloc(gfp_temp, pool->pool_data);
		if (e)
			return e;
		unsigned long flags;
		local_irq_save(flags);
		spin_lock(&pool->lock);
		if (pool->curr_nr) {
			e = remove_element(pool);
			spin_unlock(&pool->lock);
			local_irq_restore(flags);
			__atomic_thread_fence(__ATOMIC_RELEASE);
			return e;
		}
		if (gfp_temp != gfp) {
			spin_unlock(&pool->lock);
			local_irq_restore(flags);
			gfp_temp = gfp;
			continue;
		}
		if (!(gfp & __GFP_DIRECT_RECLAIM)) {
			spin_unlock(&pool->lock);
			local_irq_restore(flags);
			return nullptr;
		}
		// Queued before the lock goes, so an element returned from here
		// on wakes us.
		wait_entry wait;
		init_wait_entry(&wait, 0);
		prepare_to_wait(&pool->wait, &wait, TASK_SLEEP_NOSIGNALS);
		spin_unlock(&pool->lock);
		local_irq_restore(flags);
		io_schedule_timeout(MEMPOOL_WAIT_JIFFIES);
		finish_wait(&pool->wait, &wait);
	}
}

void mempool_free(void *element, mempool *pool)
{
	if (!element)
		return;
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	if (READ_ONCE(pool->curr_nr) < pool->min_nr) {
		unsigned long flags;
		local_irq_save(flags);
		spin_lock(&pool->lock);
		if (pool->curr_nr < pool->min_nr) {
			add_element(pool, element);
			spin_unlock(&pool->lock);
			local_irq_restore(flags);
			wake_up(&pool->wait);
			return;
		}
		spin_unlock(&pool->lock);
		local_irq_restore(flags);
	}
	pool->free(element, pool->pool_data);
}

int mempool_resize(mempool *pool, int new_min_nr)
{
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&pool->lock);
	if (new_min_nr <= pool->min_nr) {
		while (new_min_nr < pool->curr_nr) {
			void *e = remove_element(pool);
			spin_unlock(&pool->lock);
			local_irq_restore(flags);
			pool->free(e, pool->pool_data);
			local_irq_save(flags);
			spin_lock(&pool->lock);
		}
		pool->min_nr = new_min_nr;
		spin_unlock(&pool->lock);
		local_irq_restore(flags);
		return 0;
	}
	spin_unlock(&pool->lock);
	local_irq_restore(flags);
	void **n = (void **)kmalloc_array(new_min_nr, sizeof(void *), GFP_KERNEL);
	if (!n)
		return -ENOMEM;
	local_irq_save(flags);
	spin_lock(&pool->lock);
	if (new_min_nr <= pool->min_nr) {
		spin_unlock(&pool->lock);
		local_irq_restore(flags);
		kfree(n);
		return 0;
	}
	for (int i = 0; i < pool->curr_nr; i++)
		n[i] = pool->elements[i];
	void **old = pool->elements;
	pool->elements = n;
	pool->min_nr = new_min_nr;
	for (;;) {
		if (pool->curr_nr >= pool->min_nr)
			break;
		spin_unlock(&pool->lock);
		local_irq_restore(flags);
		void *e = pool->alloc(GFP_KERNEL, pool->pool_data);
		local_irq_save(flags);
		spin_lock(&pool->lock);
		if (!e)
			break;
		if (pool->curr_nr < pool->min_nr)
			add_element(pool, e);
		else {
			spin_unlock(&pool->lock);
			local_irq_restore(flags);
			pool->free(e, pool->pool_data);
			kfree(old);
			return 0;
		}
	}
	spin_unlock(&pool->lock);
	local_irq_restore(flags);
	kfree(old);
	return 0;
}

void *mempool_alloc_slab(gfp_t gfp, void *pool_data) { return kmem_cache_alloc((kmem_cache *)pool_data, gfp); }
void mempool_free_slab(void *element, void *pool_data) { kmem_cache_free((kmem_cache *)pool_data, element); }
void *mempool_kmalloc(gfp_t gfp, void *pool_data) { return kmalloc((size_t)pool_data, gfp); }
void mempool_kfree(void *element, void *pool_data) { kfree(element); }
void *mempool_alloc_pages(gfp_t gfp, void *pool_data) { return alloc_pages(gfp, (unsigned long)pool_data); }
void mempool_free_pages(void *element, void *pool_data) { __free_pages((page *)element, (unsigned long)pool_data); }
} // namespace vorix
