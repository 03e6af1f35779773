// What alloc_workqueue makes of its arguments: the active limit (0 is the
// default, the rest clamped with a warning naming the workqueue), names cut
// to what the record holds, and the flags it adds.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <string>
#include "../../kernel/workqueue_internal.h"
#include "shim/printk.h"

namespace vorix {
namespace {
wq_params resolve(const char *fmt, unsigned int flags, int max_active, ...)
{
	wq_params p;
	va_list args;
	va_start(args, max_active);
	wq_resolve_params(&p, fmt, flags, max_active, args);
	va_end(args);
	return p;
}

TEST(WorkqueueParams, ActiveLimits)
{
	const struct {
		int asked, got;
		bool warns;
	} cases[] = { { 0, 256, false }, { 1, 1, false }, { 512, 512, false }, { 600, 512, true },
		      { 513, 512, true }, { -3, 1, true } };
	for (const auto &c : cases) {
		vorix_shim::printk_clear();
		wq_params p = resolve("wq-%d", 0, c.asked, c.asked);
		EXPECT_EQ(p.max_active, c.got) << c.asked;
		std::string want = "workqueue: max_active " + std::to_string(c.asked) + " requested for wq-" +
				   std::to_string(c.asked) + " is out of range, clamping between 1 and 512";
		EXPECT_EQ(vorix_shim::printk_log().find(want) != std::string::npos, c.warns) << c.asked;
	}
}

TEST(WorkqueueParams, NamesCutAt23)
{
	wq_params p = resolve("%s-%s", 0, 0, "abcdefghijkl", "mnopqrstuvwxyz");
	EXPECT_STREQ(p.name, "abcdefghijkl-mnopqrstuv");
	EXPECT_EQ(strlen(p.name), 23u);
}

TEST(WorkqueueParams, OrderingFollowsTheCallersFlags)
{
	EXPECT_TRUE(resolve("o", WQ_UNBOUND, 1).flags & __WQ_ORDERED);
	EXPECT_FALSE(resolve("o", WQ_UNBOUND, 2).flags & __WQ_ORDERED);
	EXPECT_FALSE(resolve("o", 0, 1).flags & __WQ_ORDERED);
	wq_power_efficient = true;
	wq_params p = resolve("pe", WQ_POWER_EFFICIENT, 1);
	wq_power_efficient = false;
	EXPECT_TRUE(p.flags & WQ_UNBOUND);
	EXPECT_FALSE(p.flags & __WQ_ORDERED);
	EXPECT_FALSE(resolve("pe", WQ_POWER_EFFICIENT, 1).flags & WQ_UNBOUND);
}
} // namespace
} // namespace vorix
