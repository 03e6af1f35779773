// Nanosecond time from a driver's free-running cycle counter (network and
// precision clock hardware).
#pragma once
#include <vorix/types.h>

namespace vorix {
struct cycle_reader {
	u64 (*read)(const cycle_reader *cc);
	u64 mask; // the counter's width
	u32 mult; // nanoseconds = cycles * mult >> shift
	u32 shift;
};

struct timecounter_state {
	const cycle_reader *reader;
	u64 last_read;
	u64 nsec;
	u64 mask; // of the fractional nanoseconds
	u64 frac_ns;
};

void timecounter_init(timecounter_state *tc, const cycle_reader *cc, u64 start_tstamp);
u64 timecounter_read(timecounter_state *tc);
u64 timecounter_cyc2time(const timecounter_state *tc, u64 cycle_tstamp);
} // namespace vorix
