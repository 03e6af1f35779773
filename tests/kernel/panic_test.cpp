// Taint mask and its text; warning accounting.
#include <gtest/gtest.h>
#include <string>
#include "shim/klog.h"
#include "shim/printk.h"
#include <vorix/panic.h>

namespace vorix {
namespace {
TEST(Taint, StatusString)
{
	panic_reset_for_test();
	EXPECT_STREQ(taint_status_string(), "Not tainted");
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
	EXPECT_STREQ(taint_status_string(), "Tainted: G        W         ");
	add_taint(TAINT_PROPRIETARY_MODULE, LOCKDEP_STILL_OK);
	add_taint(TAINT_TEST, LOCKDEP_STILL_OK);
	EXPECT_STREQ(taint_status_string(), "Tainted: P        W        N");
	EXPECT_EQ(get_taint(), (1ul << 0) | (1ul << 9) | (1ul << 18));
	EXPECT_EQ(strlen(taint_status_string()), strlen("Tainted: ") + TAINT_FLAGS_COUNT);
}

TEST(Taint, UnreliableLockDebuggingIsSwitchedOffOnce)
{
	panic_reset_for_test();
	vorix_shim::printk_clear();
	add_taint(TAINT_USER, LOCKDEP_NOW_UNRELIABLE);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
	std::string log = vorix_shim::printk_log();
	size_t at = log.find("Disabling lock debugging due to kernel taint");
	ASSERT_NE(at, std::string::npos);
	EXPECT_EQ(log.find("Disabling lock debugging", at + 1), std::string::npos);
	EXPECT_TRUE(test_taint(TAINT_USER));
	EXPECT_TRUE(test_taint(TAINT_BAD_PAGE));
}

TEST(Warn, ReportPrintsCountsAndTaints)
{
	panic_reset_for_test();
	vorix_shim::printk_clear();
	unsigned int before = warn_count_get();
	warn_report("lib/x.c", 12, nullptr, TAINT_WARN, nullptr, nullptr, nullptr);
	std::string log = vorix_shim::printk_log();
	EXPECT_NE(log.find("WARNING: CPU: 0 PID: 0 at lib/x.c:12 "), std::string::npos);
	EXPECT_NE(log.find("---[ end trace 0000000000000000 ]---"), std::string::npos);
	EXPECT_EQ(warn_count_get(), before + 1);
	EXPECT_TRUE(test_taint(TAINT_WARN));
}
} // namespace
} // namespace vorix
