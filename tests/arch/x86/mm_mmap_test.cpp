// The mmap layout of a new address space (top-down and legacy bases, the
// stack gap and its clamps, randomisation) and the /dev/mem range checks.
#include <gtest/gtest.h>
#include "../../../arch/x86/mm/mmap.h"
#include <vorix/mm.h>
#include <vorix/resource.h>

using namespace vorix;

namespace {
constexpr unsigned long TOP = 0xC0000000ul, MB = 1ul << 20, INFINITY_RLIM = ~0ul;
} // namespace

TEST(X86Mmap, TopDownBaseLeavesTheStackItsRoom)
{
	const struct {
		unsigned long rlimit;
		bool randomize;
		unsigned long gap;
	} cases[] = {
		{8 * MB, false, 128 * MB},				// small gaps are raised to 128 MiB
		{8 * MB, true, 128 * MB},
		{256 * MB, false, 257 * MB},
		{256 * MB, true, 257 * MB + 0x7FF000},
		{INFINITY_RLIM, true, 0xA0000000},			// unlimited: at most 2.5 GiB
		{INFINITY_RLIM - 0x1000, false, 0xA0000000},		// the guard gap would wrap: skipped
		{0, false, 128 * MB},
	};
	for (auto &c : cases) {
		mmap_layout mm{};
		x86_pick_mmap_layout(&mm, c.rlimit, 0, c.randomize ? PF_RANDOMIZE : 0);
		EXPECT_FALSE(mm.bottom_up);
		unsigned long below = TOP - c.gap - mm.mmap_base; // the random part
		EXPECT_EQ(mm.mmap_base % PAGE_SIZE, 0ul);
		EXPECT_EQ(below % PAGE_SIZE, 0ul) << c.rlimit;
		EXPECT_LT(below, 256 * PAGE_SIZE) << c.rlimit;
		if (!c.randomize) {
			EXPECT_EQ(below, 0ul) << c.rlimit;
		}
		// Both bases carry the same random offset.
		EXPECT_EQ(mm.mmap_legacy_base, 0x40000000ul + below);
	}
}

TEST(X86Mmap, RandomisationMovesTheBasesByWholePages)
{
	unsigned int saved = mmap_rnd_bits;
	unsigned long seen_nonzero = 0;
	for (int i = 0; i < 64; i++) {
		unsigned long r = x86_mmap_rnd();
		EXPECT_EQ(r % PAGE_SIZE, 0ul);
		EXPECT_LT(r, 256ul * PAGE_SIZE);
		seen_nonzero |= r;
	}
	EXPECT_NE(seen_nonzero, 0ul);
	mmap_rnd_bits = 0;
	mmap_layout mm{};
	x86_pick_mmap_layout(&mm, 8 * MB, 0, PF_RANDOMIZE);
	EXPECT_EQ(mm.mmap_base, TOP - 128 * MB);
	EXPECT_EQ(mm.mmap_legacy_base, 0x40000000ul);
	mmap_rnd_bits = saved;
}

TEST(X86Mmap, LegacyLayoutGrowsUpFromOneGigabyte)
{
	mmap_layout mm{};
	x86_pick_mmap_layout(&mm, 8 * MB, ADDR_COMPAT_LAYOUT, PF_RANDOMIZE);
	EXPECT_TRUE(mm.bottom_up);
	EXPECT_EQ(mm.mmap_base, mm.mmap_legacy_base);
	EXPECT_GE(mm.mmap_base, 0x40000000ul);
	EXPECT_LT(mm.mmap_base, 0x40000000ul + 256 * PAGE_SIZE);
	legacy_va_layout = 1;
	x86_pick_mmap_layout(&mm, 8 * MB, 0, 0);
	EXPECT_TRUE(mm.bottom_up);
	EXPECT_EQ(mm.mmap_base, 0x40000000ul);
	legacy_va_layout = 0;
}

TEST(X86Mmap, HintsMustLieBelowTheKernel)
{
	const struct {
		unsigned long addr, len;
		bool valid;
	} cases[] = {
		{0xBFFFF000, 0x2000, false}, {0xBFFFE000, 0x2000, true}, {0, TOP, true},
		{0, TOP + 0x1000, false},    {0x1000, 0x1000, true},     {TOP - 0x1000, 0x1000, true},
	};
	for (auto &c : cases)
		EXPECT_EQ(x86_mmap_hint_valid(c.addr, c.len), c.valid) << std::hex << c.addr << "+" << c.len;
	EXPECT_EQ(x86_task_size(), TOP);
}

TEST(X86DevMem, RamIsHiddenAndExclusiveClaimsAreRefused)
{
	resource low = {0x0, 0x9fbff, "System RAM", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY, 0, nullptr, nullptr, nullptr};
	resource bios = {0xf0000, 0xfffff, "System ROM", IORESOURCE_MEM | IORESOURCE_BUSY, 0, nullptr, nullptr, nullptr};
	resource ram = {0x100000, 0x7ffffff, "System RAM", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY, 0, nullptr, nullptr,
			nullptr};
	resource bar = {0xfe000000, 0xfe0fffff, "pci bar", IORESOURCE_MEM, 0, nullptr, nullptr, nullptr};
	resource drv = {0xfe001000, 0xfe001fff, "driver", IORESOURCE_MEM | IORESOURCE_BUSY | IORESOURCE_EXCLUSIVE, 0,
			nullptr, nullptr, nullptr};
	for (resource *r : {&low, &bios, &ram, &bar})
		ASSERT_EQ(insert_resource(&iomem_resource, r), 0);
	ASSERT_EQ(insert_resource(&bar, &drv), 0);
	const struct {
		unsigned long pfn;
		int access;
	} cases[] = {
		{0x10, 2},	// RAM in the first MiB: reads as zeros
		{0x9f, 2},	// partly RAM
		{0xa0, 1},	// the legacy video hole
		{0xf0, 1},	// firmware, not RAM
		{0x100, 0},	// RAM above 1 MiB
		{0x7fff, 0},
		{0x8000, 1},	// nothing there
		{0xfe000, 1},	// a device range nobody claimed for itself
		{0xfe001, 0},	// claimed exclusively by its driver
	};
	for (auto &c : cases)
		EXPECT_EQ(phys_mem_pfn_access_allowed(c.pfn), c.access) << std::hex << c.pfn;
	for (resource *r : {&drv, &bar, &ram, &bios, &low})
		ASSERT_EQ(release_resource(r), 0);
}

TEST(X86DevMem, ReadsStopAtTheEndOfLowMemory)
{
	void *saved = high_memory;
	high_memory = (void *)(0xC0000000ul + 64 * MB);
	EXPECT_TRUE(x86_devmem_phys_range_valid(0, 64 * MB));
	EXPECT_TRUE(x86_devmem_phys_range_valid(64 * MB - 1, 1));
	EXPECT_FALSE(x86_devmem_phys_range_valid(64 * MB - 1, 2));
	EXPECT_FALSE(x86_devmem_phys_range_valid(0x100000000ull, 1));
	high_memory = saved;
}

TEST(X86PfnMapped, RangesStaySortedAndMerged)
{
	x86_pfn_mapped_reset();
	EXPECT_FALSE(x86_pfn_range_is_mapped(0, 1));
	x86_pfn_mapped_add(0x100, 0x200);
	x86_pfn_mapped_add(0x400, 0x500);
	x86_pfn_mapped_add(0x0, 0x80);
	EXPECT_TRUE(x86_pfn_range_is_mapped(0x100, 0x200));
	EXPECT_TRUE(x86_pfn_range_is_mapped(0x10, 0x20));
	EXPECT_FALSE(x86_pfn_range_is_mapped(0x80, 0x81));
	EXPECT_FALSE(x86_pfn_range_is_mapped(0x1ff, 0x401)); // spans a hole
	// Touching and overlapping ranges become one.
	x86_pfn_mapped_add(0x200, 0x300);
	x86_pfn_mapped_add(0x2f0, 0x400);
	x86_pfn_mapped_add(0x80, 0x100);
	EXPECT_TRUE(x86_pfn_range_is_mapped(0x0, 0x500));
	EXPECT_FALSE(x86_pfn_range_is_mapped(0x0, 0x501));
	// A full table drops further disjoint ranges with a warning.
	x86_pfn_mapped_reset();
	for (unsigned long i = 0; i < 0x83; i++)
		x86_pfn_mapped_add(i * 4, i * 4 + 2);
	EXPECT_TRUE(x86_pfn_range_is_mapped(0x82 * 4, 0x82 * 4 + 2));
	x86_pfn_mapped_add(0x1000, 0x1001);
	EXPECT_FALSE(x86_pfn_range_is_mapped(0x1000, 0x1001));
	x86_pfn_mapped_add(2, 4); // merging into a neighbour still works
	EXPECT_TRUE(x86_pfn_range_is_mapped(0, 6));
	x86_pfn_mapped_reset();
}
