// Memory pools: a reserve of pre-allocated elements handed out only when
// the normal allocator fails, refilled first on free. The element stack
// changes only under the pool's lock (interrupts off); the element
// functions run without it. Sleeping requests that find both empty wait on
// `wait` until an element comes back.
#pragma once
#include <vorix/gfp.h>
#include <vorix/spinlock.h>
#include <vorix/wait.h>

namespace vorix {
using mempool_alloc_t = void *(gfp_t gfp, void *pool_data);
using mempool_free_t = void(void *element, void *pool_data);

struct mempool {
	spinlock_t lock;
	int min_nr;
	int curr_nr;
	void **elements;
	void *pool_data;
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	waitqueue_head wait;
};

int mempool_init_node(mempool *pool, int min_nr, mempool_alloc_t *alloc, mempool_free_t *free, void *data,
		      gfp_t gfp, int node);
int mempool_init(mempool *pool, int min_nr, mempool_alloc_t *alloc, mempool_free_t *free, void *data);
mempool *mempool_create_node(int min_nr, mempool_alloc_t *alloc, mempool_free_t *free, void *data, gfp_t gfp,
			     int node);
mempool *mempool_create(int min_nr, mempool_alloc_t *alloc, mempool_free_t *free, void *data);
void mempool_exit(mempool *pool);
void mempool_destroy(mempool *pool);
void *mempool_alloc(mempool *pool, gfp_t gfp);
void mempool_free(void *element, mempool *pool);
int mempool_resize(mempool *pool, int new_min_nr);

void *mempool_alloc_slab(gfp_t gfp, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
void *mempool_kmalloc(gfp_t gfp, void *pool_data);
void mempool_kfree(void *element, void *pool_data);
void *mempool_alloc_pages(gfp_t gfp, void *pool_data);
void mempool_free_pages(void *element, void *pool_data);
} // namespace vorix
