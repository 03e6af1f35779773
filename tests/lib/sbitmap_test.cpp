// Scalable bitmap: word layout choices, hints, deferred clearing, shallow
// limits, the text forms, and bits never handed out twice under
// concurrent allocation and freeing.
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <vorix/percpu.h>
#include <vorix/sbitmap.h>
#include "containers.h"

using namespace vorix;

namespace {
std::string show(sbitmap *sb, bool bitmap)
{
	char buf[1024];
	seq_file m{buf, sizeof(buf), 0};
	if (bitmap)
		sbitmap_bitmap_show(sb, &m);
	else
		sbitmap_show(sb, &m);
	return std::string(buf, m.count);
}

TEST(Sbitmap, LayoutChoices)
{
	struct {
		u32 depth, shift, map_nr;
	} cases[] = {{11, 1, 6}, {200, 5, 7}, {4, 0, 4}, {64, 4, 4}, {100, 4, 7}, {3, 5, 1}, {128, 5, 4}};
	for (auto &c : cases) {
		sbitmap sb{};
		ASSERT_EQ(sbitmap_init_node(&sb, c.depth, -1, GFP_KERNEL, -1, false, true), 0);
		EXPECT_EQ(sb.word_shift, c.shift) << c.depth;
		EXPECT_EQ(sb.map_nr, c.map_nr) << c.depth;
		std::set<int> got;
		for (u32 i = 0; i < c.depth; i++) {
			int nr = sbitmap_get(&sb);
			ASSERT_GE(nr, 0);
			ASSERT_LT((u32)nr, c.depth);
			ASSERT_TRUE(got.insert(nr).second);
		}
		EXPECT_EQ(sbitmap_get(&sb), -1) << "full";
		EXPECT_EQ(sbitmap_weight(&sb), c.depth);
		sbitmap_free(&sb);
	}
	EXPECT_EQ(sbitmap_word_depth([] {
			  static sbitmap sb{};
			  sbitmap_init_node(&sb, 11, -1, GFP_KERNEL, -1, false, false);
			  return &sb;
		  }(), 5),
		  1u)
		<< "depth 11: the last word has one usable bit";
	sbitmap bad{};
	EXPECT_EQ(sbitmap_init_node(&bad, 10, 6, GFP_KERNEL, -1, false, true), -EINVAL);
}

TEST(Sbitmap, DepthZero)
{
	sbitmap sb{};
	ASSERT_EQ(sbitmap_init_node(&sb, 0, -1, GFP_KERNEL, -1, false, true), 0);
	EXPECT_EQ(sb.words, nullptr);
	EXPECT_EQ(sbitmap_weight(&sb), 0u);
	long w = vorix_shim::warn_count();
	EXPECT_EQ(sbitmap_get(&sb), -1);
	EXPECT_EQ(vorix_shim::warn_count(), w + 1);
	EXPECT_FALSE(sbitmap_any_bit_set(&sb));
}

TEST(Sbitmap, HintsAndDeferredClear)
{
	// A hint at the start of a word is taken as is and moves on by one; a
	// bit taken elsewhere leaves it alone.
	sbitmap many{};
	ASSERT_EQ(sbitmap_init_node(&many, 64, 3, GFP_KERNEL, -1, false, true), 0);
	u32 *h = this_cpu_ptr_array(many.alloc_hint);
	*h = 48;
	EXPECT_EQ(sbitmap_get(&many), 48);
	EXPECT_EQ(*h, 49u);
	EXPECT_EQ(sbitmap_get(&many), 49) << "searches start at the hint's word";
	*h = 51;
	EXPECT_EQ(sbitmap_get(&many), 50) << "outside round-robin a word is searched from bit 0";
	EXPECT_EQ(*h, 51u);
	sbitmap_free(&many);

	sbitmap sb{};
	ASSERT_EQ(sbitmap_init_node(&sb, 8, 3, GFP_KERNEL, -1, true, true), 0);
	u32 *hint = this_cpu_ptr_array(sb.alloc_hint);
	*hint = 6;
	EXPECT_EQ(sbitmap_get(&sb), 6);
	EXPECT_EQ(*hint, 0u) << "hint 6 + 1 reaches depth - 1: back to 0";
	*hint = 2;
	EXPECT_EQ(sbitmap_get(&sb), 2);
	EXPECT_EQ(*hint, 3u);
	for (int i = 0; i < 6; i++)
		ASSERT_GE(sbitmap_get(&sb), 0);
	EXPECT_EQ(sbitmap_get(&sb), -1);
	EXPECT_EQ(*hint, 0u) << "a full map resets the hint";
	sbitmap_deferred_clear_bit(&sb, 5);
	EXPECT_EQ(sbitmap_weight(&sb), 7u);
	EXPECT_TRUE(sbitmap_test_bit(&sb, 5)) << "still set in bits until folded";
	EXPECT_EQ(sbitmap_get(&sb), 5) << "found again once the word is otherwise full";
	EXPECT_EQ(show(&sb, false), "depth=8\nbusy=8\ncleared=0\nbits_per_word=8\nmap_nr=1\n");
	sbitmap_deferred_clear_bit(&sb, 1);
	EXPECT_EQ(show(&sb, false), "depth=8\nbusy=7\ncleared=1\nbits_per_word=8\nmap_nr=1\n");
	sbitmap_free(&sb);
}

TEST(Sbitmap, ShallowLimitUsesLowBitsOnly)
{
	sbitmap sb{};
	ASSERT_EQ(sbitmap_init_node(&sb, 64, 3, GFP_KERNEL, -1, false, true), 0);
	std::set<int> got;
	for (;;) {
		int nr = sbitmap_get_shallow(&sb, 2);
		if (nr < 0)
			break;
		EXPECT_LT(nr % 8, 2) << nr;
		got.insert(nr);
	}
	EXPECT_EQ(got.size(), 16u);
	sbitmap_free(&sb);
}

TEST(Sbitmap, BitmapShow)
{
	sbitmap sb{};
	ASSERT_EQ(sbitmap_init_node(&sb, 20, -1, GFP_KERNEL, -1, false, true), 0);
	EXPECT_EQ(show(&sb, true), "00000000: 0000 00\n");
	for (int i = 0; i < 20; i++)
		sbitmap_get(&sb);
	EXPECT_EQ(show(&sb, true), "00000000: ffff 0f\n");
	sbitmap_free(&sb);
	ASSERT_EQ(sbitmap_init_node(&sb, 200, -1, GFP_KERNEL, -1, false, true), 0);
	for (int i = 0; i < 200; i++)
		sbitmap_get(&sb);
	sbitmap_deferred_clear_bit(&sb, 0);
	EXPECT_EQ(show(&sb, true), "00000000: feff ffff ffff ffff ffff ffff ffff ffff\n"
				   "00000010: ffff ffff ffff ffff ff\n");
	sbitmap_free(&sb);
}

TEST(Sbitmap, ResizeFoldsAndShrinks)
{
	sbitmap sb{};
	ASSERT_EQ(sbitmap_init_node(&sb, 64, 4, GFP_KERNEL, -1, true, true), 0);
	for (int i = 0; i < 64; i++)
		ASSERT_EQ(sbitmap_get(&sb), i) << "round-robin allocates in order";
	for (int i = 0; i < 64; i++)
		sbitmap_deferred_clear_bit(&sb, i);
	sbitmap_resize(&sb, 20);
	EXPECT_EQ(sb.map_nr, 2u);
	EXPECT_EQ(sb.words[0].cleared, 0u);
	EXPECT_FALSE(sbitmap_any_bit_set(&sb));
	for (int i = 0; i < 20; i++)
		ASSERT_GE(sbitmap_get(&sb), 0);
	EXPECT_EQ(sbitmap_get(&sb), -1);
	sbitmap_free(&sb);
}

TEST(Sbitmap, ConcurrentGetAndFreeNeverShareABit)
{
	sbitmap sb{};
	ASSERT_EQ(sbitmap_init_node(&sb, 100, -1, GFP_KERNEL, -1, false, true), 0);
	std::vector<std::atomic<int>> owner(100);
	std::atomic<long> taken{0};
	auto worker = [&](int id) {
		std::vector<int> mine;
		for (int i = 0; i < 20000; i++) {
			if (mine.size() < 20) {
				int nr = sbitmap_get(&sb);
				if (nr < 0)
					continue;
				int prev = owner[nr].exchange(id);
				if (prev) {
					ADD_FAILURE() << "bit " << nr << " handed to " << id << " while held by " << prev;
					return;
				}
				mine.push_back(nr);
				taken++;
			} else {
				int nr = mine[i % mine.size()];
				mine.erase(mine.begin() + i % mine.size());
				owner[nr] = 0;
				sbitmap_deferred_clear_bit(&sb, nr);
			}
		}
		for (int nr : mine) {
			owner[nr] = 0;
			sbitmap_deferred_clear_bit(&sb, nr);
		}
	};
	std::vector<std::thread> ts;
	for (int t = 1; t <= 4; t++)
		ts.emplace_back(worker, t);
	for (auto &t : ts)
		t.join();
	EXPECT_GT(taken.load(), 1000);
	EXPECT_EQ(sbitmap_weight(&sb), 0u);
	EXPECT_FALSE(sbitmap_any_bit_set(&sb));
	sbitmap_free(&sb);
}
} // namespace
