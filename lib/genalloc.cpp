// Special-memory pool allocator.
//
// Claiming a run sets its bits word by word with compare-and-exchange,
// refusing a word in which any wanted bit is already set; a claim that
// collides part-way releases exactly the bits it set and searches again
// from the same unit, so concurrent allocators never share a unit.
// Freeing clears the bits the same way and insists that every one was set.
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/genalloc.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>

namespace vorix {
namespace {
inline size_t chunk_size(const gen_chunk *c) { return c->end - c->start + 1; }
inline unsigned long first_word_mask(unsigned long start) { return ~0UL << (start % BITS_PER_LONG); }
inline unsigned long last_word_mask(unsigned long nbits) { return ~0UL >> (-nbits & (BITS_PER_LONG - 1)); }

int set_bits_ll(unsigned long *addr, unsigned long mask)
{
	unsigned long val = __atomic_load_n(addr, __ATOMIC_RELAXED);
	do {
		if (val & mask)
			return -EBUSY;
		__builtin_ia32_pause();
	} while (!__atomic_compare_exchange_n(addr, &val, val | mask, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return 0;
}

int clear_bits_ll(unsigned long *addr, unsigned long mask)
{
	unsigned long val = __atomic_load_n(addr, __ATOMIC_RELAXED);
	do {
		if ((val & mask) != mask)
			return -EBUSY;
		__builtin_ia32_pause();
	} while (!__atomic_compare_exchange_n(addr, &val, val & ~mask, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return 0;
}

// Both return the number of bits not processed (0 on success).
unsigned long bitmap_set_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned long size = start + nr;
	unsigned long bits = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask = first_word_mask(start);
	while (nr >= bits) {
		if (set_bits_ll(p, mask))
			return nr;
		nr -= bits;
		bits = BITS_PER_LONG;
		mask = ~0UL;
		p++;
	}
	if (nr) {
		mask &= last_word_mask(size);
		if (set_bits_ll(p, mask))
			return nr;
	}
	return 0;
}

unsigned long bitmap_clear_ll(unsigned long *map, unsigned long start, unsigned long nr)
{
	unsigned long *p = map + BIT_WORD(start);
	const unsigned long size = start + nr;
	unsigned long bits = BITS_PER_LONG - (start % BITS_PER_LONG);
	unsigned long mask = first_word_mask(start);
	while (nr >= bits) {
		if (clear_bits_ll(p, mask))
			return nr;
		nr -= bits;
		bits = BITS_PER_LONG;
		mask = ~0UL;
		p++;
	}
	if (nr) {
		mask &= last_word_mask(size);
		if (clear_bits_ll(p, mask))
			return nr;
	}
	return 0;
}

// First run of nr clear bits at or after start whose index + offset is a
// multiple of mask + 1; a value past size when there is none.
unsigned long next_zero_area(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
			     unsigned long align_mask, unsigned long align_offset)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);
		index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		start = i + 1;
	}
}

inline gen_chunk *chunk_of(list_head *l) { return container_of(l, gen_chunk, link); }
#define for_each_chunk_rcu(c, pool)                                                                  \
	for (list_head *__l = __atomic_load_n(&(pool)->chunk_list.next, __ATOMIC_ACQUIRE);         \
	     __l != &(pool)->chunk_list && ((c) = chunk_of(__l), true);                           \
	     __l = __atomic_load_n(&__l->next, __ATOMIC_ACQUIRE))

inline unsigned long roundup_pow_of_two(unsigned long n) { return n <= 1 ? 1 : 1UL << fls(n - 1); }
} // namespace

gen_pool *gen_pool_create(int unit_order, int)
{
	auto *pool = static_cast<gen_pool *>(kmalloc(sizeof(gen_pool), GFP_KERNEL));
	if (pool) {
		spin_lock_init(&pool->lock);
		INIT_LIST_HEAD(&pool->chunk_list);
		pool->unit_order = unit_order;
		pool->algo = gen_pool_first_fit;
		pool->algo_data = nullptr;
		pool->name = nullptr;
	}
	return pool;
}

int gen_pool_add_owner(gen_pool *pool, unsigned long addr, phys_addr_t phys, size_t size, int, void *owner)
{
	unsigned long nbits = size >> pool->unit_order;
	size_t nbytes = sizeof(gen_chunk) + BITS_TO_LONGS(nbits) * sizeof(long);
	auto *chunk = static_cast<gen_chunk *>(kvzalloc(nbytes, GFP_KERNEL));
	if (!chunk)
		return -ENOMEM;
	chunk->phys_base = phys;
	chunk->start = addr;
	chunk->end = addr + size - 1;
	chunk->owner = owner;
	__atomic_store_n(&chunk->avail, (long)size, __ATOMIC_RELAXED);
	spin_lock(&pool->lock);
	list_add_rcu(&chunk->link, &pool->chunk_list);
	spin_unlock(&pool->lock);
	return 0;
}

void gen_pool_destroy(gen_pool *pool)
{
	int order = pool->unit_order;
	for (list_head *l = pool->chunk_list.next, *next; l != &pool->chunk_list; l = next) {
		next = l->next;
		gen_chunk *chunk = chunk_of(l);
		unsigned long end_bit = chunk_size(chunk) >> order;
		// Destroying a pool with units still allocated loses them.
		BUG_ON(find_first_bit(chunk->bitmap, end_bit) < end_bit);
		kvfree(chunk);
	}
	kfree(pool->name);
	kfree(pool);
}

unsigned long gen_pool_alloc_algo_owner(gen_pool *pool, size_t size, genpool_algo_t algo, void *data, void **owner)
{
	gen_chunk *chunk;
	unsigned long addr = 0;
	int order = pool->unit_order;
	if (owner)
		*owner = nullptr;
	if (size == 0)
		return 0;
	unsigned long nbits = (size + (1UL << order) - 1) >> order;
	rcu_read_lock();
	for_each_chunk_rcu(chunk, pool) {
		if ((long)size > __atomic_load_n(&chunk->avail, __ATOMIC_RELAXED))
			continue;
		unsigned long start_bit = 0, end_bit = chunk_size(chunk) >> order;
	retry:
		start_bit = algo(chunk->bitmap, end_bit, start_bit, nbits, data, pool, chunk->start);
		if (start_bit >= end_bit)
			continue;
		unsigned long remain = bitmap_set_ll(chunk->bitmap, start_bit, nbits);
		if (remain) {
			remain = bitmap_clear_ll(chunk->bitmap, start_bit, nbits - remain);
			BUG_ON(remain);
			goto retry;
		}
		addr = chunk->start + (start_bit << order);
		__atomic_fetch_sub(&chunk->avail, (long)(nbits << order), __ATOMIC_SEQ_CST);
		if (owner)
			*owner = chunk->owner;
		break;
	}
	rcu_read_unlock();
	return addr;
}

void gen_pool_free_owner(gen_pool *pool, unsigned long addr, size_t size, void **owner)
{
	gen_chunk *chunk;
	int order = pool->unit_order;
	if (owner)
		*owner = nullptr;
	unsigned long nbits = (size + (1UL << order) - 1) >> order;
	rcu_read_lock();
	for_each_chunk_rcu(chunk, pool) {
		if (addr >= chunk->start && addr <= chunk->end) {
			BUG_ON(addr + size - 1 > chunk->end);
			unsigned long start_bit = (addr - chunk->start) >> order;
			BUG_ON(bitmap_clear_ll(chunk->bitmap, start_bit, nbits));
			__atomic_fetch_add(&chunk->avail, (long)(nbits << order), __ATOMIC_SEQ_CST);
			if (owner)
				*owner = chunk->owner;
			rcu_read_unlock();
			return;
		}
	}
	rcu_read_unlock();
	BUG();
}

phys_addr_t gen_pool_virt_to_phys(gen_pool *pool, unsigned long addr)
{
	gen_chunk *chunk;
	phys_addr_t paddr = (phys_addr_t)-1;
	rcu_read_lock();
	for_each_chunk_rcu(chunk, pool) {
		if (addr >= chunk->start && addr <= chunk->end) {
			paddr = chunk->phys_base + (addr - chunk->start);
			break;
		}
	}
	rcu_read_unlock();
	return paddr;
}

bool gen_pool_has_addr(gen_pool *pool, unsigned long start, size_t size)
{
	gen_chunk *chunk;
	bool found = false;
	unsigned long end = start + size - 1;
	rcu_read_lock();
	for_each_chunk_rcu(chunk, pool) {
		if (start >= chunk->start && start <= chunk->end && end <= chunk->end) {
			found = true;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

size_t gen_pool_avail(gen_pool *pool)
{
	gen_chunk *chunk;
	size_t avail = 0;
	rcu_read_lock();
	for_each_chunk_rcu(chunk, pool) avail += __atomic_load_n(&chunk->avail, __ATOMIC_RELAXED);
	rcu_read_unlock();
	return avail;
}

size_t gen_pool_size(gen_pool *pool)
{
	gen_chunk *chunk;
	size_t size = 0;
	rcu_read_lock();
	for_each_chunk_rcu(chunk, pool) size += chunk_size(chunk);
	rcu_read_unlock();
	return size;
}

void gen_pool_for_each_chunk(gen_pool *pool, void (*func)(gen_pool *pool, gen_chunk *chunk, void *data), void *data)
{
	gen_chunk *chunk;
	rcu_read_lock();
	for_each_chunk_rcu(chunk, pool) func(pool, chunk, data);
	rcu_read_unlock();
}

void gen_pool_set_algo(gen_pool *pool, genpool_algo_t algo, void *data)
{
	rcu_read_lock();
	pool->algo = algo ? algo : gen_pool_first_fit;
	pool->algo_data = data;
	rcu_read_unlock();
}

void *gen_pool_dma_alloc_algo(gen_pool *pool, size_t size, phys_addr_t *dma, genpool_algo_t algo, void *data)
{
	if (!pool)
		return nullptr;
	unsigned long vaddr = gen_pool_alloc_algo(pool, size, algo, data);
	if (!vaddr)
		return nullptr;
	if (dma)
		*dma = gen_pool_virt_to_phys(pool, vaddr);
	return (void *)vaddr;
}

void *gen_pool_dma_alloc(gen_pool *pool, size_t size, phys_addr_t *dma)
{
	if (!pool)
		return nullptr;
	return gen_pool_dma_alloc_algo(pool, size, dma, pool->algo, pool->algo_data);
}

void *gen_pool_dma_alloc_align(gen_pool *pool, size_t size, phys_addr_t *dma, int align)
{
	gen_pool_align_data data = {align};
	return gen_pool_dma_alloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

void *gen_pool_dma_zalloc_algo(gen_pool *pool, size_t size, phys_addr_t *dma, genpool_algo_t algo, void *data)
{
	void *vaddr = gen_pool_dma_alloc_algo(pool, size, dma, algo, data);
	if (vaddr)
		__builtin_memset(vaddr, 0, size);
	return vaddr;
}

void *gen_pool_dma_zalloc(gen_pool *pool, size_t size, phys_addr_t *dma)
{
	if (!pool)
		return nullptr;
	return gen_pool_dma_zalloc_algo(pool, size, dma, pool->algo, pool->algo_data);
}

void *gen_pool_dma_zalloc_align(gen_pool *pool, size_t size, phys_addr_t *dma, int align)
{
	gen_pool_align_data data = {align};
	return gen_pool_dma_zalloc_algo(pool, size, dma, gen_pool_first_fit_align, &data);
}

unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				 void *, gen_pool *, unsigned long)
{
	return next_zero_area(map, size, start, nr, 0, 0);
}

unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, gen_pool *pool, unsigned long start_addr)
{
	auto *alignment = static_cast<gen_pool_align_data *>(data);
	int order = pool->unit_order;
	unsigned long align_mask = ((alignment->align + (1UL << order) - 1) >> order) - 1;
	unsigned long align_off = (start_addr & (alignment->align - 1)) >> order;
	return next_zero_area(map, size, start, nr, align_mask, align_off);
}

unsigned long gen_pool_first_fit_order_align(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, void *, gen_pool *, unsigned long)
{
	return next_zero_area(map, size, start, nr, roundup_pow_of_two(nr) - 1, 0);
}

unsigned long gen_pool_best_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				void *, gen_pool *, unsigned long)
{
	unsigned long start_bit = size, len = size + 1;
	unsigned long index = next_zero_area(map, size, start, nr, 0, 0);
	while (index < size) {
		unsigned long next_bit = find_next_bit(map, size, index + nr);
		if (next_bit - index < len) {
			len = next_bit - index;
			start_bit = index;
			if (len == nr)
				return start_bit;
		}
		index = next_zero_area(map, size, next_bit + 1, nr, 0, 0);
	}
	return start_bit;
}

unsigned long gen_pool_fixed_alloc(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				   void *data, gen_pool *pool, unsigned long)
{
	auto *fixed = static_cast<gen_pool_fixed_data *>(data);
	int order = pool->unit_order;
	unsigned long offset_bit = fixed->offset >> order;
	if (WARN_ON(fixed->offset & ((1UL << order) - 1)))
		return size;
	unsigned long start_bit = next_zero_area(map, size, start + offset_bit, nr, 0, 0);
	return start_bit == offset_bit ? start_bit : size;
}
} // namespace vorix
