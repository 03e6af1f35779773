// Bitmaps, bit searches, binary search, lock-less lists and memweight.
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <vector>
#include <vorix/bitmap.h>
#include <vorix/bsearch.h>
#include <vorix/errno.h>
#include <vorix/find.h>
#include <vorix/llist.h>

using namespace vorix;

namespace {
bool bit(const unsigned long *m, unsigned long i) { return (m[i / 32] >> (i % 32)) & 1; }

// Naive searches the word-wise ones must agree with.
unsigned long ref_next(const unsigned long *a, const unsigned long *b, int op, unsigned long size,
		       unsigned long off)
{
	for (unsigned long i = off; i < size; i++) {
		bool x = bit(a, i), y = b ? bit(b, i) : false;
		bool v = op == 0 ? x : op == 1 ? (x && y) : op == 2 ? (x && !y) : op == 3 ? (x || y) : !x;
		if (v)
			return i;
	}
	return size;
}
} // namespace

TEST(FindBit, AgreesWithBitByBitSearchAndNeverReportsBitsBeyondSize)
{
	std::mt19937 rng(1);
	for (int round = 0; round < 300; round++) {
		// Junk in the words past size must never be reported.
		unsigned long a[5], b[5];
		for (int i = 0; i < 5; i++) {
			a[i] = rng() & rng();
			b[i] = rng() | rng();
		}
		unsigned long size = rng() % 129;
		for (unsigned long off = 0; off <= size + 2; off++) {
			ASSERT_EQ(_find_next_bit(a, size, off), ref_next(a, nullptr, 0, size, off));
			ASSERT_EQ(_find_next_and_bit(a, b, size, off), ref_next(a, b, 1, size, off));
			ASSERT_EQ(_find_next_andnot_bit(a, b, size, off), ref_next(a, b, 2, size, off));
			ASSERT_EQ(_find_next_or_bit(a, b, size, off), ref_next(a, b, 3, size, off));
			ASSERT_EQ(_find_next_zero_bit(a, size, off), ref_next(a, nullptr, 4, size, off));
		}
		ASSERT_EQ(_find_first_bit(a, size), ref_next(a, nullptr, 0, size, 0));
		ASSERT_EQ(_find_first_and_bit(a, b, size), ref_next(a, b, 1, size, 0));
		ASSERT_EQ(_find_first_zero_bit(a, size), ref_next(a, nullptr, 4, size, 0));
		unsigned long last = size;
		for (unsigned long i = 0; i < size; i++)
			if (bit(a, i))
				last = i;
		ASSERT_EQ(_find_last_bit(a, size), last);
		// n-th bit: the n-th of the bits a naive walk meets, else size.
		std::vector<unsigned long> set, andb, andnot;
		for (unsigned long i = 0; i < size; i++) {
			if (bit(a, i))
				set.push_back(i);
			if (bit(a, i) && bit(b, i))
				andb.push_back(i);
			if (bit(a, i) && !bit(b, i))
				andnot.push_back(i);
		}
		for (unsigned long n = 0; n < size + 3; n++) {
			ASSERT_EQ(__find_nth_bit(a, size, n), n < set.size() ? set[n] : size);
			ASSERT_EQ(__find_nth_and_bit(a, b, size, n), n < andb.size() ? andb[n] : size);
			ASSERT_EQ(__find_nth_andnot_bit(a, b, size, n), n < andnot.size() ? andnot[n] : size);
		}
	}
}

TEST(FindBit, EdgeCases)
{
	// offset == size returns size without reading memory.
	EXPECT_EQ(_find_next_bit(nullptr, 40, 40), 40u);
	unsigned long m[2] = {0, 1UL << 13}; // bit 45
	EXPECT_EQ(_find_next_bit(m, 40, 0), 40u);
	unsigned long ones[2] = {~0UL, ~0UL};
	EXPECT_EQ(_find_first_zero_bit(ones, 64), 64u);
	unsigned long empty[4] = {};
	EXPECT_EQ(_find_last_bit(empty, 100), 100u);
	EXPECT_EQ(_find_last_bit(empty, 0), 0u);
	unsigned long three[2] = {(1UL << 3) | (1UL << 7) | (1UL << 9), 0};
	EXPECT_EQ(__find_nth_bit(three, 64, 1), 7u);
	EXPECT_EQ(__find_nth_bit(three, 64, 3), 64u);
	unsigned long c3[3] = {7, 5, 9}, c4[3] = {3, 6, 9}, c5[3] = {1, 0, 1};
	// a AND b AND NOT c: word0 bit1, word1 bit2, word2 bit3 -> bits 1, 34, 67
	EXPECT_EQ(__find_nth_and_andnot_bit(c3, c4, c5, 96, 0), 1u);
	EXPECT_EQ(__find_nth_and_andnot_bit(c3, c4, c5, 96, 1), 34u);
	EXPECT_EQ(__find_nth_and_andnot_bit(c3, c4, c5, 96, 2), 67u);
	EXPECT_EQ(__find_nth_and_andnot_bit(c3, c4, c5, 96, 3), 96u);

	unsigned long clump = 0;
	unsigned long cm[1] = {(1UL << 13) | (1UL << 15) | (1UL << 26)};
	EXPECT_EQ(find_next_clump8(&clump, cm, 32, 0), 8u);
	EXPECT_EQ(clump, 0xA0u);
	EXPECT_EQ(find_next_clump8(&clump, cm, 32, 16), 24u);
	EXPECT_EQ(clump, 0x04u);
	EXPECT_EQ(find_next_clump8(&clump, cm, 32, 27), 32u);
}

TEST(Bitmap, MaskedOperationsIgnoreBitsBeyondNbits)
{
	unsigned long a[2] = {0x1, 0xF0000000}, b[2] = {0x2, 0xF0000000}, dst[2] = {~0UL, ~0UL};
	EXPECT_FALSE(__bitmap_and(dst, a, b, 40));
	EXPECT_EQ(dst[0], 0u);
	EXPECT_EQ(dst[1], 0u);
	EXPECT_FALSE(__bitmap_intersects(a, b, 40));
	EXPECT_TRUE(__bitmap_intersects(a, b, 64));
	EXPECT_TRUE(__bitmap_equal(a, a, 40));
	unsigned long a2[2] = {0x1, 0x70000000};
	EXPECT_TRUE(__bitmap_equal(a, a2, 40));
	EXPECT_FALSE(__bitmap_equal(a, a2, 64));
	EXPECT_EQ(__bitmap_weight(a, 40), 1u);
	EXPECT_EQ(__bitmap_weight(a, 64), 5u);
	EXPECT_EQ(__bitmap_weight_and(a, b, 64), 4u);
	EXPECT_TRUE(__bitmap_andnot(dst, a, b, 40));
	EXPECT_EQ(dst[0], 1u);
	EXPECT_EQ(dst[1], 0u);
	unsigned long sub[2] = {0x1, 0xF0000000};
	EXPECT_TRUE(__bitmap_subset(sub, a, 64));
	EXPECT_FALSE(__bitmap_subset(b, a, 40));
	unsigned long c[2] = {0x3, 0xF0000000};
	EXPECT_TRUE(bitmap_or_equal(a, b, c, 64));
	unsigned long c2[2] = {0x3, 0};
	EXPECT_TRUE(bitmap_or_equal(a, b, c2, 40));
	EXPECT_FALSE(bitmap_or_equal(a, b, c2, 64));
	// Whole-word operations do compute the bits beyond nbits.
	__bitmap_complement(dst, a, 40);
	EXPECT_EQ(dst[1], 0x0FFFFFFFu);
	unsigned long old[1] = {0xFF00}, nw[1] = {0x0FF0}, mask[1] = {0x00F0};
	__bitmap_replace(dst, old, nw, mask, 16);
	EXPECT_EQ(dst[0], 0xFFF0u);
}

TEST(Bitmap, SetClearShiftCut)
{
	unsigned long m[3] = {};
	__bitmap_set(m, 30, 4);
	EXPECT_EQ(m[0], 0xC0000000u);
	EXPECT_EQ(m[1], 0x3u);
	__bitmap_set(m, 5, 0);
	EXPECT_EQ(m[0], 0xC0000000u);
	__bitmap_set(m, 0, 96);
	EXPECT_EQ(m[2], ~0UL);
	__bitmap_clear(m, 1, 94);
	EXPECT_EQ(m[0], 1u);
	EXPECT_EQ(m[1], 0u);
	EXPECT_EQ(m[2], 0x80000000u);

	unsigned long s[2] = {0, 0x80000000}, d[2] = {~0UL, ~0UL};
	__bitmap_shift_right(d, s, 40, 64);
	EXPECT_EQ(d[0], 1UL << 23);
	EXPECT_EQ(d[1], 0u);
	unsigned long r[2] = {0x80000001, 0x1};
	__bitmap_shift_left(r, r, 33, 64); // in place
	EXPECT_EQ(r[0], 0u);
	EXPECT_EQ(r[1], 0x2u);
	unsigned long l[2] = {0x80000001, 0};
	__bitmap_shift_left(l, l, 1, 64);
	EXPECT_EQ(l[0], 0x2u);
	EXPECT_EQ(l[1], 0x1u);

	unsigned long cs[1] = {0x3F}, cd[1];
	bitmap_cut(cd, cs, 4, 2, 32);
	EXPECT_EQ(cd[0], 0xFu);
	unsigned long cs2[2] = {0xFFFF0005, 0x3}, cd2[2];
	bitmap_cut(cd2, cs2, 1, 3, 64); // bit 0 kept, bits 1-3 removed
	EXPECT_EQ(cd2[0], 0x7FFFE001u | 0x60000000u);
	EXPECT_EQ(cd2[1], 0u);
}

TEST(Bitmap, Arr64RoundTripMasksTheTail)
{
	u64 in[2] = {0x1122334455667788ULL, 0xFFFFFFFFFFFFFFFFULL};
	unsigned long m[4];
	bitmap_from_arr64(m, in, 72);
	EXPECT_EQ(m[0], 0x55667788u);
	EXPECT_EQ(m[1], 0x11223344u);
	EXPECT_EQ(m[2], 0xFFu);
	u64 out[2] = {~0ULL, ~0ULL};
	m[2] = ~0UL;
	bitmap_to_arr64(out, m, 72);
	EXPECT_EQ(out[0], in[0]);
	EXPECT_EQ(out[1], 0xFFu);
}

TEST(Bitmap, RemapThroughTwoMaps)
{
	// old = {0,1,2}, new = {10,12}: bit 1 -> 12, bit 2 -> 10 (wraps), bit 5 -> 5
	unsigned long old[1] = {0x7}, nw[1] = {(1UL << 10) | (1UL << 12)};
	EXPECT_EQ(bitmap_bitremap(1, old, nw, 32), 12);
	EXPECT_EQ(bitmap_bitremap(2, old, nw, 32), 10);
	EXPECT_EQ(bitmap_bitremap(5, old, nw, 32), 5);
	unsigned long none[1] = {0};
	EXPECT_EQ(bitmap_bitremap(1, old, none, 32), 1);
	EXPECT_EQ(bitmap_ordinal_of_bit(old, 2, 32), 2);
	EXPECT_EQ(bitmap_ordinal_of_bit(old, 3, 32), -1);
	EXPECT_EQ(bitmap_ordinal_of_bit(old, 40, 32), -1);
	unsigned long src[1] = {(1UL << 1) | (1UL << 2) | (1UL << 5)}, dst[1] = {~0UL};
	bitmap_remap(dst, src, old, nw, 32);
	EXPECT_EQ(dst[0], (1UL << 10) | (1UL << 12) | (1UL << 5));
	unsigned long same[1] = {0x6};
	bitmap_remap(same, same, old, nw, 32);
	EXPECT_EQ(same[0], 0x6u);
}

TEST(Bitmap, RegionsAndZeroAreas)
{
	unsigned long m[2] = {};
	EXPECT_EQ(bitmap_find_free_region(m, 64, 2), 0);
	EXPECT_EQ(m[0], 0xFu);
	EXPECT_EQ(bitmap_allocate_region(m, 2, 1), -EBUSY);
	EXPECT_EQ(bitmap_allocate_region(m, 8, 2), 0);
	EXPECT_EQ(bitmap_find_free_region(m, 64, 2), 4);
	EXPECT_EQ(bitmap_find_free_region(m, 64, 5), 32);
	EXPECT_EQ(m[1], ~0UL);
	EXPECT_EQ(bitmap_find_free_region(m, 64, 5), -ENOMEM);
	bitmap_release_region(m, 32, 5);
	EXPECT_EQ(m[1], 0u);
	unsigned long full[1] = {~0UL};
	EXPECT_EQ(bitmap_find_free_region(full, 32, 0), -ENOMEM);

	unsigned long z[2] = {0x0000F0F1, 0};
	// bits 0, 4-7 and 12-15 set: a run of 4 aligned to 8 starts at 8.
	EXPECT_EQ(bitmap_find_next_zero_area_off(z, 64, 0, 4, 7, 0), 8u);
	EXPECT_EQ(bitmap_find_next_zero_area_off(z, 64, 0, 3, 0, 0), 1u);
	// Positions 3 mod 4: [3,5) and [11,13) hit set bits, [19,21) is free.
	EXPECT_EQ(bitmap_find_next_zero_area_off(z, 64, 0, 2, 3, 1), 19u);
	// No room: a value beyond size.
	EXPECT_GT(bitmap_find_next_zero_area_off(z, 20, 0, 8, 0, 0), 20u);
}

TEST(Bitmap, AllocationAndMemweight)
{
	unsigned long *m = bitmap_zalloc(100, GFP_KERNEL);
	ASSERT_NE(m, nullptr);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(m[i], 0u);
	bitmap_free(m);

	alignas(4) unsigned char bytes[12] = {0, 0xFF, 0x01, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0};
	// 7 bytes from one past an aligned address: 3 leading, one word, none trailing.
	EXPECT_EQ(memweight(bytes + 1, 7), 8u + 1 + 2 + 32);
	EXPECT_EQ(memweight(bytes + 1, 8), 8u + 1 + 2 + 32 + 1);
	EXPECT_EQ(memweight(bytes, 0), 0u);
	EXPECT_EQ(memweight(bytes + 2, 1), 1u);
}

namespace {
int cmp_int(const void *k, const void *e)
{
	int a = *static_cast<const int *>(k), b = *static_cast<const int *>(e);
	return a < b ? -1 : a > b;
}
int calls;
int cmp_count(const void *k, const void *e)
{
	calls++;
	return cmp_int(k, e);
}
} // namespace

TEST(Bsearch, FindsEveryElementAndNothingElse)
{
	for (int n = 0; n < 20; n++) {
		std::vector<int> v;
		for (int i = 0; i < n; i++)
			v.push_back(2 * i);
		for (int k = -1; k <= 2 * n; k++) {
			void *r = vorix::bsearch(&k, v.data(), v.size(), sizeof(int), cmp_int);
			if (k >= 0 && k % 2 == 0 && k < 2 * n)
				ASSERT_EQ(r, &v[k / 2]) << n << " " << k;
			else
				ASSERT_EQ(r, nullptr) << n << " " << k;
		}
	}
	calls = 0;
	int k = 1;
	EXPECT_EQ(vorix::bsearch(&k, nullptr, 0, sizeof(int), cmp_count), nullptr);
	EXPECT_EQ(calls, 0);
}

TEST(Llist, AddBatchReportsEmptyAndConcurrentProducersLoseNothing)
{
	llist_head head = LLIST_HEAD_INIT(head);
	llist_node a{}, b{}, c{};
	EXPECT_TRUE(llist_add(&a, &head));
	EXPECT_FALSE(llist_add(&b, &head));
	EXPECT_EQ(llist_del_first(&head), &b);
	EXPECT_EQ(llist_del_first(&head), &a);
	EXPECT_EQ(llist_del_first(&head), nullptr);
	b.next = &c;
	EXPECT_TRUE(llist_add_batch(&b, &c, &head));
	EXPECT_FALSE(llist_add(&a, &head));
	llist_node *all = llist_del_all(&head);
	EXPECT_EQ(all, &a);
	all = llist_reverse_order(all);
	EXPECT_EQ(all, &c);
	EXPECT_EQ(c.next, &b);
	EXPECT_EQ(b.next, &a);
	EXPECT_EQ(a.next, nullptr);
	EXPECT_EQ(llist_reverse_order(nullptr), nullptr);

	constexpr int per = 20000;
	std::vector<llist_node> nodes(4 * per);
	std::vector<std::thread> th;
	for (int t = 0; t < 4; t++)
		th.emplace_back([&, t] {
			for (int i = 0; i < per; i++)
				llist_add(&nodes[t * per + i], &head);
		});
	// One deleter running against the producers.
	int taken = 0;
	while (taken < per)
		if (llist_del_first(&head))
			taken++;
	for (auto &x : th)
		x.join();
	int rest = 0;
	for (llist_node *n = llist_del_all(&head); n; n = n->next)
		rest++;
	EXPECT_EQ(taken + rest, 4 * per);
}
