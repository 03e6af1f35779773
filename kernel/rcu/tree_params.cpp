// Tree RCU's tunables: their defaults, the clamps start-up applies, the
// node tree's shape and the start-up lines that point out unusual settings.
#define pr_fmt(fmt) "rcu: " fmt
#include "tree.h"
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/kstrtox.h>
#include <vorix/limits.h>
#include <vorix/moduleparam.h>
#include <vorix/printk.h>

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcutree."

namespace vorix {
long rcu_blimit = 10;
long rcu_qhimark = 10000;
long rcu_qlowmark = 100;
long rcu_qovld = 20000;
long rcu_resched_ns = 3000000;
int rcu_divisor = 7;
// All ones: not set, start-up derives them from the CPU count.
unsigned long jiffies_till_first_fqs = ULONG_MAX;
unsigned long jiffies_till_next_fqs = ULONG_MAX;
unsigned long jiffies_till_sched_qs = ULONG_MAX;
unsigned long jiffies_to_sched_qs;
bool rcu_kick_kthreads;
bool sysrq_rcu;
int rcu_delay_page_cache_fill_msec = 5000;
int rcu_min_cached_objs = 5;
int gp_preinit_delay;
int gp_init_delay;
int gp_cleanup_delay;
int kthread_prio;
int rcu_fanout_leaf = RCU_BUILT_FANOUT_LEAF;
bool rcu_fanout_exact;
bool use_softirq = true;
bool dump_tree;

int rcu_num_lvls = 1;
int rcu_num_nodes = 1;
int num_rcu_lvl[2] = { 1, 0 };
long qovld_calc = -1;

namespace {
constexpr unsigned long FQS_DELAY_MAX = 1000;
constexpr unsigned int JIFFIES_FQS_DIV = 256;

int param_set_first_fqs(const char *val, const kernel_param *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);
	if (ret)
		return ret;
	__atomic_store_n(static_cast<unsigned long *>(kp->arg), j > FQS_DELAY_MAX ? FQS_DELAY_MAX : j, __ATOMIC_RELAXED);
	rcu_derive_sched_qs_delay();
	return 0;
}

int param_set_next_fqs(const char *val, const kernel_param *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);
	if (ret)
		return ret;
	// A zero interval between scans would spin the grace-period thread.
	j = j > FQS_DELAY_MAX ? FQS_DELAY_MAX : (j ? j : 1);
	__atomic_store_n(static_cast<unsigned long *>(kp->arg), j, __ATOMIC_RELAXED);
	rcu_derive_sched_qs_delay();
	return 0;
}

const param_ops first_fqs_ops = { 0, param_set_first_fqs, param_get_ulong, nullptr };
const param_ops next_fqs_ops = { 0, param_set_next_fqs, param_get_ulong, nullptr };
} // namespace

module_param_named(blimit, rcu_blimit, long, 0444);
module_param_named(qhimark, rcu_qhimark, long, 0444);
module_param_named(qlowmark, rcu_qlowmark, long, 0444);
module_param_named(qovld, rcu_qovld, long, 0444);
module_param(rcu_resched_ns, long, 0644);
module_param(rcu_divisor, int, 0644);
module_param_cb(jiffies_till_first_fqs, &first_fqs_ops, &jiffies_till_first_fqs, 0644);
module_param_cb(jiffies_till_next_fqs, &next_fqs_ops, &jiffies_till_next_fqs, 0644);
module_param(jiffies_till_sched_qs, ulong, 0444);
module_param(jiffies_to_sched_qs, ulong, 0444);
module_param(rcu_kick_kthreads, bool, 0644);
module_param(sysrq_rcu, bool, 0444);
module_param(rcu_delay_page_cache_fill_msec, int, 0444);
module_param(rcu_min_cached_objs, int, 0444);
module_param(gp_preinit_delay, int, 0444);
module_param(gp_init_delay, int, 0444);
module_param(gp_cleanup_delay, int, 0444);
module_param(kthread_prio, int, 0444);
module_param(rcu_fanout_leaf, int, 0444);
module_param(rcu_fanout_exact, bool, 0444);
module_param(use_softirq, bool, 0444);
module_param(dump_tree, bool, 0444);

int rcu_get_gp_kthreads_prio() { return kthread_prio; }

void sanitize_kthread_prio()
{
	int prio = kthread_prio;
	if (prio < 0)
		prio = 0;
	else if (prio > 99)
		prio = 99;
	if (prio != kthread_prio)
		pr_alert("%s: Limited prio to %d from %d\n", __func__, prio, kthread_prio);
	kthread_prio = prio;
}

void rcu_sanitize_page_cache_fill()
{
	constexpr int max_msec = 100000;
	if (static_cast<unsigned int>(rcu_delay_page_cache_fill_msec) <= max_msec)
		return;
	rcu_delay_page_cache_fill_msec = rcu_delay_page_cache_fill_msec < 0 ? 0 : max_msec;
	pr_info("Adjusting rcutree.rcu_delay_page_cache_fill_msec to %d ms.\n", rcu_delay_page_cache_fill_msec);
}

void rcu_derive_sched_qs_delay()
{
	if (jiffies_till_sched_qs != ULONG_MAX) {
		__atomic_store_n(&jiffies_to_sched_qs, jiffies_till_sched_qs, __ATOMIC_RELAXED);
		return;
	}
	unsigned long j = __atomic_load_n(&jiffies_till_first_fqs, __ATOMIC_RELAXED) +
			  2 * __atomic_load_n(&jiffies_till_next_fqs, __ATOMIC_RELAXED);
	unsigned long floor = 100 + nr_cpu_ids / JIFFIES_FQS_DIV;
	if (j < floor)
		j = floor;
	pr_info("RCU calculated value of scheduler-enlistment delay is %ld jiffies.\n", static_cast<long>(j));
	__atomic_store_n(&jiffies_to_sched_qs, j, __ATOMIC_RELAXED);
}

void rcu_init_tree_shape()
{
	static unsigned int shaped_for;
	if (shaped_for) {
		WARN_ON_ONCE(shaped_for != nr_cpu_ids);
		return;
	}
	shaped_for = nr_cpu_ids;

	unsigned long d = 3 + nr_cpu_ids / JIFFIES_FQS_DIV;
	if (jiffies_till_first_fqs == ULONG_MAX)
		jiffies_till_first_fqs = d;
	if (jiffies_till_next_fqs == ULONG_MAX)
		jiffies_till_next_fqs = d;
	rcu_derive_sched_qs_delay();

	rcu_num_lvls = 1;
	rcu_num_nodes = 1;
	num_rcu_lvl[0] = 1;
	if (rcu_fanout_leaf == RCU_BUILT_FANOUT_LEAF && nr_cpu_ids == RCU_BUILT_NR_CPUS)
		return;
	pr_info("Adjusting geometry for rcu_fanout_leaf=%d, nr_cpu_ids=%u\n", rcu_fanout_leaf, nr_cpu_ids);
	// Only a single level is built: a leaf must hold every CPU.
	if (rcu_fanout_leaf < 2 || rcu_fanout_leaf > 32 || static_cast<unsigned int>(rcu_fanout_leaf) < nr_cpu_ids) {
		rcu_fanout_leaf = RCU_BUILT_FANOUT_LEAF;
		WARN_ON(1);
		return;
	}
	num_rcu_lvl[0] = rcu_num_nodes = (nr_cpu_ids + rcu_fanout_leaf - 1) / rcu_fanout_leaf;
}

void rcu_bootup_announce_oddness()
{
	pr_info("Preemptible hierarchical RCU implementation.\n");
	pr_info("\tRCU event tracing is enabled.\n");
	if (rcu_fanout_exact)
		pr_info("\tHierarchical RCU autobalancing is disabled.\n");
	if (rcu_fanout_leaf != RCU_BUILT_FANOUT_LEAF)
		pr_info("\tBoot-time adjustment of leaf fanout to %d.\n", rcu_fanout_leaf);
	if (nr_cpu_ids != RCU_BUILT_NR_CPUS)
		pr_info("\tRCU restricting CPUs from NR_CPUS=%d to nr_cpu_ids=%u.\n", RCU_BUILT_NR_CPUS, nr_cpu_ids);
	if (rcu_blimit != 10)
		pr_info("\tBoot-time adjustment of callback invocation limit to %ld.\n", rcu_blimit);
	if (rcu_qhimark != 10000)
		pr_info("\tBoot-time adjustment of callback high-water mark to %ld.\n", rcu_qhimark);
	if (rcu_qlowmark != 100)
		pr_info("\tBoot-time adjustment of callback low-water mark to %ld.\n", rcu_qlowmark);
	if (rcu_qovld != 20000)
		pr_info("\tBoot-time adjustment of callback overload level to %ld.\n", rcu_qovld);
	if (jiffies_till_first_fqs != ULONG_MAX)
		pr_info("\tBoot-time adjustment of first FQS scan delay to %ld jiffies.\n",
			static_cast<long>(jiffies_till_first_fqs));
	if (jiffies_till_next_fqs != ULONG_MAX)
		pr_info("\tBoot-time adjustment of subsequent FQS scan delay to %ld jiffies.\n",
			static_cast<long>(jiffies_till_next_fqs));
	if (jiffies_till_sched_qs != ULONG_MAX)
		pr_info("\tBoot-time adjustment of scheduler-enlistment delay to %ld jiffies.\n",
			static_cast<long>(jiffies_till_sched_qs));
	if (rcu_kick_kthreads)
		pr_info("\tKick kthreads if too-long grace period.\n");
	if (gp_preinit_delay)
		pr_info("\tRCU debug GP pre-init slowdown %d jiffies.\n", gp_preinit_delay);
	if (gp_init_delay)
		pr_info("\tRCU debug GP init slowdown %d jiffies.\n", gp_init_delay);
	if (gp_cleanup_delay)
		pr_info("\tRCU debug GP cleanup slowdown %d jiffies.\n", gp_cleanup_delay);
	if (!use_softirq)
		pr_info("\tRCU_SOFTIRQ processing moved to rcuc kthreads.\n");
}

void rcu_compute_qovld() { qovld_calc = rcu_qovld >= 0 ? rcu_qovld : 2 * rcu_qhimark; }
} // namespace vorix
