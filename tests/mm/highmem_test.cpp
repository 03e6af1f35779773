// High-memory mappings over fake page tables: persistent mappings are
// shared and counted, released slots are reused only after a flush, a full
// window makes kmap sleep until a kunmap, local mappings nest as a stack,
// low memory needs no mapping.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <asm/pgtable_areas.h>
#include "fake_memory.h"
#include <asm/tlbflush.h>
#include <vorix/highmem.h>

namespace vorix_shim {
extern unsigned long vmalloc_tlb_flushes, tlb_flush_start, tlb_flush_end;
}

using namespace vorix;

namespace {
unsigned long fake_pkmap_ptes[LAST_PKMAP];
unsigned long fake_local_ptes[256];

struct Highmem : ::testing::Test {
	vorix_test::FakeMemory mem;
	void SetUp() override
	{
		mem.boot(6144, 4096, 5120); // 4 MiB of high memory at the top
		pkmap_page_table = fake_pkmap_ptes;
		pkmap_base_addr = PKMAP_WINDOW_BASE;
		kmap_local_base_addr = FIXADDR_TOP - FIX_KMAP_BEGIN * PAGE_SIZE;
		kmap_local_ptes = &fake_local_ptes[200];
	}
};
} // namespace

TEST_F(Highmem, PersistentMappingsAreSharedAndCounted)
{
	page *hp = alloc_pages(GFP_HIGHUSER, 0);
	ASSERT_NE(hp, nullptr);
	EXPECT_TRUE(PageHighMem(hp));
	EXPECT_EQ(page_address(hp), nullptr); // not mapped yet
	void *a = kmap(hp);
	void *b = kmap(hp);
	EXPECT_EQ(a, b);
	EXPECT_GE((unsigned long)a, PKMAP_WINDOW_BASE);
	EXPECT_LT((unsigned long)a, PKMAP_WINDOW_BASE + (4ul << 20));
	EXPECT_EQ(page_address(hp), a);
	unsigned long slot = ((unsigned long)a - PKMAP_WINDOW_BASE) >> PAGE_SHIFT;
	EXPECT_EQ(fake_pkmap_ptes[slot] >> PAGE_SHIFT, page_pfn(hp));
	kunmap(hp);
	kunmap(hp);
	// Released but still mapped until the next flush.
	EXPECT_EQ(page_address(hp), a);
	pkmap_flush_unused();
	EXPECT_EQ(page_address(hp), nullptr);
	EXPECT_EQ(fake_pkmap_ptes[slot], 0ul);
	__free_pages(hp, 0);
}

// The window's entries are global: clearing released slots must flush the
// whole window with a flush that drops global entries, not a CR3 reload.
TEST_F(Highmem, ReleasedSlotsLeaveEveryTlb)
{
	page *hp = alloc_pages(GFP_HIGHUSER, 0);
	ASSERT_NE(hp, nullptr);
	pkmap_flush_unused(); // whatever an earlier case left
	unsigned long flushes = vorix_shim::vmalloc_tlb_flushes;
	ASSERT_NE(kmap(hp), nullptr);
	kunmap(hp);
	EXPECT_EQ(vorix_shim::vmalloc_tlb_flushes, flushes); // released, still mapped
	pkmap_flush_unused();
	EXPECT_EQ(vorix_shim::vmalloc_tlb_flushes, flushes + 1);
	EXPECT_EQ(vorix_shim::tlb_flush_start, PKMAP_WINDOW_BASE);
	EXPECT_EQ(vorix_shim::tlb_flush_end, PKMAP_WINDOW_BASE + LAST_PKMAP * PAGE_SIZE);
	EXPECT_TRUE(x86_tlb_span_is_whole(vorix_shim::tlb_flush_start, vorix_shim::tlb_flush_end, 33));
	pkmap_flush_unused(); // nothing released: no flush
	EXPECT_EQ(vorix_shim::vmalloc_tlb_flushes, flushes + 1);
	__free_pages(hp, 0);
}

TEST_F(Highmem, LocalMappingsNestAsAStack)
{
	page *low = alloc_pages(GFP_KERNEL, 0);
	page *h1 = alloc_pages(GFP_HIGHUSER, 0), *h2 = alloc_pages(GFP_HIGHUSER, 0);
	ASSERT_TRUE(low && h1 && h2);
	EXPECT_EQ(kmap_local_page(low), lowmem_page_address(low));
	kunmap_local(lowmem_page_address(low)); // nothing to undo
	void *a = kmap_local_page(h1);
	void *b = kmap_local_page(h2);
	EXPECT_EQ((unsigned long)a, FIXADDR_TOP - 68 * PAGE_SIZE);
	EXPECT_EQ((unsigned long)b, FIXADDR_TOP - 69 * PAGE_SIZE);
	EXPECT_EQ(page_address(h2), b);
	kunmap_local(b);
	kunmap_local(a);
	EXPECT_EQ(fake_local_ptes[200], 0ul);
	EXPECT_EQ(fake_local_ptes[199], 0ul);
	EXPECT_EQ(page_address(h1), nullptr);
	__free_pages(low, 0);
	__free_pages(h1, 0);
	__free_pages(h2, 0);
}

TEST_F(Highmem, FreeHighMemoryIsTheHighZonesFreeCount)
{
	pcp_drain_local(nullptr);
	EXPECT_EQ(nr_free_highmem_pages(),
		  (unsigned long)zone_page_state(&contig_page_data.node_zones[ZONE_HIGHMEM], NR_FREE_PAGES));
	EXPECT_GT(nr_free_highmem_pages(), 1000ul);
	EXPECT_EQ(totalhigh_pages, 1024);
}

namespace {
// Enough high memory to fill the whole persistent window and more.
struct HighmemFull : Highmem {
	std::vector<page *> held;
	void SetUp() override
	{
		mem.boot(8192, 4096, 5120);
		pkmap_page_table = fake_pkmap_ptes;
		pkmap_base_addr = PKMAP_WINDOW_BASE;
		pkmap_flush_unused();
		for (int i = 0; i < LAST_PKMAP; i++) {
			page *p = alloc_pages(GFP_HIGHUSER, 0);
			ASSERT_NE(p, nullptr);
			ASSERT_NE(kmap(p), nullptr);
			held.push_back(p);
		}
	}
	void TearDown() override
	{
		for (page *p : held) {
			kunmap(p);
			__free_pages(p, 0);
		}
		pkmap_flush_unused();
	}
	// Waits until n tasks sleep on the window (or gives up after 5 s).
	static bool sleepers(size_t n)
	{
		for (int i = 0; i < 5000; i++) {
			spin_lock(&pkmap_wait.lock);
			size_t k = 0;
			list_head *pos;
			list_for_each(pos, &pkmap_wait.head)
				k++;
			spin_unlock(&pkmap_wait.lock);
			if (k == n)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return false;
	}
};
} // namespace

TEST_F(HighmemFull, FullWindowSleepsUntilASlotIsReleased)
{
	page *extra = alloc_pages(GFP_HIGHUSER, 0);
	ASSERT_NE(extra, nullptr);
	std::atomic<void *> got{nullptr};
	std::thread waiter([&] { got = kmap(extra); });
	ASSERT_TRUE(sleepers(1));
	EXPECT_EQ(got.load(), nullptr);
	// A second user of a mapped page releases nothing: no wake-up.
	void *again = kmap(held[7]);
	kunmap(held[7]);
	EXPECT_EQ(kmap(held[7]), again);
	kunmap(held[7]);
	EXPECT_TRUE(sleepers(1));
	// Releasing the last user of slot 500's page wakes the sleeper, which
	// gets that slot once the wrap has flushed it.
	page *victim = held[500];
	void *victim_addr = page_address(victim);
	kunmap(victim);
	waiter.join();
	EXPECT_EQ(got.load(), victim_addr);
	EXPECT_EQ(page_address(extra), victim_addr);
	EXPECT_EQ(page_address(victim), nullptr);
	unsigned long slot = ((unsigned long)victim_addr - PKMAP_WINDOW_BASE) >> PAGE_SHIFT;
	EXPECT_EQ(fake_pkmap_ptes[slot] >> PAGE_SHIFT, page_pfn(extra));
	EXPECT_FALSE(waitqueue_active(&pkmap_wait));
	held[500] = extra;
	__free_pages(victim, 0);
}

TEST_F(HighmemFull, SleepersOfOnePageShareTheSlotOneOfThemGets)
{
	page *extra = alloc_pages(GFP_HIGHUSER, 0);
	ASSERT_NE(extra, nullptr);
	std::atomic<void *> got[2] = {nullptr, nullptr};
	std::thread a([&] { got[0] = kmap(extra); });
	std::thread b([&] { got[1] = kmap(extra); });
	ASSERT_TRUE(sleepers(2));
	page *victim = held[3];
	void *victim_addr = page_address(victim);
	kunmap(victim); // both wake; one maps the page, the other finds it mapped
	a.join();
	b.join();
	EXPECT_EQ(got[0].load(), victim_addr);
	EXPECT_EQ(got[1].load(), victim_addr);
	// Two users: one release leaves it mapped, the second frees the slot.
	kunmap(extra);
	EXPECT_EQ(page_address(extra), victim_addr);
	held[3] = extra;
	__free_pages(victim, 0);
}

TEST_F(Highmem, ZeroUserSegmentsClipsToEachSubPage)
{
	page *p = alloc_pages(GFP_KERNEL | __GFP_COMP, 1);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(compound_order(p), 1u);
	unsigned char *a = (unsigned char *)lowmem_page_address(p);
	auto zeroed = [&](unsigned int from, unsigned int to) {
		for (unsigned int i = 0; i < 2 * PAGE_SIZE; i++)
			if ((a[i] == 0) != (i >= from && i < to))
				return false;
		return true;
	};
	const struct {
		unsigned int s1, e1, s2, e2, from, to; // the bytes expected zero: [from, to)
	} cases[] = {
		{0, 0, 100, 50, 0, 0},		// both segments empty or inverted
		{4000, 4200, 0, 0, 4000, 4200}, // 96 bytes of the first sub-page, 104 of the second
		{0, 0, 4096, 8192, 4096, 8192}, // the second sub-page only
		{10, 20, 20, 30, 10, 30},	// two segments meeting
		{0, 8192, 5, 5, 0, 8192},
	};
	for (auto &c : cases) {
		memset(a, 0xaa, 2 * PAGE_SIZE);
		zero_user_segments(p, c.s1, c.e1, c.s2, c.e2);
		EXPECT_TRUE(zeroed(c.from, c.to)) << c.s1 << "-" << c.e1 << ", " << c.s2 << "-" << c.e2;
	}
	__free_pages(p, 1);
}

TEST_F(Highmem, KmapToPageFindsThePageBehindEachKindOfAddress)
{
	page *low = alloc_pages(GFP_KERNEL, 0), *h1 = alloc_pages(GFP_HIGHUSER, 0), *h2 = alloc_pages(GFP_HIGHUSER, 0);
	ASSERT_TRUE(low && h1 && h2);
	pkmap_flush_unused();
	void *pk = kmap(h1);
	void *l1 = kmap_local_page(h2);
	void *l2 = __kmap_local_pfn_prot(page_pfn(h1), 0x161); // read-only
	EXPECT_EQ(fake_local_ptes[199] & 0xfff, 0x161ul & __supported_pte_mask);
	EXPECT_EQ(__kmap_to_page((char *)pk + 5), h1);
	EXPECT_EQ(__kmap_to_page(l1), h2);
	EXPECT_EQ(__kmap_to_page((char *)l2 + 100), h1);
	EXPECT_EQ(__kmap_to_page((char *)lowmem_page_address(low) + 7), low);
	kunmap_local(l2);
	kunmap_local(l1);
	kunmap(h1);
	pkmap_flush_unused(); // the next test boots a new memory map
	// Fifteen nested local mappings are allowed and unwind in order.
	void *stack[15];
	for (auto &s : stack)
		s = kmap_local_page(h2);
	// Each level has its own slot, one page below the last, mapping h2.
	for (int i = 0; i < 15; i++) {
		EXPECT_EQ((char *)stack[i], (char *)stack[0] - i * PAGE_SIZE) << i;
		EXPECT_EQ(fake_local_ptes[200 - i] >> PAGE_SHIFT, page_pfn(h2)) << i;
	}
	for (int i = 14; i >= 0; i--)
		kunmap_local(stack[i]);
	for (int i = 0; i < 15; i++)
		EXPECT_EQ(fake_local_ptes[200 - i], 0ul) << i;
	EXPECT_EQ(page_address(h2), nullptr);
	__free_pages(low, 0);
	__free_pages(h1, 0);
	__free_pages(h2, 0);
}
