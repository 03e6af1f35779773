// Windowed min/max estimator: keeps the
// best, second and third choices so that the estimate follows the window
// without storing samples. Time differences are unsigned, modulo 2^32.
#include <vorix/win_minmax.h>

namespace vorix {
// Moves the choices along when the best has aged out, and refreshes the
// second and third choices when a quarter or half of the window has passed
// without one.
static u32 minmax_window_advance(minmax *m, u32 win, const minmax_point *val)
{
	u32 dt = val->time - m->s[0].time;

	if (dt > win) {
		m->s[0] = m->s[1];
		m->s[1] = m->s[2];
		m->s[2] = *val;
		if (val->time - m->s[0].time > win) {
			m->s[0] = m->s[1];
			m->s[1] = m->s[2];
			m->s[2] = *val;
		}
	} else if (m->s[1].time == m->s[0].time && dt > win / 4) {
		m->s[2] = m->s[1] = *val;
	} else if (m->s[2].time == m->s[1].time && dt > win / 2) {
		m->s[2] = *val;
	}
	return m->s[0].value;
}

u32 minmax_running_max(minmax *m, u32 win, u32 t, u32 meas)
{
	minmax_point val = {t, meas};

	if (val.value >= m->s[0].value || val.time - m->s[2].time > win)
		return minmax_reset(m, t, meas);
	if (val.value >= m->s[1].value)
		m->s[2] = m->s[1] = val;
	else if (val.value >= m->s[2].value)
		m->s[2] = val;
	return minmax_window_advance(m, win, &val);
}

u32 minmax_track_min(minmax *m, u32 win, u32 t, u32 meas)
{
	minmax_point val = {t, meas};

	if (val.value <= m->s[0].value || val.time - m->s[2].time > win)
		return minmax_reset(m, t, meas);
	if (val.value <= m->s[1].value)
		m->s[2] = m->s[1] = val;
	else if (val.value <= m->s[2].value)
		m->s[2] = val;
	return minmax_window_advance(m, win, &val);
}
} // namespace vorix
