// Kernel virtual areas: lowest-fit search with alignment and lower bound,
// clipping, lazy free and merging back into one free range, the lazy
// limit and the purge notifiers; vmalloc's reservation with a guard page
// and its page accounting; vmap_pfn; the /proc/vmallocinfo text.
#include <gtest/gtest.h>
#include "printk.h"
#include <algorithm>
#include <map>
#include <string>
#include <vector>
#include "fake_memory.h"
#include <asm/pgtable_areas.h>
#include <vorix/err.h>
#include <vorix/notifier.h>
#include <vorix/seq_file.h>
#include <vorix/uio.h>
#include <vorix/vmalloc.h>
#include "containers.h"

namespace vorix_shim {
extern std::map<unsigned long, vorix::page *> vmalloc_ptes;
extern std::map<unsigned long, unsigned long> vmalloc_raw_ptes;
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

TEST(VmapLazy, LimitGrowsWithTheLogarithmOfOnlineCpus)
{
	const struct {
		unsigned long cpus, limit;
	} table[] = {{1, 8192}, {2, 16384}, {3, 16384}, {4, 24576}, {7, 24576}, {8, 32768}};
	unsigned long saved = vmap_online_cpus;
	for (auto &c : table) {
		vmap_online_cpus = c.cpus;
		EXPECT_EQ(vmap_lazy_limit(), c.limit) << c.cpus << " CPUs";
	}
	vmap_online_cpus = saved;
}

TEST(VmapLazy, PassingTheLimitPurgesEverythingWithOneFlush)
{
	// 64 MiB of space, one CPU: the limit is 8192 pages (32 MiB).
	const unsigned long base = 0x40000000, end = base + (64ul << 20), chunk = 1ul << 20;
	vmap_init_free_space(base, end);
	ASSERT_EQ(vmap_online_cpus, 1ul);
	std::vector<vmap_area *> areas;
	for (int i = 0; i < 33; i++) {
		vmap_area *va = alloc_vmap_area(chunk, PAGE_SIZE, base, end, -1, GFP_KERNEL, 0);
		ASSERT_FALSE(IS_ERR(va));
		areas.push_back(va);
	}
	vmap_area *one = alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, base, end, -1, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(one));
	unsigned long flushes = vorix_shim::vmalloc_tlb_flushes;
	// Every other chunk first, so the purge tree has to merge the rest in.
	for (int pass = 0; pass < 2; pass++)
		for (int i = pass; i < 32; i += 2) {
			ASSERT_EQ(vmap_find_unlink_area(areas[i]->va_start), areas[i]);
			free_vmap_area_noflush(areas[i]);
		}
	EXPECT_EQ(vmap_lazy_page_count(), 8192ul); // at the limit, not past it
	EXPECT_EQ(vorix_shim::vmalloc_tlb_flushes, flushes);
	ASSERT_EQ(vmap_find_unlink_area(one->va_start), one);
	free_vmap_area_noflush(one);
	EXPECT_EQ(vmap_lazy_page_count(), 0ul);
	EXPECT_EQ(vorix_shim::vmalloc_tlb_flushes, flushes + 1);
	EXPECT_TRUE(vmap_free_tree_valid());
	// The first 32 MiB are one free range again.
	vmap_area *big = alloc_vmap_area(32 * chunk, PAGE_SIZE, base, end, -1, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(big));
	EXPECT_EQ(big->va_start, base);
	for (vmap_area *va : {big, areas[32]}) {
		ASSERT_EQ(vmap_find_unlink_area(va->va_start), va);
		free_vmap_area_noflush(va);
	}
}

namespace {
vmap_area *hog;
int purge_calls;
int give_back_hog(notifier_block *, unsigned long event, void *data)
{
	purge_calls++;
	EXPECT_EQ(event, 0ul);
	if (!hog)
		return NOTIFY_DONE;
	*static_cast<unsigned long *>(data) += (hog->va_end - hog->va_start) >> PAGE_SHIFT;
	EXPECT_EQ(vmap_find_unlink_area(hog->va_start), hog);
	free_vmap_area_noflush(hog);
	hog = nullptr;
	return NOTIFY_OK;
}
} // namespace

TEST_F(VmapAreas, PurgeNotifiersAreAskedWhenPurgingIsNotEnough)
{
	notifier_block nb = {give_back_hog, nullptr, 0};
	ASSERT_EQ(register_vmap_purge_notifier(&nb), 0);
	hog = get(END - BASE);
	ASSERT_NE(hog, nullptr);
	purge_calls = 0;
	// The notifier frees the hog: the retry purges it and succeeds.
	vmap_area *va = get(0x2000);
	ASSERT_NE(va, nullptr);
	EXPECT_EQ(va->va_start, BASE);
	EXPECT_EQ(purge_calls, 1);
	// Nothing more to give back: the reservation fails after asking once.
	vmap_area *rest = get(END - BASE - 0x2000);
	ASSERT_NE(rest, nullptr);
	purge_calls = 0;
	vorix_shim::printk_clear();
	vmap_area *none = alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, BASE, END, -1, GFP_KERNEL, 0);
	EXPECT_EQ(PTR_ERR(none), -EBUSY);
	EXPECT_EQ(purge_calls, 1);
	EXPECT_NE(vorix_shim::printk_log().find("vmap allocation for size 4096 failed"), std::string::npos);
	EXPECT_EQ(unregister_vmap_purge_notifier(&nb), 0);
	put(va);
	put(rest);
}

namespace {
struct VmallocSpace : ::testing::Test {
	vorix_test::FakeMemory mem;
	void SetUp() override
	{
		mem.boot(4096, 4096);
		high_memory = (void *)0x40000000; // fake virtual space above it
		vmap_init_free_space(VMALLOC_AREA_START, VMALLOC_AREA_END);
	}
	std::string vmallocinfo()
	{
		std::string text(16384, '\0');
		seq_file m = {text.data(), text.size(), 0};
		loff_t pos = 0;
		for (void *v = vmallocinfo_start(&m, &pos); v; v = vmallocinfo_next(&m, v, &pos))
			vmallocinfo_show(&m, v);
		vmallocinfo_stop(&m, nullptr);
		text.resize(m.count);
		return text;
	}
};

// The line of the only area of that size and kind (addresses print hashed).
std::string line_of(const std::string &text, const std::string &size_and_kind)
{
	size_t at = text.find(size_and_kind);
	if (at == std::string::npos || text.find(size_and_kind, at + 1) != std::string::npos)
		return "";
	size_t begin = text.rfind('\n', at);
	begin = begin == std::string::npos ? 0 : begin + 1;
	return text.substr(begin, text.find('\n', at) - begin);
}
} // namespace

TEST_F(VmallocSpace, VmapPfnMapsFramesWithoutPagesOnly)
{
	unsigned long pfns[3] = {max_mapnr + 10, max_mapnr + 3, max_mapnr + 11};
	void *p = vmap_pfn(pfns, 3, 0x163);
	ASSERT_NE(p, nullptr);
	unsigned long a = (unsigned long)p;
	// Aligned to its size rounded up (with the guard page: 16 KiB).
	EXPECT_EQ(a % 0x4000, 0ul);
	for (int i = 0; i < 3; i++) {
		unsigned long e = vorix_shim::vmalloc_raw_ptes[a + i * PAGE_SIZE];
		EXPECT_EQ(e >> PAGE_SHIFT, pfns[i]);
		EXPECT_EQ(e & 0x200, 0x200ul); // special: no page record
		EXPECT_EQ(e & _PAGE_RW, _PAGE_RW);
	}
	EXPECT_EQ(vmalloc_to_page(p), nullptr);
	vm_struct *vm = vmalloc_lookup_area(p);
	ASSERT_NE(vm, nullptr);
	EXPECT_TRUE(vm->flags & VM_F_IOREMAP);
	vunmap(p);
	EXPECT_TRUE(vorix_shim::vmalloc_raw_ptes.empty());
	// A frame the page allocator owns is refused and nothing stays mapped
	// or reserved.
	long warns = vorix_shim::warn_count();
	unsigned long mixed[2] = {max_mapnr + 1, 5};
	EXPECT_EQ(vmap_pfn(mixed, 2, 0x163), nullptr);
	EXPECT_EQ(vorix_shim::warn_count(), warns + 1);
	EXPECT_TRUE(vorix_shim::vmalloc_raw_ptes.empty());
	EXPECT_EQ(vmap_pfn(mixed, 0, 0x163), nullptr);
	purge_vmap_area_lazy(~0ul, 0);
	EXPECT_EQ(vmap_free_space_count(), 1ul);
}

TEST_F(VmallocSpace, VmallocinfoListsBusyThenUnpurgedAreas)
{
	void *a = vmalloc(1);
	void *b = vmalloc_user(3 * PAGE_SIZE);
	vmap_area *ram = alloc_vmap_area(2 * PAGE_SIZE, PAGE_SIZE, VMALLOC_AREA_START, VMALLOC_AREA_END, -1,
					 GFP_KERNEL, VMAP_F_RAM);
	vmap_area *bare = alloc_vmap_area(PAGE_SIZE, PAGE_SIZE, VMALLOC_AREA_START, VMALLOC_AREA_END, -1,
					  GFP_KERNEL, 0);
	ASSERT_TRUE(a && b && !IS_ERR(ram) && !IS_ERR(bare));
	std::string text = vmallocinfo();
	// Address order: a, b, then the vm_map_ram area; the bare one not at all.
	std::string la = line_of(text, "    8192 0x"), lb = line_of(text, "   16384 0x"),
		    lr = line_of(text, "    8192 vm_map_ram");
	ASSERT_TRUE(!la.empty() && !lb.empty() && !lr.empty()) << text;
	EXPECT_LT(text.find(la), text.find(lb));
	EXPECT_LT(text.find(lb), text.find(lr));
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
	EXPECT_EQ(la.rfind("0x", 0), 0u);
	// Caller, page count and kind; only the user area says "user".
	EXPECT_NE(la.find(" pages=1 vmalloc"), std::string::npos) << la;
	EXPECT_EQ(la.find(" user"), std::string::npos) << la;
	EXPECT_NE(lb.find(" pages=3 vmalloc user"), std::string::npos) << lb;
	// Freed areas are listed after the busy ones until the purge;
	// neighbours freed lazily are one range.
	vfree(a);
	vfree(b);
	text = vmallocinfo();
	std::string lu = line_of(text, "   24576 unpurged vm_area");
	ASSERT_FALSE(lu.empty()) << text;
	EXPECT_GT(text.find(lu), text.find(lr));
	EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
	purge_vmap_area_lazy(~0ul, 0);
	EXPECT_EQ(vmallocinfo().find("unpurged"), std::string::npos);
	for (vmap_area *va : {ram, bare}) {
		ASSERT_EQ(vmap_find_unlink_area(va->va_start), va);
		free_vmap_area_noflush(va);
	}
	// Without a busy area there is no last busy line to follow.
	EXPECT_EQ(vmallocinfo(), "");
	purge_vmap_area_lazy(~0ul, 0);
	EXPECT_EQ(vmap_free_space_count(), 1ul);
}

TEST(VmallocFamily, FlagsAndZonesOfEachForm)
{
	vorix_test::FakeMemory mem;
	mem.boot(6144, 4096, 5120); // the top 4 MiB are high memory
	high_memory = (void *)0x40000000;
	vmap_init_free_space(VMALLOC_AREA_START, VMALLOC_AREA_END);
	const struct {
		const char *name;
		void *(*alloc)(unsigned long);
		unsigned long flags; // beyond VM_F_ALLOC
		bool low_only;	     // pages may not come from high memory
	} forms[] = {
		{"vmalloc", vmalloc, 0, false},
		{"vmalloc_node", [](unsigned long n) { return vmalloc_node(n, 0); }, 0, false},
		{"vmalloc_32", vmalloc_32, 0, true},
		{"vmalloc_32_user", vmalloc_32_user, VM_F_USERMAP, true},
		{"vmalloc_huge", [](unsigned long n) { return vmalloc_huge(n, GFP_KERNEL); }, VM_F_ALLOW_HUGE, false},
	};
	for (auto &f : forms) {
		char *p = (char *)f.alloc(3 * PAGE_SIZE);
		ASSERT_NE(p, nullptr) << f.name;
		vm_struct *vm = vmalloc_lookup_area(p);
		ASSERT_NE(vm, nullptr) << f.name;
		EXPECT_EQ(vm->flags, VM_F_ALLOC | f.flags) << f.name;
		EXPECT_EQ(vm->nr_pages, 3u) << f.name;
		for (unsigned int i = 0; i < 3; i++) {
			ASSERT_EQ(vmalloc_to_page(p + i * PAGE_SIZE), vm->pages[i]);
			if (f.low_only) {
				EXPECT_FALSE(PageHighMem(vm->pages[i])) << f.name;
			}
		}
		// The memory dump names the region and its size.
		vorix_shim::printk_clear();
		EXPECT_TRUE(vmalloc_describe_object(p + 100));
		EXPECT_NE(vorix_shim::printk_log().find(" 3-page vmalloc region starting at 0x"), std::string::npos);
		vfree(p);
	}
	EXPECT_FALSE(vmalloc_describe_object((void *)VMALLOC_AREA_START));
	// Without DMA32 the allocator may use high memory: with the low zones
	// drained, plain vmalloc still succeeds and vmalloc_32 does not.
	std::vector<page *> low;
	while (page *pg = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0))
		low.push_back(pg);
	void *h = vmalloc(PAGE_SIZE);
	ASSERT_NE(h, nullptr);
	EXPECT_TRUE(PageHighMem(vmalloc_to_page(h)));
	EXPECT_EQ(vmalloc_32(PAGE_SIZE), nullptr);
	vfree(h);
	for (page *pg : low)
		__free_pages(pg, 0);
	purge_vmap_area_lazy(~0ul, 0);
	EXPECT_EQ(vmap_free_space_count(), 1ul);
}

TEST_F(VmallocSpace, PhysicalRangesMapConsecutiveFramesAndUnmapWithAFlush)
{
	vm_struct *vm = vm_area_reserve(3 * PAGE_SIZE, VM_F_IOREMAP);
	ASSERT_NE(vm, nullptr);
	unsigned long a = (unsigned long)vm->addr;
	ASSERT_EQ(vmalloc_map_phys_range(a, a + 3 * PAGE_SIZE, 0xfebf0000, 0x163 | _PAGE_PCD), 0);
	for (int i = 0; i < 3; i++) {
		unsigned long e = vorix_shim::vmalloc_raw_ptes[a + i * PAGE_SIZE];
		EXPECT_EQ(e >> PAGE_SHIFT, 0xfebf0ul + i);
		EXPECT_TRUE(e & _PAGE_PCD);
	}
	unsigned long flushes = vorix_shim::vmalloc_tlb_flushes;
	vmalloc_unmap_range_flush(a, a + 3 * PAGE_SIZE);
	EXPECT_EQ(vorix_shim::vmalloc_tlb_flushes, flushes + 1);
	EXPECT_TRUE(vorix_shim::vmalloc_raw_ptes.empty());
	free_vm_area(vm);
}

TEST_F(VmallocSpace, ReadIterShowsMappedMemoryAndZerosForTheRest)
{
	unsigned char *v = (unsigned char *)vmalloc(2 * PAGE_SIZE);
	ASSERT_NE(v, nullptr);
	// vmalloc memory is reached through its pages (the host has no
	// mapping at v): fill them.
	vm_struct *vm = vmalloc_lookup_area(v);
	for (unsigned int i = 0; i < 2; i++)
		memset(lowmem_page_address(vm->pages[i]), 0x11 * (i + 1), PAGE_SIZE);
	// An I/O mapping, here of a RAM frame, is never read.
	page *ram = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(ram, nullptr);
	memset(lowmem_page_address(ram), 0x33, PAGE_SIZE);
	vm_struct *iovm = vm_area_reserve(PAGE_SIZE, VM_F_IOREMAP);
	ASSERT_NE(iovm, nullptr);
	void *io = iovm->addr;
	ASSERT_EQ(vmalloc_map_phys_range((unsigned long)io, (unsigned long)io + PAGE_SIZE,
					 (phys_addr_t)page_pfn(ram) << PAGE_SHIFT, 0x163),
		  0);
	ASSERT_EQ(vmalloc_to_page(io), ram);
	// From one page before v to the end of the I/O page: a free page, two
	// vmalloc pages, the guard page, the I/O page.
	unsigned long from = (unsigned long)v - PAGE_SIZE, to = (unsigned long)io + PAGE_SIZE;
	ASSERT_EQ((unsigned long)io, (unsigned long)v + 3 * PAGE_SIZE);
	std::vector<unsigned char> buf(to - from, 0x77);
	kvec seg = {buf.data(), buf.size()};
	iov_iter it;
	iov_iter_kvec(&it, ITER_DEST, &seg, 1, buf.size());
	EXPECT_EQ(vmalloc_read_iter(&it, (const char *)from, buf.size()), buf.size());
	for (size_t i = 0; i < buf.size(); i++) {
		unsigned long page_no = i / PAGE_SIZE;
		unsigned char want = page_no == 1 ? 0x11 : page_no == 2 ? 0x22 : 0;
		ASSERT_EQ(buf[i], want) << "byte " << i;
	}
	// A read that starts inside an area.
	std::vector<unsigned char> tail(64, 0x77);
	kvec seg2 = {tail.data(), tail.size()};
	iov_iter_kvec(&it, ITER_DEST, &seg2, 1, tail.size());
	EXPECT_EQ(vmalloc_read_iter(&it, (const char *)v + PAGE_SIZE + 10, 64), 64u);
	EXPECT_EQ(tail[0], 0x22);
	EXPECT_EQ(tail[63], 0x22);
	// A read that would wrap stops at the top of the address space.
	iov_iter_kvec(&it, ITER_DEST, &seg2, 1, tail.size());
	EXPECT_EQ(vmalloc_read_iter(&it, (const char *)0xffffffe0ul, 64), 32u);
	EXPECT_EQ(tail[0], 0);
	EXPECT_EQ(tail[32], 0x22);
	free_vm_area(iovm);
	vfree(v);
	__free_pages(ram, 0);
}
