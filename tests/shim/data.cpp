// Host stand-ins for the page-frame services of the data-movement library
// (see include/vorix/mm_lite.h). All weak: the page allocator's own host
// build replaces them when it is linked.
#include "data.h"
#include <cstdlib>
#include <cstring>
#include <vorix/bitmap.h>
#include <vorix/mm_lite.h>
#include "shim.h"

namespace vorix {
__attribute__((weak)) page *mem_map;
__attribute__((weak)) unsigned long max_mapnr;
__attribute__((weak)) unsigned long host_direct_map_base;
} // namespace vorix

namespace vorix_shim {
namespace {
int local_depth;
long in_use;
unsigned long used_map[BITS_TO_LONGS(data_arena_pages)];
} // namespace

vorix::page *data_arena()
{
	if (!vorix::mem_map) {
		void *mem = std::aligned_alloc(4096, data_arena_pages * 4096);
		std::memset(mem, 0, data_arena_pages * 4096);
		vorix::mem_map = static_cast<vorix::page *>(std::calloc(data_arena_pages, sizeof(vorix::page)));
		vorix::max_mapnr = data_arena_pages;
		vorix::host_direct_map_base = (unsigned long)mem;
	}
	return vorix::mem_map;
}
int kmap_local_depth() { return local_depth; }
long arena_pages_in_use() { return in_use; }
} // namespace vorix_shim

namespace vorix {
__attribute__((weak)) bool PageHighMem(const page *p) { return (p->flags >> ZONES_PGSHIFT) == 2; }
__attribute__((weak)) void *page_address(const page *p) { return lowmem_page_address(p); }
__attribute__((weak)) void *kmap(page *p) { return lowmem_page_address(p); }
__attribute__((weak)) void kunmap(page *p) {}
__attribute__((weak)) void *kmap_local_page(page *p)
{
	vorix_shim::local_depth++;
	return lowmem_page_address(p);
}
__attribute__((weak)) void kunmap_local(const void *addr)
{
	if (--vorix_shim::local_depth < 0)
		std::abort();
}

__attribute__((weak)) page *__alloc_pages(gfp_t gfp, unsigned int order, int nid, void *nodemask)
{
	vorix_shim::data_arena();
	if (vorix_shim::allocation_should_fail())
		return nullptr;
	int pos = bitmap_find_free_region(vorix_shim::used_map, vorix_shim::data_arena_pages, (int)order);
	if (pos < 0)
		return nullptr;
	vorix_shim::in_use += 1L << order;
	page *p = &mem_map[pos];
	if (gfp & __GFP_ZERO)
		std::memset(lowmem_page_address(p), 0, 4096UL << order);
	return p;
}

__attribute__((weak)) void __free_pages(page *p, unsigned int order)
{
	bitmap_release_region(vorix_shim::used_map, (unsigned int)page_pfn(p), (int)order);
	vorix_shim::in_use -= 1L << order;
}

__attribute__((weak)) unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	page *p = __alloc_pages(gfp, order, 0, nullptr);
	return p ? (unsigned long)lowmem_page_address(p) : 0;
}

__attribute__((weak)) void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(kaddr_page((void *)addr), order);
}
} // namespace vorix
