// Special-memory pool allocator: units and accounting, the five placement
// strategies, chunk order, address translation, and concurrent allocators
// never sharing a unit.
#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>
#include <vorix/genalloc.h>
#include "containers.h"

using namespace vorix;

namespace {
constexpr unsigned long BASE = 0x10000000;

TEST(GenPool, UnitsAvailAndOwner)
{
	gen_pool *pool = gen_pool_create(5, -1);
	ASSERT_NE(pool, nullptr);
	int cookie;
	ASSERT_EQ(gen_pool_add_owner(pool, BASE, 0x8000, 1024, -1, &cookie), 0);
	EXPECT_EQ(gen_pool_size(pool), 1024u);
	void *owner = &owner;
	EXPECT_EQ(gen_pool_alloc_algo_owner(pool, 0, gen_pool_first_fit, nullptr, &owner), 0u);
	EXPECT_EQ(owner, nullptr) << "a zero-size allocation reports no owner";
	unsigned long a = gen_pool_alloc_algo_owner(pool, 33, gen_pool_first_fit, nullptr, &owner);
	EXPECT_EQ(a, BASE);
	EXPECT_EQ(owner, &cookie);
	EXPECT_EQ(gen_pool_avail(pool), 1024u - 64) << "33 bytes take two 32-byte units";
	EXPECT_EQ(gen_pool_virt_to_phys(pool, a + 40), 0x8000u + 40);
	EXPECT_EQ(gen_pool_virt_to_phys(pool, BASE + 1024), (phys_addr_t)-1);
	EXPECT_TRUE(gen_pool_has_addr(pool, BASE + 1000, 24));
	EXPECT_FALSE(gen_pool_has_addr(pool, BASE + 1000, 25));
	gen_pool_free_owner(pool, a, 33, &owner);
	EXPECT_EQ(owner, &cookie);
	EXPECT_EQ(gen_pool_avail(pool), 1024u);
	EXPECT_EQ(gen_pool_alloc(pool, 2048), 0u) << "larger than any chunk";
	gen_pool_destroy(pool);
}

TEST(GenPool, Strategies)
{
	gen_pool *pool = gen_pool_create(5, -1);
	ASSERT_EQ(gen_pool_add(pool, BASE, 32 * 32, -1), 0);
	// Free runs: 5 units at 0, 2 units at 10; everything else taken.
	std::vector<unsigned long> taken;
	for (int u = 0; u < 32; u++)
		taken.push_back(gen_pool_alloc(pool, 32));
	auto release = [&](int u) { gen_pool_free(pool, taken[u], 32); };
	for (int u : {0, 1, 2, 3, 4, 10, 11})
		release(u);
	EXPECT_EQ(gen_pool_alloc_algo(pool, 64, gen_pool_best_fit, nullptr), BASE + 10 * 32);
	EXPECT_EQ(gen_pool_alloc_algo(pool, 64, gen_pool_first_fit, nullptr), BASE);
	gen_pool_free(pool, BASE, 64);
	gen_pool_free(pool, BASE + 10 * 32, 64);
	// Order-aligned: 3 units start at a multiple of 4.
	for (int u : {12, 13, 14, 15, 16, 17, 18})
		release(u);
	unsigned long r = gen_pool_alloc_algo(pool, 96, gen_pool_first_fit_order_align, nullptr);
	EXPECT_EQ((r - BASE) / 32 % 4, 0u);
	EXPECT_EQ(r, BASE) << "units 0-2";
	unsigned long r2 = gen_pool_alloc_algo(pool, 96, gen_pool_first_fit_order_align, nullptr);
	EXPECT_EQ(r2, BASE + 12 * 32) << "4-7 is not free (5 units run then taken); 12 is";
	// Fixed: only the exact offset, never a later unit.
	gen_pool_fixed_data fixed = {5 * 32};
	EXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_fixed_alloc, &fixed), 0u) << "unit 5 is taken";
	fixed.offset = 3 * 32;
	EXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_fixed_alloc, &fixed), BASE + 3 * 32);
	long w = vorix_shim::warn_count();
	fixed.offset = 7;
	EXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_fixed_alloc, &fixed), 0u);
	EXPECT_EQ(vorix_shim::warn_count(), w + 1) << "an offset that is not a whole unit";
	gen_pool_free(pool, BASE, 96);
	gen_pool_free(pool, BASE + 3 * 32, 32);
	gen_pool_free(pool, BASE + 12 * 32, 96);
	for (int u = 0; u < 32; u++)
		if (!(u <= 4 || (u >= 10 && u <= 18)))
			release(u);
	EXPECT_EQ(gen_pool_avail(pool), 1024u);
	gen_pool_destroy(pool);

	// Address alignment in a chunk that starts 32 bytes past a 64-byte boundary.
	pool = gen_pool_create(5, -1);
	ASSERT_EQ(gen_pool_add(pool, BASE + 32, 1024, -1), 0);
	for (int i = 0; i < 5; i++) {
		phys_addr_t dma;
		void *p = gen_pool_dma_alloc_align(pool, 32, &dma, 64);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ((unsigned long)p % 64, 0u);
		EXPECT_EQ(((unsigned long)p - BASE - 32) / 32 % 2, 1u) << "odd unit indexes";
		EXPECT_EQ(dma, (phys_addr_t)-1 + ((unsigned long)p - BASE - 32));
	}
	EXPECT_EQ(gen_pool_dma_alloc(nullptr, 32, nullptr), nullptr);
	gen_pool_set_algo(pool, nullptr, nullptr);
	EXPECT_EQ(pool->algo, gen_pool_first_fit);
	// Leave the pool allocated: destroying it now would be a fatal error.
}

TEST(GenPool, LaterChunkTriedFirstAndZeroing)
{
	static unsigned char mem1[256], mem2[256];
	gen_pool *pool = gen_pool_create(4, -1);
	ASSERT_EQ(gen_pool_add_virt(pool, (unsigned long)mem1, 0x1000, sizeof(mem1), -1), 0);
	ASSERT_EQ(gen_pool_add_virt(pool, (unsigned long)mem2, 0x2000, sizeof(mem2), -1), 0);
	__builtin_memset(mem2, 0xAA, sizeof(mem2));
	phys_addr_t dma = 0;
	auto *p = static_cast<unsigned char *>(gen_pool_dma_zalloc(pool, 20, &dma));
	EXPECT_EQ(p, mem2) << "the chunk added last is tried first";
	EXPECT_EQ(dma, 0x2000u);
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(p[i], 0);
	EXPECT_EQ(p[20], 0xAA) << "only the asked size is cleared";
	int chunks = 0;
	gen_pool_for_each_chunk(pool, [](gen_pool *, gen_chunk *, void *d) { ++*static_cast<int *>(d); }, &chunks);
	EXPECT_EQ(chunks, 2);
	gen_pool_free(pool, (unsigned long)p, 20);
	gen_pool_destroy(pool);
}

TEST(GenPool, ConcurrentAllocatorsNeverShareAUnit)
{
	gen_pool *pool = gen_pool_create(3, -1);
	ASSERT_EQ(gen_pool_add(pool, BASE, 8 * 512, -1), 0);
	std::vector<std::atomic<int>> owner(512);
	auto worker = [&](int id) {
		std::mt19937 rng(id);
		std::vector<std::pair<unsigned long, size_t>> mine;
		for (int i = 0; i < 5000; i++) {
			if (mine.size() < 8 && rng() % 3) {
				size_t size = 1 + rng() % 40;
				unsigned long a = gen_pool_alloc(pool, size);
				if (!a)
					continue;
				for (unsigned long u = (a - BASE) / 8; u < (a - BASE + size + 7) / 8; u++)
					if (owner[u].exchange(id)) {
						ADD_FAILURE() << "unit " << u << " shared";
						return;
					}
				mine.emplace_back(a, size);
			} else if (!mine.empty()) {
				auto [a, size] = mine.back();
				mine.pop_back();
				for (unsigned long u = (a - BASE) / 8; u < (a - BASE + size + 7) / 8; u++)
					owner[u] = 0;
				gen_pool_free(pool, a, size);
			}
		}
		for (auto [a, size] : mine) {
			for (unsigned long u = (a - BASE) / 8; u < (a - BASE + size + 7) / 8; u++)
				owner[u] = 0;
			gen_pool_free(pool, a, size);
		}
	};
	std::vector<std::thread> ts;
	for (int t = 1; t <= 4; t++)
		ts.emplace_back(worker, t);
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(gen_pool_avail(pool), 8u * 512);
	gen_pool_destroy(pool);
}

TEST(GenPoolDeathTest, MisuseIsFatal)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	gen_pool *pool = gen_pool_create(5, -1);
	ASSERT_EQ(gen_pool_add(pool, BASE, 1024, -1), 0);
	unsigned long a = gen_pool_alloc(pool, 32);
	EXPECT_DEATH(gen_pool_free(pool, BASE + 4096, 32), "kernel BUG");
	EXPECT_DEATH(gen_pool_free(pool, a + 32, 32), "kernel BUG") << "a unit that is not allocated";
	EXPECT_DEATH(gen_pool_free(pool, BASE + 1000, 32), "kernel BUG") << "running past the chunk";
	EXPECT_DEATH(gen_pool_destroy(pool), "kernel BUG") << "a chunk still in use";
	gen_pool_free(pool, a, 32);
	gen_pool_destroy(pool);
}
} // namespace
