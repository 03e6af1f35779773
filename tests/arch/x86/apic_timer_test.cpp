// The local APIC timer calibration's acceptance bounds at their edges.
#include <gtest/gtest.h>
#include <asm/apic_timer.h>

namespace vorix {
namespace {
TEST(ApicTimerBounds, Edges)
{
	// At least 1000 timer counts per tick.
	EXPECT_FALSE(apic_timer_tick_count_ok(999));
	EXPECT_TRUE(apic_timer_tick_count_ok(1000));
	// 100 ms of PM timer: 357,954 ticks, within 1 %.
	struct {
		long v;
		bool ok;
	} pm[] = {{354375, false}, {354376, true}, {357954, true}, {361532, true}, {361533, false}, {0, false}};
	for (auto &c : pm)
		EXPECT_EQ(apic_timer_pm_delta_ok(c.v), c.ok) << c.v;
	// 100 timer interrupts against jiffies: 98 to 102.
	struct {
		long v;
		bool ok;
	} jif[] = {{97, false}, {98, true}, {100, true}, {102, true}, {103, false}};
	for (auto &c : jif)
		EXPECT_EQ(apic_timer_jiffies_ok(c.v), c.ok) << c.v;
}
} // namespace
} // namespace vorix
