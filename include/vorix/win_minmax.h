// Windowed running minimum or maximum of a stream of measurements, in
// constant space: the best, second-best and third-best points, the later
// ones taken from later parts of the window, so that when the best ages out
// the next takes over without a rescan. A zeroed record is a valid start.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct minmax_point {
	u32 time;
	u32 value;
};

struct minmax {
	minmax_point s[3];
};

inline u32 minmax_get(const minmax *m) { return m->s[0].value; }

// Resets the estimate to one measurement.
inline u32 minmax_reset(minmax *m, u32 time, u32 meas)
{
	minmax_point val = {time, meas};
	m->s[2] = m->s[1] = m->s[0] = val;
	return m->s[0].value;
}

u32 minmax_running_max(minmax *m, u32 win, u32 t, u32 meas);
u32 minmax_track_min(minmax *m, u32 win, u32 t, u32 meas);
} // namespace vorix
