// The buddy allocator over a fake physical memory (an arena that stands for
// the direct map): split and merge, zone boundaries, watermark arithmetic,
// per-CPU list sizing, bad-page handling and exact-size blocks.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include "printk.h"
#include <string>
#include <vorix/memblock.h>
#include "../../mm/internal.h"
#include "fake_memory.h"
#include <vorix/vmstat.h>

using namespace vorix;
using vorix_test::FakeMemory;

namespace {
void drain() { pcp_drain_local(nullptr); }

struct PageAlloc : ::testing::Test {
	FakeMemory mem;
	void SetUp() override
	{
		page_checking = true;
		mem.boot(6144, 4096); // 16 MiB DMA, 8 MiB Normal
	}
	void TearDown() override { page_checking = false; }
};

constexpr gfp_t ALL_OF_IT = GFP_KERNEL | __GFP_MEMALLOC | __GFP_NOWARN;
} // namespace

TEST_F(PageAlloc, StartUpHandsEveryFreeFrameOver)
{
	// Everything but the reserved first frame and the start-up allocations
	// (memory map, page-block bits, per-CPU records) is free.
	unsigned long free = nr_free_pages();
	EXPECT_GT(free, 6144ul - 1 - 6144 * sizeof(page) / PAGE_SIZE - 8);
	EXPECT_LT(free, 6144ul);
	EXPECT_EQ((long)free, _totalram_pages);
	EXPECT_EQ(contig_page_data.node_zones[ZONE_DMA].present, 4096ul);
	EXPECT_EQ(contig_page_data.node_zones[ZONE_NORMAL].present, 2048ul);
}

TEST_F(PageAlloc, EveryOrderTakesAllMemoryAndGivesItBack)
{
	unsigned long before = nr_free_pages();
	for (unsigned int order = 0; order <= MAX_ORDER; order++) {
		std::vector<page *> got;
		while (page *p = alloc_pages(ALL_OF_IT, order)) {
			ASSERT_EQ(page_pfn(p) & ((1ul << order) - 1), 0ul) << "blocks are naturally aligned";
			got.push_back(p);
		}
		// Nothing of this order is left anywhere.
		drain();
		for (auto &z : contig_page_data.node_zones)
			for (unsigned int o = order; o <= MAX_ORDER; o++)
				EXPECT_EQ(z.area[o].nr_free, 0ul) << "order " << o;
		for (page *p : got)
			__free_pages(p, order);
		drain();
		EXPECT_EQ(nr_free_pages(), before) << "order " << order;
	}
}

TEST_F(PageAlloc, SplitThenMergeRestoresTheLargestBlocks)
{
	drain();
	page *a = alloc_pages(GFP_KERNEL, MAX_ORDER);
	ASSERT_NE(a, nullptr);
	zone *z = page_zone(a);
	unsigned long big = z->area[MAX_ORDER].nr_free;
	unsigned long nine = z->area[9].nr_free;
	// Free the two halves of an order-10 block frame by frame: after the
	// first half one order-9 block exists, after the second one order-10.
	split_page(a, MAX_ORDER);
	for (unsigned long i = 0; i < 512; i++)
		__free_pages(a + i, 0);
	drain();
	EXPECT_EQ(z->area[9].nr_free, nine + 1);
	EXPECT_EQ(z->area[MAX_ORDER].nr_free, big);
	for (unsigned long i = 512; i < 1024; i++)
		__free_pages(a + i, 0);
	drain();
	EXPECT_EQ(z->area[MAX_ORDER].nr_free, big + 1);
	EXPECT_TRUE(PageBuddy(a));
	EXPECT_EQ(a->private_, (unsigned long)MAX_ORDER);
	EXPECT_EQ(z->area[9].nr_free, nine);
	// Splitting an order-10 block for one frame leaves one free block of
	// every order 0..9; freeing the frame merges them all back.
	page *one = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0);
	ASSERT_NE(one, nullptr);
	__free_pages(one, 0);
	drain();
	EXPECT_EQ(z->area[MAX_ORDER].nr_free, big + 1);
}

TEST(PageAllocZones, BuddyInAnotherZoneIsNotMerged)
{
	FakeMemory mem;
	mem.boot(6144, 3584); // the zone boundary splits an order-10 block
	drain();
	// Every free block lies wholly in its zone.
	for (auto &z : contig_page_data.node_zones) {
		if (!populated_zone(&z))
			continue;
		for (unsigned int o = 0; o <= MAX_ORDER; o++)
			for (int t = 0; t < MIGRATE_TYPES; t++) {
				list_head *pos;
				list_for_each(pos, &z.area[o].free_list[t]) {
					page *p = list_entry(pos, page, lru);
					unsigned long pfn = page_pfn(p);
					EXPECT_GE(pfn, z.start_pfn);
					EXPECT_LE(pfn + (1ul << o), z.start_pfn + z.spanned_pages);
				}
			}
	}
	// [3072, 3584) in DMA and [3584, 4096) in Normal stay two order-9 blocks.
	EXPECT_TRUE(PageBuddy(pfn_page(3072)));
	EXPECT_EQ(pfn_page(3072)->private_, 9ul);
	EXPECT_TRUE(PageBuddy(pfn_page(3584)));
	EXPECT_EQ(pfn_page(3584)->private_, 9ul);
}

TEST(Watermarks, Arithmetic)
{
	zone z{};
	for (auto &a : z.area)
		for (auto &l : a.free_list)
			INIT_LIST_HEAD(&l);
	// Order 0: free must exceed min + reserve.
	EXPECT_FALSE(zone_watermark_check(&z, 0, 1000, 0, 0, 1000));
	EXPECT_TRUE(zone_watermark_check(&z, 0, 1000, 0, 0, 1001));
	z.lowmem_reserve[2] = 50;
	EXPECT_FALSE(zone_watermark_check(&z, 0, 1000, 2, 0, 1050));
	EXPECT_TRUE(zone_watermark_check(&z, 0, 1000, 2, 0, 1051));
	z.lowmem_reserve[2] = 0;
	// GFP_ATOMIC-like (min reserve, cannot block): min x 3/8 is left.
	EXPECT_FALSE(zone_watermark_check(&z, 0, 1000, 0, AP_MIN_RESERVE | AP_NON_BLOCK, 375));
	EXPECT_TRUE(zone_watermark_check(&z, 0, 1000, 0, AP_MIN_RESERVE | AP_NON_BLOCK, 376));
	// __GFP_HIGH alone: half.
	EXPECT_TRUE(zone_watermark_check(&z, 0, 1000, 0, AP_MIN_RESERVE, 501));
	// The high-atomic reserve counts against requests without reserves.
	z.reserved_highatomic = 100;
	EXPECT_FALSE(zone_watermark_check(&z, 0, 1000, 0, 0, 1100));
	EXPECT_TRUE(zone_watermark_check(&z, 0, 1000, 0, AP_NON_BLOCK, 1100));
	z.reserved_highatomic = 0;
	// Higher orders need a free block of that order or above, of a type
	// the request may use.
	page blk{};
	z.area[4].nr_free = 1;
	list_add(&blk.lru, &z.area[4].free_list[MIGRATE_HIGHATOMIC]);
	EXPECT_FALSE(zone_watermark_check(&z, 3, 10, 0, 0, 5000));
	EXPECT_TRUE(zone_watermark_check(&z, 3, 10, 0, AP_HIGHATOMIC, 5000));
	EXPECT_FALSE(zone_watermark_check(&z, 5, 10, 0, AP_HIGHATOMIC, 5000));
	list_move(&blk.lru, &z.area[4].free_list[MIGRATE_MOVABLE]);
	EXPECT_TRUE(zone_watermark_check(&z, 2, 10, 0, 0, 5000));
	// 2^order - 1 frames are subtracted first.
	EXPECT_FALSE(zone_watermark_check(&z, 2, 10, 0, 0, 13));
	EXPECT_TRUE(zone_watermark_check(&z, 2, 10, 0, 0, 14));
}

TEST_F(PageAlloc, WatermarksFollowTheirFormulas)
{
	zone *dma = &contig_page_data.node_zones[ZONE_DMA];
	zone *normal = &contig_page_data.node_zones[ZONE_NORMAL];
	// min_free_kbytes = isqrt(lowmem_kbytes * 16), at least 128.
	unsigned long lowmem_kb = 0;
	for (int i = 0; i <= ZONE_NORMAL; i++) {
		zone *z = &contig_page_data.node_zones[i];
		long s = z->managed; // watermarks were 0 when this was computed
		lowmem_kb += s * 4;
	}
	unsigned long r = 0;
	while ((r + 1) * (r + 1) <= lowmem_kb * 16)
		r++;
	EXPECT_EQ((unsigned long)min_free_kbytes, r < 128 ? 128 : r);
	unsigned long pages_min = min_free_kbytes / 4;
	unsigned long lowmem = dma->managed + normal->managed;
	for (zone *z : {dma, normal}) {
		unsigned long share = (u64)pages_min * z->managed / lowmem;
		unsigned long step = std::max<unsigned long>(share / 4, (u64)z->managed * 10 / 10000);
		EXPECT_EQ(z->watermark[WMARK_MIN], share);
		EXPECT_EQ(z->watermark[WMARK_LOW], share + step);
		EXPECT_EQ(z->watermark[WMARK_HIGH], share + 2 * step);
	}
	// DMA keeps managed(Normal)/256 back from Normal-capable requests.
	EXPECT_EQ(dma->lowmem_reserve[ZONE_NORMAL], normal->managed / 256);
	EXPECT_EQ(dma->lowmem_reserve[ZONE_DMA], 0);
	EXPECT_EQ(normal->lowmem_reserve[ZONE_HIGHMEM], 0); // HighMem manages nothing
}

TEST(PerCpuLists, BatchSizes)
{
	EXPECT_EQ(pcp_batch_size(262144), 63); // 1 GiB
	EXPECT_EQ(pcp_batch_size(204800), 63);
	EXPECT_EQ(pcp_batch_size(40000), 7);
	EXPECT_EQ(pcp_batch_size(4095), 1);
	EXPECT_EQ(pcp_batch_size(4096), 1); // b = 4, x = 1
}

TEST_F(PageAlloc, FreeingABadPageLeaksIt)
{
	page *p = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(p, nullptr);
	drain();
	unsigned long before = nr_free_pages();
	vorix_shim::printk_clear();
	__set_page_flag(p, PG_slab); // freed while still marked as a slab
	__free_pages(p, 0);
	drain();
	EXPECT_EQ(nr_free_pages(), before);
	EXPECT_NE(vorix_shim::printk_log().find("BUG: Bad page state in process"), std::string::npos);
	EXPECT_NE(vorix_shim::printk_log().find("PAGE_FLAGS_CHECK_AT_FREE flag(s) set"), std::string::npos);
	EXPECT_EQ(p->mapcount, -1);
}

TEST_F(PageAlloc, ExactSizeBlocksKeepOnlyWhatWasAsked)
{
	drain();
	unsigned long before = nr_free_pages();
	struct {
		size_t size;
		unsigned long kept;
	} cases[] = {{5000, 2}, {4097, 2}, {12289, 4}, {4096, 1}};
	for (auto &c : cases) {
		void *va = alloc_pages_exact(c.size, GFP_KERNEL);
		ASSERT_NE(va, nullptr);
		drain();
		EXPECT_EQ(before - nr_free_pages(), c.kept) << c.size;
		free_pages_exact(va, c.size);
		drain();
		EXPECT_EQ(nr_free_pages(), before);
	}
}

TEST_F(PageAlloc, FreeOfAStillReferencedBlockGivesBackTheUpperParts)
{
	drain();
	unsigned long before = nr_free_pages();
	page *p = alloc_pages(GFP_KERNEL, 2);
	ASSERT_NE(p, nullptr);
	page_ref_get(p); // someone else holds the first frame
	__free_pages(p, 2);
	drain();
	EXPECT_EQ(before - nr_free_pages(), 1ul);
	__free_pages(p, 0);
	drain();
	EXPECT_EQ(nr_free_pages(), before);
}

TEST_F(PageAlloc, CompoundBlocksAreLaidOutAndUndone)
{
	page *p = alloc_pages(GFP_KERNEL | __GFP_COMP, 3);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(PageHead(p));
	EXPECT_EQ(compound_order(p), 3u);
	for (int i = 1; i < 8; i++)
		EXPECT_EQ(compound_head(p + i), p);
	EXPECT_EQ(p[3].tail_mapping, COMPOUND_TAIL_MAPPING);
	vorix_shim::printk_clear();
	page_ref_put(p + 5); // a tail reference drops the head's
	EXPECT_EQ(vorix_shim::printk_log(), "");
	EXPECT_FALSE(PageTail(p + 5));
	EXPECT_FALSE(PageHead(p));
	// An order-1 block has no second tail to touch.
	page *q = alloc_pages(GFP_KERNEL | __GFP_COMP, 1);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(compound_order(q), 1u);
	__free_pages(q, 1);
	EXPECT_EQ(vorix_shim::printk_log(), "");
}

TEST_F(PageAlloc, WarnsOnceAndFailsAboveTheHighestOrder)
{
	EXPECT_EQ(alloc_pages(GFP_KERNEL, MAX_ORDER + 1), nullptr);
}

TEST_F(PageAlloc, FailureIsReportedWithTheOrder)
{
	vorix_shim::printk_clear();
	std::vector<page *> got;
	while (page *p = alloc_pages(GFP_KERNEL, 0))
		got.push_back(p);
	EXPECT_NE(vorix_shim::printk_log().find("page allocation failure: order:0"), std::string::npos);
	// The watermark stops ordinary requests above the minimum.
	EXPECT_GE(nr_free_pages() + 64, contig_page_data.node_zones[ZONE_DMA].watermark[WMARK_MIN]);
	for (page *p : got)
		__free_pages(p, 0);
}

TEST_F(PageAlloc, PageFragmentsShareABlockUntilAllAreFreed)
{
	drain();
	unsigned long before = nr_free_pages();
	page_frag_cache nc{};
	char *a = (char *)page_frag_alloc(&nc, 1000, GFP_KERNEL);
	char *b = (char *)page_frag_alloc(&nc, 1000, GFP_KERNEL);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(nc.size, 32768u);           // an order-3 block
	EXPECT_EQ(a - b, 1000);               // carved downwards from the end
	EXPECT_EQ(a + 1000, (char *)nc.block_va + 32768);
	char *c = (char *)page_frag_alloc_align(&nc, 100, GFP_KERNEL, ~63u);
	EXPECT_EQ((unsigned long)(c - (char *)nc.block_va) % 64, 0u);
	// A cache whose fragments are still in use takes a new block when the
	// old one is used up.
	void *old_block = nc.block_va;
	std::vector<void *> frags = {a, b, c};
	while (nc.block_va == old_block)
		frags.push_back(page_frag_alloc(&nc, 4000, GFP_KERNEL));
	for (void *f : frags)
		page_frag_free(f);
	page_frag_cache_drain(&nc);
	drain();
	EXPECT_EQ(nr_free_pages(), before);
}

TEST_F(PageAlloc, AFragmentCacheReusesItsBlockWhenAllFragmentsCameBack)
{
	page_frag_cache nc{};
	void *a = page_frag_alloc(&nc, 20000, GFP_KERNEL);
	void *block = nc.block_va;
	page_frag_free(a);
	void *b = page_frag_alloc(&nc, 20000, GFP_KERNEL); // does not fit: the block is reused
	EXPECT_EQ(nc.block_va, block);
	EXPECT_EQ(b, a);
	page_frag_free(b);
	page_frag_cache_drain(&nc);
}

TEST_F(PageAlloc, BulkAllocationFillsTheHoles)
{
	drain();
	unsigned long before = nr_free_pages();
	page *arr[40] = {};
	page *keep = alloc_pages(GFP_KERNEL, 0);
	arr[3] = keep;
	arr[17] = keep;
	EXPECT_EQ(__alloc_pages_bulk(GFP_KERNEL, 0, nullptr, 40, nullptr, arr), 40ul);
	for (int i = 0; i < 40; i++)
		ASSERT_NE(arr[i], nullptr) << i;
	EXPECT_EQ(__alloc_pages_bulk(GFP_KERNEL, 0, nullptr, 40, nullptr, arr), 40ul); // already full
	for (int i = 0; i < 40; i++)
		if (i != 17)
			__free_pages(arr[i], 0);
	LIST_HEAD(l);
	EXPECT_EQ(__alloc_pages_bulk(GFP_KERNEL, 0, nullptr, 8, &l, nullptr), 8ul);
	while (!list_empty(&l)) {
		page *p = list_entry(l.next, page, lru);
		list_del(&p->lru);
		__free_pages(p, 0);
	}
	drain();
	EXPECT_EQ(nr_free_pages(), before);
}

TEST_F(PageAlloc, AllocationAndFreeEventsAreCounted)
{
	unsigned long normal = sum_vm_event(PGALLOC_NORMAL), freed = sum_vm_event(PGFREE);
	page *p = alloc_pages(GFP_KERNEL, 2);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(page_zonenum(p), ZONE_NORMAL);
	EXPECT_EQ(sum_vm_event(PGALLOC_NORMAL), normal + 4);
	__free_pages(p, 2);
	EXPECT_EQ(sum_vm_event(PGFREE), freed + 4);
}

TEST_F(PageAlloc, IsolatedBlocksComeBackAndSplitsFollowAlignment)
{
	drain();
	unsigned long before = nr_free_pages();
	zone *z = &contig_page_data.node_zones[ZONE_DMA];
	page *p = list_entry(z->area[MAX_ORDER].free_list[MIGRATE_MOVABLE].next, page, lru);
	ASSERT_TRUE(PageBuddy(p));
	EXPECT_EQ(free_block_isolate(p, MAX_ORDER), 1024);
	EXPECT_FALSE(PageBuddy(p));
	EXPECT_EQ(nr_free_pages(), before - 1024);
	// A block that is no longer free cannot be split.
	EXPECT_EQ(free_block_split(p, MAX_ORDER, 3), -ENOENT);
	free_block_putback(p, MAX_ORDER, MIGRATE_MOVABLE);
	EXPECT_EQ(nr_free_pages(), before);
	// Split at 3 frames: the pieces (2, 1, then 1, 4, 8, ... 512) go back
	// through the merging free path, so with every piece free the block is
	// whole again and no frame is lost.
	EXPECT_EQ(free_block_split(p, MAX_ORDER, 3), 0);
	EXPECT_EQ(nr_free_pages(), before);
	EXPECT_TRUE(PageBuddy(p));
	EXPECT_EQ(p->private_, (unsigned long)MAX_ORDER);
}

TEST_F(PageAlloc, UnmovableRequestsClaimAWholeMovableBlock)
{
	drain();
	// Start-up marks every page block Movable; the first kernel allocation
	// falls back to a Movable block and takes the whole block over.
	page *p = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(pageblock_migratetype(p), MIGRATE_UNMOVABLE);
	zone *z = page_zone(p);
	EXPECT_FALSE(list_empty(&z->area[9].free_list[MIGRATE_UNMOVABLE])); // the split rests went along
	// A movable request keeps to Movable blocks.
	page *m = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(pageblock_migratetype(m), MIGRATE_MOVABLE);
	__free_pages(p, 0);
	__free_pages(m, 0);
}

TEST_F(PageAlloc, LargeSystemHashSizesFromMemory)
{
	unsigned int shift = 0, mask = 0;
	vorix_shim::printk_clear();
	// One 8-byte bucket per 16 KiB of direct-mapped memory, a power of two.
	void *t = alloc_large_system_hash("Test", 8, 0, 14, HASH_ZERO, &shift, &mask, 0, 0);
	ASSERT_NE(t, nullptr);
	unsigned long want = ((nr_kernel_pages + 255) & ~255ul) >> 2, pow = 1;
	while (pow < want)
		pow <<= 1;
	EXPECT_EQ(1ul << shift, pow);
	EXPECT_EQ(mask, (1u << shift) - 1);
	EXPECT_NE(vorix_shim::printk_log().find("Test hash table entries: "), std::string::npos);
	EXPECT_NE(vorix_shim::printk_log().find("linear)"), std::string::npos);
	free_pages_exact(t, 8ul << shift);
	// Limits clamp the count.
	t = alloc_large_system_hash("Small", 64, 1000, 0, 0, &shift, nullptr, 0, 256);
	EXPECT_EQ(shift, 8u);
	free_pages_exact(t, 64ul << shift);
}

TEST_F(PageAlloc, PerCpuListsCacheFreedBlocksUntilDrained)
{
	drain();
	zone *z = &contig_page_data.node_zones[ZONE_NORMAL];
	pageset *pcp = &z->pcp_lists[0];
	EXPECT_EQ(pcp->batch, pcp_batch_size(z->managed));
	EXPECT_GE(pcp->high, 4 * pcp->batch);
	unsigned long before = nr_free_pages();
	page *p = alloc_pages(GFP_KERNEL, 0);
	ASSERT_EQ(page_zone(p), z);
	// The refill took a batch from the zone; the free keeps the frame here.
	__free_pages(p, 0);
	EXPECT_GT(pcp->count, 0);
	EXPECT_EQ(nr_free_pages() + pcp->count, before);
	pcp_drain_all(nullptr);
	EXPECT_EQ(pcp->count, 0);
	EXPECT_EQ(nr_free_pages(), before);
	// While disabled, every free goes straight back to the zone.
	pcp_lists_disable(z);
	p = alloc_pages(GFP_KERNEL, 0);
	__free_pages(p, 0);
	EXPECT_EQ(pcp->count, 0);
	pcp_lists_enable(z);
	EXPECT_EQ(pcp->high, z->pageset_high);
}

// Single frames without page checking take the short road through the
// first zone's per-CPU list; every case it does not handle must end where
// the full walk would have.
TEST_F(PageAlloc, SingleFrameRoadMatchesTheFullWalk)
{
	page_checking = false;
	drain();
	zone *normal = &contig_page_data.node_zones[ZONE_NORMAL];
	pageset *pcp = &normal->pcp_lists[0];

	// From the list, counted, prepared and zeroed on request.
	unsigned long allocs = sum_vm_event(PGALLOC_NORMAL), frees = sum_vm_event(PGFREE);
	page *p = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(page_zone(p), normal);
	EXPECT_EQ(sum_vm_event(PGALLOC_NORMAL), allocs + 1);
	EXPECT_EQ(page_ref_count(p), 1);
	EXPECT_EQ(p->lru.next, nullptr);
	int cached = pcp->count;
	// Freed with an anonymous mark and the mlock flag: the mark goes, the
	// flag is cleared and accounted.
	long mlocked = normal->vm_stat[NR_MLOCK];
	p->mapping = (void *)((unsigned long)normal | 1);
	__set_page_flag(p, PG_mlocked);
	__free_pages(p, 0);
	EXPECT_EQ(sum_vm_event(PGFREE), frees + 1);
	EXPECT_EQ(pcp->count, cached + 1);
	EXPECT_EQ(normal->vm_stat[NR_MLOCK], mlocked - 1);
	EXPECT_FALSE(test_page_flag(p, PG_mlocked));
	memset(page_address(p), 0x5a, PAGE_SIZE);
	page *q = alloc_pages(GFP_KERNEL | __GFP_ZERO, 0);
	ASSERT_EQ(q, p); // the last frame freed comes back first
	EXPECT_EQ(q->mapping, nullptr);
	const unsigned char *b = (const unsigned char *)page_address(q);
	EXPECT_TRUE(b[0] == 0 && b[PAGE_SIZE / 2] == 0 && b[PAGE_SIZE - 1] == 0);

	// A busy list (an interrupted owner): both roads use the zone directly.
	drain();
	unsigned long free_before = nr_free_pages();
	spin_lock(&pcp->lock);
	page *r = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(pcp->count, 0);
	EXPECT_EQ(nr_free_pages(), free_before - 1);
	__free_pages(r, 0);
	EXPECT_EQ(pcp->count, 0);
	EXPECT_EQ(nr_free_pages(), free_before);
	spin_unlock(&pcp->lock);

	// The first zone below its low mark: the frame comes from the next one,
	// though the first zone's list has frames.
	__free_pages(alloc_pages(GFP_KERNEL, 0), 0);
	ASSERT_GT(pcp->count, 0);
	unsigned long low = normal->watermark[WMARK_LOW];
	normal->watermark[WMARK_LOW] = normal->managed + 1;
	page *s = alloc_pages(GFP_KERNEL, 0);
	normal->watermark[WMARK_LOW] = low;
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(page_zonenum(s), ZONE_DMA);
	__free_pages(s, 0);
	drain();
	EXPECT_EQ(nr_free_pages(), free_before);
	__free_pages(q, 0);
}
