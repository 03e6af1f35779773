// Dynamic interrupt moderation: the walk primitives and the statistics
// shared by net_dim and rdma_dim.
#include <vorix/dim.h>

namespace vorix {
bool dim_on_top(dim *d)
{
	switch (d->tune) {
	case DIM_TUNE_PARKED_TOP:
	case DIM_TUNE_PARKED_TIRED:
		return true;
	case DIM_TUNE_RIGHT:
		return d->left_steps > 1 && d->right_steps == 1;
	default: // DIM_TUNE_LEFT
		return d->right_steps > 1 && d->left_steps == 1;
	}
}

void dim_turn(dim *d)
{
	switch (d->tune) {
	case DIM_TUNE_RIGHT:
		d->tune = DIM_TUNE_LEFT;
		d->left_steps = 0;
		break;
	case DIM_TUNE_LEFT:
		d->tune = DIM_TUNE_RIGHT;
		d->right_steps = 0;
		break;
	default:
		break;
	}
}

void dim_park_on_top(dim *d)
{
	d->right_steps = 0;
	d->left_steps = 0;
	d->tiredness = 0;
	d->tune = DIM_TUNE_PARKED_TOP;
}

void dim_park_tired(dim *d)
{
	d->right_steps = 0;
	d->left_steps = 0;
	d->tune = DIM_TUNE_PARKED_TIRED;
}

// v / 1000 for a signed 64-bit v without the compiler's 64-bit division
// helpers (the kernel is not linked with them): shift and subtract.
static s64 div_s64_by_1000(s64 v)
{
	bool neg = v < 0;
	u64 a = neg ? (u64)0 - (u64)v : (u64)v, q = 0, r = 0;
	for (int i = 63; i >= 0; i--) {
		r = (r << 1) | ((a >> i) & 1);
		if (r >= 1000) {
			r -= 1000;
			q |= (u64)1 << i;
		}
	}
	return neg ? -(s64)q : (s64)q;
}

static u32 div_round_up(u32 n, u32 d) { return n / d + (n % d != 0); }

bool dim_calc_stats(const dim_counters *start, const dim_counters *end, dim_rates *curr_stats)
{
	u32 delta_us = (u32)div_s64_by_1000((s64)(end->time_ns - start->time_ns));
	u32 npkts = end->pkt_count - start->pkt_count;
	u32 nbytes = end->byte_count - start->byte_count;
	u32 ncomps = end->comp_count - start->comp_count;

	if (!delta_us)
		return false;
	curr_stats->pkts_per_ms = (int)div_round_up(npkts * 1000u, delta_us);
	curr_stats->bytes_per_ms = (int)div_round_up(nbytes * 1000u, delta_us);
	curr_stats->events_per_ms = (int)div_round_up(DIM_NEVENTS * 1000u, delta_us);
	curr_stats->comps_per_ms = (int)div_round_up(ncomps * 1000u, delta_us);
	if (curr_stats->events_per_ms != 0)
		curr_stats->comps_per_event = curr_stats->comps_per_ms * 100 / curr_stats->events_per_ms;
	else
		curr_stats->comps_per_event = 0;
	return true;
}
} // namespace vorix
