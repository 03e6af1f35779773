// Allocation-path rules over a fake physical memory: reserve permissions,
// high memory kept away from callers that need an address, folios.
#include <gtest/gtest.h>
#include <vector>
#include "../../mm/internal.h"
#include "fake_memory.h"

using namespace vorix;
using vorix_test::FakeMemory;

TEST(AllocPaths, ReservePermissions)
{
	struct {
		gfp_t gfp;
		unsigned int ap;
	} cases[] = {
		{GFP_KERNEL, 0},
		{GFP_ATOMIC, 0},
		{GFP_KERNEL | __GFP_MEMALLOC, AP_NO_WATERMARKS},
		{GFP_ATOMIC | __GFP_MEMALLOC | __GFP_NOMEMALLOC, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(gfp_reserves_allowed(c.gfp), c.ap) << std::hex << c.gfp;
}

TEST(AllocPaths, AddressedAllocationsNeverComeFromHighMemory)
{
	FakeMemory mem;
	mem.boot(6144, 4096, 5120); // the top 4 MiB are high memory
	std::vector<unsigned long> got;
	// Take every low frame; high memory must still not be handed out.
	while (unsigned long a = __get_free_pages(GFP_HIGHUSER | __GFP_MEMALLOC | __GFP_NOWARN, 0)) {
		EXPECT_FALSE(PageHighMem(kaddr_page((void *)a)));
		got.push_back(a);
	}
	EXPECT_GT(got.size(), 3000u);
	page *high = alloc_pages(GFP_HIGHUSER, 0);
	ASSERT_NE(high, nullptr);
	EXPECT_TRUE(PageHighMem(high));
	__free_pages(high, 0);
	for (unsigned long a : got)
		free_pages(a, 0);
}

TEST(AllocPaths, FoliosAreCompound)
{
	FakeMemory mem;
	mem.boot(6144, 4096);
	page *f = __folio_alloc(GFP_KERNEL, 2, 0, nullptr);
	ASSERT_NE(f, nullptr);
	EXPECT_TRUE(PageHead(f));
	EXPECT_EQ(compound_head(f + 3), f);
	EXPECT_EQ(compound_order(f), 2u);
	__free_pages(f, 2);
}
