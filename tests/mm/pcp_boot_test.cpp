// The page allocator before per-CPU memory exists: every zone runs on the
// boot record, which caches nothing.
#include <gtest/gtest.h>
#include <vector>
#include "../../mm/internal.h"
#include "fake_memory.h"

using namespace vorix;
using vorix_test::FakeMemory;

TEST(BootPerCpuRecord, FreesGoStraightBackAndAllocationsTakeOneBlock)
{
	FakeMemory mem;
	mem.boot(6144, 4096, 0, false);
	zone *z = &contig_page_data.node_zones[ZONE_NORMAL];
	ASSERT_NE(z->pcp_lists, nullptr);
	EXPECT_EQ(z->pcp_lists[0].high, 0);
	EXPECT_EQ(z->pcp_lists[0].batch, 1);
	for (unsigned int order : {0u, 1u, 3u}) {
		unsigned long before = nr_free_pages();
		page *p = alloc_pages(GFP_KERNEL, order);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(nr_free_pages(), before - (1ul << order)) << "order " << order;
		__free_pages(p, order);
		EXPECT_EQ(nr_free_pages(), before) << "order " << order;
		EXPECT_EQ(z->pcp_lists[0].count, 0);
	}
	// Every frame can still be taken and given back.
	unsigned long before = nr_free_pages();
	std::vector<page *> got;
	while (page *p = alloc_pages(GFP_KERNEL | __GFP_MEMALLOC | __GFP_NOWARN, 0))
		got.push_back(p);
	EXPECT_EQ(got.size(), before);
	for (page *p : got)
		__free_pages(p, 0);
	EXPECT_EQ(nr_free_pages(), before);
	// Draining a zone on the boot record has nothing to do.
	pcp_drain_all_cpus(nullptr, true);
	EXPECT_EQ(nr_free_pages(), before);
}
