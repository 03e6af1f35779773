// A 64-bit nanosecond clock over a free-running hardware counter of any
// width; the sub-nanosecond remainder is carried so that frequent reads do
// not lose time.
#include <vorix/timecounter.h>

namespace vorix {
void timecounter_init(timecounter_state *tc, const cycle_reader *cc, u64 start_tstamp)
{
	tc->reader = cc;
	tc->last_read = cc->read(cc);
	tc->nsec = start_tstamp;
	tc->mask = (1ull << cc->shift) - 1;
	tc->frac_ns = 0;
}

u64 timecounter_read(timecounter_state *tc)
{
	const cycle_reader *cc = tc->reader;
	u64 now = cc->read(cc);
	u64 delta = (now - tc->last_read) & cc->mask;
	u64 ns = delta * cc->mult + tc->frac_ns;
	tc->frac_ns = ns & tc->mask;
	ns >>= cc->shift;
	tc->last_read = now;
	tc->nsec += ns;
	return tc->nsec;
}

u64 timecounter_cyc2time(const timecounter_state *tc, u64 cycle_tstamp)
{
	const cycle_reader *cc = tc->reader;
	u64 delta = (cycle_tstamp - tc->last_read) & cc->mask;
	// More than half the counter's range ahead means "just before".
	if (delta > cc->mask / 2) {
		delta = (tc->last_read - cycle_tstamp) & cc->mask;
		return tc->nsec - ((delta * cc->mult - tc->frac_ns) >> cc->shift);
	}
	return tc->nsec + ((delta * cc->mult + tc->frac_ns) >> cc->shift);
}
} // namespace vorix
