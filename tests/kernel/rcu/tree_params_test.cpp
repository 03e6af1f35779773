// Tree RCU's parameters as the command line sets them: the clamps start-up
// applies, the node tree's shape and the lines announcing odd settings.
#include <gtest/gtest.h>
#include <string>
#include "shim/printk.h"
#include "shim/containers.h"
#include "../../../kernel/rcu/tree.h"
#include <vorix/cpumask.h>
#include <vorix/limits.h>
#include <vorix/moduleparam.h>


namespace vorix {
namespace {
void boot_with(const char *cmdline)
{
	char buf[512];
	snprintf(buf, sizeof(buf), "%s", cmdline);
	char *err = param_args_parse("rcu test", buf, __start___param, __stop___param - __start___param, -32768,
				     32767, nullptr, nullptr);
	ASSERT_EQ(err, nullptr);
}

int count(const std::string &hay, const std::string &needle)
{
	int n = 0;
	for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
		n++;
	return n;
}

// The tree is shaped once per boot, so one test walks a whole start-up.
TEST(RcuTreeParams, StartUpClampsAndShape)
{
	vorix_shim::printk_clear();
	unsigned int saved_cpus = nr_cpu_ids;
	nr_cpu_ids = 4;
	boot_with("rcutree.kthread_prio=150 rcutree.rcu_fanout_leaf=1 rcutree.qovld=-1 rcutree.qhimark=500 "
		  "rcutree.rcu_delay_page_cache_fill_msec=200000 rcutree.jiffies_till_next_fqs=5");
	long warns = vorix_shim::warn_count();

	sanitize_kthread_prio();
	EXPECT_EQ(kthread_prio, 99);
	EXPECT_EQ(rcu_get_gp_kthreads_prio(), 99);
	EXPECT_EQ(count(vorix_shim::printk_log(), "\0011rcu: sanitize_kthread_prio: Limited prio to 99 from 150\n"), 1);

	rcu_sanitize_page_cache_fill();
	EXPECT_EQ(rcu_delay_page_cache_fill_msec, 100000);
	EXPECT_EQ(count(vorix_shim::printk_log(), "rcu: Adjusting rcutree.rcu_delay_page_cache_fill_msec to 100000 ms.\n"), 1);

	rcu_compute_qovld();
	EXPECT_EQ(qovld_calc, 1000);

	rcu_init_tree_shape();
	EXPECT_EQ(rcu_fanout_leaf, 16) << "a leaf of one CPU cannot hold four";
	EXPECT_EQ(vorix_shim::warn_count(), warns + 1);
	EXPECT_EQ(rcu_num_lvls, 1);
	EXPECT_EQ(rcu_num_nodes, 1);
	EXPECT_EQ(count(vorix_shim::printk_log(), "rcu: Adjusting geometry for rcu_fanout_leaf=1, nr_cpu_ids=4\n"), 1);
	// The first-scan delay was unset and is derived; the next one was given
	// (the setter caps it at 1000 and keeps it above 0).
	EXPECT_EQ(jiffies_till_first_fqs, 3u);
	EXPECT_EQ(jiffies_till_next_fqs, 5u);
	EXPECT_EQ(jiffies_to_sched_qs, 100u) << "3 + 2 * 5 lies below the floor of 100";
	EXPECT_EQ(count(vorix_shim::printk_log(), "RCU calculated value of scheduler-enlistment delay is 100 jiffies.\n"), 2);

	vorix_shim::printk_clear();
	rcu_bootup_announce_oddness();
	std::string log = vorix_shim::printk_log_plain();
	EXPECT_NE(log.find("rcu: Preemptible hierarchical RCU implementation.\n"), std::string::npos);
	EXPECT_NE(log.find("rcu: \tRCU restricting CPUs from NR_CPUS=8 to nr_cpu_ids=4.\n"), std::string::npos);
	EXPECT_NE(log.find("rcu: \tBoot-time adjustment of callback overload level to -1.\n"), std::string::npos);
	EXPECT_NE(log.find("rcu: \tBoot-time adjustment of subsequent FQS scan delay to 5 jiffies.\n"), std::string::npos);
	EXPECT_EQ(log.find("leaf fanout"), std::string::npos) << "the refused fanout was put back to 16";
	EXPECT_EQ(log.find("rcuc kthreads"), std::string::npos);

	// Run-time writes of the scan delays are capped; parse errors pass through.
	boot_with("rcutree.jiffies_till_next_fqs=0 rcutree.jiffies_till_first_fqs=5000");
	EXPECT_EQ(jiffies_till_next_fqs, 1u);
	EXPECT_EQ(jiffies_till_first_fqs, 1000u);
	EXPECT_EQ(jiffies_to_sched_qs, 1002u);

	// Shaping again for another CPU count is a bug.
	nr_cpu_ids = 8;
	warns = vorix_shim::warn_count();
	rcu_init_tree_shape();
	EXPECT_EQ(vorix_shim::warn_count(), warns + 1);
	nr_cpu_ids = saved_cpus;
}

TEST(RcuTreeParams, PrioAndCacheFillLowerBound)
{
	vorix_shim::printk_clear();
	kthread_prio = -5;
	sanitize_kthread_prio();
	EXPECT_EQ(kthread_prio, 0);
	EXPECT_NE(vorix_shim::printk_log().find("Limited prio to 0 from -5"), std::string::npos);
	vorix_shim::printk_clear();
	sanitize_kthread_prio();
	EXPECT_EQ(vorix_shim::printk_log(), "") << "a value in range is kept silently";

	rcu_delay_page_cache_fill_msec = -1;
	rcu_sanitize_page_cache_fill();
	EXPECT_EQ(rcu_delay_page_cache_fill_msec, 0);
	vorix_shim::printk_clear();
	rcu_delay_page_cache_fill_msec = 100000;
	rcu_sanitize_page_cache_fill();
	EXPECT_EQ(rcu_delay_page_cache_fill_msec, 100000);
	EXPECT_EQ(vorix_shim::printk_log(), "");
}
} // namespace
} // namespace vorix
