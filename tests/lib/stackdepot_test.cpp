// Stack depot: handles, record sizes, pool supply, capacity, printing.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include <vorix/errno.h>
#include <vorix/sprintf.h>
#include <vorix/stackdepot.h>
#include "shim/containers.h"
#include "shim/printk.h"
#include "shim/shim.h"
#include "shim/stackdepot.h"

using namespace vorix;

namespace {
constexpr depot_stack_handle_t VALID = 1u << 26;

class StackDepot : public ::testing::Test {
protected:
	void SetUp() override
	{
		stack_depot_test_reset();
		vorix_shim::fail_allocations_after = -1;
		ASSERT_EQ(stack_depot_init(), 0);
		vorix_shim::printk_clear();
	}
	void TearDown() override
	{
		vorix_shim::fail_allocations_after = -1;
		stack_depot_test_reset();
	}
	// A stack of n entries unique to seed.
	static std::vector<unsigned long> stack(unsigned int n, unsigned long seed)
	{
		std::vector<unsigned long> s(n);
		for (unsigned int i = 0; i < n; i++)
			s[i] = 0xc1000000 + seed * 0x1000 + i * 4;
		return s;
	}
	static depot_stack_handle_t save(std::vector<unsigned long> s, bool can_alloc = true)
	{
		return __stack_depot_save(s.data(), s.size(), GFP_KERNEL, can_alloc);
	}
	static unsigned int offset_units(depot_stack_handle_t h) { return (h >> 16) & 0x3ff; }
};

TEST_F(StackDepot, SameStackSameHandleAndFetchReturnsIt)
{
	auto a = stack(6, 1), b = stack(6, 2);
	depot_stack_handle_t ha = save(a);
	EXPECT_EQ(ha, VALID); // pool 0, offset 0
	EXPECT_EQ(save(a), ha);
	depot_stack_handle_t hb = save(b);
	EXPECT_NE(hb, ha);
	// The repeated save took no room: b follows a's 48-byte record.
	EXPECT_EQ(offset_units(hb), 3u);
	auto c = a;
	c[5]++;
	EXPECT_NE(save(c), ha);
	auto prefix = std::vector<unsigned long>(a.begin(), a.end() - 1);
	EXPECT_NE(save(prefix), ha);

	for (auto [h, s] : { std::pair{ ha, a }, std::pair{ hb, b }, std::pair{ save(prefix), prefix } }) {
		unsigned long *entries = nullptr;
		ASSERT_EQ(stack_depot_fetch(h, &entries), s.size());
		EXPECT_EQ(std::vector<unsigned long>(entries, entries + s.size()), s);
		// The caller's bits do not change what is fetched.
		ASSERT_EQ(stack_depot_fetch(stack_depot_set_extra_bits(h, 0x1f), &entries), s.size());
		EXPECT_EQ(entries[0], s[0]);
	}
}

TEST_F(StackDepot, RecordSizes)
{
	// entries -> bytes of pool space: 16 + 4 per entry, rounded up to 16.
	const std::pair<unsigned int, unsigned int> cases[] = { { 1, 32 }, { 3, 32 }, { 4, 32 }, { 5, 48 },
								 { 8, 48 }, { 9, 64 }, { 64, 272 } };
	unsigned long seed = 100;
	for (auto [n, bytes] : cases) {
		depot_stack_handle_t first = save(stack(n, seed++));
		depot_stack_handle_t next = save(stack(1, seed++));
		ASSERT_NE(first, 0u);
		EXPECT_EQ((offset_units(next) - offset_units(first)) * 16, bytes) << n << " entries";
	}
	EXPECT_EQ(save({}), 0u);
}

TEST_F(StackDepot, StackLongerThanAPoolIsRefused)
{
	// 4092 entries fill a pool exactly; one more can never fit.
	EXPECT_EQ(save(stack(4093, 1)), 0u);
	depot_stack_handle_t h = save(stack(4092, 2));
	ASSERT_NE(h, 0u);
	unsigned long *entries;
	EXPECT_EQ(stack_depot_fetch(h, &entries), 4092u);
	EXPECT_EQ(entries[4091], stack(4092, 2)[4091]);
}

TEST_F(StackDepot, ExtraBits)
{
	const depot_stack_handle_t pool1 = 0x04000001, rec = 0x04050003;
	const struct {
		depot_stack_handle_t handle;
		unsigned int value, expect_handle, expect_bits;
	} cases[] = {
		{ pool1, 3, 0x1c000001, 3 },	  { rec, 0x1f, 0xfc050003, 0x1f }, { rec, 0x21, 0x0c050003, 1 },
		{ 0xfc050003, 0, rec, 0 }, { 0, 7, 0, 0 },
	};
	for (auto &c : cases) {
		depot_stack_handle_t h = stack_depot_set_extra_bits(c.handle, c.value);
		EXPECT_EQ(h, c.expect_handle) << std::hex << c.handle << " " << c.value;
		EXPECT_EQ(stack_depot_get_extra_bits(h), c.expect_bits);
	}
}

TEST_F(StackDepot, FetchRejectsUnknownHandles)
{
	save(stack(3, 1));
	unsigned long *entries = reinterpret_cast<unsigned long *>(1);
	EXPECT_EQ(stack_depot_fetch(0, &entries), 0u);
	EXPECT_EQ(entries, nullptr);

	long warns = vorix_shim::warn_count();
	entries = reinterpret_cast<unsigned long *>(1);
	EXPECT_EQ(stack_depot_fetch(0x04000005, &entries), 0u);
	EXPECT_EQ(entries, nullptr);
	EXPECT_EQ(vorix_shim::warn_count(), warns + 1);
	EXPECT_NE(vorix_shim::printk_log().find("pool index 5 out of bounds (0) for stack id 04000005\n"),
		  std::string::npos)
		<< vorix_shim::printk_log();

	// A pool reached but never supplied.
	stack_depot_test_set_pool(2, 0);
	entries = reinterpret_cast<unsigned long *>(1);
	EXPECT_EQ(stack_depot_fetch(0x04000001, &entries), 0u);
	EXPECT_EQ(entries, nullptr);
}

TEST_F(StackDepot, CallersThatMayNotAllocateFillOnlySuppliedPools)
{
	// The first save supplies pool 0; the rest may not allocate and fill it.
	ASSERT_EQ(save(stack(3, 0)), VALID);
	unsigned long seed = 1;
	for (; seed < DEPOT_POOL_SIZE / 32; seed++)
		ASSERT_NE(save(stack(3, seed), false), 0u) << seed;
	// Pool 0 is full and nobody brought pool 1.
	EXPECT_EQ(save(stack(3, seed), false), 0u);
	EXPECT_EQ(save(stack(3, seed + 1), false), 0u);
	// A caller that may allocate supplies it: the first record of pool 1.
	EXPECT_EQ(save(stack(3, seed)), 0x04000001u);
	EXPECT_EQ(save(stack(3, 0), false), VALID);
}

TEST_F(StackDepot, CallerThatMayAllocateBringsTheNextPoolAhead)
{
	ASSERT_EQ(save(stack(3, 0)), VALID);
	// This one may allocate while pool 0 has room: it brings pool 1 along.
	ASSERT_NE(save(stack(3, 1)), 0u);
	long pages = vorix_shim::pages_live();
	unsigned long seed = 2;
	for (; seed < DEPOT_POOL_SIZE / 32; seed++)
		ASSERT_NE(save(stack(3, seed), false), 0u);
	EXPECT_EQ(save(stack(3, seed), false), 0x04000001u);
	EXPECT_EQ(vorix_shim::pages_live(), pages);
	// Known stacks bring nothing and keep nothing.
	EXPECT_EQ(save(stack(3, 5)), save(stack(3, 5), false));
	EXPECT_EQ(vorix_shim::pages_live(), pages);
}

TEST_F(StackDepot, PoolAllocationFailure)
{
	long pages = vorix_shim::pages_live();
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(save(stack(3, 1)), 0u);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_EQ(vorix_shim::pages_live(), pages);
	EXPECT_EQ(save(stack(3, 1)), VALID);
	EXPECT_EQ(vorix_shim::pages_live(), pages + 4);
}

TEST_F(StackDepot, CapacityLimit)
{
	depot_stack_handle_t known = save(stack(3, 1));
	ASSERT_NE(known, 0u);
	stack_depot_test_set_pool(DEPOT_POOL_LIMIT - 1, DEPOT_POOL_SIZE);
	long warns = vorix_shim::warn_count();
	EXPECT_EQ(save(stack(3, 2)), 0u);
	EXPECT_EQ(save(stack(3, 3)), 0u);
	EXPECT_EQ(vorix_shim::warn_count(), warns + 1);
	EXPECT_NE(vorix_shim::printk_log().find("Stack depot reached limit capacity"), std::string::npos);
	EXPECT_EQ(save(stack(3, 1)), known);
}

TEST_F(StackDepot, InitAndDisable)
{
	stack_depot_test_reset();
	vorix_shim::printk_clear();
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(stack_depot_init(), -ENOMEM);
	vorix_shim::fail_allocations_after = -1;
	const std::string &log = vorix_shim::printk_log();
	EXPECT_NE(log.find("stackdepot: allocating hash table of 4096 entries via kvcalloc\n"), std::string::npos) << log;
	EXPECT_NE(log.find("stackdepot: hash table allocation failed, disabling\n"), std::string::npos);
	// Disabled: no further attempt, nothing saved.
	EXPECT_EQ(stack_depot_init(), 0);
	EXPECT_EQ(save(stack(3, 1)), 0u);

	stack_depot_test_reset();
	EXPECT_EQ(save(stack(3, 1)), 0u); // no table yet
	char no[] = "0", yes[] = "y";
	disable_stack_depot(no);
	ASSERT_EQ(stack_depot_init(), 0);
	EXPECT_EQ(save(stack(3, 1)), VALID);
	vorix_shim::printk_clear();
	disable_stack_depot(yes);
	EXPECT_NE(vorix_shim::printk_log().find("stackdepot: disabled\n"), std::string::npos);
	EXPECT_EQ(save(stack(3, 1)), 0u);
}

TEST_F(StackDepot, PrintAndSnprint)
{
	auto s = stack(3, 7);
	depot_stack_handle_t h = save(s);
	std::string lines[3];
	for (int i = 0; i < 3; i++) {
		char sym[64];
		vorix::snprintf(sym, sizeof(sym), "%pS", reinterpret_cast<void *>(s[i]));
		lines[i] = sym;
	}
	char buf[256];
	const struct {
		int spaces;
		std::string pad;
	} cases[] = { { 0, " " }, { 3, "    " } };
	for (auto &c : cases) {
		std::string want = c.pad + lines[0] + "\n" + c.pad + lines[1] + "\n" + c.pad + lines[2] + "\n";
		EXPECT_EQ(stack_depot_snprint(h, buf, sizeof(buf), c.spaces), (int)want.size());
		EXPECT_EQ(std::string(buf), want);
	}
	// Too small: the first line is cut and counted whole; the rest are not.
	std::string first = " " + lines[0] + "\n";
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(stack_depot_snprint(h, buf, 4, 0), (int)first.size());
	EXPECT_EQ(std::string(buf), first.substr(0, 3));
	EXPECT_EQ(stack_depot_snprint(0, buf, sizeof(buf), 0), 0);
	EXPECT_EQ(stack_depot_snprint(h, buf, 0, 0), 0);

	vorix_shim::printk_clear();
	stack_depot_print(h);
	for (auto &l : lines)
		EXPECT_NE(vorix_shim::printk_log().find(" " + l + "\n"), std::string::npos) << vorix_shim::printk_log();
	vorix_shim::printk_clear();
	stack_depot_print(0);
	EXPECT_EQ(vorix_shim::printk_log(), "");
}
} // namespace

namespace {
TEST_F(StackDepot, TableSizedFromFreeBufferPages)
{
	// free buffer pages -> entries: next power of two, a quarter, 4096..1048576.
	const std::pair<unsigned long, unsigned long> cases[] = {
		{ 0, 4096 }, { 16384, 4096 }, { 20000, 8192 }, { 100000, 32768 }, { 1ul << 24, 1048576 },
	};
	for (auto [pages, entries] : cases) {
		stack_depot_test_reset();
		vorix_shim::free_buffer_pages = pages;
		vorix_shim::printk_clear();
		ASSERT_EQ(stack_depot_init(), 0);
		EXPECT_NE(vorix_shim::printk_log().find("stackdepot: allocating hash table of " + std::to_string(entries) +
							" entries via kvcalloc\n"),
			  std::string::npos)
			<< vorix_shim::printk_log();
		// Stacks spread over the whole table are still found again.
		for (unsigned long seed = 0; seed < 64; seed++)
			ASSERT_EQ(save(stack(2, seed)), save(stack(2, seed)));
		// A second call keeps the table.
		vorix_shim::printk_clear();
		EXPECT_EQ(stack_depot_init(), 0);
		EXPECT_EQ(vorix_shim::printk_log(), "");
	}
	vorix_shim::free_buffer_pages = 0;
}

TEST_F(StackDepot, EarlyInit)
{
	stack_depot_test_reset();
	vorix_shim::printk_clear();
	// Not requested: nothing made.
	EXPECT_EQ(stack_depot_early_init(), 0);
	EXPECT_EQ(save(stack(3, 1)), 0u);
	long warns = vorix_shim::warn_count();
	stack_depot_request_early_init(); // too late
	EXPECT_EQ(vorix_shim::warn_count(), warns + 1);

	stack_depot_test_reset();
	stack_depot_request_early_init();
	EXPECT_EQ(vorix_shim::warn_count(), warns + 1);
	EXPECT_EQ(stack_depot_early_init(), 0);
	EXPECT_NE(vorix_shim::printk_log().find("stackdepot: allocating hash table via alloc_large_system_hash\n"),
		  std::string::npos);
	EXPECT_EQ(save(stack(3, 1)), VALID);

	stack_depot_test_reset();
	stack_depot_request_early_init();
	vorix_shim::printk_clear();
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(stack_depot_early_init(), -ENOMEM);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_NE(vorix_shim::printk_log().find("stackdepot: hash table allocation failed, disabling\n"),
		  std::string::npos);
	EXPECT_EQ(stack_depot_init(), 0);
	EXPECT_EQ(save(stack(3, 1)), 0u);
}
} // namespace
