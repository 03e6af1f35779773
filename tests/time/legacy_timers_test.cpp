// The PM timer and PIT drivers on fake ports, and the TSC calibration's
// choice between the PIT and the reference timer.
#include <gtest/gtest.h>
#include <deque>
#include <map>
#include <asm/i8259.h>
#include <asm/tsc.h>
#include <vorix/acpi_pmtmr.h>
#include <vorix/clocksource.h>
#include <vorix/errno.h>
#include <vorix/i8253.h>
#include <vorix/jiffies.h>
#include "shim/printk.h"

namespace vorix {
namespace {
constexpr u16 PM_PORT = 0x808;
// Port scripts: values a port returns in turn (the last one repeats),
// and every write.
std::map<u16, std::deque<u32>> reads;
std::vector<std::pair<u16, u32>> writes;
u32 pm_step; // when no script: the PM timer advances this much per read
u32 pm_now;
int pit2_polls; // port 0x61 reads until channel 2's output goes high

void ports_reset()
{
	reads.clear();
	writes.clear();
	pm_step = 0;
	pm_now = 0;
	pit2_polls = 0;
}
} // namespace

u32 host_port_in(u16 port, int width)
{
	if (port == 0x61 && reads[port].empty())
		return pit2_polls-- > 0 ? 0 : 0x20;
	if (port == PM_PORT && reads[port].empty()) {
		pm_now = (pm_now + pm_step) & 0xffffff;
		return pm_now;
	}
	auto &q = reads[port];
	if (q.empty())
		return 0;
	u32 v = q.front();
	if (q.size() > 1)
		q.pop_front();
	return v;
}
void host_port_out(u32 v, u16 port, int width)
{
	if (port != 0x80)
		writes.push_back({port, v});
}

namespace {
TEST(PmTimer, CheckedReadRejectsImpossibleOrders)
{
	ports_reset();
	pmtmr_ioport = PM_PORT;
	struct {
		std::deque<u32> seq;
		u32 want;
	} cases[] = {
		{{5, 6, 7}, 6},
		{{0xfffffe, 0xffffff, 0x000001}, 0xffffff},
		{{5, 9, 7, 10, 11, 12}, 11}, // 7 lies between 5 and 9: read again
		{{7, 5, 9, 1, 2, 3}, 2},     // 7 lies between 5 and 9 the wrong way round
	};
	for (auto &c : cases) {
		reads[PM_PORT] = c.seq;
		reads[PM_PORT].push_back(c.seq.back());
		EXPECT_EQ(acpi_pm_timer_read_checked(), c.want);
	}
	// Only 24 bits count.
	reads[PM_PORT] = {0xff000010, 0xff000011, 0xff000012};
	EXPECT_EQ(acpi_pm_read_early(), 0x11u);
	pmtmr_ioport = 0;
	EXPECT_EQ(acpi_pm_read_early(), 0u);
}

TEST(PmTimer, StartUpChecks)
{
	// Never changes: refused, port cleared.
	ports_reset();
	pmtmr_ioport = PM_PORT;
	reads[PM_PORT] = {0x123};
	vorix_shim::printk_clear();
	EXPECT_EQ(acpi_pm_clocksource_init(), -ENODEV);
	EXPECT_NE(vorix_shim::printk_log_plain().find("PM-Timer failed consistency check  (0x123) - aborting."),
		  std::string::npos);
	EXPECT_EQ(pmtmr_ioport, 0u);

	// Backwards without a wrap: inconsistent.
	ports_reset();
	pmtmr_ioport = PM_PORT;
	reads[PM_PORT] = {0xfffff0, 0x001000};
	vorix_shim::printk_clear();
	EXPECT_EQ(acpi_pm_clocksource_init(), -EINVAL);
	EXPECT_NE(vorix_shim::printk_log_plain().find("PM-Timer had inconsistent results: 0xfffff0, 0x1000"),
		  std::string::npos);

	// A wrap is fine; then the rate check over 35,795 PIT ticks.
	struct {
		u32 delta;
		int ret;
	} rates[] = {{102014, -ENODEV}, {112755, -ENODEV}, {102015, 0}};
	for (auto &r : rates) {
		ports_reset();
		pmtmr_ioport = PM_PORT;
		// Ten rounds of (first, changed) reads, the first across the wrap,
		// then the two rate-check reads.
		reads[PM_PORT] = {0xfffff0, 0x000ffe};
		for (u32 i = 1; i < 10; i++) {
			reads[PM_PORT].push_back(0x100 * i);
			reads[PM_PORT].push_back(0x100 * i + 1);
		}
		reads[PM_PORT].push_back(0x200000);
		reads[PM_PORT].push_back(0x200000 + r.delta);
		pit2_polls = 3;
		vorix_shim::printk_clear();
		int ret = acpi_pm_clocksource_init();
		EXPECT_EQ(ret, r.ret) << r.delta;
		if (r.delta == 102014) {
			EXPECT_NE(vorix_shim::printk_log_plain().find("PM-Timer running at invalid rate: 94% of normal"),
				  std::string::npos);
		}
		if (ret == 0) {
			// Channel 2 gated, mode 0, 35,795 counts.
			bool saw = false;
			for (size_t i = 0; i + 2 < writes.size(); i++)
				if (writes[i] == std::make_pair((u16)0x43, 0xb0u) &&
				    writes[i + 1] == std::make_pair((u16)0x42, 0xd3u) &&
				    writes[i + 2] == std::make_pair((u16)0x42, 0x8bu))
					saw = true;
			EXPECT_TRUE(saw);
		}
	}
}

TEST(Pit, ReadIsMonotonicWithinAJiffy)
{
	ports_reset();
	clocksource *cs = &pit_clocksource;
	auto latched = [](std::initializer_list<u32> counts) {
		reads[0x40].clear();
		for (u32 c : counts) {
			reads[0x40].push_back(c & 0xff);
			reads[0x40].push_back(c >> 8);
		}
	};
	jiffies = 100;
	// 600 then 700 within one jiffy: the counter cannot run backwards, so
	// the second read repeats the first.
	latched({600, 700});
	u64 a = cs->read(cs);
	u64 b = cs->read(cs);
	EXPECT_EQ(a, (u64)(100 * 1193 + 1192 - 600));
	EXPECT_EQ(b, a);
	// In the next jiffy a higher count is a new period.
	jiffies = 101;
	latched({1000});
	EXPECT_EQ(cs->read(cs), (u64)(101 * 1193 + 1192 - 1000));
	// A count past the period: channel 0 is put back to the tick rate; the
	// substitute count is still held to the jiffy's earlier reading.
	writes.clear();
	latched({5000});
	EXPECT_EQ(cs->read(cs), (u64)(101 * 1193 + 1192 - 1000));
	std::vector<std::pair<u16, u32>> want = {{0x43, 0x00}, {0x43, 0x34}, {0x40, 0xa9}, {0x40, 0x04}};
	EXPECT_EQ(writes, want);
}

TEST(Pit, DeviceOperations)
{
	ports_reset();
	// Shutting down a device that never ran touches no port.
	pit_clockevent.state = CLOCK_EVT_STATE_DETACHED;
	pit_clockevent.enter_shutdown(&pit_clockevent);
	pit_clockevent.state = CLOCK_EVT_STATE_SHUTDOWN;
	pit_clockevent.enter_shutdown(&pit_clockevent);
	EXPECT_TRUE(writes.empty());
	pit_clockevent.state = CLOCK_EVT_STATE_PERIODIC;
	pit_clockevent.enter_shutdown(&pit_clockevent);
	std::vector<std::pair<u16, u32>> off = {{0x43, 0x30}, {0x40, 0}, {0x40, 0}, {0x43, 0x30}};
	EXPECT_EQ(writes, off);
	writes.clear();
	pit_clockevent.set_next_event(0x1234, &pit_clockevent);
	std::vector<std::pair<u16, u32>> next = {{0x40, 0x34}, {0x40, 0x12}};
	EXPECT_EQ(writes, next);
	pit_clockevent.state = CLOCK_EVT_STATE_DETACHED;
}

// The calibration's roads, scripted per round.
struct script {
	std::vector<u64> pit;  // kHz per round, ~0 for a failed loop
	std::vector<u64> refk; // reference kHz per round, ~0 for failed
	bool no_ref;
	int round;
	int reads;
} cal;
u64 fake_pit(u32, u32, int) { return cal.pit[cal.round]; }
u64 fake_ref(u64 *ref)
{
	bool second = cal.reads++ % 2;
	*ref = cal.no_ref ? 0 : (second ? 2000 : 1000);
	u64 tsc = second ? 1000000 : 0;
	if (second)
		cal.round++;
	return tsc;
}
u64 fake_ref_khz(u64, u64, u64) { return cal.refk[cal.round - 1]; }

TEST(TscCalibration, PitAgainstReference)
{
	tsc_calibration_ops ops = {fake_pit, fake_ref, fake_ref_khz, true, false};
	struct {
		script s;
		unsigned long want;
		const char *msg;
	} cases[] = {
		// Within 10 %: the reference value, in the first round.
		{{{1000000, 0, 0}, {1050000, 0, 0}, false}, 1050000, "tsc: PIT calibration matches PMTIMER. 1 loops"},
		// 25 % apart for three rounds: the PIT wins after a warning.
		{{{1250000, 1250000, 1250000}, {1000000, 1000000, 1000000}, false}, 1250000,
		 "tsc: PIT calibration deviates from PMTIMER: 1000000 1250000"},
		// The lowest of each is kept.
		{{{1300000, 1100000, 1200000}, {1000000, 1000000, 1000000}, false}, 1000000,
		 "tsc: PIT calibration matches PMTIMER. 2 loops"},
		// No PIT result: the reference alone.
		{{{~0ull, ~0ull, ~0ull}, {990000, 1000000, 1000000}, false}, 990000,
		 "tsc: using PMTIMER reference calibration"},
		// No reference: the PIT alone.
		{{{1000000, 1000000, 1000000}, {0, 0, 0}, true}, 1000000, "tsc: Using PIT calibration value"},
		// A failing reference: the PIT, with its warning.
		{{{1000000, 1000000, 1000000}, {~0ull, ~0ull, ~0ull}, false}, 1000000,
		 "tsc: HPET/PMTIMER calibration failed. Using PIT calibration."},
		// Nothing at all.
		{{{~0ull, ~0ull, ~0ull}, {0, 0, 0}, true}, 0, "tsc: No reference (HPET/PMTIMER) available"},
	};
	for (auto &c : cases) {
		cal = c.s;
		vorix_shim::printk_clear();
		EXPECT_EQ(tsc_calibrate_with(&ops), c.want) << c.msg;
		EXPECT_NE(vorix_shim::printk_log_plain().find(c.msg), std::string::npos) << c.msg;
	}
	// Without a legacy PIC the PIT is never run.
	ops.has_legacy_pic = false;
	cal = {{1000000, 1000000, 1000000}, {1020000, 1020000, 1020000}, false};
	EXPECT_EQ(tsc_calibrate_with(&ops), 1020000u);
}

TEST(TscCalibration, PmTimerReferenceConversion)
{
	// 357,954 PM ticks are 100 ms: 200,000,000 TSC cycles make 2 GHz.
	EXPECT_NEAR((double)tsc_pmtimer_reference_khz(200000000, 1000, 1000 + 357954), 2000000, 2);
	// Across the 24-bit wrap.
	EXPECT_NEAR((double)tsc_pmtimer_reference_khz(200000000, 0xffff00, (0xffff00 + 357954) & 0xffffff),
		    2000000, 2);
	EXPECT_EQ(tsc_pmtimer_reference_khz(123, 0, 0), ~0ull);
}
} // namespace
} // namespace vorix
