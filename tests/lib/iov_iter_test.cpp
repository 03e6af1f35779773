// The I/O vector iterator over every kind it supports, against faults in
// the fake user memory: short counts, segment offsets, reverts after a
// partial copy, the limits of import, checksums, page copies and handout.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <vorix/errno.h>
#include <vorix/scatterlist.h>
#include <vorix/slab.h>
#include <vorix/uio.h>
#include <vorix/user_pages.h>
#include "data.h"
#include "printk.h"
#include "shim.h"
#include "uaccess.h"

using namespace vorix;

namespace {
constexpr unsigned long UBASE = 0x12000000;
constexpr size_t USIZE = 16 * 4096;

struct IovIter : ::testing::Test {
	char *u = nullptr;
	std::vector<unsigned char> src, dst;
	void SetUp() override
	{
		vorix_shim::data_arena();
		u = static_cast<char *>(vorix_shim::user_arena_map(UBASE, USIZE));
		ASSERT_NE(u, nullptr);
		src.resize(USIZE);
		dst.assign(USIZE, 0);
		for (size_t k = 0; k < USIZE; k++)
			src[k] = (unsigned char)(k * 13 + 5);
		vorix_shim::printk_clear();
	}
	void TearDown() override
	{
		vorix_shim::user_fault_clear();
		vorix_shim::user_arena_unmap(u, USIZE);
		vorix_shim::fail_allocations_after = -1;
		EXPECT_EQ(vorix_shim::kmap_local_depth(), 0);
	}
	bool warned() { return vorix_shim::printk_log().find("WARNING") != std::string::npos; }
};

page *frame(unsigned long pfn) { return mem_map + 512 + pfn; }
char *frame_addr(unsigned long pfn) { return static_cast<char *>(page_address(frame(pfn))); }
} // namespace

TEST_F(IovIter, UserVectorFaultInSecondSegmentGivesShortCount)
{
	iovec iov[2] = {{u, 100}, {u + 8192, 100}};
	iov_iter it;
	iov_iter_init(&it, ITER_DEST, iov, 2, 200);
	vorix_shim::user_fault_add(u + 8192, 4096);
	EXPECT_EQ(_copy_to_iter(src.data(), 200, &it), 100u);
	EXPECT_EQ(it.remaining, 100u);
	EXPECT_EQ(it.segments, &iov[1]);
	EXPECT_EQ(it.seg_offset, 0u);
	EXPECT_EQ(it.segs_left, 1u);
	EXPECT_EQ(memcmp(u, src.data(), 100), 0);
	// Fault cleared: the retry resumes exactly there.
	vorix_shim::user_fault_clear();
	EXPECT_EQ(fault_in_iov_iter_writeable(&it, 100), 0u);
	EXPECT_EQ(_copy_to_iter(src.data() + 100, 100, &it), 100u);
	EXPECT_EQ(memcmp(u + 8192, src.data() + 100, 100), 0);
	EXPECT_EQ(it.remaining, 0u);
}

TEST_F(IovIter, FaultInsideASegmentStopsAtTheFaultingByteAndRevertGoesBack)
{
	memcpy(u, src.data(), 4096);
	iovec iov[3] = {{u, 30}, {u + 100, 0}, {u + 200, 50}};
	iov_iter it;
	iov_iter_init(&it, ITER_SOURCE, iov, 3, 80);
	vorix_shim::user_fault_add(u + 210, 1);
	EXPECT_EQ(_copy_from_iter(dst.data(), 80, &it), 40u);
	EXPECT_EQ(it.segments, &iov[2]);
	EXPECT_EQ(it.seg_offset, 10u);
	EXPECT_EQ(it.remaining, 40u);
	EXPECT_EQ(it.segs_left, 1u);
	EXPECT_EQ(memcmp(dst.data(), u, 30), 0);
	EXPECT_EQ(memcmp(dst.data() + 30, u + 200, 10), 0);
	// The faulting piece's unread rest is left untouched (no zero fill).
	EXPECT_EQ(dst[40], 0);
	EXPECT_GT(fault_in_iov_iter_readable(&it, 40), 0u);
	iov_iter_revert(&it, 40);
	EXPECT_EQ(it.segments, &iov[0]);
	EXPECT_EQ(it.seg_offset, 0u);
	EXPECT_EQ(it.remaining, 80u);
	EXPECT_EQ(it.segs_left, 3u);
	iov_iter_revert(&it, 0);
	EXPECT_EQ(it.remaining, 80u);
	iov_iter_revert(&it, MAX_RW_BYTES + 1);
	EXPECT_EQ(it.remaining, 80u);
	EXPECT_TRUE(warned());
}

TEST_F(IovIter, ZeroLengthSegmentsAreNeverPassedToTheUserCopy)
{
	// A zero-length segment at an address that would fail the range check
	// and fault must be stepped over.
	iovec iov[3] = {{u, 10}, {(void *)0xFFFFFFF0, 0}, {u + 20, 10}};
	vorix_shim::user_fault_add((void *)0xFFFFFFF0, 16);
	iov_iter it;
	iov_iter_init(&it, ITER_DEST, iov, 3, 20);
	EXPECT_EQ(_copy_to_iter(src.data(), 20, &it), 20u);
	EXPECT_EQ(memcmp(u + 20, src.data() + 10, 10), 0);
	// A segment outside user space moves nothing.
	iovec bad[2] = {{u, 10}, {(void *)0xBFFFFFF8, 16}};
	iov_iter_init(&it, ITER_DEST, bad, 2, 26);
	EXPECT_EQ(_copy_to_iter(src.data(), 26, &it), 10u);
	EXPECT_EQ(it.segments, &bad[1]);
}

TEST_F(IovIter, AdvanceRevertAndSingleSegmentCount)
{
	iovec iov[3] = {{u, 100}, {u + 1000, 50}, {u + 2000, 70}};
	iov_iter it;
	iov_iter_init(&it, ITER_DEST, iov, 3, 220);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 100u);
	iov_iter_advance(&it, 100);
	EXPECT_EQ(it.segments, &iov[1]);
	EXPECT_EQ(it.seg_offset, 0u);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 50u);
	iov_iter_revert(&it, 100);
	EXPECT_EQ(it.segments, &iov[0]);
	EXPECT_EQ(it.seg_offset, 0u);
	iov_iter_advance(&it, 160);
	EXPECT_EQ(it.segments, &iov[2]);
	EXPECT_EQ(it.seg_offset, 10u);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 60u);
	iov_iter_advance(&it, 1000); // clamped
	EXPECT_EQ(it.remaining, 0u);
	iov_iter_revert(&it, 220);
	EXPECT_EQ(it.segments, &iov[0]);
	EXPECT_EQ(it.remaining, 220u);
}

TEST_F(IovIter, WrongDirectionIsRefusedOnce)
{
	iovec iov[1] = {{u, 10}};
	iov_iter it;
	iov_iter_init(&it, ITER_SOURCE, iov, 1, 10);
	EXPECT_EQ(_copy_to_iter(src.data(), 10, &it), 0u);
	EXPECT_TRUE(warned());
	vorix_shim::printk_clear();
	EXPECT_EQ(_copy_to_iter(src.data(), 10, &it), 0u);
	EXPECT_FALSE(warned());
	EXPECT_EQ(it.remaining, 10u);
	// A bad direction warns and initialises anyway.
	iov_iter_init(&it, 2, iov, 1, 10);
	EXPECT_TRUE(warned());
	EXPECT_TRUE(it.is_source);
}

TEST_F(IovIter, UserBufferKind)
{
	iov_iter it;
	ASSERT_EQ(import_ubuf(ITER_DEST, u + 5, 100, &it), 0);
	EXPECT_EQ(it.kind, iter_user_buf);
	EXPECT_TRUE(it.is_user);
	EXPECT_EQ(it.segs_left, 1u);
	vorix_shim::user_fault_add(u + 45, 1);
	EXPECT_EQ(_copy_to_iter(src.data(), 100, &it), 40u);
	EXPECT_EQ(it.seg_offset, 40u);
	EXPECT_EQ(it.remaining, 60u);
	EXPECT_EQ(iov_iter_zero(100, &it), 0u);
	vorix_shim::user_fault_clear();
	EXPECT_EQ(iov_iter_zero(100, &it), 60u);
	EXPECT_EQ(u[5 + 40], 0);
	iov_iter_revert(&it, 100);
	EXPECT_EQ(it.seg_offset, 0u);
	EXPECT_DEATH(iov_iter_revert(&it, 1), "");
	EXPECT_EQ(iov_iter_gap_alignment(&it), 0u);
	EXPECT_EQ(import_ubuf(ITER_DEST, (void *)0xBFFFFFF0, 32, &it), -EFAULT);
	// Lengths beyond the transfer limit are cut to it.
	ASSERT_EQ(import_ubuf(ITER_SOURCE, (void *)0x1000, 0xFFFFFFFF, &it), 0);
	EXPECT_EQ(it.remaining, MAX_RW_BYTES);
}

TEST_F(IovIter, KernelAndPageVectors)
{
	std::vector<char> a(300), b(300);
	kvec kv[3] = {{a.data(), 100}, {nullptr, 0}, {b.data(), 200}};
	iov_iter it;
	iov_iter_kvec(&it, ITER_DEST, kv, 3, 300);
	EXPECT_EQ(_copy_to_iter(src.data(), 120, &it), 120u);
	EXPECT_EQ(it.segments, &kv[2]);
	EXPECT_EQ(it.seg_offset, 20u);
	EXPECT_EQ(memcmp(b.data(), src.data() + 100, 20), 0);

	// Page segments: one crossing into the next frame through its offset,
	// one starting beyond its first page.
	biovec bv[2] = {{frame(0), 5000, 3000}, {frame(4), 100, 4100}};
	iov_iter_bvec(&it, ITER_DEST, bv, 2, 5100);
	EXPECT_EQ(_copy_to_iter(src.data(), 5100, &it), 5100u);
	EXPECT_EQ(memcmp(frame_addr(0) + 3000, src.data(), 5000), 0);
	EXPECT_EQ(memcmp(frame_addr(5) + 4, src.data() + 5000, 100), 0);
	EXPECT_EQ(it.segs_left, 0u);
	iov_iter_revert(&it, 150);
	EXPECT_EQ(it.segments, &bv[0]);
	EXPECT_EQ(it.seg_offset, 4950u);
	iov_iter_bvec(&it, ITER_SOURCE, bv, 2, 5100);
	EXPECT_EQ(_copy_from_iter(dst.data(), 6000, &it), 5100u);
	EXPECT_EQ(memcmp(dst.data(), src.data(), 5100), 0);
}

TEST_F(IovIter, SegmentsRunningOutEndTheWalkWhateverTheCountClaims)
{
	std::vector<char> a(10);
	kvec kv[1] = {{a.data(), 10}};
	iov_iter it;
	iov_iter_kvec(&it, ITER_DEST, kv, 1, 1000);
	EXPECT_EQ(_copy_to_iter(src.data(), 1000, &it), 10u);
	EXPECT_EQ(it.segs_left, 0u);
}

TEST_F(IovIter, DiscardCountsAndChecksumsReportWhatAdvanced)
{
	iov_iter it;
	iov_iter_discard(&it, ITER_DEST, 100);
	EXPECT_EQ(_copy_to_iter(src.data(), 150, &it), 100u);
	EXPECT_EQ(it.remaining, 0u);
	EXPECT_DEATH(iov_iter_discard(&it, ITER_SOURCE, 1), "");

	iov_iter_discard(&it, ITER_DEST, 100);
	csum_state cs = {0, 0};
	EXPECT_EQ(csum_and_copy_to_iter(src.data(), 150, &cs, &it), 100u);
	EXPECT_EQ(it.remaining, 0u);
	EXPECT_EQ(cs.off, 100u);
	EXPECT_EQ(cs.csum, csum_partial(src.data(), 100, 0));
}

namespace {
u16 fold(__wsum s)
{
	s = (s & 0xFFFF) + (s >> 16);
	s = (s & 0xFFFF) + (s >> 16);
	return (u16)s;
}
} // namespace

TEST_F(IovIter, ChecksumCopiesMatchTheChecksumOfTheBytes)
{
	// Odd pieces and odd segment lengths exercise the byte rotation.
	iovec iov[3] = {{u + 1, 33}, {u + 1001, 0}, {u + 2001, 100}};
	iov_iter it;
	iov_iter_init(&it, ITER_DEST, iov, 3, 133);
	csum_state cs = {0, 0};
	EXPECT_EQ(csum_and_copy_to_iter(src.data(), 7, &cs, &it), 7u);
	EXPECT_EQ(csum_and_copy_to_iter(src.data() + 7, 126, &cs, &it), 126u);
	EXPECT_EQ(fold(cs.csum), fold(csum_partial(src.data(), 133, 0)));
	// A fault makes the whole piece count as not copied.
	iov_iter_init(&it, ITER_DEST, iov, 3, 133);
	vorix_shim::user_fault_add(u + 2050, 1);
	cs = {0, 0};
	EXPECT_EQ(csum_and_copy_to_iter(src.data(), 133, &cs, &it), 33u);
	EXPECT_EQ(cs.off, 33u);
	vorix_shim::user_fault_clear();

	memcpy(u + 1, src.data(), 33);
	memcpy(u + 2001, src.data() + 33, 100);
	iov_iter_init(&it, ITER_SOURCE, iov, 3, 133);
	__wsum sum = 0;
	EXPECT_EQ(csum_and_copy_from_iter(dst.data(), 133, &sum, &it), 133u);
	EXPECT_EQ(memcmp(dst.data(), src.data(), 133), 0);
	EXPECT_EQ(fold(sum), fold(csum_partial(src.data(), 133, 0)));
}

TEST_F(IovIter, PageCopiesStayWithinThePageOrItsFolio)
{
	iov_iter it;
	iovec iov[1] = {{u, 4096}};
	iov_iter_init(&it, ITER_DEST, iov, 1, 4096);
	EXPECT_EQ(copy_page_to_iter(frame(20), 4000, 200, &it), 0u);
	EXPECT_TRUE(warned());
	// An 8 KiB folio headed by frame 20.
	page *head = frame(20);
	head->flags |= 1UL << PG_head;
	head[1].flags = (head[1].flags & ~0xFFUL) | 1;
	head[1].compound_head = (unsigned long)head + 1;
	memcpy(frame_addr(20), src.data(), 8192);
	EXPECT_EQ(copy_page_to_iter(head, 4000, 200, &it), 200u);
	EXPECT_EQ(memcmp(u, src.data() + 4000, 200), 0);
	// From the tail page, the offset counts from that page.
	EXPECT_EQ(copy_page_to_iter(&head[1], 10, 100, &it), 100u);
	EXPECT_EQ(memcmp(u + 200, src.data() + 4106, 100), 0);
	EXPECT_EQ(copy_page_to_iter(&head[1], 4000, 200, &it), 0u);

	iov_iter_init(&it, ITER_DEST, iov, 1, 4096);
	vorix_shim::user_fault_add(u + 50, 1);
	EXPECT_EQ(copy_page_to_iter_nofault(frame(20), 0, 100, &it), 0u) << "all or nothing per piece";
	EXPECT_EQ(copy_page_to_iter(frame(20), 0, 100, &it), 50u);
	vorix_shim::user_fault_clear();

	memcpy(u, src.data(), 4096);
	iov_iter_init(&it, ITER_SOURCE, iov, 1, 4096);
	EXPECT_EQ(copy_page_from_iter(frame(30), 4000, 96, &it), 96u);
	EXPECT_EQ(memcmp(frame_addr(30) + 4000, src.data(), 96), 0);
	vorix_shim::user_fault_add(u + 96 + 10, 1);
	EXPECT_EQ(copy_page_from_iter_atomic(frame(30), 0, 100, &it), 10u);
	head->flags &= ~(1UL << PG_head);
	head[1].compound_head = 0;
}

TEST_F(IovIter, ShapeQueries)
{
	iovec iov[3] = {{u + 4000, 200}, {u + 8192, 0}, {u + 12288, 8192}};
	iov_iter it;
	iov_iter_init(&it, ITER_DEST, iov, 3, 8392);
	EXPECT_EQ(iov_iter_npages(&it, 100), 2 + 2);
	EXPECT_EQ(iov_iter_npages(&it, 1), 1);
	EXPECT_EQ(iov_iter_alignment(&it), ((unsigned long)u + 4000) | 200 | ((unsigned long)u + 12288) | 8192);
	EXPECT_FALSE(iov_iter_is_aligned(&it, 511, 511));
	EXPECT_TRUE(iov_iter_is_aligned(&it, 7, 7));
	EXPECT_EQ(iov_iter_gap_alignment(&it), ((unsigned long)u + 12288) | ((unsigned long)u + 4200));
	iov_iter_discard(&it, ITER_DEST, 10);
	EXPECT_EQ(iov_iter_npages(&it, 5), 0);
	EXPECT_TRUE(iov_iter_is_aligned(&it, 0xFFF, 0xFFF));
	EXPECT_EQ(iov_iter_alignment(&it), 0u);
	vorix_shim::printk_clear();
	EXPECT_EQ(iov_iter_gap_alignment(&it), ~0UL);
	EXPECT_TRUE(warned());
	biovec bv[1] = {{frame(0), 100, 4050}};
	iov_iter_bvec(&it, ITER_DEST, bv, 1, 100);
	EXPECT_EQ(iov_iter_npages(&it, 10), 2);
	EXPECT_EQ(iov_iter_alignment(&it), 4050u | 100);
}

TEST_F(IovIter, FaultInStopsAtTheFirstBadPiece)
{
	iovec iov[2] = {{u, 100}, {u + 4096, 100}};
	iov_iter it;
	iov_iter_init(&it, ITER_DEST, iov, 2, 200);
	EXPECT_EQ(fault_in_iov_iter_writeable(&it, 200), 0u);
	vorix_shim::user_fault_add(u + 4096 + 60, 1);
	EXPECT_EQ(fault_in_iov_iter_readable(&it, 200), 40u);
	// Asking for more than remains leaves the excess unfaulted.
	EXPECT_EQ(fault_in_iov_iter_readable(&it, 250), 90u);
	std::vector<char> a(10);
	kvec kv[1] = {{a.data(), 10}};
	iov_iter_kvec(&it, ITER_DEST, kv, 1, 10);
	EXPECT_EQ(fault_in_iov_iter_readable(&it, 10), 0u);
}

TEST_F(IovIter, ImportIovecLimits)
{
	iovec fast[UIO_FASTIOV];
	iovec *iovp = fast;
	iov_iter it;
	auto *uv = reinterpret_cast<iovec *>(u);

	uv[0] = {u + 4096, (size_t)-5};
	EXPECT_EQ(import_iovec(ITER_DEST, uv, 1, UIO_FASTIOV, &iovp, &it), -EINVAL);
	EXPECT_EQ(iovp, nullptr);
	iovp = fast;
	EXPECT_EQ(import_iovec(ITER_DEST, uv, 1025, UIO_FASTIOV, &iovp, &it), -EINVAL);
	iovp = fast;
	EXPECT_EQ(import_iovec(ITER_DEST, uv, 0, UIO_FASTIOV, &iovp, &it), 0);
	EXPECT_EQ(it.segs_left, 0u);
	EXPECT_EQ(iovp, nullptr);

	// Three 1 GiB segments: the total is cut to the transfer limit.
	for (int k = 0; k < 3; k++)
		uv[k] = {(void *)0x1000, 0x40000000};
	iovp = fast;
	EXPECT_EQ(import_iovec(ITER_SOURCE, uv, 3, UIO_FASTIOV, &iovp, &it), (vorix::ssize_t)MAX_RW_BYTES);
	EXPECT_EQ(iovp, nullptr);
	EXPECT_EQ(fast[0].iov_len, 0x40000000u);
	EXPECT_EQ(fast[1].iov_len, MAX_RW_BYTES - 0x40000000u);
	EXPECT_EQ(fast[2].iov_len, 0u);

	// More than the fast array: an allocated array, freed on a bad segment.
	for (int k = 0; k < 10; k++)
		uv[k] = {u + 4096 + 100 * k, 10};
	iovp = fast;
	ASSERT_EQ(import_iovec(ITER_DEST, uv, 10, UIO_FASTIOV, &iovp, &it), 100);
	ASSERT_NE(iovp, nullptr);
	EXPECT_NE(iovp, fast);
	EXPECT_EQ(_copy_to_iter(src.data(), 100, &it), 100u);
	EXPECT_EQ(memcmp(u + 4096 + 900, src.data() + 90, 10), 0);
	kfree(iovp);
	uv[9] = {(void *)0xBFFFFFF0, 0x20};
	iovp = fast;
	EXPECT_EQ(import_iovec(ITER_DEST, uv, 10, UIO_FASTIOV, &iovp, &it), -EFAULT);
	EXPECT_EQ(iovp, nullptr);
	vorix_shim::fail_allocations_after = 0;
	iovp = fast;
	EXPECT_EQ(import_iovec(ITER_DEST, uv, 10, UIO_FASTIOV, &iovp, &it), -ENOMEM);
	vorix_shim::fail_allocations_after = -1;
	// The user array itself faulting, or lying outside user space.
	vorix_shim::user_fault_add(u + 8 * 5, 1);
	iovp = fast;
	EXPECT_EQ(import_iovec(ITER_DEST, uv, 10, UIO_FASTIOV, &iovp, &it), -EFAULT);
	iovp = fast;
	EXPECT_EQ(import_iovec(ITER_DEST, (iovec *)0xBFFFFFF8, 2, UIO_FASTIOV, &iovp, &it), -EFAULT);
}

TEST_F(IovIter, SaveRestoreAndDuplicate)
{
	iovec iov[3] = {{u, 100}, {u + 1000, 100}, {u + 2000, 100}};
	iov_iter it;
	iov_iter_init(&it, ITER_DEST, iov, 3, 300);
	iov_iter_advance(&it, 30);
	iov_iter_state st;
	iov_iter_save_state(&it, &st);
	vorix_shim::user_fault_add(u + 1050, 1);
	EXPECT_EQ(_copy_to_iter(src.data(), 270, &it), 120u);
	iov_iter_restore_state(&it, &st);
	EXPECT_EQ(it.segments, &iov[0]);
	EXPECT_EQ(it.seg_offset, 30u);
	EXPECT_EQ(it.remaining, 270u);
	EXPECT_EQ(it.segs_left, 3u);

	iov_iter_advance(&it, 100);
	iov_iter copy;
	const void *arr = dup_iter(&copy, &it, GFP_KERNEL);
	ASSERT_NE(arr, nullptr);
	EXPECT_EQ(copy.segments, arr);
	EXPECT_EQ(copy.segs_left, 2u);
	EXPECT_EQ(iter_iov(&copy)[0].iov_base, iov[1].iov_base);
	EXPECT_EQ(copy.seg_offset, it.seg_offset);
	kfree(arr);
	iov_iter_discard(&it, ITER_DEST, 5);
	EXPECT_EQ(dup_iter(&copy, &it, GFP_KERNEL), nullptr);
	EXPECT_EQ(copy.remaining, 5u);
}

TEST_F(IovIter, PageHandoutAndExtraction)
{
	// User pages come from the arena, which is user memory too.
	char *ua = frame_addr(40);
	iovec iov[2] = {{ua + 100, 5000}, {ua + 3 * 4096, 4096}};
	iov_iter it;
	iov_iter_init(&it, ITER_DEST, iov, 2, 9096);
	page *pages[8];
	size_t start;
	int ref = frame(41)->_refcount;
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 100000, 8, &start), 5000);
	EXPECT_EQ(start, 100u);
	EXPECT_EQ(pages[0], frame(40));
	EXPECT_EQ(pages[1], frame(41));
	EXPECT_EQ(frame(41)->_refcount, ref + 1);
	EXPECT_EQ(it.segments, &iov[1]);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 100000, 0, &start), 0);

	std::vector<char> a(100);
	kvec kv[2] = {{a.data(), 0}, {frame_addr(50) + 4000, 200}};
	iov_iter_kvec(&it, ITER_SOURCE, kv, 2, 200);
	EXPECT_EQ(iov_iter_get_pages2(&it, pages, 100, 8, &start), -EFAULT);
	page **out = pages;
	EXPECT_EQ(iov_iter_extract_pages(&it, &out, 1000, 8, 0, &start), 200);
	EXPECT_EQ(start, 4000u);
	EXPECT_EQ(pages[0], frame(50));
	EXPECT_EQ(pages[1], frame(51));
	EXPECT_EQ(it.remaining, 0u);

	biovec bv[2] = {{frame(60), 100, 4090}, {frame(70), 50, 0}};
	iov_iter_bvec(&it, ITER_DEST, bv, 2, 150);
	page **alloc = nullptr;
	ref = frame(60)->_refcount;
	EXPECT_EQ(iov_iter_get_pages_alloc2(&it, &alloc, 1000, &start), 100);
	ASSERT_NE(alloc, nullptr);
	EXPECT_EQ(alloc[0], frame(60));
	EXPECT_EQ(alloc[1], frame(61));
	EXPECT_EQ(frame(60)->_refcount, ref + 1);
	EXPECT_EQ(it.segments, &bv[1]);
	kfree(alloc);
	iov_iter_discard(&it, ITER_DEST, 10);
	EXPECT_EQ(iov_iter_get_pages_alloc2(&it, &alloc, 1000, &start), -EFAULT);
	EXPECT_EQ(alloc, nullptr);
}

TEST_F(IovIter, ExtractToScatterGather)
{
	scatterlist sgl[16];
	sg_init_table(sgl, 16);
	sg_table t = {sgl, 0, 0};
	char *ua = frame_addr(80);
	iovec iov[1] = {{ua + 4000, 9000}};
	iov_iter it;
	iov_iter_init(&it, ITER_SOURCE, iov, 1, 9000);
	EXPECT_EQ(extract_iter_to_sg(&it, 9000, &t, 16, 0), 9000);
	EXPECT_EQ(t.nr_mapped, 4u);
	EXPECT_EQ(sg_page(&sgl[0]), frame(80));
	EXPECT_EQ(sgl[0].offset, 4000u);
	EXPECT_EQ(sgl[0].length, 96u);
	EXPECT_EQ(sgl[3].length, 9000u - 96 - 8192);
	EXPECT_EQ(vorix_shim::pinned_pages(), 4);
	for (unsigned k = 0; k < t.nr_mapped; k++)
		unpin_user_page(sg_page(&sgl[k]));

	// A failure removes the entries of this call and unpins their pages.
	sg_init_table(sgl, 16);
	t = {sgl, 0, 0};
	iov_iter_init(&it, ITER_SOURCE, iov, 1, 9000);
	// Pages 80 and 81 pin, page 82 does not: the second round fails.
	vorix_shim::user_fault_add(ua + 2 * 4096, 1);
	EXPECT_EQ(extract_iter_to_sg(&it, 9000, &t, 16, 0), -EFAULT);
	EXPECT_EQ(t.nr_mapped, 0u);
	EXPECT_EQ(vorix_shim::pinned_pages(), 0);
	vorix_shim::user_fault_clear();

	std::vector<char> a(100);
	kvec kv[1] = {{frame_addr(90) + 4090, 20}};
	iov_iter_kvec(&it, ITER_SOURCE, kv, 1, 20);
	EXPECT_EQ(extract_iter_to_sg(&it, 20, &t, 16, 0), 20);
	EXPECT_EQ(t.nr_mapped, 2u);
	EXPECT_EQ(sgl[1].length, 14u);
	EXPECT_EQ(sg_page(&sgl[1]), frame(91));

	iov_iter_discard(&it, ITER_DEST, 10);
	vorix_shim::printk_clear();
	EXPECT_EQ(extract_iter_to_sg(&it, 10, &t, 16, 0), -EIO);
	EXPECT_NE(vorix_shim::printk_log().find(KERN_ERR "extract_iter_to_sg(4) unsupported\n"), std::string::npos);
}
