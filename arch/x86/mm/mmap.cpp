// The mmap layout of a new address space and the /dev/mem range checks.
//
// Top-down (the default): mappings grow down from below the stack's room,
// which is the stack limit plus the guard gap plus the stack's own random
// offset, kept between 128 MiB and 2.5 GiB. Bottom-up (legacy): mappings
// grow up from 1 GiB. Both bases move down (top-down) or up (legacy) by the
// same random page count when the task randomises its layout.
#include "mmap.h"
#include <asm/page.h>
#include <vorix/mm.h>
#include <vorix/random.h>
#include <vorix/resource.h>

namespace vorix {
unsigned int mmap_rnd_bits = 8;
int legacy_va_layout;
unsigned long stack_guard_gap = 256ul << PAGE_SHIFT;

namespace {
constexpr unsigned long LEGACY_BASE = 0x40000000ul;
constexpr unsigned long GAP_MIN = 128ul << 20;
constexpr unsigned long GAP_MAX = TASK_SIZE / 6 * 5;
constexpr unsigned long STACK_RND_MAX = 0x7FF000ul;

// a + b, or a when the sum would wrap.
unsigned long add_unless_wrap(unsigned long a, unsigned long b) { return a + b < a ? a : a + b; }

unsigned long mmap_base(unsigned long rnd, unsigned long stack_rlimit, bool randomize)
{
	unsigned long gap = add_unless_wrap(stack_rlimit, stack_guard_gap);
	if (randomize)
		gap = add_unless_wrap(gap, STACK_RND_MAX);
	if (gap < GAP_MIN)
		gap = GAP_MIN;
	else if (gap > GAP_MAX)
		gap = GAP_MAX;
	return (TASK_SIZE - gap - rnd + PAGE_SIZE - 1) & PAGE_MASK;
}

// A busy range that its driver claimed for itself overlaps the page.
bool claimed_exclusively(const resource *r, u64 start, u64 end)
{
	for (; r; r = r->sibling) {
		if (r->end < start || r->start > end)
			continue;
		if ((r->flags & IORESOURCE_BUSY) && (r->flags & IORESOURCE_EXCLUSIVE))
			return true;
		if (claimed_exclusively(r->child, start, end))
			return true;
	}
	return false;
}
} // namespace

static_assert(GAP_MAX == 0xA0000000ul, "largest mmap gap");

unsigned long x86_task_size() { return TASK_SIZE; }

unsigned long x86_mmap_rnd()
{
	u32 mask = mmap_rnd_bits >= 20 ? 0xFFFFFu : (1u << mmap_rnd_bits) - 1; // whole pages below 4 GiB
	return (unsigned long)(get_random_u32() & mask) << PAGE_SHIFT;
}

void x86_pick_mmap_layout(mmap_layout *mm, unsigned long stack_rlimit, unsigned int personality,
			  unsigned long task_flags)
{
	bool legacy = (personality & ADDR_COMPAT_LAYOUT) || legacy_va_layout;
	bool randomize = task_flags & PF_RANDOMIZE;
	unsigned long rnd = randomize ? x86_mmap_rnd() : 0;
	mm->bottom_up = legacy;
	mm->mmap_legacy_base = LEGACY_BASE + rnd;
	mm->mmap_base = legacy ? mm->mmap_legacy_base : mmap_base(rnd, stack_rlimit, randomize);
}

bool x86_mmap_hint_valid(unsigned long addr, unsigned long len)
{
	if (TASK_SIZE - len < addr)
		return false;
	return (addr > TASK_SIZE) == (addr + len > TASK_SIZE);
}

int phys_mem_pfn_access_allowed(unsigned long pfn)
{
	u64 start = (u64)pfn << PAGE_SHIFT;
	if (region_intersects(start, PAGE_SIZE, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE) != REGION_DISJOINT)
		return pfn < 256 ? 2 : 0;
	if (pfn >= 256 && claimed_exclusively(iomem_resource.child, start, start + PAGE_SIZE - 1))
		return 0;
	return 1;
}

bool x86_devmem_phys_range_valid(u64 addr, unsigned long count)
{
	return addr + count - 1 <= (u64)__pa((unsigned long)high_memory - 1);
}

// Without physical address extension every frame number fits the page
// tables, and no entry is ever stored inverted: there is nothing to refuse.
bool x86_devmem_mmap_range_valid(unsigned long, unsigned long) { return true; }
bool x86_pfn_modify_allowed(unsigned long, unsigned long) { return true; }
} // namespace vorix
