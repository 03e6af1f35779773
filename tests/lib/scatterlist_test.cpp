// Scatter-gather tables and their iteration: chaining at the chunk
// boundary, freeing partial tables, building from pages with merging,
// pools, lists with their own pages, mapping iterators and copies.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <vorix/errno.h>
#include <vorix/scatterlist.h>
#include "data.h"
#include "printk.h"
#include "shim.h"

using namespace vorix;

namespace {
struct Fixture : ::testing::Test {
	void SetUp() override
	{
		vorix_shim::data_arena();
		base_in_use = vorix_shim::arena_pages_in_use();
	}
	void TearDown() override
	{
		vorix_shim::fail_allocations_after = -1;
		EXPECT_EQ(vorix_shim::arena_pages_in_use(), base_in_use) << "pages leaked";
		EXPECT_EQ(vorix_shim::kmap_local_depth(), 0);
	}
	long base_in_use;
};
using SgTable = Fixture;
using SgIter = Fixture;

// Pages the tests use directly: the upper half of the arena, which the
// arena's page allocator does not reach in these tests.
page *frame(unsigned long pfn) { return mem_map + 512 + pfn; }
} // namespace

TEST_F(SgTable, ChainsAtTheChunkBoundary)
{
	sg_table t;
	ASSERT_EQ(sg_alloc_table(&t, 204, GFP_KERNEL), 0);
	EXPECT_EQ(t.nr_orig, 204u);
	EXPECT_EQ(vorix_shim::arena_pages_in_use(), base_in_use + 1) << "one page-sized chunk";
	EXPECT_FALSE(sg_is_chain(&t.first[203]));
	EXPECT_TRUE(sg_is_last(&t.first[203]));
	EXPECT_EQ(sg_nents(t.first), 204);
	sg_free_table(&t);
	EXPECT_EQ(t.first, nullptr);

	ASSERT_EQ(sg_alloc_table(&t, 205, GFP_KERNEL), 0);
	EXPECT_EQ(t.nr_orig, 205u);
	EXPECT_TRUE(sg_is_chain(&t.first[203]));
	scatterlist *second = sg_chain_ptr(&t.first[203]);
	EXPECT_TRUE(sg_is_last(&second[1]));
	EXPECT_EQ(sg_next(&t.first[202]), second);
	EXPECT_EQ(sg_nents(t.first), 205);
	EXPECT_EQ(sg_last(t.first, 205), &second[1]);
	sg_free_table(&t);

	// 203 * 2 + 1 data entries: three chunks, two of them full pages.
	ASSERT_EQ(sg_alloc_table(&t, 407, GFP_KERNEL), 0);
	EXPECT_EQ(sg_nents(t.first), 407);
	EXPECT_EQ(vorix_shim::arena_pages_in_use(), base_in_use + 2);
	sg_free_table(&t);

	EXPECT_EQ(sg_alloc_table(&t, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(t.first, nullptr);
	EXPECT_EQ(t.nr_orig, 0u);
	sg_free_table(&t); // nothing to do
}

TEST_F(SgTable, FailedChunkAllocationFreesWhatWasAllocated)
{
	sg_table t;
	for (int fail_at = 0; fail_at < 3; fail_at++) {
		vorix_shim::fail_allocations_after = fail_at;
		EXPECT_EQ(sg_alloc_table(&t, 500, GFP_KERNEL), -ENOMEM);
		vorix_shim::fail_allocations_after = -1;
		EXPECT_EQ(vorix_shim::arena_pages_in_use(), base_in_use);
	}
	// __sg_alloc_table leaves a freeable table: the unfinished link counts.
	vorix_shim::fail_allocations_after = 1;
	EXPECT_EQ(__sg_alloc_table(&t, 500, SG_CHUNK_MAX, nullptr, 0, GFP_KERNEL, sg_chunk_alloc), -ENOMEM);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_EQ(t.nr_orig, 204u);
	sg_free_table(&t);
}

TEST_F(SgTable, NavigationHelpers)
{
	scatterlist sg[4];
	sg_init_table(sg, 4);
	for (int i = 0; i < 4; i++)
		sg[i].length = 100;
	EXPECT_EQ(sg_nents_for_len(sg, 0), 0);
	EXPECT_EQ(sg_nents_for_len(sg, 100), 1);
	EXPECT_EQ(sg_nents_for_len(sg, 101), 2);
	EXPECT_EQ(sg_nents_for_len(sg, 400), 4);
	EXPECT_EQ(sg_nents_for_len(sg, 401), -EINVAL);
	EXPECT_EQ(sg_nents_for_len(nullptr, 1), -EINVAL);
	EXPECT_EQ(sg_nents(nullptr), 0);
	// Setting a page keeps the marks; the end mark clears the chain mark.
	sg_set_page(&sg[3], frame(1), 10, 0);
	EXPECT_TRUE(sg_is_last(&sg[3]));
	EXPECT_EQ(sg_page(&sg[3]), frame(1));
	sg[2].page_word |= SG_CHAIN;
	sg_mark_end(&sg[2]);
	EXPECT_FALSE(sg_is_chain(&sg[2]));
	EXPECT_DEATH(sg_assign_page(&sg[0], reinterpret_cast<page *>((char *)frame(1) + 1)), "");
	EXPECT_DEATH(sg_last(sg, 2), "");

	char *buf = static_cast<char *>(page_address(frame(3))) + 100;
	scatterlist one;
	sg_init_one(&one, buf, 50);
	EXPECT_EQ(sg_page(&one), frame(3));
	EXPECT_EQ(one.offset, 100u);
	EXPECT_EQ(one.length, 50u);
	EXPECT_TRUE(sg_is_last(&one));
	EXPECT_EQ(sg_virt(&one), buf);
}

TEST_F(SgTable, FromPagesMergesContiguousFramesUpToTheSegmentLimit)
{
	page *pages[4] = {frame(10), frame(11), frame(12), frame(20)};
	sg_table t;
	ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, pages, 4, 0, 16384, 8192, GFP_KERNEL), 0);
	ASSERT_EQ(t.nr_orig, 3u);
	EXPECT_EQ(sg_page(&t.first[0]), frame(10));
	EXPECT_EQ(t.first[0].length, 8192u);
	EXPECT_EQ(sg_page(&t.first[1]), frame(12));
	EXPECT_EQ(t.first[1].length, 4096u);
	EXPECT_EQ(sg_page(&t.first[2]), frame(20));
	EXPECT_TRUE(sg_is_last(&t.first[2]));
	sg_free_table(&t);
	ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, pages, 4, 0, 16384, 4096, GFP_KERNEL), 0);
	EXPECT_EQ(t.nr_orig, 4u);
	sg_free_table(&t);
	// An offset into the first page and a short size.
	ASSERT_EQ(sg_alloc_table_from_pages_segment(&t, pages, 3, 100, 10000, 65536, GFP_KERNEL), 0);
	EXPECT_EQ(t.nr_orig, 1u);
	EXPECT_EQ(t.first[0].offset, 100u);
	EXPECT_EQ(t.first[0].length, 10000u);
	sg_free_table(&t);
	EXPECT_EQ(sg_alloc_table_from_pages_segment(&t, pages, 4, 0, 16384, 4095, GFP_KERNEL), -EINVAL);
}

TEST_F(SgTable, AppendContinuesTheLastEntryAndChainsNewChunks)
{
	sg_append_table a = {};
	page *first[2] = {frame(0), frame(1)};
	ASSERT_EQ(sg_alloc_append_table_from_pages(&a, first, 2, 0, 8192, 1 << 20, 400, GFP_KERNEL), 0);
	EXPECT_EQ(a.table.nr_orig, 1u);
	page *more[2] = {frame(2), frame(3)};
	ASSERT_EQ(sg_alloc_append_table_from_pages(&a, more, 2, 0, 8192, 1 << 20, 300, GFP_KERNEL), 0);
	EXPECT_EQ(a.table.nr_orig, 1u) << "merged into the last entry";
	EXPECT_EQ(a.table.first[0].length, 4u * 4096);
	vorix_shim::printk_clear();
	EXPECT_EQ(sg_alloc_append_table_from_pages(&a, more, 1, 8, 10, 1 << 20, 0, GFP_KERNEL), -EINVAL);
	EXPECT_NE(vorix_shim::printk_log().find("WARNING"), std::string::npos);
	// 300 scattered pages: more than a chunk, so chunks get chained.
	std::vector<page *> sc;
	for (int i = 0; i < 300; i++)
		sc.push_back(frame(10 + 2 * i));
	ASSERT_EQ(sg_alloc_append_table_from_pages(&a, sc.data(), 300, 0, 300 * 4096, 4096, 0, GFP_KERNEL), 0);
	EXPECT_EQ(a.table.nr_orig, 301u);
	EXPECT_EQ(sg_nents(a.table.first), 301);
	scatterlist *sg;
	unsigned int i;
	unsigned long total = 0;
	for_each_sg(a.table.first, sg, a.table.nr_orig, i)
		total += sg->length;
	EXPECT_EQ(total, 4u * 4096 + 300 * 4096);
	sg_free_append_table(&a);
}

TEST_F(SgTable, AppendBeyondTheAnnouncedPagesIsRefusedNotChainedFromAShortChunk)
{
	sg_append_table a = {};
	page *first[1] = {frame(0)};
	ASSERT_EQ(sg_alloc_append_table_from_pages(&a, first, 1, 0, 4096, 4096, 1, GFP_KERNEL), 0);
	EXPECT_EQ(a.total_ents, 2u);
	std::vector<page *> sc;
	for (int i = 0; i < 5; i++)
		sc.push_back(frame(10 + 2 * i));
	vorix_shim::printk_clear();
	EXPECT_EQ(sg_alloc_append_table_from_pages(&a, sc.data(), 5, 0, 5 * 4096, 4096, 0, GFP_KERNEL), -EINVAL);
	EXPECT_NE(vorix_shim::printk_log().find("WARNING"), std::string::npos);
	sg_free_append_table(&a);
}

TEST_F(SgTable, ChainedTablesFromThePools)
{
	ASSERT_EQ(sg_pool_init(), 0);
	scatterlist inline_sg[8];
	sg_table t = {inline_sg, 0, 0};
	ASSERT_EQ(sg_alloc_table_chained(&t, 5, inline_sg, 8), 0);
	EXPECT_EQ(t.first, inline_sg);
	EXPECT_TRUE(sg_is_last(&inline_sg[4]));
	sg_free_table_chained(&t, 8);

	scatterlist tiny[1];
	t = {tiny, 0, 0};
	ASSERT_EQ(sg_alloc_table_chained(&t, 20, tiny, 1), 0);
	EXPECT_NE(t.first, tiny);
	EXPECT_EQ(sg_nents(t.first), 20);
	sg_free_table_chained(&t, 1);

	// 300 entries over 128-entry pool chunks: 127 + 127 + 46.
	t = {};
	ASSERT_EQ(sg_alloc_table_chained(&t, 300, nullptr, 0), 0);
	EXPECT_EQ(sg_nents(t.first), 300);
	sg_free_table_chained(&t, 0);
	EXPECT_DEATH(sg_pool_alloc(129, GFP_ATOMIC), "");
	EXPECT_DEATH(sg_alloc_table_chained(&t, 0, nullptr, 0), "");
}

TEST_F(SgTable, ListsWithTheirOwnPages)
{
	unsigned int n = 0;
	scatterlist *sgl = sgl_alloc(10000, GFP_KERNEL, &n);
	ASSERT_NE(sgl, nullptr);
	EXPECT_EQ(n, 3u);
	EXPECT_EQ(sgl[0].length, 4096u);
	EXPECT_EQ(sgl[1].length, 4096u);
	EXPECT_EQ(sgl[2].length, 1808u);
	EXPECT_TRUE(sg_is_last(&sgl[2]));
	EXPECT_EQ(vorix_shim::arena_pages_in_use(), base_in_use + 3);
	sgl_free(sgl);
	sgl = sgl_alloc_order(3 * 8192, 1, true, GFP_KERNEL, &n);
	ASSERT_NE(sgl, nullptr);
	EXPECT_EQ(n, 3u);
	EXPECT_TRUE(sg_is_last(&sgl[3]));
	EXPECT_EQ(sg_page(&sgl[3]), nullptr);
	sgl_free_order(sgl, 1);
	vorix_shim::fail_allocations_after = 2;
	EXPECT_EQ(sgl_alloc(4 * 4096, GFP_KERNEL, &n), nullptr);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_EQ(sgl_alloc(1ULL << 32, GFP_KERNEL, &n), nullptr);
}

TEST_F(SgIter, PiecesNeverCrossAPage)
{
	scatterlist sg[1];
	sg_init_table(sg, 1);
	sg_set_page(sg, frame(0), 100, 5000);
	sg_miter m;
	sg_miter_start(&m, sg, 1, MITER_ATOMIC | MITER_FROM_SG);
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 100u);
	EXPECT_EQ(m.page, frame(1));
	EXPECT_EQ(m.addr, (char *)page_address(frame(1)) + 904);
	EXPECT_FALSE(sg_miter_next(&m));
	sg_miter_stop(&m);

	sg_set_page(sg, frame(0), 6000, 0);
	sg_miter_start(&m, sg, 1, MITER_FROM_SG);
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 4096u);
	ASSERT_TRUE(sg_miter_next(&m));
	EXPECT_EQ(m.length, 1904u);
	EXPECT_FALSE(sg_miter_next(&m));
	sg_miter_stop(&m);

	vorix_shim::printk_clear();
	sg_miter_start(&m, sg, 1, MITER_ATOMIC);
	EXPECT_NE(vorix_shim::printk_log().find("WARNING"), std::string::npos);

	sg_page_iter pi;
	__sg_page_iter_start(&pi, sg, 0, 0);
	EXPECT_FALSE(__sg_page_iter_next(&pi));
	sg[0].dma_len = 9000;
	__sg_page_iter_start(&pi, sg, 1, 0);
	int pages = 0;
	while (__sg_page_iter_dma_next(&pi))
		pages++;
	EXPECT_EQ(pages, 3);
}

TEST_F(SgIter, CopiesAcrossEntriesWithSkip)
{
	scatterlist sg[3];
	sg_init_table(sg, 3);
	sg_set_page(&sg[0], frame(0), 5000, 3000); // crosses into frame 1
	sg_set_page(&sg[1], frame(4), 10, 4090);   // crosses into frame 5
	sg_set_page(&sg[2], frame(7), 3000, 0);
	const size_t total = 5000 + 10 + 3000;
	std::vector<unsigned char> src(total + 100), out(total + 100, 0xEE);
	for (size_t i = 0; i < src.size(); i++)
		src[i] = (unsigned char)(i * 7 + 1);

	EXPECT_EQ(sg_copy_from_buffer(sg, 3, src.data(), total + 100), total);
	EXPECT_EQ(((unsigned char *)page_address(frame(5)))[3], src[5000 + 9]);
	EXPECT_EQ(sg_copy_to_buffer(sg, 3, out.data(), 50), 50u);
	EXPECT_EQ(memcmp(out.data(), src.data(), 50), 0);
	EXPECT_EQ(out[50], 0xEE);
	EXPECT_EQ(sg_copy_to_buffer(sg, 3, out.data(), total + 100), total);
	EXPECT_EQ(memcmp(out.data(), src.data(), total), 0);
	std::fill(out.begin(), out.end(), 0);
	EXPECT_EQ(sg_pcopy_to_buffer(sg, 3, out.data(), 20, 4995), 20u);
	EXPECT_EQ(memcmp(out.data(), src.data() + 4995, 20), 0);
	EXPECT_EQ(sg_pcopy_from_buffer(sg, 3, src.data(), 10, total + 1), 0u);
	EXPECT_EQ(sg_zero_buffer(sg, 3, 8, 5005), 8u);
	EXPECT_EQ(sg_copy_to_buffer(sg, 3, out.data(), total), total);
	for (size_t i = 0; i < total; i++)
		ASSERT_EQ(out[i], i >= 5005 && i < 5013 ? 0 : src[i]) << i;
	// Only the first entry when the entry count says so.
	EXPECT_EQ(sg_copy_to_buffer(sg, 1, out.data(), total), 5000u);
}
