// Generic radix tree: growth by depth, lookups, iteration over holes to the
// end of the offset space, racing allocators, allocation failure.
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <thread>
#include <vector>
#include <vorix/generic-radix-tree.h>
#include "containers.h"
#include "shim.h"

using namespace vorix;

namespace {
unsigned int depth(const __genradix *r) { return r->genradix_top & 3; }

TEST(Genradix, GrowsByDepthAndLooksUp)
{
	__genradix r;
	genradix_init(&r);
	long base = vorix_shim::pages_live();
	EXPECT_EQ(__genradix_ptr(&r, 0), nullptr);
	genradix_cursor it{0, 0};
	EXPECT_EQ(__genradix_iter_peek(&it, &r, 64), nullptr);

	u8 *p0 = static_cast<u8 *>(__genradix_ptr_alloc(&r, 0, GFP_KERNEL));
	ASSERT_NE(p0, nullptr);
	EXPECT_EQ(depth(&r), 0u);
	EXPECT_EQ(__genradix_ptr(&r, 4096), nullptr);
	u8 *p1 = static_cast<u8 *>(__genradix_ptr_alloc(&r, 4096 + 7, GFP_KERNEL));
	EXPECT_EQ(depth(&r), 1u);
	EXPECT_EQ(__genradix_ptr(&r, 0), p0) << "the first page became child 0";
	EXPECT_EQ(__genradix_ptr(&r, 4096), p1 - 7);
	u8 *p2 = static_cast<u8 *>(__genradix_ptr_alloc(&r, 5u << 20, GFP_KERNEL));
	EXPECT_EQ(depth(&r), 2u);
	EXPECT_EQ(__genradix_ptr(&r, 5u << 20), p2);
	u8 *top = static_cast<u8 *>(__genradix_ptr_alloc(&r, 0xFFFFFFFFu, GFP_KERNEL));
	ASSERT_NE(top, nullptr);
	EXPECT_EQ(depth(&r), 2u) << "depth 2 covers the whole 32-bit offset space";
	*top = 0x5A;
	EXPECT_EQ(*static_cast<u8 *>(__genradix_ptr(&r, 0xFFFFFFFFu)), 0x5A);
	EXPECT_EQ(__genradix_ptr(&r, 3u << 20), nullptr);
	__genradix_free(&r);
	EXPECT_EQ(r.genradix_top, 0u);
	EXPECT_EQ(vorix_shim::pages_live(), base) << "every page freed";
}

TEST(Genradix, PeekSkipsHolesAndEnds)
{
	__genradix r;
	genradix_init(&r);
	// Growth keeps the first page as child 0, so peek from the hole after it.
	__genradix_ptr_alloc(&r, 8192, GFP_KERNEL);
	genradix_cursor it{4096, 0};
	u8 *p = static_cast<u8 *>(__genradix_iter_peek(&it, &r, 64));
	EXPECT_EQ(p, __genradix_ptr(&r, 8192));
	EXPECT_EQ(it.byte_pos, 8192u);
	EXPECT_EQ(it.obj_pos, 2u * 64);
	__genradix_ptr_alloc(&r, 40u << 20, GFP_KERNEL);
	it = {12288, 0};
	EXPECT_EQ(__genradix_iter_peek(&it, &r, 64), __genradix_ptr(&r, 40u << 20));
	it = {(40u << 20) + 4096, 0};
	EXPECT_EQ(__genradix_iter_peek(&it, &r, 64), nullptr) << "past the last page of a depth-2 tree";
	EXPECT_EQ(it.byte_pos, 0xFFFFFFFFu);
	EXPECT_EQ(__genradix_iter_peek(&it, &r, 64), nullptr);
	__genradix_free(&r);
}

// Objects of 24 bytes (170 per page) through the iterator, against a map.
TEST(Genradix, RandomObjectsAgainstMap)
{
	__genradix r;
	genradix_init(&r);
	std::mt19937 rng(6);
	std::map<u32, u32> o;
	const u32 size = 24, per_page = 4096 / size;
	for (int i = 0; i < 3000; i++) {
		u32 n = rng() % 2 ? rng() % 20000 : rng() % 100000000;
		auto *obj = static_cast<u32 *>(__genradix_ptr_alloc(&r, genradix_obj_offset(n, size), GFP_KERNEL));
		ASSERT_NE(obj, nullptr);
		*obj = n + 1;
		o[n] = n + 1;
	}
	for (auto &[n, v] : o)
		ASSERT_EQ(*static_cast<u32 *>(__genradix_ptr(&r, genradix_obj_offset(n, size))), v);
	genradix_cursor it;
	genradix_iter_init(&it, 0, size);
	auto expect = o.begin();
	while (void *p = __genradix_iter_peek(&it, &r, per_page)) {
		u32 v = *static_cast<u32 *>(p);
		if (v) {
			ASSERT_NE(expect, o.end());
			ASSERT_EQ(it.obj_pos, expect->first);
			ASSERT_EQ(v, expect->second);
			++expect;
		}
		genradix_iter_advance(&it, size);
	}
	EXPECT_EQ(expect, o.end());
	__genradix_free(&r);
}

TEST(Genradix, RacingAllocatorsShareOnePage)
{
	for (int round = 0; round < 50; round++) {
		__genradix r;
		genradix_init(&r);
		long base = vorix_shim::pages_live();
		std::vector<void *> got(4);
		std::vector<std::thread> ts;
		for (int t = 0; t < 4; t++)
			ts.emplace_back([&, t] { got[t] = __genradix_ptr_alloc(&r, (7u << 22) + t, GFP_KERNEL); });
		for (auto &t : ts)
			t.join();
		for (int t = 0; t < 4; t++)
			EXPECT_EQ(got[t], static_cast<u8 *>(got[0]) + t);
		// The first leaf (kept as child 0 by growth), the depth-1 and
		// depth-2 tops, one interior page and one leaf: the pages that
		// lost a race were freed.
		EXPECT_EQ(vorix_shim::pages_live() - base, 5);
		__genradix_free(&r);
	}
}

TEST(Genradix, PreallocAndFailure)
{
	__genradix r;
	genradix_init(&r);
	EXPECT_EQ(__genradix_prealloc(&r, 5 * 4096, GFP_KERNEL), 0);
	for (u32 off = 0; off < 5 * 4096; off += 4096)
		EXPECT_NE(__genradix_ptr(&r, off), nullptr);
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(__genradix_ptr_alloc(&r, 9u << 22, GFP_KERNEL), nullptr);
	EXPECT_EQ(__genradix_prealloc(&r, 50 * 4096, GFP_KERNEL), -ENOMEM);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_NE(__genradix_ptr(&r, 0), nullptr) << "a failed allocation leaves the tree usable";
	__genradix_free(&r);
}
} // namespace
