// The current-CPU queries and their debug check: a caller that could be
// moved to another CPU is reported once the scheduler runs, never while
// something keeps it on its CPU.
#include <gtest/gtest.h>
#include <printk.h>
#include <vorix/bug.h>
#include <vorix/irqflags.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/reboot.h>

using namespace vorix;

namespace {
int per_cpu_slot;
constexpr const char *report = "BUG: smp_processor_id() called from preemptible code on CPU 2";

TEST(CurrentCpu, PreemptibleCallerIsReportedOnceTheSchedulerRuns)
{
	int saved_state = system_state;
	host_cpu_number = 2;
	vorix_shim::printk_clear();

	// Start-up: nothing preempts yet.
	system_state = SYSTEM_BOOTING;
	EXPECT_EQ(smp_processor_id(), 2u);
	system_state = SYSTEM_RUNNING;
	// Each of these pins the caller to its CPU.
	preempt_disable();
	EXPECT_EQ(smp_processor_id(), 2u);
	EXPECT_EQ(this_cpu_ptr(&per_cpu_slot), per_cpu_ptr(&per_cpu_slot, 2));
	preempt_enable();
	local_irq_disable();
	EXPECT_EQ(smp_processor_id(), 2u);
	local_irq_enable();
	oops_in_progress = 1;
	EXPECT_EQ(smp_processor_id(), 2u);
	oops_in_progress = 0;
	EXPECT_EQ(vorix_shim::printk_log().find("preemptible"), std::string::npos) << vorix_shim::printk_log();
	// The raw form is for callers that tolerate a stale answer.
	EXPECT_EQ(raw_smp_processor_id(), 2u);
	EXPECT_EQ(vorix_shim::printk_log().find("preemptible"), std::string::npos);

	EXPECT_EQ(smp_processor_id(), 2u);
	EXPECT_NE(vorix_shim::printk_log().find(report), std::string::npos) << vorix_shim::printk_log();
	system_state = saved_state;
	host_cpu_number = 0;
}
} // namespace
