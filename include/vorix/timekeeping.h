// The kernel's clocks: wall, monotonic, boot-time, TAI and raw time kept
// from the selected clock source, and the persistent (battery-backed) clock
// that seeds the wall clock at start-up.
#pragma once
#include <vorix/ktime.h>
#include <vorix/time64.h>

namespace vorix {
// The architecture's battery-backed clock (the CMOS clock on a PC).
extern void (*wallclock_read)(timespec64 *now);
extern int (*wallclock_write)(const timespec64 *now);
void persistent_clock_read(timespec64 *ts);
int persistent_clock_write(timespec64 now);
} // namespace vorix
