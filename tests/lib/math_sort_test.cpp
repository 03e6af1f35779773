// Integer math helpers and sorting.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "shim/printk.h"

#include <vorix/list.h>
#include <vorix/math64.h>
#include <vorix/sort.h>

namespace v = vorix;
using v::s32;
using v::s64;
using v::u32;
using v::u64;

TEST(Math64, Divisions)
{
	s32 rem;
	EXPECT_EQ(v::div_s64_rem(-7, 2, &rem), -3);
	EXPECT_EQ(rem, -1);
	EXPECT_EQ(v::div_s64_rem(7, -2, &rem), -3);
	EXPECT_EQ(rem, 1);
	EXPECT_EQ(v::div64_s64(-7, -2), 3);
	EXPECT_EQ(v::div64_s64(INT64_MIN, 2), INT64_MIN / 2);
	u64 r64;
	EXPECT_EQ(v::div64_u64_rem(UINT64_MAX, (1ull << 32) + 1, &r64), (1ull << 32) - 1);
	EXPECT_EQ(r64, 0u);
	EXPECT_EQ(v::iter_div_u64_rem(5, 7, &r64), 0u);
	EXPECT_EQ(r64, 5u);
	EXPECT_EQ(v::iter_div_u64_rem(1000000007, 1000000, &r64), 1000u);
	EXPECT_EQ(r64, 7u);
	EXPECT_EQ(v::mul_u64_u64_div_u64(1ull << 40, 1ull << 40, 1ull << 50), 1ull << 30);
	EXPECT_EQ(v::mul_u64_u64_div_u64(1000, 3000, 7), 3000000u / 7);
	u64 n = 1000000000123ull;
	EXPECT_EQ(do_div(n, 1000u), 123u);
	EXPECT_EQ(n, 1000000000u);

	std::mt19937_64 rng(177);
	for (int i = 0; i < 100000; i++) {
		u64 a = rng() >> (rng() % 64), b = (rng() >> (rng() % 64)) | 1;
		ASSERT_EQ(v::div64_u64_rem(a, b, &r64), a / b) << a << "/" << b;
		ASSERT_EQ(r64, a % b);
		u32 d32 = (u32)b | 1;
		u32 r32;
		ASSERT_EQ(v::div_u64_rem(a, d32, &r32), a / d32);
		ASSERT_EQ(r32, a % d32);
		s64 sa = (s64)rng();
		s32 sd = (s32)rng() | 1;
		ASSERT_EQ(v::div_s64_rem(sa, sd, &rem), sa / sd);
		ASSERT_EQ(rem, sa % sd);
		s64 sb = (s64)(rng() >> (rng() % 64)) | 1;
		if (rng() & 1)
			sb = -sb;
		ASSERT_EQ(v::div64_s64(sa, sb), sa / sb);
	}
}

TEST(Math64, GcdLcmPowSqrtLog)
{
	EXPECT_EQ(v::gcd(0, 0), 0u);
	EXPECT_EQ(v::gcd(0, 12), 12u);
	EXPECT_EQ(v::gcd(12, 18), 6u);
	EXPECT_EQ(v::gcd(17, 5), 1u);
	EXPECT_EQ(v::gcd(1u << 31, 1u << 20), 1u << 20);
	std::mt19937 rng(5);
	for (int i = 0; i < 10000; i++) {
		unsigned long a = rng() >> (rng() % 32), b = rng() >> (rng() % 32);
		ASSERT_EQ(v::gcd(a, b), std::__gcd(a, b)) << a << " " << b;
	}
	EXPECT_EQ(v::lcm(0, 5), 0u);
	EXPECT_EQ(v::lcm(4, 6), 12u);
	EXPECT_EQ(v::lcm_not_zero(0, 5), 5u);
	EXPECT_EQ(v::lcm_not_zero(5, 0), 5u);
	EXPECT_EQ(v::lcm_not_zero(0, 0), 0u);
	EXPECT_EQ(v::int_pow(0, 0), 1u);
	EXPECT_EQ(v::int_pow(3, 5), 243u);
	EXPECT_EQ(v::int_pow(2, 64), 0u);
	EXPECT_EQ(v::int_sqrt(3), 1u);
	EXPECT_EQ(v::int_sqrt(4), 2u);
	EXPECT_EQ(v::int_sqrt(0), 0u);
	EXPECT_EQ(v::int_sqrt(0xffffffff), 65535u);
	EXPECT_EQ(v::int_sqrt64(UINT64_MAX), 4294967295u);
	EXPECT_EQ(v::int_sqrt64(1ull << 32), 65536u);
	for (int i = 0; i < 10000; i++) {
		u64 x = ((u64)rng() << 32 | rng()) >> (rng() % 64);
		u64 r = v::int_sqrt64(x);
		ASSERT_LE(r * r, x);
		ASSERT_GT((r + 1) * (r + 1), x);
	}
	EXPECT_EQ(v::intlog2(1), 0u);
	EXPECT_EQ(v::intlog2(2), 1u << 24);
	EXPECT_EQ(v::intlog2(3) >> 24, 1u);
	for (u32 x : {3u, 10u, 255u, 1000u, 123456u, 0xffffffffu}) {
		EXPECT_NEAR(v::intlog2(x) / 16777216.0, std::log2(x), 1e-4) << x;
		EXPECT_NEAR(v::intlog10(x) / 16777216.0, std::log10(x), 1e-4) << x;
	}
}

TEST(Math64, Reciprocals)
{
	v::reciprocal_divisor r = v::reciprocal_value(1);
	EXPECT_EQ(r.multiplier, 1u);
	EXPECT_EQ(r.shift1, 0);
	EXPECT_EQ(r.shift2, 0);
	std::mt19937 rng(9);
	for (u32 d : {1u, 2u, 3u, 7u, 10u, 64u, 100u, 4095u, 65537u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
		r = v::reciprocal_value(d);
		for (int i = 0; i < 2000; i++) {
			u32 a = rng();
			ASSERT_EQ(v::reciprocal_divide(a, r), a / d) << a << "/" << d;
		}
		ASSERT_EQ(v::reciprocal_divide(0xffffffffu, r), 0xffffffffu / d);
	}
	v::reciprocal_divisor_adv adv = v::reciprocal_value_adv(10, 32);
	EXPECT_EQ(adv.exponent, 4);
	EXPECT_EQ(adv.multiplier, 0xCCCCCCCDu);
	EXPECT_EQ(adv.post_shift, 3);
	EXPECT_FALSE(adv.is_wide);
	adv = v::reciprocal_value_adv(7, 32);
	EXPECT_TRUE(adv.is_wide);
	vorix_shim::printk_clear();
	v::reciprocal_value_adv(0x80000001u, 32);
	EXPECT_NE(vorix_shim::printk_log().find("ceil(log2(0x80000001)) == 32, reciprocal_value_adv doesn't support such divisor"),
		  std::string::npos);
	// Dividing with the advanced record: wide multipliers need the extra bit.
	for (u32 d : {3u, 7u, 10u, 1000u}) {
		adv = v::reciprocal_value_adv(d, 32);
		for (int i = 0; i < 1000; i++) {
			u32 a = rng();
			u64 m = adv.multiplier | ((u64)adv.is_wide << 32);
			u64 q = adv.is_wide ? ((((u64)a * adv.multiplier) >> 32) + ((a - (((u64)a * adv.multiplier) >> 32)) >> 1)) >> (adv.post_shift - 1)
					    : ((u64)a * m) >> (32 + adv.post_shift);
			ASSERT_EQ(q, a / d) << a << "/" << d;
		}
	}
}

TEST(Math64, RationalApproximation)
{
	unsigned long n, d;
	v::rational_best_approximation(31415927, 10000000, 255, 255, &n, &d);
	EXPECT_EQ(n, 245u);
	EXPECT_EQ(d, 78u);
	v::rational_best_approximation(31415927, 10000000, 1000, 1000, &n, &d);
	EXPECT_EQ(n, 355u);
	EXPECT_EQ(d, 113u);
	v::rational_best_approximation(5, 0, 100, 100, &n, &d);
	EXPECT_EQ(n, 1u);
	EXPECT_EQ(d, 0u);
	v::rational_best_approximation(0, 7, 100, 100, &n, &d);
	EXPECT_EQ(n, 0u);
	EXPECT_EQ(d, 1u);
	v::rational_best_approximation(1000, 1, 100, 100, &n, &d);
	EXPECT_EQ(n, 100u);
	EXPECT_EQ(d, 1u);
	v::rational_best_approximation(1, 1000, 100, 100, &n, &d);
	EXPECT_EQ(n, 0u);
	EXPECT_EQ(d, 1u);
}

namespace {
int calls;
int cmp_int(const void *a, const void *b)
{
	calls++;
	int x, y;
	memcpy(&x, a, 4);
	memcpy(&y, b, 4);
	return x < y ? -1 : x > y;
}
} // namespace

TEST(Sort, ArraysOfEverySizeAndAlignment)
{
	calls = 0;
	int one = 5;
	v::sort(&one, 1, 4, cmp_int, nullptr);
	v::sort(&one, 0, 4, cmp_int, nullptr);
	v::sort(&one, 7, 0, cmp_int, nullptr);
	EXPECT_EQ(calls, 0);

	std::mt19937 rng(185);
	for (size_t esize : {4u, 6u, 8u, 12u, 16u, 5u}) {
		for (int off = 0; off < 4; off++) {
			for (size_t num : {2u, 3u, 10u, 257u}) {
				std::vector<unsigned char> buf(num * esize + 8);
				unsigned char *base = buf.data() + off;
				std::vector<std::vector<unsigned char>> elems;
				for (size_t i = 0; i < num; i++) {
					std::vector<unsigned char> e(esize);
					for (auto &c : e)
						c = rng();
					int key = rng() % 50;
					memcpy(e.data(), &key, 4);
					elems.push_back(e);
					memcpy(base + i * esize, e.data(), esize);
				}
				v::sort(base, num, esize, cmp_int, nullptr);
				for (size_t i = 1; i < num; i++)
					ASSERT_LE(cmp_int(base + (i - 1) * esize, base + i * esize), 0);
				// A permutation of the input: every element intact.
				std::vector<std::vector<unsigned char>> got;
				for (size_t i = 0; i < num; i++)
					got.emplace_back(base + i * esize, base + (i + 1) * esize);
				std::sort(elems.begin(), elems.end());
				std::sort(got.begin(), got.end());
				ASSERT_EQ(got, elems) << esize << " " << off << " " << num;
			}
		}
	}
}

TEST(Sort, SortRPassesPrivateAndCustomSwap)
{
	static int swaps;
	swaps = 0;
	int keys[] = {5, 3, 9, 1, 7};
	int marker = 42;
	v::sort_r(keys, 5, sizeof(int),
		  [](const void *a, const void *b, const void *priv) {
			  EXPECT_EQ(*static_cast<const int *>(priv), 42);
			  return *static_cast<const int *>(b) - *static_cast<const int *>(a); // descending
		  },
		  [](void *a, void *b, int size, const void *priv) {
			  swaps++;
			  std::swap(*static_cast<int *>(a), *static_cast<int *>(b));
		  },
		  &marker);
	EXPECT_EQ(std::vector<int>(keys, keys + 5), (std::vector<int>{9, 7, 5, 3, 1}));
	EXPECT_GT(swaps, 0);
}

namespace {
struct item {
	v::list_head node;
	int key, seq;
};
int list_calls, same_calls;
int cmp_item(void *priv, const v::list_head *a, const v::list_head *b)
{
	list_calls++;
	if (a == b)
		same_calls++;
	const item *x = container_of(const_cast<v::list_head *>(a), item, node);
	const item *y = container_of(const_cast<v::list_head *>(b), item, node);
	return x->key > y->key; // only "after" matters
}

void check_ring(v::list_head *head, size_t n)
{
	size_t count = 0;
	for (v::list_head *p = head->next; p != head; p = p->next) {
		ASSERT_EQ(p->next->prev, p);
		count++;
	}
	ASSERT_EQ(head->prev->next, head);
	ASSERT_EQ(count, n);
}
} // namespace

TEST(ListSort, StableAndRingIntact)
{
	std::mt19937 rng(2);
	for (size_t n : {0u, 1u, 2u, 3u, 5u, 100u, 1000u, 1025u}) {
		std::vector<item> items(n);
		v::list_head head;
		v::INIT_LIST_HEAD(&head);
		for (size_t i = 0; i < n; i++) {
			items[i].key = rng() % 10;
			items[i].seq = (int)i;
			v::list_add_tail(&items[i].node, &head);
		}
		list_calls = 0;
		v::list_sort(nullptr, &head, cmp_item);
		if (n < 2) {
			EXPECT_EQ(list_calls, 0);
		}
		check_ring(&head, n);
		const item *prev = nullptr;
		for (v::list_head *p = head.next; p != &head; p = p->next) {
			const item *it = container_of(p, item, node);
			if (prev) {
				ASSERT_LE(prev->key, it->key);
				if (prev->key == it->key) {
					ASSERT_LT(prev->seq, it->seq); // stable
				}
			}
			prev = it;
		}
	}
}

TEST(ListSort, SortedInputCallsBackDuringTheTailWalk)
{
	std::vector<item> items(1000);
	v::list_head head;
	v::INIT_LIST_HEAD(&head);
	for (int i = 0; i < 1000; i++) {
		items[i].key = i;
		v::list_add_tail(&items[i].node, &head);
	}
	same_calls = 0;
	v::list_sort(nullptr, &head, cmp_item);
	check_ring(&head, 1000);
	int i = 0;
	for (v::list_head *p = head.next; p != &head; p = p->next)
		ASSERT_EQ(container_of(p, item, node)->key, i++);
	EXPECT_GE(same_calls, 1);
}
