// The page-cache kind of the I/O vector iterator: copies follow the file
// position through the folios of an xarray; a hole ends the copy short and
// nothing is ever taken from another index.
#include <gtest/gtest.h>
#if __has_include(<vorix/xarray.h>)
#include <cstring>
#include <vector>
#include <vorix/mm_lite.h>
#include <vorix/scatterlist.h>
#include <vorix/uio.h>
#include <vorix/xarray.h>
#include "data.h"
#include "printk.h"

using namespace vorix;

namespace {
page *frame(unsigned long pfn) { return mem_map + 700 + pfn; }
char *frame_addr(unsigned long pfn) { return static_cast<char *>(page_address(frame(pfn))); }

struct IterXarray : ::testing::Test {
	xarray xa;
	std::vector<unsigned char> src;
	void SetUp() override
	{
		vorix_shim::data_arena();
		static bool nodes_ready = (radix_tree_init(), true);
		(void)nodes_ready;
		xa_init(&xa);
		src.resize(8 * 4096);
		for (size_t k = 0; k < src.size(); k++)
			src[k] = (unsigned char)(k * 7 + 3);
	}
	void TearDown() override
	{
		xa_destroy(&xa);
		EXPECT_EQ(vorix_shim::kmap_local_depth(), 0);
	}
	// File page index -> frame, filled with the file's bytes.
	void put(unsigned long index, unsigned long pfn)
	{
		memcpy(frame_addr(pfn), src.data() + index * 4096, 4096);
		ASSERT_EQ(xa_store(&xa, index, frame(pfn), GFP_KERNEL), nullptr);
	}
};
} // namespace

TEST_F(IterXarray, CopiesAcrossPagesFromTheFilePosition)
{
	put(0, 0);
	put(1, 5);
	put(2, 3);
	iov_iter it;
	iov_iter_xarray(&it, ITER_SOURCE, &xa, 100, 3 * 4096 - 100);
	std::vector<unsigned char> out(3 * 4096);
	EXPECT_EQ(_copy_from_iter(out.data(), 5000, &it), 5000u);
	EXPECT_EQ(memcmp(out.data(), src.data() + 100, 5000), 0);
	EXPECT_EQ(it.seg_offset, 5000u);
	EXPECT_EQ(_copy_from_iter(out.data(), 9000, &it), 3u * 4096 - 5100);
	EXPECT_EQ(memcmp(out.data(), src.data() + 5100, 3 * 4096 - 5100), 0);
	iov_iter_revert(&it, 10);
	EXPECT_EQ(it.remaining, 10u);
	EXPECT_EQ(iov_iter_npages(&it, 10), 1);
}

TEST_F(IterXarray, AHoleEndsTheCopyShortInsteadOfReadingTheNextIndex)
{
	put(0, 0);
	put(2, 2); // index 1 is a hole
	iov_iter it;
	iov_iter_xarray(&it, ITER_SOURCE, &xa, 4000, 8192);
	std::vector<unsigned char> out(8192, 0xEE);
	EXPECT_EQ(_copy_from_iter(out.data(), 8192, &it), 96u);
	EXPECT_EQ(memcmp(out.data(), src.data() + 4000, 96), 0);
	EXPECT_EQ(out[96], 0xEE);
	EXPECT_EQ(it.seg_offset, 96u);
	EXPECT_EQ(it.remaining, 8192u - 96);
	// Once the page is there, the copy resumes exactly there.
	put(1, 1);
	EXPECT_EQ(_copy_from_iter(out.data() + 96, 8192 - 96, &it), 8192u - 96);
	EXPECT_EQ(memcmp(out.data(), src.data() + 4000, 8192), 0);
	// A write into a file range starting in a hole moves nothing.
	iov_iter_xarray(&it, ITER_DEST, &xa, 3 * 4096, 10);
	EXPECT_EQ(_copy_to_iter(src.data(), 10, &it), 0u);
}

TEST_F(IterXarray, MultiPageFolioUsesThePageOfThePosition)
{
	// An order-1 folio at indexes 4 and 5.
	page *head = frame(10);
	head->flags |= 1UL << PG_head;
	head[1].flags = (head[1].flags & ~0xFFUL) | 1;
	head[1].compound_head = (unsigned long)head + 1;
	memcpy(frame_addr(10), src.data() + 4 * 4096, 8192);
	ASSERT_EQ(xa_store_range(&xa, 4, 5, head, GFP_KERNEL), nullptr);
	iov_iter it;
	iov_iter_xarray(&it, ITER_SOURCE, &xa, 4 * 4096 + 4000, 200);
	unsigned char out[200];
	EXPECT_EQ(_copy_from_iter(out, 200, &it), 200u);
	EXPECT_EQ(memcmp(out, src.data() + 4 * 4096 + 4000, 200), 0);
	head->flags &= ~(1UL << PG_head);
	head[1].compound_head = 0;
}

TEST_F(IterXarray, PageHandoutStopsAtTheFirstHole)
{
	put(0, 0);
	put(1, 1);
	put(3, 3); // index 2 is a hole
	iov_iter it;
	iov_iter_xarray(&it, ITER_SOURCE, &xa, 100, 4 * 4096 - 100);
	page *pages[8];
	size_t start;
	int ref = frame(1)->_refcount;
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 1 << 20, 8, &start), 2 * 4096 - 100);
	EXPECT_EQ(start, 100u);
	EXPECT_EQ(pages[0], frame(0));
	EXPECT_EQ(pages[1], frame(1));
	EXPECT_EQ(frame(1)->_refcount, ref + 1);
	EXPECT_EQ(it.seg_offset, 2u * 4096 - 100);
	// At the hole nothing is handed out and the iterator stays.
	page **out = pages;
	EXPECT_EQ(iov_iter_extract_pages(&it, &out, 1 << 20, 8, 0, &start), 0);
	EXPECT_EQ(it.seg_offset, 2u * 4096 - 100);

	scatterlist sgl[4];
	sg_init_table(sgl, 4);
	sg_table t = {sgl, 0, 0};
	iov_iter_xarray(&it, ITER_SOURCE, &xa, 4000, 4 * 4096 - 4000);
	EXPECT_EQ(extract_iter_to_sg(&it, 1 << 20, &t, 4, 0), 2 * 4096 - 4000);
	EXPECT_EQ(t.nr_mapped, 2u);
	EXPECT_EQ(sgl[0].offset, 4000u);
	EXPECT_EQ(sg_page(&sgl[1]), frame(1));
	EXPECT_EQ(it.remaining, 2u * 4096);
}

TEST_F(IterXarray, ValueEntryStopsWithAWarning)
{
	put(0, 0);
	ASSERT_EQ(xa_store(&xa, 1, xa_mk_value(7), GFP_KERNEL), nullptr);
	vorix_shim::printk_clear();
	iov_iter it;
	iov_iter_xarray(&it, ITER_SOURCE, &xa, 0, 8192);
	std::vector<unsigned char> out(8192);
	EXPECT_EQ(_copy_from_iter(out.data(), 8192, &it), 4096u);
	EXPECT_NE(vorix_shim::printk_log().find("WARNING"), std::string::npos);
}
#endif
