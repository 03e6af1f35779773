// The per-CPU allocator against a model: random allocations and frees of
// random sizes and alignments across several chunks (no overlap, every copy
// zeroed, contents kept), full reclamation, the balance work's population
// after an atomic failure, chunk destruction and depopulation of isolated
// chunks, and the failure messages.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>
#include "fake_memory.h"
#include "printk.h"
#include <asm/pgtable_areas.h>
#include <vorix/err.h>
#include <vorix/percpu.h>
#include <vorix/vmalloc.h>

namespace vorix {
void percpu_balance_enable();
unsigned long percpu_cpu_unit_address(unsigned int cpu);
} // namespace vorix
namespace vorix_shim {
extern std::map<unsigned long, vorix::page *> vmalloc_ptes;
} // namespace vorix_shim
using namespace vorix;

// Each test starts the allocator afresh and so abandons the previous
// start-up state (the first chunk's maps, a spare chunk), which the kernel
// never releases: leak reports would only list those.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }

namespace {
constexpr unsigned int CPUS = 4;
constexpr size_t STATIC = 8192, DYN = 28672; // units of 9 pages, 7 of them dynamic

size_t count(const std::string &s, const std::string &what)
{
	size_t n = 0;
	for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
		n++;
	return n;
}

struct PercpuAlloc : ::testing::Test {
	vorix_test::FakeMemory mem;
	percpu_layout ai;
	char *first = nullptr, *tmpl = nullptr;
	unsigned int saved_cpus = nr_cpu_ids;

	void SetUp() override
	{
		mem.boot(8192, 4096);
		vorix_shim::vmalloc_ptes.clear(); // chunks of earlier tests are gone with their memory
		high_memory = (void *)0x40000000; // fake virtual space above it
		vmap_init_free_space(VMALLOC_AREA_START, VMALLOC_AREA_END);
		nr_cpu_ids = CPUS;
		ASSERT_EQ(percpu_layout_build(&ai, STATIC, 0, DYN, PAGE_SIZE, CPUS), 0);
		first = (char *)aligned_alloc(PAGE_SIZE, CPUS * ai.unit_size);
		// The template is CPU 0's unit, so that CPU 0's offset stays 0 for
		// the host's own per-CPU variables.
		tmpl = first;
		pcpu_setup_first_chunk(&ai, (unsigned long)first, tmpl);
		for (unsigned int cpu = 0; cpu < CPUS; cpu++)
			__per_cpu_offset[cpu] = percpu_cpu_unit_address(cpu) - (unsigned long)tmpl;
		percpu_balance_enable();
		vorix_shim::printk_clear();
	}
	void TearDown() override
	{
		nr_cpu_ids = saved_cpus;
		__per_cpu_offset[0] = 0;
		free(first);
	}
	// Where the test can touch a CPU's copy: the first chunk is plain
	// memory, later chunks are mapped only in the shim's page table.
	u8 *copy(void *ptr, unsigned int cpu, size_t off = 0)
	{
		unsigned long a = (unsigned long)per_cpu_ptr(ptr, cpu) + off;
		if (a >= (unsigned long)first && a < (unsigned long)first + CPUS * ai.unit_size)
			return (u8 *)a;
		page *p = vmalloc_to_page((void *)a);
		EXPECT_NE(p, nullptr) << std::hex << a;
		return p ? (u8 *)page_address(p) + (a & ~PAGE_MASK) : nullptr;
	}
	// Calls f(piece, length, cpu) over every CPU's copy, page by page.
	template <typename F>
	bool each_piece(void *ptr, size_t size, F f)
	{
		for (unsigned int cpu = 0; cpu < CPUS; cpu++)
			for (size_t b = 0; b < size;) {
				unsigned long a = (unsigned long)per_cpu_ptr(ptr, cpu) + b;
				size_t n = std::min<size_t>(size - b, PAGE_SIZE - (a & ~PAGE_MASK));
				u8 *piece = copy(ptr, cpu, b);
				if (!piece || !f(piece, n, cpu))
					return false;
				b += n;
			}
		return true;
	}
	void fill(void *ptr, size_t size, u8 v)
	{
		each_piece(ptr, size, [&](u8 *p, size_t n, unsigned int cpu) {
			memset(p, v + cpu, n);
			return true;
		});
	}
	bool holds(void *ptr, size_t size, u8 v)
	{
		return each_piece(ptr, size, [&](u8 *p, size_t n, unsigned int cpu) {
			for (size_t i = 0; i < n; i++)
				if (p[i] != (u8)(v + cpu))
					return false;
			return true;
		});
	}
	bool zeroed(void *ptr, size_t size)
	{
		return each_piece(ptr, size, [&](u8 *p, size_t n, unsigned int) {
			for (size_t i = 0; i < n; i++)
				if (p[i])
					return false;
			return true;
		});
	}
	unsigned long free_pages()
	{
		pcp_drain_local(nullptr);
		return nr_free_pages();
	}
	percpu_stats stats()
	{
		percpu_stats st;
		percpu_stats_get(&st);
		return st;
	}
};
} // namespace

TEST_F(PercpuAlloc, RandomAllocFreeAgainstModel)
{
	const percpu_stats start = stats();
	EXPECT_EQ(start.nr_chunks, 1ul);
	EXPECT_EQ(start.free_bytes, DYN);
	const unsigned long free_before = free_pages();
	std::mt19937 rng(9108);
	struct obj {
		size_t size;
		u8 tag;
	};
	std::map<unsigned long, obj> live; // by CPU 0's address
	unsigned long max_chunks = 0;
	auto alloc_one = [&]() {
		size_t size;
		int kind = rng() % 16;
		if (kind < 10)
			size = 1 + rng() % 64;
		else if (kind < 15)
			size = 1 + rng() % 4096;
		else
			size = 1 + rng() % 32768;
		size_t align = 1u << (rng() % 13);
		// Some without sleeping: populated pages only (an unpopulated
		// copy shows as a missing page below).
		void *p = rng() % 4 ? nullptr : __alloc_percpu_gfp(size, align, GFP_NOWAIT | __GFP_NOWARN);
		if (!p)
			p = __alloc_percpu(size, align);
		ASSERT_NE(p, nullptr) << size << " at " << align;
		unsigned long a = (unsigned long)per_cpu_ptr(p, 0);
		size_t rounded = (size + 3) & ~3u;
		ASSERT_EQ(a % (align < 4 ? 4 : align), 0u) << size << " at " << align;
		auto next = live.lower_bound(a);
		if (next != live.end()) {
			ASSERT_LE(a + rounded, next->first) << "overlaps the next object";
		}
		if (next != live.begin()) {
			auto prev = std::prev(next);
			ASSERT_LE(prev->first + prev->second.size, a) << "overlaps the previous object";
		}
		ASSERT_TRUE(zeroed(p, rounded)) << "copies not zeroed";
		u8 tag = rng();
		fill(p, rounded, tag);
		live[a] = {rounded, tag};
	};
	auto free_one = [&]() {
		auto it = live.begin();
		std::advance(it, rng() % live.size());
		void *p = (void *)(it->first - __per_cpu_offset[0]);
		ASSERT_TRUE(holds(p, it->second.size, it->second.tag)) << "object overwritten";
		free_percpu(p);
		live.erase(it);
	};
	for (int round = 0; round < 3; round++) {
		for (int i = 0; i < 1500; i++) {
			if (live.empty() || rng() % 8 < (i < 750 ? 6u : 2u))
				alloc_one();
			else
				free_one();
			if (HasFatalFailure())
				return;
			max_chunks = std::max(max_chunks, stats().nr_chunks);
		}
		while (!live.empty()) {
			free_one();
			if (HasFatalFailure())
				return;
		}
		percpu_balance_flush();
		// Everything back: the first chunk whole, at most one spare free
		// chunk (two when an atomic failure asked for four fresh pages
		// and the spare had none unpopulated), and the pages of all others
		// with the page allocator.
		percpu_stats end = stats();
		EXPECT_GE(max_chunks, 4ul);
		ASSERT_LE(end.nr_chunks, 3ul);
		EXPECT_EQ(end.free_bytes, DYN + (end.nr_chunks - 1) * ai.unit_size);
		unsigned long spare_pages = end.populated_pages - start.populated_pages;
		EXPECT_LE(spare_pages, (end.nr_chunks - 1) * 9);
		EXPECT_EQ(free_pages() + spare_pages * CPUS, free_before);
	}
	EXPECT_EQ(count(vorix_shim::printk_log(), "allocation failed"), 0u);
}

TEST_F(PercpuAlloc, SizesAndAlignments)
{
	char *a = (char *)__alloc_percpu(1, 1), *b = (char *)__alloc_percpu(1, 1);
	ASSERT_TRUE(a && b);
	EXPECT_EQ(b - a, 4); // one byte takes 4 at a 4-byte boundary
	EXPECT_EQ((unsigned long)per_cpu_ptr(a, 0) % 4, 0u);
	void *page_aligned = __alloc_percpu(16, 4096);
	ASSERT_NE(page_aligned, nullptr);
	EXPECT_EQ((unsigned long)per_cpu_ptr(page_aligned, 3) % 4096, 0u);
	struct {
		size_t size, align;
		const char *msg;
	} bad[] = {
		{32769, 4, "illegal size (32772) or align (4) for percpu allocation"},
		{16, 8192, "illegal size (16) or align (8192) for percpu allocation"},
		{16, 12, "illegal size (16) or align (12) for percpu allocation"},
		{0, 4, "illegal size (0) or align (4) for percpu allocation"},
	};
	for (auto &c : bad) {
		vorix_shim::printk_clear();
		EXPECT_EQ(__alloc_percpu(c.size, c.align), nullptr);
		EXPECT_EQ(count(vorix_shim::printk_log(), c.msg), 1u) << vorix_shim::printk_log();
		vorix_shim::printk_clear();
		EXPECT_EQ(__alloc_percpu_gfp(c.size, c.align, GFP_KERNEL | __GFP_NOWARN), nullptr);
		EXPECT_EQ(vorix_shim::printk_log(), "");
	}
	// The whole largest size comes from a chunk of its own.
	void *big = __alloc_percpu(32768, 4096);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(stats().nr_chunks, 2ul);
	free_percpu(big);
	free_percpu(page_aligned);
	free_percpu(a);
	free_percpu(b);
}

// Freeing what no allocation starts at is refused with a warning and
// changes nothing.
TEST_F(PercpuAlloc, FreeOfForeignPointerIsRefused)
{
	char *a = (char *)__alloc_percpu(64, 4);
	ASSERT_NE(a, nullptr);
	percpu_stats before = stats();
	free_percpu(a + 4);
	free_percpu(a + 64); // free space right after it
	EXPECT_EQ(count(vorix_shim::printk_log(), "which no allocation starts at"), 2u);
	EXPECT_EQ(stats().free_bytes, before.free_bytes);
	free_percpu(a);
	free_percpu(a); // twice
	EXPECT_EQ(count(vorix_shim::printk_log(), "which no allocation starts at"), 3u);
	EXPECT_EQ(stats().free_bytes, DYN);
}

// Allocations that cannot sleep use populated pages only; a failure is
// remembered and the next balance run populates four pages.
TEST_F(PercpuAlloc, AtomicFailureLeadsToPopulation)
{
	std::vector<void *> objs;
	while (void *p = __alloc_percpu_gfp(4096, 4096, GFP_NOWAIT | __GFP_NOWARN))
		objs.push_back(p);
	EXPECT_EQ(objs.size(), 7u); // the first chunk's dynamic pages
	EXPECT_EQ(stats().nr_chunks, 1ul); // never a new chunk
	EXPECT_TRUE(stats().atomic_failed);
	percpu_balance_flush();
	percpu_stats st = stats();
	EXPECT_FALSE(st.atomic_failed);
	EXPECT_EQ(st.nr_chunks, 2ul);
	EXPECT_EQ(st.empty_pages, 4ul);
	for (int i = 0; i < 4; i++) {
		void *p = __alloc_percpu_gfp(4096, 4096, GFP_ATOMIC);
		ASSERT_NE(p, nullptr) << i;
		objs.push_back(p);
	}
	EXPECT_EQ(__alloc_percpu_gfp(4096, 4096, GFP_NOWAIT | __GFP_NOWARN), nullptr);
	for (void *p : objs)
		free_percpu(p);
}

// After ten failure warnings one notice, then silence.
TEST_F(PercpuAlloc, FailureWarningsAreLimited)
{
	std::vector<void *> objs;
	while (void *p = __alloc_percpu_gfp(4096, 4096, GFP_NOWAIT | __GFP_NOWARN))
		objs.push_back(p);
	vorix_shim::printk_clear();
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(__alloc_percpu_gfp(4096, 4096, GFP_NOWAIT), nullptr);
	std::string log = vorix_shim::printk_log();
	EXPECT_EQ(count(log, KERN_WARNING "percpu: allocation failed, size=4096 align=4096 atomic=1, "
					"atomic alloc failed, no space left\n"),
		  10u);
	EXPECT_EQ(count(log, KERN_INFO "percpu: limit reached, disable warning\n"), 1u);
	for (void *p : objs)
		free_percpu(p);
}

// The last object of a chunk freed while another chunk is free: the
// balance work destroys one of them and gives its pages back.
TEST_F(PercpuAlloc, SurplusFreeChunkIsDestroyed)
{
	void *a = __alloc_percpu(32768, 4); // more than the first chunk: a chunk each
	void *b = __alloc_percpu(32768, 4);
	ASSERT_TRUE(a && b);
	EXPECT_EQ(stats().nr_chunks, 3ul);
	unsigned long free_before = free_pages();
	free_percpu(a);
	percpu_balance_flush();
	EXPECT_EQ(stats().nr_chunks, 3ul); // one free chunk is kept
	free_percpu(b);
	percpu_balance_flush();
	EXPECT_EQ(stats().nr_chunks, 2ul);
	EXPECT_EQ(free_pages(), free_before + 8 * CPUS); // 8 pages per unit of the destroyed one
}

// A chunk with many empty pages while the system has enough is isolated
// on free; the balance work gives its empty pages back.
TEST_F(PercpuAlloc, IsolatedChunkIsDepopulated)
{
	std::vector<void *> in_first, in_new;
	for (int i = 0; i < 7; i++)
		in_first.push_back(__alloc_percpu(4096, 4096));
	for (int i = 0; i < 9; i++)
		in_new.push_back(__alloc_percpu(4096, 4096));
	for (void *p : in_first)
		ASSERT_NE(p, nullptr);
	for (void *p : in_new)
		ASSERT_NE(p, nullptr);
	percpu_balance_flush();
	for (void *p : in_first)
		free_percpu(p);
	percpu_stats before = stats();
	EXPECT_GE(before.empty_pages, 7ul); // the first chunk's at least
	unsigned long free_before = free_pages();
	for (int i = 1; i < 9; i++)
		free_percpu(in_new[i]);
	percpu_balance_flush();
	percpu_stats after = stats();
	EXPECT_EQ(after.populated_pages, before.populated_pages - 8); // one page still in use
	EXPECT_EQ(free_pages(), free_before + 8 * CPUS);
	EXPECT_EQ(after.empty_pages, before.empty_pages); // isolated pages never counted
	free_percpu(in_new[0]);
}

// Congruent areas: each at its offset from one aligned base, the highest
// base with room, busy with its own descriptor, and free again after
// release.
TEST_F(PercpuAlloc, CongruentAreasShareOneBase)
{
	const unsigned long offsets[] = {0x20000, 0};
	const size_t sizes[] = {0x10000, 0x10000};
	const unsigned long top = VMALLOC_AREA_END & ~0xfffful;
	// The top is taken: the base comes below that area.
	vmap_area *block = alloc_vmap_area(0x1000, PAGE_SIZE, top - 0x15000, top, -1, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(block));
	vm_struct **vms = vmap_get_congruent_areas(offsets, sizes, 2, 0x10000);
	ASSERT_NE(vms, nullptr);
	unsigned long base = (unsigned long)vms[0]->addr - offsets[0];
	EXPECT_EQ(base, top - 0x20000 - 0x30000);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ((unsigned long)vms[i]->addr, base + offsets[i]);
		EXPECT_EQ(vms[i]->size, sizes[i]);
		EXPECT_EQ(vms[i]->flags, VM_F_ALLOC);
		EXPECT_EQ(vmalloc_lookup_area((char *)vms[i]->addr + sizes[i] - 1), vms[i]);
	}
	EXPECT_EQ(vmalloc_lookup_area((void *)(base + 0x10000)), nullptr); // the gap stays free
	vmap_free_congruent_areas(vms, 2);
	ASSERT_EQ(vmap_find_unlink_area(block->va_start), block);
	free_vmap_area_noflush(block);
	purge_vmap_area_lazy(~0ul, 0);
	EXPECT_EQ(vmap_free_space_count(), 1ul);
	EXPECT_TRUE(vmap_free_tree_valid());
}

// No pages for a new area: the allocation fails with its reason, takes
// nothing, and succeeds once memory is back.
TEST_F(PercpuAlloc, PopulationFailureTakesNothing)
{
	std::vector<page *> hog;
	while (page *p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0))
		hog.push_back(p);
	percpu_stats before = stats();
	void *small = __alloc_percpu(8192, 4); // the first chunk is populated
	ASSERT_NE(small, nullptr);
	EXPECT_EQ(__alloc_percpu(DYN, 4), nullptr); // a new chunk without pages
	std::string log = vorix_shim::printk_log();
	EXPECT_EQ(count(log, "percpu: allocation failed, size=28672 align=4 atomic=0, failed to populate\n"), 1u)
		<< log;
	percpu_stats after = stats();
	EXPECT_EQ(after.free_bytes - (after.nr_chunks - before.nr_chunks) * ai.unit_size, before.free_bytes - 8192);
	EXPECT_EQ(after.populated_pages, before.populated_pages);
	for (page *p : hog)
		__free_pages(p, 0);
	void *p = __alloc_percpu(DYN, 4);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(zeroed(p, DYN));
	free_percpu(p);
	free_percpu(small);
}
