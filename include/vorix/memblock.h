// Start-up memory: the region lists that serve allocations before the page
// allocator exists.
//
// `memblock.memory` holds the usable RAM ranges from the firmware map,
// `memblock.reserved` what is taken (the kernel image, boot records, the
// initial RAM disk, every start-up allocation). Both lists are sorted by
// address and kept merged. Allocation is top-down below `current_limit`
// (the end of the direct map once it is built). Start-up only: no locking.
#pragma once
#include <vorix/types.h>

#define MEMBLOCK_NONE 0x0u
#define MEMBLOCK_MIRROR 0x2u
#define MEMBLOCK_NOMAP 0x4u
#define MEMBLOCK_DRIVER_MANAGED 0x8u
#define MEMBLOCK_ALLOC_ACCESSIBLE 0u
#define MEMBLOCK_REGIONS 128

namespace vorix {
struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	u32 flags;
};

struct memblock_type {
	unsigned int cnt;
	unsigned int max;
	memblock_region *regions;
	const char *name;
};

struct memblock_state {
	phys_addr_t current_limit;
	memblock_type memory;
	memblock_type reserved;
};
extern memblock_state memblock;

int memblock_add(u64 base, u64 size);
int memblock_reserve(u64 base, u64 size);
int memblock_phys_free(phys_addr_t base, phys_addr_t size);
int memblock_remove(u64 base, u64 size);
// Highest fitting [start, end) piece, aligned; 0 when nothing fits.
phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end);
// Zeroed, direct-mapped memory below the current limit (null when none).
void *memblock_alloc(phys_addr_t size, phys_addr_t align);
void *memblock_alloc_from(phys_addr_t size, phys_addr_t align, phys_addr_t min);
void memblock_free(void *ptr, phys_addr_t size);
void memblock_set_current_limit(phys_addr_t limit);
phys_addr_t memblock_phys_mem_size();
phys_addr_t memblock_end_of_DRAM();
bool memblock_is_reserved(phys_addr_t addr);

bool boot_region_skip(const memblock_type *type, const memblock_region *r, int nid, u32 flags);
// One step of the walk of list a, optionally excluding list b's regions.
// The cursor starts at 0; it is all ones once the walk is done.
void boot_region_next(u64 *cursor, int nid, u32 flags, const memblock_type *a, const memblock_type *b,
		      phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid);
// Reset both lists (start-up and host tests).
void memblock_reset();
} // namespace vorix

#define for_each_free_mem_range(i, flags, p_start, p_end)                                         \
	for (i = 0, ::vorix::boot_region_next(&i, 0, flags, &::vorix::memblock.memory,              \
					      &::vorix::memblock.reserved, p_start, p_end, nullptr); \
	     i != ~0ull; ::vorix::boot_region_next(&i, 0, flags, &::vorix::memblock.memory,          \
						   &::vorix::memblock.reserved, p_start, p_end, nullptr))
#define for_each_mem_range(i, p_start, p_end)                                                       \
	for (i = 0, ::vorix::boot_region_next(&i, 0, 0, &::vorix::memblock.memory, nullptr, p_start, \
					      p_end, nullptr);                                      \
	     i != ~0ull;                                                                             \
	     ::vorix::boot_region_next(&i, 0, 0, &::vorix::memblock.memory, nullptr, p_start, p_end, nullptr))
