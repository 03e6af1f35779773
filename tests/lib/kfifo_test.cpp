// FIFOs: sizes, wrap-around in element and record modes (headers split
// across the buffer end), positions wrapping past 2^32, user transfers with
// faults, record checks for room and for a record, DMA descriptions.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <vorix/errno.h>
#include <vorix/kfifo.h>
#include <vorix/scatterlist.h>
#include "data.h"
#include "shim.h"
#include "uaccess.h"

using namespace vorix;

TEST(Kfifo, InitAndAllocSizes)
{
	kfifo f;
	char buf[100];
	EXPECT_EQ(__kfifo_init(&f, buf, 100, 1), 0);
	EXPECT_EQ(f.mask, 63u);
	EXPECT_EQ(__kfifo_init(&f, buf, 1, 1), -EINVAL);
	EXPECT_EQ(f.mask, 0u);
	EXPECT_EQ(__kfifo_init(&f, buf, 3, 4), -EINVAL);
	EXPECT_EQ(__kfifo_init(&f, buf, 100, 8), 0);
	EXPECT_EQ(f.mask, 7u);
	EXPECT_EQ(__kfifo_alloc(&f, 100, 1, GFP_KERNEL), 0);
	EXPECT_EQ(f.mask, 127u);
	__kfifo_free(&f);
	EXPECT_EQ(f.data, nullptr);
	EXPECT_EQ(__kfifo_alloc(&f, 1, 1, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(__kfifo_alloc(&f, 0, 1, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(__kfifo_alloc(&f, 0x10000000, 64, GFP_KERNEL), -ENOMEM);
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(__kfifo_alloc(&f, 16, 1, GFP_KERNEL), -ENOMEM);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_EQ(f.mask, 0u);
}

TEST(Kfifo, ElementsWrapAroundInOrderAndPositionsWrapPast32Bits)
{
	u32 buf[8];
	kfifo f;
	ASSERT_EQ(__kfifo_init(&f, buf, sizeof(buf), 4), 0);
	// Start just below 2^32 so that the positions wrap during the test.
	f.in_pos = f.out_pos = 0xFFFFFFFDu;
	u32 next_in = 0, next_out = 0;
	for (int round = 0; round < 50; round++) {
		u32 tmp[10];
		unsigned int want = (unsigned int)(round % 7) + 1;
		for (unsigned int k = 0; k < want; k++)
			tmp[k] = next_in + k;
		unsigned int room = 8 - kfifo_used(&f);
		unsigned int put = __kfifo_in(&f, tmp, want);
		EXPECT_EQ(put, want < room ? want : room);
		next_in += put;
		EXPECT_LE(kfifo_used(&f), 8u);
		unsigned int got = __kfifo_out(&f, tmp, (unsigned int)(round % 5) + 1);
		for (unsigned int k = 0; k < got; k++)
			ASSERT_EQ(tmp[k], next_out + k);
		next_out += got;
		EXPECT_EQ(kfifo_used(&f), next_in - next_out);
	}
	EXPECT_LT(f.in_pos, 1000u) << "the positions wrapped";
	// Only what is free goes in.
	kfifo g;
	char b8[8];
	__kfifo_init(&g, b8, 8, 1);
	EXPECT_EQ(__kfifo_in(&g, "abcd", 4), 4u);
	EXPECT_EQ(__kfifo_in(&g, "0123456789", 10), 4u);
	char out[9] = {};
	EXPECT_EQ(__kfifo_out_peek(&g, out, 3), 3u);
	EXPECT_EQ(kfifo_used(&g), 8u);
	EXPECT_EQ(__kfifo_out(&g, out, 8), 8u);
	EXPECT_STREQ(out, "abcd0123");
}

TEST(Kfifo, RecordsCheckRoomAndPresenceAndWrapTheirHeaders)
{
	for (size_t r : {1u, 2u}) {
		char buf[16];
		kfifo f;
		__kfifo_init(&f, buf, 16, 1);
		EXPECT_EQ(__kfifo_len_r(&f, r), 0u) << "empty: no record";
		__kfifo_skip_r(&f, r);
		EXPECT_EQ(f.out_pos, 0u);
		char out[32] = {};
		EXPECT_EQ(__kfifo_out_r(&f, out, 10, r), 0u);
		// Fill so that the next header straddles the buffer's end.
		f.in_pos = f.out_pos = 15;
		EXPECT_EQ(__kfifo_in_r(&f, "0123456789", 10, r), 10u);
		EXPECT_EQ(__kfifo_len_r(&f, r), 10u);
		EXPECT_EQ(__kfifo_out_r(&f, out, 4, r), 4u);
		EXPECT_EQ(std::string(out, 4), "0123");
		EXPECT_EQ(kfifo_used(&f), 0u) << "the whole record is consumed";
		// 16 bytes: a 10-byte record fits with r = 1 only when 11 are free.
		__kfifo_in(&f, "xxxxxx", (unsigned int)(16 - 10 - r + 1));
		EXPECT_EQ(__kfifo_in_r(&f, "0123456789", 10, r), 0u);
		f.out_pos++;
		EXPECT_EQ(__kfifo_in_r(&f, "0123456789", 10, r), 10u);
	}
	char big[300];
	kfifo f;
	char buf[512];
	__kfifo_init(&f, buf, 512, 1);
	EXPECT_EQ(__kfifo_max_r(300, 1), 255u);
	EXPECT_EQ(__kfifo_in_r(&f, big, 300, 1), 0u) << "a length the header cannot hold";
	EXPECT_EQ(__kfifo_in_r(&f, big, 300, 2), 300u);
	EXPECT_EQ(__kfifo_len_r(&f, 2), 300u);
	// A header claiming more than the fifo holds is not a record.
	kfifo g;
	char gb[16];
	__kfifo_init(&g, gb, 16, 1);
	__kfifo_in(&g, "\x20zz", 3);
	char out[64];
	EXPECT_EQ(__kfifo_out_r(&g, out, 64, 1), 0u);
	EXPECT_EQ(kfifo_used(&g), 3u);
	// DMA finish without room writes nothing.
	g.in_pos = 16;
	g.out_pos = 0;
	__kfifo_dma_in_finish_r(&g, 4, 1);
	EXPECT_EQ(g.in_pos, 16u);
}

TEST(Kfifo, UserTransfersKeepWhatCameBeforeAFault)
{
	char *u = static_cast<char *>(vorix_shim::user_arena_map(0x11000000, 4096));
	ASSERT_NE(u, nullptr);
	memcpy(u, "abcdefghijklmnop", 16);
	char buf[8];
	kfifo f;
	__kfifo_init(&f, buf, 8, 1);
	f.in_pos = f.out_pos = 6; // the copy wraps
	unsigned int copied = 99;
	vorix_shim::user_fault_add(u + 3, 1);
	EXPECT_EQ(__kfifo_from_user(&f, u, 5, &copied), -EFAULT);
	EXPECT_EQ(copied, 3u);
	EXPECT_EQ(kfifo_used(&f), 3u);
	vorix_shim::user_fault_clear();
	EXPECT_EQ(__kfifo_from_user(&f, u + 3, 10, &copied), 0);
	EXPECT_EQ(copied, 5u);
	vorix_shim::user_fault_add(u + 100 + 4, 1);
	EXPECT_EQ(__kfifo_to_user(&f, u + 100, 8, &copied), -EFAULT);
	EXPECT_EQ(copied, 4u);
	EXPECT_EQ(std::string(u + 100, 4), "abcd");
	vorix_shim::user_fault_clear();

	// Records: a fault commits nothing.
	__kfifo_init(&f, buf, 8, 1);
	vorix_shim::user_fault_add(u + 2, 1);
	EXPECT_EQ(__kfifo_from_user_r(&f, u, 4, &copied, 1), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(kfifo_used(&f), 0u);
	vorix_shim::user_fault_clear();
	EXPECT_EQ(__kfifo_from_user_r(&f, u, 4, &copied, 1), 0);
	EXPECT_EQ(copied, 4u);
	EXPECT_EQ(__kfifo_from_user_r(&f, u, 4, &copied, 1), 0);
	EXPECT_EQ(copied, 0u) << "no room";
	vorix_shim::user_fault_add(u + 200, 1);
	EXPECT_EQ(__kfifo_to_user_r(&f, u + 200, 4, &copied, 1), -EFAULT);
	EXPECT_EQ(kfifo_used(&f), 5u);
	vorix_shim::user_fault_clear();
	EXPECT_EQ(__kfifo_to_user_r(&f, u + 200, 2, &copied, 1), 0);
	EXPECT_EQ(copied, 2u);
	EXPECT_EQ(kfifo_used(&f), 0u);
	EXPECT_EQ(__kfifo_to_user_r(&f, u + 200, 2, &copied, 1), 0);
	EXPECT_EQ(copied, 0u);
	vorix_shim::user_arena_unmap(u, 4096);
}

TEST(Kfifo, DmaDescribesTheSpanInAtMostTwoPieces)
{
	vorix_shim::data_arena();
	char *buf = static_cast<char *>(page_address(mem_map + 600));
	kfifo f;
	ASSERT_EQ(__kfifo_init(&f, buf, 8192, 1), 0);
	scatterlist sg[4];
	sg_init_table(sg, 4);
	f.in_pos = f.out_pos = 8000;
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 4, 500), 2u);
	EXPECT_EQ(sg_page(&sg[0]), mem_map + 601);
	EXPECT_EQ(sg[0].offset, 8000u - 4096);
	EXPECT_EQ(sg[0].length, 192u);
	EXPECT_EQ(sg_page(&sg[1]), mem_map + 600);
	EXPECT_EQ(sg[1].length, 308u);
	EXPECT_EQ(__kfifo_dma_in_prepare(&f, sg, 1, 500), 1u);
	EXPECT_EQ(__kfifo_dma_out_prepare(&f, sg, 4, 500), 0u) << "nothing filled";
	f.in_pos = 8000 + 100;
	sg_init_table(sg, 4);
	EXPECT_EQ(__kfifo_dma_out_prepare_r(&f, sg, 4, 50, 2), 1u);
	EXPECT_EQ(sg[0].offset, 8002u - 4096);
	EXPECT_EQ(__kfifo_dma_out_prepare_r(&f, sg, 4, 99, 2), 0u);
	EXPECT_EQ(__kfifo_dma_in_prepare_r(&f, sg, 4, 9000, 2), 0u);
	__kfifo_dma_in_finish_r(&f, 10, 2);
	EXPECT_EQ(f.in_pos, 8000u + 100 + 12);
	EXPECT_DEATH(__kfifo_dma_in_prepare_r(&f, sg, 0, 10, 1), "");
}
