// A fake physical memory for host tests of the page allocator: an arena
// that stands for the direct map, handed to the start-up allocator and
// then to the buddy allocator as on a real start-up.
#pragma once
#include <cstdlib>
#include <cstring>
#include <vorix/memblock.h>
#include "../../mm/internal.h"

namespace vorix_test {
using namespace vorix;
struct FakeMemory {
	void *arena = nullptr;
	unsigned long frames = 0;

	// Without `pcp` the zones stay on the boot per-CPU record.
	void boot(unsigned long nframes, unsigned long dma_end, unsigned long low_end = 0, bool pcp = true)
	{
		frames = nframes;
		arena = aligned_alloc(PAGE_SIZE, nframes * PAGE_SIZE);
		memblock_reset();
		memset(&contig_page_data, 0, sizeof(contig_page_data));
		_totalram_pages = totalhigh_pages = 0;
		host_direct_map_base = (unsigned long)arena;
		memblock_add(0, nframes * PAGE_SIZE);
		memblock_reserve(0, PAGE_SIZE);
		if (!low_end)
			low_end = nframes;
		memblock_set_current_limit(low_end * PAGE_SIZE); // start-up memory is direct-mapped
		max_pfn = nframes;
		max_low_pfn = low_end;
		high_memory = (char *)arena + low_end * PAGE_SIZE;
		unsigned long zs[MAX_NR_ZONES] = {0, dma_end, low_end, nframes};
		unsigned long ze[MAX_NR_ZONES] = {dma_end, low_end, nframes, nframes};
		free_area_init(zs, ze);
		for (auto &z : contig_page_data.node_zones)
			if (pcp && populated_zone(&z))
				zone_pcp_init(&z);
		memblock_free_all();
		zonelists_build_all();
		min_free_kbytes_recompute();
		watermarks_recompute();
		lowmem_reserve_recompute();
	}
	~FakeMemory() { free(arena); }
};

} // namespace vorix_test
