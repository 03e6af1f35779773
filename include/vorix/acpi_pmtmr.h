// The ACPI power-management timer: a free-running 24-bit counter at
// 3,579,545 Hz behind one I/O port (pmtmr_ioport; 0 when there is none).
#pragma once
#include <vorix/types.h>

namespace vorix {
constexpr u32 PMTMR_TICKS_PER_SEC = 3579545;
constexpr u32 ACPI_PM_MASK = 0xFFFFFF;

extern u32 pmtmr_ioport;

// One read that tolerates a counter the chipset latches badly.
u32 acpi_pm_timer_read_checked();
// For start-up calibration: 0 without a PM timer.
inline u32 acpi_pm_read_early();
int acpi_pm_clocksource_init();
} // namespace vorix

namespace vorix {
inline u32 acpi_pm_read_early()
{
	if (!pmtmr_ioport)
		return 0;
	return acpi_pm_timer_read_checked() & ACPI_PM_MASK;
}
} // namespace vorix
