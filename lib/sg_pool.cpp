// Per-size pools of scatter-gather entry arrays for storage drivers: arrays
// of 8, 16, 32, 64 and 128 entries, each size from its own cache-aligned
// slab cache, and chained tables built from them with atomic allocations.
#include <vorix/bitops.h>
#include <vorix/errno.h>
#include <vorix/printk.h>
#include <vorix/scatterlist.h>
#include <vorix/slab.h>

namespace vorix {
namespace {
struct sg_pool {
	unsigned int size;
	const char *name;
	kmem_cache *slab;
};
sg_pool pools[] = {
	{8, "sgpool-8", nullptr},   {16, "sgpool-16", nullptr},   {32, "sgpool-32", nullptr},
	{64, "sgpool-64", nullptr}, {128, "sgpool-128", nullptr},
};

unsigned int pool_index(unsigned int nents)
{
	BUG_ON(nents > SG_POOL_CHUNK);
	if (nents <= 8)
		return 0;
	return (unsigned int)fls(nents - 1) - 3;
}
} // namespace

int sg_pool_init()
{
	for (auto &p : pools) {
		p.slab = kmem_cache_create(p.name, p.size * sizeof(scatterlist), 0, SLAB_HWCACHE_ALIGN, nullptr);
		if (!p.slab) {
			printk(KERN_ERR "SG_POOL: can't init sg slab %s\n", p.name);
			for (auto &q : pools) {
				if (q.slab)
					kmem_cache_destroy(q.slab);
				q.slab = nullptr;
			}
			return -ENOMEM;
		}
	}
	return 0;
}

scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp)
{
	return static_cast<scatterlist *>(kmem_cache_alloc(pools[pool_index(nents)].slab, gfp));
}

void sg_pool_free(scatterlist *sgl, unsigned int nents) { kmem_cache_free(pools[pool_index(nents)].slab, sgl); }

void sg_free_table_chained(sg_table *table, unsigned int nents_first_chunk)
{
	if (table->nr_orig <= nents_first_chunk)
		return;
	if (nents_first_chunk == 1)
		nents_first_chunk = 0;
	__sg_free_table(table, SG_POOL_CHUNK, nents_first_chunk, sg_pool_free, table->nr_orig);
}

int sg_alloc_table_chained(sg_table *table, int nents, scatterlist *first_chunk,
			   unsigned int nents_first_chunk)
{
	BUG_ON(!nents);
	if (first_chunk && nents_first_chunk && (unsigned int)nents <= nents_first_chunk) {
		table->nr_mapped = table->nr_orig = (unsigned int)nents;
		sg_init_table(table->first, (unsigned int)nents);
		return 0;
	}
	// A one-entry first chunk could only hold the chain link.
	if (nents_first_chunk <= 1) {
		first_chunk = nullptr;
		nents_first_chunk = 0;
	}
	int ret = __sg_alloc_table(table, (unsigned int)nents, SG_POOL_CHUNK, first_chunk, nents_first_chunk,
				   GFP_ATOMIC, sg_pool_alloc);
	if (unlikely(ret))
		sg_free_table_chained(table, nents_first_chunk);
	return ret;
}
} // namespace vorix
