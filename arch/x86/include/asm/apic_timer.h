// Each CPU's local APIC timer as its clock event device, calibrated at
// start-up against the TSC (or jiffies) and cross-checked with the PM
// timer.
#pragma once
#include <vorix/types.h>

namespace vorix {
// Timer counts per tick at divider 1; 0 until calibrated.
extern u32 lapic_tick_count;
extern bool apic_timer_disabled;
extern bool local_apic_timer_c2_ok;

// The calibration's acceptance rules over a 100-tick window.
constexpr long APIC_PM_100MS = 357954;
inline bool apic_timer_pm_delta_ok(long pm_delta) { return pm_delta >= 354376 && pm_delta <= 361532; }
inline bool apic_timer_jiffies_ok(long jiffies_delta) { return jiffies_delta >= 98 && jiffies_delta <= 102; }
inline bool apic_timer_tick_count_ok(u32 count) { return count >= 1000; }

void lapic_setup_boot_clock();
void lapic_timer_setup_cpu();
} // namespace vorix
