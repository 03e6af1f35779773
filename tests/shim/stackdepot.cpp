// Host stand-ins for the memory manager's sizing and start-up hash tables,
// weak so that programs linking mm get the real ones.
#include <cstdlib>
#include <vorix/mm.h>
#include "shim.h"
#include "stackdepot.h"

namespace vorix_shim {
unsigned long free_buffer_pages;
} // namespace vorix_shim

namespace vorix {
__attribute__((weak)) unsigned long nr_free_buffer_pages() { return vorix_shim::free_buffer_pages; }

// Takes the low limit as the size (a power of two), zeroed; fails with the
// shim's allocation countdown. Never freed, like the start-up original.
__attribute__((weak)) void *alloc_large_system_hash(const char *, unsigned long bucketsize, unsigned long,
						    int, int, unsigned int *hash_shift, unsigned int *hash_mask,
						    unsigned long low_limit, unsigned long)
{
	if (vorix_shim::allocation_should_fail())
		return nullptr;
	unsigned long n = low_limit ? low_limit : 1;
	void *t = std::calloc(n, bucketsize);
	if (hash_shift)
		*hash_shift = __builtin_ctzl(n);
	if (hash_mask)
		*hash_mask = n - 1;
	return t;
}
} // namespace vorix
