// Start-up memory: region lists stay sorted and merged, the free-range walk
// yields memory minus reserved in address order, allocation is top-down.
#include <gtest/gtest.h>
#include <utility>
#include <vector>
#include <vorix/memblock.h>

using namespace vorix;

namespace {
std::vector<std::pair<u32, u32>> free_ranges()
{
	std::vector<std::pair<u32, u32>> out;
	u64 i;
	phys_addr_t s, e;
	for_each_free_mem_range(i, MEMBLOCK_NONE, &s, &e)
		out.push_back({s, e});
	return out;
}

struct Memblock : ::testing::Test {
	void SetUp() override { memblock_reset(); }
};
} // namespace

TEST_F(Memblock, AddMergesTouchingAndOverlappingRanges)
{
	ASSERT_EQ(memblock_add(0x100000, 0x100000), 0);
	ASSERT_EQ(memblock_add(0x300000, 0x100000), 0);
	ASSERT_EQ(memblock.memory.cnt, 2u);
	ASSERT_EQ(memblock_add(0x1ff000, 0x101000), 0); // bridges both
	ASSERT_EQ(memblock.memory.cnt, 1u);
	EXPECT_EQ(memblock.memory.regions[0].base, 0x100000u);
	EXPECT_EQ(memblock.memory.regions[0].size, 0x300000u);
	// Memory above 4 GiB - 4 KiB is not kept.
	ASSERT_EQ(memblock_add(0xfff00000ull, 0x200000ull), 0);
	EXPECT_EQ(memblock_end_of_DRAM(), 0xfffff000u);
}

TEST_F(Memblock, FreeRangeWalkSkipsReservedPieces)
{
	memblock_add(0x1000, 0x9e000);    // [0x1000, 0x9f000)
	memblock_add(0x100000, 0x700000); // [1 MiB, 8 MiB)
	memblock_reserve(0, 0x2000);      // overlaps the first region's start
	memblock_reserve(0x200000, 0x100000);
	memblock_reserve(0x7ff000, 0x2000); // straddles the end of memory
	auto r = free_ranges();
	std::vector<std::pair<u32, u32>> want = {
		{0x2000, 0x9f000}, {0x100000, 0x200000}, {0x300000, 0x7ff000}};
	EXPECT_EQ(r, want);

	// Without reserved regions the walk yields the memory list itself.
	memblock.reserved.cnt = 0;
	want = {{0x1000, 0x9f000}, {0x100000, 0x800000}};
	EXPECT_EQ(free_ranges(), want);
}

TEST_F(Memblock, ReservedRegionCoveringSeveralMemoryRegions)
{
	memblock_add(0x0, 0x10000);
	memblock_add(0x20000, 0x10000);
	memblock_add(0x40000, 0x10000);
	memblock_reserve(0x8000, 0x3c000); // [0x8000, 0x44000)
	std::vector<std::pair<u32, u32>> want = {{0x0, 0x8000}, {0x44000, 0x50000}};
	EXPECT_EQ(free_ranges(), want);
}

TEST_F(Memblock, AllocationIsTopDownBelowTheLimitAndAligned)
{
	memblock_add(0x100000, 0x1000000); // [1 MiB, 17 MiB)
	memblock_set_current_limit(0x800000);
	phys_addr_t a = memblock_phys_alloc_range(0x3000, 0x4000, 0, 0);
	EXPECT_EQ(a, 0x7fc000u); // highest 16 KiB-aligned start that fits below 8 MiB
	phys_addr_t b = memblock_phys_alloc_range(0x1000, 0x1000, 0, 0);
	EXPECT_EQ(b, 0x7ff000u); // the gap above the first block
	phys_addr_t c = memblock_phys_alloc_range(0x1000, 0x1000, 0, 0);
	EXPECT_EQ(c, 0x7fb000u);
	EXPECT_TRUE(memblock_is_reserved(0x7fd000));
	// A request larger than any free range fails with 0.
	EXPECT_EQ(memblock_phys_alloc_range(0x1000000, 0x1000, 0, 0), 0u);
	// Freeing gives the range back to the walk.
	memblock_phys_free(a, 0x3000);
	EXPECT_FALSE(memblock_is_reserved(0x7fd000));
	// A minimum address is honoured.
	EXPECT_EQ(memblock_phys_alloc_range(0x1000, 0x1000, 0x100000, 0x102000), 0x101000u);
}
