// Areas placed before the kernel virtual-area allocator starts: they
// become busy areas, and the free space is every gap around them (its own
// program: the allocator starts once).
#include <gtest/gtest.h>
#include "fake_memory.h"
#include <asm/pgtable_areas.h>
#include <vorix/err.h>
#include <vorix/vmalloc.h>

using namespace vorix;

TEST(VmapEarly, EarlyAreasBecomeBusyAndTheRestIsFree)
{
	vorix_test::FakeMemory mem;
	mem.boot(4096, 4096);
	high_memory = (void *)0x40000000;
	const unsigned long start = VMALLOC_AREA_START; // 0x40800000
	vm_struct fixed{}, placed{}, aligned{};
	fixed.addr = (void *)(start + 0x3000);
	fixed.size = 0x2000;
	vm_area_add_early(&fixed);
	placed.size = 0x1000;
	vm_area_register_early(&placed, PAGE_SIZE); // above every listed area
	aligned.size = 0x4000;
	vm_area_register_early(&aligned, 0x10000);
	EXPECT_EQ((unsigned long)placed.addr, start + 0x5000);
	EXPECT_EQ((unsigned long)aligned.addr, start + 0x10000);
	EXPECT_EQ(vmap_early_list, &fixed);
	EXPECT_EQ(fixed.next, &placed);
	EXPECT_EQ(placed.next, &aligned);
	// Not ready before start-up initialisation.
	EXPECT_EQ(PTR_ERR(alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, start, VMALLOC_AREA_END, -1, GFP_KERNEL, 0)), -EBUSY);
	vmap_allocator_init();
	EXPECT_TRUE(vmap_free_tree_valid());
	EXPECT_EQ(vmalloc_lookup_area((char *)fixed.addr + 0x1fff), &fixed);
	EXPECT_EQ(vmalloc_lookup_area(placed.addr), &placed);
	EXPECT_EQ(vmalloc_lookup_area(aligned.addr), &aligned);
	// Gaps: [1, start + 0x3000), [start + 0x6000, start + 0x10000) and
	// from start + 0x14000 to the last byte.
	EXPECT_EQ(vmap_free_space_count(), 3ul);
	auto get = [&](unsigned long size) {
		vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, start, VMALLOC_AREA_END, -1, GFP_KERNEL, 0);
		return IS_ERR(va) ? 0ul : va->va_start;
	};
	EXPECT_EQ(get(0x3000), start);
	EXPECT_EQ(get(0x4000), start + 0x6000);
	EXPECT_EQ(get(0xb000), start + 0x14000); // too big for the last gap below
	EXPECT_EQ(get(0x6000), start + 0xa000);
	// The space below the vmalloc range is free too, for requests that ask.
	vmap_area *low = alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, 0x1000, 0x2000, -1, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(low));
	EXPECT_EQ(low->va_start, 0x1000ul);
	EXPECT_TRUE(vmap_free_tree_valid());
}
