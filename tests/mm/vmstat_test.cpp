// VM statistics and memory reports over a fake physical memory: delta
// thresholds and folding, exact reads near the watermarks, fragmentation
// indices, the available-memory estimate and page dumps.
#include <cstring>
#include <gtest/gtest.h>
#include "printk.h"
#include <string>
#include "../../mm/internal.h"
#include "fake_memory.h"
#include <vorix/panic.h>
#include <vorix/vmstat.h>

using namespace vorix;
using vorix_test::FakeMemory;

namespace {
struct VmStat : ::testing::Test {
	FakeMemory mem;
	void SetUp() override
	{
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
			memset(&per_cpu(vm_zone_deltas, cpu), 0, sizeof(vm_zone_deltas));
			memset(&per_cpu(vm_node_deltas, cpu), 0, sizeof(vm_node_deltas));
		}
		memset(vm_node_stat, 0, sizeof(vm_node_stat));
		vmstat_online_cpus = 1;
		mem.boot(6144, 4096); // 16 MiB DMA, 8 MiB Normal
		stat_thresholds_recompute();
	}
	void TearDown() override { vmstat_online_cpus = 1; }
	zone *normal() { return &contig_page_data.node_zones[ZONE_NORMAL]; }
	s8 &delta(zone_stat_item item) { return per_cpu(vm_zone_deltas, 0)[ZONE_NORMAL].vm_stat_diff[item]; }
	void set_threshold(int t) { per_cpu(vm_zone_deltas, 0)[ZONE_NORMAL].delta_threshold = (s8)t; }
};

int count(const std::string &s, const std::string &what)
{
	int n = 0;
	for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
		n++;
	return n;
}
} // namespace

TEST(VmStatNames, EnumsAndNameTableAgree)
{
	EXPECT_EQ(NR_VMSTAT_ITEMS, 130);
	EXPECT_STREQ(vm_event_names[PGALLOC_DMA], "pgalloc_dma");
	EXPECT_STREQ(vm_event_names[PGFREE], "pgfree");
	EXPECT_STREQ(vm_event_names[DIRECT_MAP_LEVEL3_SPLITS], "direct_map_level3_splits");
	const char *const *node_names = vmstat_text + NR_VM_ZONE_STAT_ITEMS;
	EXPECT_STREQ(node_names[NR_SLAB_RECLAIMABLE_B], "nr_slab_reclaimable");
	EXPECT_STREQ(node_names[NR_SWAPCACHED], "nr_swapcached");
	EXPECT_STREQ(vmstat_text[(int)NR_VM_ZONE_STAT_ITEMS + (int)NR_VM_NODE_STAT_ITEMS], "nr_dirty_threshold");
	EXPECT_STREQ(vmstat_text[NR_VMSTAT_ITEMS - 1], "direct_map_level3_splits");
}

TEST(VmStatThresholds, GrowWithCpusAndZoneSizeUpToTheCap)
{
	struct {
		unsigned int cpus;
		long managed;
		int threshold;
	} cases[] = {
		{1, 25600, 2},     // 100 MiB, one CPU
		{4, 262144, 30},   // 1 GiB, four CPUs: 2 x 3 x 5
		{8, 1l << 20, 56}, // 4 GiB, eight CPUs: 2 x 4 x 7
		{8, 1l << 30, 125},
	};
	for (auto &c : cases) {
		zone z = {};
		z.managed = c.managed;
		vmstat_online_cpus = c.cpus;
		EXPECT_EQ(stat_threshold_calculate(&z), c.threshold) << c.cpus << " CPUs, " << c.managed;
	}
	vmstat_online_cpus = 1;
}

TEST_F(VmStat, IncrementsAndDecrementsFoldPastTheThresholdAndOverstep)
{
	// Plain and safe forms must agree.
	for (bool safe : {false, true}) {
		set_threshold(10);
		delta(NR_ZONE_ACTIVE_ANON) = 0;
		page *p = pfn_page(normal()->start_pfn);
		long before = zone_page_state(normal(), NR_ZONE_ACTIVE_ANON);
		long global = global_zone_page_state(NR_ZONE_ACTIVE_ANON);
		for (int i = 0; i < 10; i++)
			safe ? inc_zone_page_state(p, NR_ZONE_ACTIVE_ANON) : __inc_zone_page_state(p, NR_ZONE_ACTIVE_ANON);
		EXPECT_EQ(zone_page_state(normal(), NR_ZONE_ACTIVE_ANON), before) << safe;
		EXPECT_EQ(zone_counter_exact(normal(), NR_ZONE_ACTIVE_ANON), before + 10) << safe;
		// 10 -> 11 passes the threshold: 11 + 5 folds and -5 stays behind.
		safe ? inc_zone_page_state(p, NR_ZONE_ACTIVE_ANON) : __inc_zone_page_state(p, NR_ZONE_ACTIVE_ANON);
		EXPECT_EQ(zone_page_state(normal(), NR_ZONE_ACTIVE_ANON), before + 16) << safe;
		EXPECT_EQ(global_zone_page_state(NR_ZONE_ACTIVE_ANON), global + 16) << safe;
		EXPECT_EQ(delta(NR_ZONE_ACTIVE_ANON), -5) << safe;
		EXPECT_EQ(zone_counter_exact(normal(), NR_ZONE_ACTIVE_ANON), before + 11) << safe;
		// Down again: -5 -> -11 folds -11 - 5 and leaves +5.
		for (int i = 0; i < 6; i++)
			safe ? dec_zone_page_state(p, NR_ZONE_ACTIVE_ANON) : __dec_zone_page_state(p, NR_ZONE_ACTIVE_ANON);
		EXPECT_EQ(delta(NR_ZONE_ACTIVE_ANON), 5) << safe;
		EXPECT_EQ(zone_counter_exact(normal(), NR_ZONE_ACTIVE_ANON), before + 5) << safe;
		stat_deltas_fold_local();
		EXPECT_EQ(delta(NR_ZONE_ACTIVE_ANON), 0);
		EXPECT_EQ(zone_page_state(normal(), NR_ZONE_ACTIVE_ANON), before + 5) << safe;
	}
}

TEST_F(VmStat, LargeChangesFoldWhole)
{
	for (bool safe : {false, true}) {
		set_threshold(10);
		long before = zone_page_state(normal(), NR_MLOCK);
		safe ? mod_zone_page_state(normal(), NR_MLOCK, 7) : __mod_zone_page_state(normal(), NR_MLOCK, 7);
		EXPECT_EQ(zone_page_state(normal(), NR_MLOCK), before);
		safe ? mod_zone_page_state(normal(), NR_MLOCK, 300) : __mod_zone_page_state(normal(), NR_MLOCK, 300);
		EXPECT_EQ(zone_page_state(normal(), NR_MLOCK), before + 307) << safe;
		EXPECT_EQ(delta(NR_MLOCK), 0) << safe;
	}
}

TEST_F(VmStat, SlabBytesAreKeptInPagesAndFoldedByTheLocalFold)
{
	per_cpu(vm_node_deltas, 0).delta_threshold = 50;
	mod_node_page_state(NR_SLAB_UNRECLAIMABLE_B, 3 * PAGE_SIZE);
	__mod_node_page_state(&contig_page_data, NR_SLAB_RECLAIMABLE_B, 2 * PAGE_SIZE);
	EXPECT_EQ(global_node_page_state(NR_SLAB_UNRECLAIMABLE_B), 0);
	EXPECT_EQ(stat_deltas_fold_local(), 2);
	EXPECT_EQ(global_node_page_state(NR_SLAB_UNRECLAIMABLE_B), 3);
	EXPECT_EQ(global_node_page_state(NR_SLAB_RECLAIMABLE_B), 2);
	EXPECT_EQ(stat_deltas_fold_local(), 0);
}

TEST_F(VmStat, ExactWatermarkCheckSeesTheDeltasBelowTheDriftMark)
{
	// Four CPUs: the drift allowed (threshold x CPUs) exceeds the gap
	// between the low and minimum watermarks, so a drift mark is set.
	vmstat_online_cpus = 4;
	stat_thresholds_recompute();
	zone *z = normal();
	long t = per_cpu(vm_zone_deltas, 0)[ZONE_NORMAL].delta_threshold;
	ASSERT_GT(t, 0);
	ASSERT_EQ(z->percpu_drift_mark, high_wmark_pages(z) + t * 4);
	long free = zone_page_state(z, NR_FREE_PAGES);
	// A mark just below the shared count, with other CPUs holding frames
	// the shared count does not show yet.
	unsigned long mark = free - 2;
	ASSERT_LT((unsigned long)free, z->percpu_drift_mark + mark);
	for (int cpu = 1; cpu < 4; cpu++)
		per_cpu(vm_zone_deltas, cpu)[ZONE_NORMAL].vm_stat_diff[NR_FREE_PAGES] = -2;
	unsigned long saved = z->percpu_drift_mark;
	z->percpu_drift_mark = free + 1;
	EXPECT_TRUE(zone_free_above_watermark(z, 0, mark, ZONE_NORMAL, 0));
	EXPECT_FALSE(zone_free_above_watermark_exact(z, 0, mark, ZONE_NORMAL));
	z->percpu_drift_mark = saved;
	for (int cpu = 1; cpu < 4; cpu++)
		per_cpu(vm_zone_deltas, cpu)[ZONE_NORMAL].vm_stat_diff[NR_FREE_PAGES] = 0;
}

TEST(VmStatFragmentation, IndicesFromTheFreeAreas)
{
	struct {
		unsigned long nr_free[4];
		unsigned int order;
		int fragmentation, unusable;
	} cases[] = {
		{{0, 0, 0, 0}, 3, 0, 0},         // nothing free
		{{8, 0, 0, 0}, 3, 750, 100},     // only single frames
		{{4, 0, 0, 1}, 3, -1000, 33},    // one suitable block
		{{4, 0, 0, 1}, 0, -1000, 0},     // everything suits order 0
		{{0, 2, 0, 0}, 2, 0, 100},       // 1000 - (1000 + 4000 / 4) / 2
		{{6, 0, 0, 0}, 1, 334, 100},     // 1000 - (1000 + 6000 / 2) / 6
	};
	for (auto &c : cases) {
		zone z = {};
		for (int o = 0; o < 4; o++)
			z.area[o].nr_free = c.nr_free[o];
		EXPECT_EQ(zone_fragmentation_index(&z, c.order), c.fragmentation) << c.nr_free[0] << " order " << c.order;
		EXPECT_EQ(zone_unusable_percent(&z, c.order), c.unusable) << c.nr_free[0] << " order " << c.order;
	}
}

TEST_F(VmStat, AvailableMemoryCountsHalfTheCacheUpToTheLowWatermarks)
{
	long base = (long)nr_free_pages() - (long)totalreserve_pages;
	ASSERT_GT(base, 0);
	EXPECT_EQ(si_mem_available(), base);
	unsigned long wmark_low = 0;
	for (auto &z : contig_page_data.node_zones)
		wmark_low += low_wmark_pages(&z);
	// A small cache can half go; a large one keeps only the low watermarks.
	vm_node_stat[NR_INACTIVE_FILE] = 10;
	EXPECT_EQ(si_mem_available(), base + 5);
	vm_node_stat[NR_ACTIVE_FILE] = 100000;
	EXPECT_EQ(si_mem_available(), base + 100010 - (long)wmark_low);
	vm_node_stat[NR_ACTIVE_FILE] = vm_node_stat[NR_INACTIVE_FILE] = 0;
	vm_node_stat[NR_SLAB_RECLAIMABLE_B] = 6;
	vm_node_stat[NR_KERNEL_MISC_RECLAIMABLE] = 4;
	EXPECT_EQ(si_mem_available(), base + 5);
	vm_node_stat[NR_SLAB_RECLAIMABLE_B] = vm_node_stat[NR_KERNEL_MISC_RECLAIMABLE] = 0;
	unsigned long saved = totalreserve_pages;
	totalreserve_pages = nr_free_pages() + 100;
	EXPECT_EQ(si_mem_available(), 0);
	totalreserve_pages = saved;
}

TEST_F(VmStat, PageDumpsShowTheHeadOnlyForCompoundPages)
{
	page *single = alloc_pages(GFP_KERNEL, 0);
	page *block = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	ASSERT_NE(single, nullptr);
	ASSERT_NE(block, nullptr);
	vorix_shim::printk_clear();
	dump_page(single, "testing");
	std::string out = vorix_shim::printk_log_plain();
	EXPECT_NE(out.find("refcount:1 mapcount:0 mapping:"), std::string::npos) << out;
	EXPECT_EQ(out.find("head:"), std::string::npos) << out;
	EXPECT_EQ(count(out, "raw: "), 2) << out; // a 40-byte record in rows of 32
	EXPECT_NE(out.find("page dumped because: testing\n"), std::string::npos) << out;
	vorix_shim::printk_clear();
	dump_page(block + 1, nullptr);
	out = vorix_shim::printk_log_plain();
	EXPECT_NE(out.find(" order:2 entire_mapcount:0 "), std::string::npos) << out;
	EXPECT_EQ(count(out, "raw: "), 2) << out;
	EXPECT_EQ(count(out, "head: "), 2) << out;
	EXPECT_EQ(out.find("page dumped because"), std::string::npos) << out;
	__free_pages(single, 0);
	__free_pages(block, 2);
}

TEST_F(VmStat, BadPagesTaintTheKernel)
{
	page *p = alloc_pages(GFP_KERNEL, 0);
	ASSERT_NE(p, nullptr);
	tainted_mask &= ~(1ul << TAINT_BAD_PAGE);
	bad_page_report(p, "testing");
	EXPECT_TRUE(get_taint() & (1ul << TAINT_BAD_PAGE));
	EXPECT_EQ(p->mapcount, -1);
	tainted_mask &= ~(1ul << TAINT_BAD_PAGE);
}

TEST(VmStatMemInfo, SystemRecordFollowsTheCounters)
{
	FakeMemory mem;
	memset(vm_node_stat, 0, sizeof(vm_node_stat));
	mem.boot(6144, 4096, 5120); // 4 MiB of high memory
	vm_node_stat[NR_SHMEM] = 7;
	page *p = alloc_pages(GFP_HIGHUSER, 0);
	ASSERT_NE(p, nullptr);
	sysinfo_mem info;
	si_meminfo(&info);
	EXPECT_EQ(info.totalram, (unsigned long)_totalram_pages);
	EXPECT_EQ(info.freeram, nr_free_pages());
	EXPECT_EQ(info.sharedram, 7ul);
	EXPECT_EQ(info.totalhigh, (unsigned long)totalhigh_pages);
	EXPECT_GT(info.totalhigh, 0ul);
	EXPECT_LT(info.freehigh, info.totalhigh);
	EXPECT_EQ(info.mem_unit, 4096u);
	__free_pages(p, 0);
	vm_node_stat[NR_SHMEM] = 0;
}
