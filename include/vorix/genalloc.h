// Special-memory pool allocator: address ranges (device memory, SRAM,
// firmware-reserved buffers) handed out in units of 2^unit_order bytes.
//
// A pool is a list of chunks, each with a physical base and a bitmap (set =
// allocated). Allocation and freeing never lock: chunk lists are walked
// under RCU and bitmap words change only by compare-and-exchange, so pools
// work in interrupt context. lock is taken only to add a chunk; chunks are
// never removed before gen_pool_destroy. The placement strategy is a
// function of (bitmap, units, first unit, units wanted, data, pool, chunk
// start address) returning the first unit of a free run, or at least the
// number of units when there is none.
#pragma once
#include <vorix/list.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

namespace vorix {
struct gen_pool;
using genpool_algo_t = unsigned long (*)(unsigned long *map, unsigned long size, unsigned long start,
					 unsigned int nr, void *data, gen_pool *pool, unsigned long start_addr);

struct gen_pool {
	spinlock_t lock;
	list_head chunk_list;
	int unit_order;
	genpool_algo_t algo;
	void *algo_data;
	const char *name;
};

struct gen_chunk {
	list_head link;
	long avail;
	phys_addr_t phys_base;
	void *owner;
	unsigned long start;
	unsigned long end; // inclusive
	unsigned long bitmap[];
};

struct gen_pool_align_data {
	int align;
};
struct gen_pool_fixed_data {
	unsigned long offset;
};

gen_pool *gen_pool_create(int unit_order, int nid);
int gen_pool_add_owner(gen_pool *pool, unsigned long addr, phys_addr_t phys, size_t size, int nid, void *owner);
inline int gen_pool_add_virt(gen_pool *pool, unsigned long addr, phys_addr_t phys, size_t size, int nid)
{
	return gen_pool_add_owner(pool, addr, phys, size, nid, nullptr);
}
inline int gen_pool_add(gen_pool *pool, unsigned long addr, size_t size, int nid)
{
	return gen_pool_add_virt(pool, addr, (phys_addr_t)-1, size, nid);
}
void gen_pool_destroy(gen_pool *pool);
unsigned long gen_pool_alloc_algo_owner(gen_pool *pool, size_t size, genpool_algo_t algo, void *data, void **owner);
inline unsigned long gen_pool_alloc_algo(gen_pool *pool, size_t size, genpool_algo_t algo, void *data)
{
	return gen_pool_alloc_algo_owner(pool, size, algo, data, nullptr);
}
inline unsigned long gen_pool_alloc(gen_pool *pool, size_t size)
{
	return gen_pool_alloc_algo(pool, size, pool->algo, pool->algo_data);
}
void gen_pool_free_owner(gen_pool *pool, unsigned long addr, size_t size, void **owner);
inline void gen_pool_free(gen_pool *pool, unsigned long addr, size_t size) { gen_pool_free_owner(pool, addr, size, nullptr); }
phys_addr_t gen_pool_virt_to_phys(gen_pool *pool, unsigned long addr);
bool gen_pool_has_addr(gen_pool *pool, unsigned long start, size_t size);
size_t gen_pool_avail(gen_pool *pool);
size_t gen_pool_size(gen_pool *pool);
void gen_pool_for_each_chunk(gen_pool *pool, void (*func)(gen_pool *pool, gen_chunk *chunk, void *data), void *data);
void gen_pool_set_algo(gen_pool *pool, genpool_algo_t algo, void *data);

void *gen_pool_dma_alloc(gen_pool *pool, size_t size, phys_addr_t *dma);
void *gen_pool_dma_alloc_algo(gen_pool *pool, size_t size, phys_addr_t *dma, genpool_algo_t algo, void *data);
void *gen_pool_dma_alloc_align(gen_pool *pool, size_t size, phys_addr_t *dma, int align);
void *gen_pool_dma_zalloc(gen_pool *pool, size_t size, phys_addr_t *dma);
void *gen_pool_dma_zalloc_algo(gen_pool *pool, size_t size, phys_addr_t *dma, genpool_algo_t algo, void *data);
void *gen_pool_dma_zalloc_align(gen_pool *pool, size_t size, phys_addr_t *dma, int align);

unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				 void *data, gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_first_fit_order_align(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, void *data, gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_best_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				void *data, gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_fixed_alloc(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				   void *data, gen_pool *pool, unsigned long start_addr);
} // namespace vorix
