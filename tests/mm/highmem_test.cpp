// High-memory mappings over fake page tables: persistent mappings are
// shared and counted, released slots are reused only after a flush, local
// mappings nest as a stack, low memory needs no mapping.
#include <gtest/gtest.h>
#include <asm/pgtable_areas.h>
#include "fake_memory.h"
#include <vorix/highmem.h>

using namespace vorix;

namespace {
unsigned long fake_pkmap_ptes[LAST_PKMAP];
unsigned long fake_local_ptes[256];

struct Highmem : ::testing::Test {
	vorix_test::FakeMemory mem;
	void SetUp() override
	{
		mem.boot(6144, 4096, 5120); // 4 MiB of high memory at the top
		pkmap_page_table = fake_pkmap_ptes;
		pkmap_base_addr = PKMAP_WINDOW_BASE;
		kmap_local_base_addr = FIXADDR_TOP - FIX_KMAP_BEGIN * PAGE_SIZE;
		kmap_local_ptes = &fake_local_ptes[200];
	}
};
} // namespace

TEST_F(Highmem, PersistentMappingsAreSharedAndCounted)
{
	page *hp = alloc_pages(GFP_HIGHUSER, 0);
	ASSERT_NE(hp, nullptr);
	EXPECT_TRUE(PageHighMem(hp));
	EXPECT_EQ(page_address(hp), nullptr); // not mapped yet
	void *a = kmap(hp);
	void *b = kmap(hp);
	EXPECT_EQ(a, b);
	EXPECT_GE((unsigned long)a, PKMAP_WINDOW_BASE);
	EXPECT_LT((unsigned long)a, PKMAP_WINDOW_BASE + (4ul << 20));
	EXPECT_EQ(page_address(hp), a);
	unsigned long slot = ((unsigned long)a - PKMAP_WINDOW_BASE) >> PAGE_SHIFT;
	EXPECT_EQ(fake_pkmap_ptes[slot] >> PAGE_SHIFT, page_pfn(hp));
	kunmap(hp);
	kunmap(hp);
	// Released but still mapped until the next flush.
	EXPECT_EQ(page_address(hp), a);
	pkmap_flush_unused();
	EXPECT_EQ(page_address(hp), nullptr);
	EXPECT_EQ(fake_pkmap_ptes[slot], 0ul);
	__free_pages(hp, 0);
}

TEST_F(Highmem, LocalMappingsNestAsAStack)
{
	page *low = alloc_pages(GFP_KERNEL, 0);
	page *h1 = alloc_pages(GFP_HIGHUSER, 0), *h2 = alloc_pages(GFP_HIGHUSER, 0);
	ASSERT_TRUE(low && h1 && h2);
	EXPECT_EQ(kmap_local_page(low), lowmem_page_address(low));
	kunmap_local(lowmem_page_address(low)); // nothing to undo
	void *a = kmap_local_page(h1);
	void *b = kmap_local_page(h2);
	EXPECT_EQ((unsigned long)a, FIXADDR_TOP - 68 * PAGE_SIZE);
	EXPECT_EQ((unsigned long)b, FIXADDR_TOP - 69 * PAGE_SIZE);
	EXPECT_EQ(page_address(h2), b);
	kunmap_local(b);
	kunmap_local(a);
	EXPECT_EQ(fake_local_ptes[200], 0ul);
	EXPECT_EQ(fake_local_ptes[199], 0ul);
	EXPECT_EQ(page_address(h1), nullptr);
	__free_pages(low, 0);
	__free_pages(h1, 0);
	__free_pages(h2, 0);
}

TEST_F(Highmem, FreeHighMemoryIsTheHighZonesFreeCount)
{
	pcp_drain_local(nullptr);
	EXPECT_EQ(nr_free_highmem_pages(),
		  (unsigned long)zone_page_state(&contig_page_data.node_zones[ZONE_HIGHMEM], NR_FREE_PAGES));
	EXPECT_GT(nr_free_highmem_pages(), 1000ul);
	EXPECT_EQ(totalhigh_pages, 1024);
}
