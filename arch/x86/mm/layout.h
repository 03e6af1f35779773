// The low/high memory split (pure arithmetic, shared with host tests).
#pragma once
#include <asm/pgtable_areas.h>

namespace vorix {
struct lowmem_split {
	unsigned long max_low_pfn;
	unsigned long max_pfn;
	int nmsg;
	struct {
		const char *level_fmt;
		unsigned long a, b;
	} msg[2];
};

// max_pfn: end of RAM in frames; highmem: the "highmem=" frames or ~0;
// vmalloc_reserve: bytes kept for vmalloc below the direct map's end.
lowmem_split x86_lowmem_split(unsigned long max_pfn, unsigned long highmem, unsigned long vmalloc_reserve);
void x86_memory_setup();
void x86_mem_init();
void x86_mark_rodata_ro();
void x86_free_initmem();
} // namespace vorix
