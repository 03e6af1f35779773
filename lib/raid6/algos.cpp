// RAID-6 algorithm selection at start-up: every supported syndrome
// generator of the highest priority seen so far is timed over 16 ticks on
// 8 test disks, the fastest is published as raid6_call, and the first
// supported recovery member (priorities fall along the list) as
// raid6_2data_recov / raid6_datap_recov. Only the integer members exist
// for now; the vector ones join the lists when kernel FPU sections do.
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/printk.h>
#include <vorix/raid/pq.h>
#include <vorix/preempt.h>
#include <vorix/slab.h>

namespace vorix {
raid6_calls raid6_call;
void (*raid6_2data_recov)(int disks, size_t bytes, int faila, int failb, void **ptrs);
void (*raid6_datap_recov)(int disks, size_t bytes, int faila, void **ptrs);

const raid6_calls *const raid6_gen_candidates[] = {&raid6_intx8, &raid6_intx4, &raid6_intx2, &raid6_intx1, nullptr};
const raid6_recov_calls *const raid6_recov_candidates[] = {&raid6_recov_intx1, nullptr};

#define RAID6_TEST_DISKS 8
#define RAID6_TIME_JIFFIES_LG2 4
#define RAID6_PAGE 4096

static const raid6_recov_calls *raid6_choose_recov()
{
	const raid6_recov_calls *best = nullptr;
	for (const raid6_recov_calls *const *algo = raid6_recov_candidates; *algo; algo++)
		if (!best || (*algo)->priority > best->priority)
			if (!(*algo)->valid || (*algo)->valid())
				best = *algo;
	if (best) {
		raid6_2data_recov = best->data2;
		raid6_datap_recov = best->datap;
		pr_info("raid6: using %s recovery algorithm\n", best->name);
	} else {
		pr_err("raid6: Yikes! No recovery algorithm found!\n");
	}
	return best;
}

// Calls fn over the test stripe for 16 ticks, from a tick boundary.
template <typename F> static unsigned long raid6_time(F fn)
{
	unsigned long count = 0, j0;
	preempt_disable();
	j0 = jiffies;
	while (jiffies == j0)
		;
	j0 = jiffies;
	while ((long)(jiffies - j0) < (1 << RAID6_TIME_JIFFIES_LG2)) {
		fn();
		count++;
	}
	preempt_enable();
	return count;
}

static const raid6_calls *raid6_choose_gen(void **dptrs, int disks)
{
	unsigned long bestgenperf = 0;
	const raid6_calls *best = nullptr;

	for (const raid6_calls *const *algo = raid6_gen_candidates; *algo; algo++) {
		if (best && (*algo)->priority < best->priority)
			continue;
		if ((*algo)->valid && !(*algo)->valid())
			continue;
		unsigned long perf = raid6_time([&] { (*algo)->gen_syndrome(disks, RAID6_PAGE, dptrs); });
		if (perf > bestgenperf) {
			bestgenperf = perf;
			best = *algo;
		}
		pr_info("raid6: %-8s gen() %5ld MB/s\n", (*algo)->name,
			(long)((perf * 1000 * (RAID6_TEST_DISKS - 2)) >> (20 - 12 + RAID6_TIME_JIFFIES_LG2)));
	}
	if (!best) {
		pr_err("raid6: Yikes! No algorithm found!\n");
		return nullptr;
	}
	raid6_call = *best;
	pr_info("raid6: using algorithm %s gen() %ld MB/s\n", best->name,
		(long)((bestgenperf * 1000 * (RAID6_TEST_DISKS - 2)) >> (20 - 12 + RAID6_TIME_JIFFIES_LG2)));
	if (best->xor_syndrome) {
		unsigned long perf = raid6_time([&] { best->xor_syndrome(disks, 3, 5, RAID6_PAGE, dptrs); });
		pr_info("raid6: .... xor() %ld MB/s, rmw enabled\n",
			(long)((perf * 1000 * (RAID6_TEST_DISKS - 2)) >> (20 - 12 + RAID6_TIME_JIFFIES_LG2 + 1)));
	}
	return best;
}

int raid6_select_algo()
{
	const int disks = RAID6_TEST_DISKS;
	void *dptrs[RAID6_TEST_DISKS];

	u8 *disk_ptr = static_cast<u8 *>(kmalloc(RAID6_TEST_DISKS * RAID6_PAGE, GFP_KERNEL));
	if (!disk_ptr) {
		pr_err("raid6: Yikes!  No memory available.\n");
		return -ENOMEM;
	}
	for (int i = 0; i < disks; i++)
		dptrs[i] = disk_ptr + RAID6_PAGE * i;
	// The data disks hold the start of the multiplication table.
	const u8 *src = &raid6_gfmul[0][0];
	for (int i = 0; i < (disks - 2) * RAID6_PAGE; i++)
		disk_ptr[i] = src[i];

	const raid6_calls *gen = raid6_choose_gen(dptrs, disks);
	const raid6_recov_calls *rec = raid6_choose_recov();

	kfree(disk_ptr);
	return gen && rec ? 0 : -EINVAL;
}
} // namespace vorix
