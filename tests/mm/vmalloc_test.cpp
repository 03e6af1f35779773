// Kernel virtual areas: lowest-fit search with alignment and lower bound,
// clipping, lazy free and merging back into one free range; vmalloc's
// reservation with a guard page and its page accounting.
#include <gtest/gtest.h>
#include "printk.h"
#include <map>
#include <string>
#include <vector>
#include "fake_memory.h"
#include <asm/pgtable_areas.h>
#include <vorix/err.h>
#include <vorix/vmalloc.h>

namespace vorix_shim {
extern std::map<unsigned long, vorix::page *> vmalloc_ptes;
extern unsigned long vmalloc_tlb_flushes;
} // namespace vorix_shim
using namespace vorix;

namespace {
constexpr unsigned long BASE = 0x40000000, END = 0x40400000; // 4 MiB of space

struct VmapAreas : ::testing::Test {
	void SetUp() override { vmap_init_free_space(BASE, END); }
	vmap_area *get(unsigned long size, unsigned long align = PAGE_SIZE, unsigned long vstart = BASE,
		       unsigned long vend = END)
	{
		vmap_area *va = alloc_vmap_area(size, align, vstart, vend, -1, GFP_KERNEL | __GFP_NOWARN, 0);
		return IS_ERR(va) ? nullptr : va;
	}
	void put(vmap_area *va)
	{
		ASSERT_EQ(vmap_find_unlink_area(va->va_start), va); // as vm_area_remove does
		free_vmap_area_noflush(va);
	}
};
} // namespace

TEST_F(VmapAreas, LowestFitWithAlignmentAndBounds)
{
	vmap_area *a = get(0x3000);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->va_start, BASE);
	EXPECT_EQ(a->va_end, BASE + 0x3000);
	vmap_area *b = get(0x1000, 0x10000); // next 64 KiB boundary
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->va_start, BASE + 0x10000);
	// The hole [BASE + 0x3000, BASE + 0x10000) is still the lowest fit.
	vmap_area *c = get(0x2000);
	EXPECT_EQ(c->va_start, BASE + 0x3000);
	// A lower bound inside the space splits a free area in the middle.
	vmap_area *d = get(0x1000, PAGE_SIZE, BASE + 0x200000);
	EXPECT_EQ(d->va_start, BASE + 0x200000);
	EXPECT_EQ(vmap_free_space_count(), 3ul);
	// Bad arguments and no room.
	EXPECT_EQ(alloc_vmap_area(0x1800, PAGE_SIZE, BASE, END, -1, GFP_KERNEL, 0), ERR_PTR(-EINVAL));
	EXPECT_EQ(alloc_vmap_area(0x1000, 3 * PAGE_SIZE, BASE, END, -1, GFP_KERNEL, 0), ERR_PTR(-EINVAL));
	EXPECT_EQ(alloc_vmap_area(END - BASE, PAGE_SIZE, BASE, END, -1, GFP_KERNEL | __GFP_NOWARN, 0),
		  ERR_PTR(-EBUSY));
	EXPECT_EQ(vmap_find_area(BASE + 0x3fff), c);
	EXPECT_EQ(vmap_find_area(BASE + 0x5000), nullptr);
	for (vmap_area *va : {a, b, c, d})
		put(va);
	EXPECT_TRUE(purge_vmap_area_lazy(~0ul, 0));
	EXPECT_EQ(vmap_free_space_count(), 1ul); // everything merged back
	vmap_area *all = get(END - BASE);
	ASSERT_NE(all, nullptr);
	EXPECT_EQ(all->va_start, BASE);
	put(all);
}

TEST_F(VmapAreas, FreedRangesWaitForOneFlush)
{
	vmap_area *a = get(0x1000), *b = get(0x1000), *c = get(0x1000);
	unsigned long flushes = vorix_shim::vmalloc_tlb_flushes;
	put(b);
	put(c);
	EXPECT_EQ(vorix_shim::vmalloc_tlb_flushes, flushes); // lazy: no flush yet
	// Lazily freed ranges are not reused before the purge.
	vmap_area *d = get(0x1000);
	EXPECT_EQ(d->va_start, BASE + 0x3000);
	put(d);
	// A reservation that does not fit purges once and retries: b, c, d and
	// the rest of the space are one range again.
	vmap_area *big = get(END - BASE - 0x1000);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(vorix_shim::vmalloc_tlb_flushes, flushes + 1);
	EXPECT_EQ(big->va_start, BASE + 0x1000);
	put(big);
	put(a);
}

TEST(Vmalloc, GuardPageAndPageAccounting)
{
	vorix_test::FakeMemory mem;
	mem.boot(4096, 4096);
	high_memory = (void *)0x40000000; // fake virtual space above it
	vmap_init_free_space(VMALLOC_AREA_START, VMALLOC_AREA_END);
	pcp_drain_local(nullptr);
	unsigned long free_before = nr_free_pages();
	void *p = vmalloc(1);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ((unsigned long)p, VMALLOC_AREA_START);
	vm_struct *vm = vmalloc_lookup_area(p);
	ASSERT_NE(vm, nullptr);
	EXPECT_EQ(vm->size, 2 * PAGE_SIZE); // one page and the guard page
	EXPECT_EQ(vm->nr_pages, 1u);
	EXPECT_EQ(vmalloc_total_pages(), 1ul);
	EXPECT_NE(vmalloc_to_page(p), nullptr);
	EXPECT_EQ(vmalloc_to_page((char *)p + PAGE_SIZE), nullptr); // the guard
	void *q = vmalloc(5 * PAGE_SIZE);
	EXPECT_EQ((unsigned long)q, VMALLOC_AREA_START + 2 * PAGE_SIZE);
	vfree(p);
	vfree(q);
	vfree(nullptr);
	EXPECT_EQ(vmalloc_total_pages(), 0ul);
	EXPECT_TRUE(vorix_shim::vmalloc_ptes.empty());
	pcp_drain_local(nullptr);
	EXPECT_EQ(nr_free_pages(), free_before);
	vorix_shim::printk_clear();
	EXPECT_EQ(vmalloc(64ul << 20), nullptr);
	EXPECT_NE(vorix_shim::printk_log().find("exceeds total pages"), std::string::npos);
	vorix_shim::printk_clear();
	vfree((void *)(VMALLOC_AREA_START + 0x100000));
	EXPECT_NE(vorix_shim::printk_log().find("Trying to vfree() nonexistent vm area"), std::string::npos);
}

TEST_F(VmapAreas, StormAgreesWithASimpleModelAndKeepsTheTreeSound)
{
	// A model of the space: a byte per page, the reference lowest fit.
	const unsigned long pages = (END - BASE) >> PAGE_SHIFT;
	std::vector<bool> used(pages, false);
	auto model_fit = [&](unsigned long n, unsigned long align_pages) -> long {
		for (unsigned long s = 0; s + n <= pages; s += align_pages) {
			bool ok = true;
			for (unsigned long i = 0; i < n && ok; i++)
				ok = !used[s + i];
			if (ok)
				return s;
		}
		return -1;
	};
	std::vector<vmap_area *> live;
	unsigned int seed = 3;
	auto rnd = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
	for (int round = 0; round < 3000; round++) {
		if (live.size() < 60 && (live.empty() || rnd() % 3)) {
			// Page-aligned requests get exactly the lowest fit; larger
			// alignments search with a widened length, so they only have to
			// land aligned on free pages.
			unsigned long n = 1 + rnd() % 24, align = rnd() % 5 ? 1 : 1ul << (1 + rnd() % 3);
			purge_vmap_area_lazy(~0ul, 0); // the model has no lazy state
			long want = model_fit(n, align);
			vmap_area *va = get(n * PAGE_SIZE, align * PAGE_SIZE);
			if (align == 1 && want < 0) {
				EXPECT_EQ(va, nullptr);
				continue;
			}
			if (!va)
				continue;
			if (align == 1) {
				ASSERT_EQ(va->va_start, BASE + want * PAGE_SIZE) << "round " << round;
			}
			ASSERT_EQ(va->va_start % (align * PAGE_SIZE), 0ul);
			want = (va->va_start - BASE) >> PAGE_SHIFT;
			for (unsigned long i = 0; i < n; i++)
				ASSERT_FALSE(used[want + i]) << "round " << round;
			for (unsigned long i = 0; i < n; i++)
				used[want + i] = true;
			live.push_back(va);
		} else {
			size_t k = rnd() % live.size();
			vmap_area *va = live[k];
			for (unsigned long a = va->va_start; a < va->va_end; a += PAGE_SIZE)
				used[(a - BASE) >> PAGE_SHIFT] = false;
			put(va);
			live[k] = live.back();
			live.pop_back();
		}
		ASSERT_TRUE(vmap_free_tree_valid()) << "round " << round;
	}
	for (vmap_area *va : live)
		put(va);
	purge_vmap_area_lazy(~0ul, 0);
	EXPECT_EQ(vmap_free_space_count(), 1ul);
	EXPECT_TRUE(vmap_free_tree_valid());
}
