// Start-up memory allocator (see vorix/memblock.h).
//
// Two sorted, merged region lists over static arrays; allocation walks the
// free ranges (memory minus reserved) from the top down. Everything runs
// single-threaded during start-up, before the page allocator owns memory.
#include <vorix/memblock.h>
#include <vorix/mm.h>

namespace vorix {
namespace {
// Physical memory above this is not used (no large physical addresses).
constexpr u64 PHYS_LIMIT = 0xfffff000ull;

memblock_region memory_regions[MEMBLOCK_REGIONS];
memblock_region reserved_regions[MEMBLOCK_REGIONS];

u64 clamp_end(u64 base, u64 size)
{
	u64 end = base + size;
	if (end < base || end > PHYS_LIMIT)
		end = PHYS_LIMIT;
	return end;
}

void remove_at(memblock_type *t, unsigned int i)
{
	__builtin_memmove(&t->regions[i], &t->regions[i + 1], (t->cnt - i - 1) * sizeof(memblock_region));
	t->cnt--;
}

int insert_at(memblock_type *t, unsigned int i, phys_addr_t base, phys_addr_t size, u32 flags)
{
	if (t->cnt >= t->max)
		return -1;
	__builtin_memmove(&t->regions[i + 1], &t->regions[i], (t->cnt - i) * sizeof(memblock_region));
	t->regions[i] = {base, size, flags};
	t->cnt++;
	return 0;
}

// Adds [base, end) to the list, merging with every region it touches.
int add_range(memblock_type *t, u64 base, u64 end, u32 flags)
{
	if (base >= end)
		return 0;
	unsigned int i = 0;
	while (i < t->cnt && (u64)t->regions[i].base + t->regions[i].size < base)
		i++;
	// Regions i.. that touch or overlap [base, end) with equal flags merge;
	// a touching region with other flags stays separate.
	while (i < t->cnt && t->regions[i].base <= end) {
		memblock_region *r = &t->regions[i];
		u64 rend = (u64)r->base + r->size;
		if (r->flags != flags && (rend == base || r->base == end)) {
			i++;
			continue;
		}
		if (r->flags != flags) {
			// Overlap with different flags: the new range takes only the
			// parts outside r.
			if (base < r->base) {
				if (insert_at(t, i, base, r->base - base, flags))
					return -1;
				i++;
			}
			base = rend;
			i++;
			if (base >= end)
				return 0;
			continue;
		}
		if (r->base < base)
			base = r->base;
		if (rend > end)
			end = rend;
		remove_at(t, i);
	}
	return insert_at(t, i, base, end - base, flags);
}

// Removes [base, end) from the list, splitting regions that straddle it.
int remove_range(memblock_type *t, u64 base, u64 end)
{
	for (unsigned int i = 0; i < t->cnt;) {
		memblock_region *r = &t->regions[i];
		u64 rbase = r->base, rend = rbase + r->size;
		if (rend <= base || rbase >= end) {
			i++;
			continue;
		}
		u32 flags = r->flags;
		remove_at(t, i);
		if (rbase < base) {
			if (insert_at(t, i, rbase, base - rbase, flags))
				return -1;
			i++;
		}
		if (rend > end) {
			if (insert_at(t, i, end, rend - end, flags))
				return -1;
			i++;
		}
	}
	return 0;
}
} // namespace

memblock_state memblock = {
	.current_limit = 0,
	.memory = {0, MEMBLOCK_REGIONS, memory_regions, "memory"},
	.reserved = {0, MEMBLOCK_REGIONS, reserved_regions, "reserved"},
};

void memblock_reset()
{
	memblock.memory.cnt = 0;
	memblock.reserved.cnt = 0;
	memblock.current_limit = 0;
}

int memblock_add(u64 base, u64 size)
{
	if (base >= PHYS_LIMIT)
		return 0;
	return add_range(&memblock.memory, base, clamp_end(base, size), MEMBLOCK_NONE);
}

int memblock_reserve(u64 base, u64 size)
{
	if (base >= PHYS_LIMIT)
		return 0;
	return add_range(&memblock.reserved, base, clamp_end(base, size), MEMBLOCK_NONE);
}

int memblock_remove(u64 base, u64 size)
{
	return remove_range(&memblock.memory, base, clamp_end(base, size));
}

int memblock_phys_free(phys_addr_t base, phys_addr_t size)
{
	return remove_range(&memblock.reserved, base, clamp_end(base, size));
}

void memblock_set_current_limit(phys_addr_t limit) { memblock.current_limit = limit; }

bool boot_region_skip(const memblock_type *type, const memblock_region *r, int nid, u32 flags)
{
	if (type != &memblock.memory)
		return false;
	if ((flags & MEMBLOCK_MIRROR) && !(r->flags & MEMBLOCK_MIRROR))
		return true;
	if ((r->flags & MEMBLOCK_NOMAP) && !(flags & MEMBLOCK_NOMAP))
		return true;
	if ((r->flags & MEMBLOCK_DRIVER_MANAGED) && !(flags & MEMBLOCK_DRIVER_MANAGED))
		return true;
	return false;
}

void boot_region_next(u64 *cursor, int nid, u32 flags, const memblock_type *a, const memblock_type *b,
		      phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid)
{
	u32 ia = (u32)*cursor, ib = (u32)(*cursor >> 32);
	for (; ia < a->cnt; ia++) {
		const memblock_region *r = &a->regions[ia];
		if (boot_region_skip(a, r, nid, flags))
			continue;
		phys_addr_t rstart = r->base, rend = r->base + r->size;
		if (!b) {
			if (out_start)
				*out_start = rstart;
			if (out_end)
				*out_end = rend;
			if (out_nid)
				*out_nid = 0;
			*cursor = ia + 1;
			return;
		}
		for (; ib < b->cnt + 1; ib++) {
			phys_addr_t gstart = ib ? b->regions[ib - 1].base + b->regions[ib - 1].size : 0;
			phys_addr_t gend = ib < b->cnt ? b->regions[ib].base : 0xffffffffu;
			if (gstart >= rend)
				break;
			if (gend > rstart) {
				if (out_start)
					*out_start = rstart > gstart ? rstart : gstart;
				if (out_end)
					*out_end = rend < gend ? rend : gend;
				if (out_nid)
					*out_nid = 0;
				if (rend <= gend)
					ia++;
				else
					ib++;
				*cursor = ((u64)ib << 32) | ia;
				return;
			}
		}
	}
	*cursor = ~0ull;
}

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end)
{
	if (!size)
		return 0;
	if (!align)
		align = PAGE_SIZE;
	if (!end || end > memblock.current_limit)
		end = memblock.current_limit;
	if (start < PAGE_SIZE)
		start = PAGE_SIZE; // address 0 means failure
	// Walk the free ranges and remember the highest fit (top-down).
	phys_addr_t best = 0;
	u64 i;
	phys_addr_t fs, fe;
	for_each_free_mem_range(i, MEMBLOCK_NONE, &fs, &fe) {
		if (fe > end)
			fe = end;
		if (fs < start)
			fs = start;
		if (fe <= fs || fe - fs < size)
			continue;
		phys_addr_t cand = (fe - size) & ~(align - 1);
		if (cand >= fs && cand > best)
			best = cand;
	}
	if (best && memblock_reserve(best, size))
		return 0;
	return best;
}

void *memblock_alloc_from(phys_addr_t size, phys_addr_t align, phys_addr_t min)
{
	phys_addr_t pa = memblock_phys_alloc_range(size, align, min, 0);
	if (!pa)
		return nullptr;
	void *va = (void *)(DIRECT_MAP_BASE + pa);
	__builtin_memset(va, 0, size);
	return va;
}

void *memblock_alloc(phys_addr_t size, phys_addr_t align) { return memblock_alloc_from(size, align, 0); }

void memblock_free(void *ptr, phys_addr_t size)
{
	if (ptr)
		memblock_phys_free((unsigned long)ptr - DIRECT_MAP_BASE, size);
}

phys_addr_t memblock_phys_mem_size()
{
	phys_addr_t total = 0;
	for (unsigned int i = 0; i < memblock.memory.cnt; i++)
		total += memblock.memory.regions[i].size;
	return total;
}

phys_addr_t memblock_end_of_DRAM()
{
	const memblock_type *t = &memblock.memory;
	return t->cnt ? t->regions[t->cnt - 1].base + t->regions[t->cnt - 1].size : 0;
}

bool memblock_is_reserved(phys_addr_t addr)
{
	for (unsigned int i = 0; i < memblock.reserved.cnt; i++) {
		const memblock_region *r = &memblock.reserved.regions[i];
		if (addr >= r->base && addr - r->base < r->size)
			return true;
	}
	return false;
}
} // namespace vorix
