// net_dim: moderation by throughput (bytes and packets per millisecond,
// fewer interrupts as a tie-break) over five profiles per direction and
// period mode.
#include <vorix/dim.h>

namespace vorix {
namespace {
enum { DIM_STEPPED, DIM_TOO_TIRED, DIM_ON_EDGE };
enum { DIM_STATS_WORSE, DIM_STATS_SAME, DIM_STATS_BETTER };
constexpr u8 DIM_MAX_TIREDNESS = 10;

constexpr dim_profile rx_profile[2][NET_DIM_PARAMS_NUM_PROFILES] = {
	{{1, 256, 0, 0}, {8, 256, 0, 0}, {64, 256, 0, 0}, {128, 256, 0, 0}, {256, 256, 0, 0}},
	{{2, 256, 0, 0}, {8, 128, 0, 0}, {16, 64, 0, 0}, {32, 64, 0, 0}, {64, 64, 0, 0}},
};
constexpr dim_profile tx_profile[2][NET_DIM_PARAMS_NUM_PROFILES] = {
	{{1, 128, 0, 0}, {8, 128, 0, 0}, {32, 128, 0, 0}, {64, 128, 0, 0}, {128, 128, 0, 0}},
	{{5, 128, 0, 0}, {8, 64, 0, 0}, {16, 32, 0, 0}, {32, 32, 0, 0}, {64, 32, 0, 0}},
};

bool significant(int val, int ref)
{
	if (!ref)
		return false;
	u32 diff = (u32)(val > ref ? val - ref : ref - val);
	return 100u * diff / (u32)ref > 10;
}

int net_dim_step(dim *d)
{
	if (d->tiredness == DIM_MAX_TIREDNESS)
		return DIM_TOO_TIRED;
	switch (d->tune) {
	case DIM_TUNE_RIGHT:
		if (d->profile == NET_DIM_PARAMS_NUM_PROFILES - 1)
			return DIM_ON_EDGE;
		d->profile++;
		d->right_steps++;
		break;
	case DIM_TUNE_LEFT:
		if (d->profile == 0)
			return DIM_ON_EDGE;
		d->profile--;
		d->left_steps++;
		break;
	default:
		break;
	}
	d->tiredness++;
	return DIM_STEPPED;
}

void net_dim_exit_parking(dim *d)
{
	d->tune = d->profile ? DIM_TUNE_LEFT : DIM_TUNE_RIGHT;
	net_dim_step(d);
}

int net_dim_compare_stats(const dim_rates *curr, const dim_rates *prev)
{
	if (!prev->bytes_per_ms)
		return curr->bytes_per_ms ? DIM_STATS_BETTER : DIM_STATS_SAME;
	if (significant(curr->bytes_per_ms, prev->bytes_per_ms))
		return curr->bytes_per_ms > prev->bytes_per_ms ? DIM_STATS_BETTER : DIM_STATS_WORSE;
	if (!prev->pkts_per_ms)
		return curr->pkts_per_ms ? DIM_STATS_BETTER : DIM_STATS_SAME;
	if (significant(curr->pkts_per_ms, prev->pkts_per_ms))
		return curr->pkts_per_ms > prev->pkts_per_ms ? DIM_STATS_BETTER : DIM_STATS_WORSE;
	if (!prev->events_per_ms)
		return DIM_STATS_SAME;
	if (significant(curr->events_per_ms, prev->events_per_ms))
		return curr->events_per_ms < prev->events_per_ms ? DIM_STATS_BETTER : DIM_STATS_WORSE;
	return DIM_STATS_SAME;
}

bool net_dim_decision(const dim_rates *curr, dim *d)
{
	const u8 prev_tune = d->tune, prev_profile = d->profile;

	switch (d->tune) {
	case DIM_TUNE_PARKED_TOP:
		if (net_dim_compare_stats(curr, &d->last_stats) != DIM_STATS_SAME)
			net_dim_exit_parking(d);
		break;
	case DIM_TUNE_PARKED_TIRED:
		d->tiredness--;
		if (!d->tiredness)
			net_dim_exit_parking(d);
		break;
	default:
		if (net_dim_compare_stats(curr, &d->last_stats) != DIM_STATS_BETTER)
			dim_turn(d);
		if (dim_on_top(d)) {
			dim_park_on_top(d);
			break;
		}
		switch (net_dim_step(d)) {
		case DIM_ON_EDGE:
			dim_park_on_top(d);
			break;
		case DIM_TOO_TIRED:
			dim_park_tired(d);
			break;
		}
		break;
	}
	if (prev_tune != DIM_TUNE_PARKED_TOP || d->tune != DIM_TUNE_PARKED_TOP)
		d->last_stats = *curr;
	return d->profile != prev_profile;
}
} // namespace

dim_profile net_dim_get_rx_moderation(u8 cq_period_mode, int ix)
{
	dim_profile p = rx_profile[cq_period_mode & 1][ix];
	p.period_mode = cq_period_mode;
	return p;
}

dim_profile net_dim_get_def_rx_moderation(u8 cq_period_mode) { return net_dim_get_rx_moderation(cq_period_mode, 1); }

dim_profile net_dim_get_tx_moderation(u8 cq_period_mode, int ix)
{
	dim_profile p = tx_profile[cq_period_mode & 1][ix];
	p.period_mode = cq_period_mode;
	return p;
}

dim_profile net_dim_get_def_tx_moderation(u8 cq_period_mode) { return net_dim_get_tx_moderation(cq_period_mode, 1); }

void net_dim(dim *d, dim_counters end_sample)
{
	switch (d->measure_state) {
	case DIM_MEASURE_APPLY:
		return;
	case DIM_MEASURE_RUNNING: {
		u16 nevents = (u16)(end_sample.event_count - d->start.event_count);
		dim_rates curr;
		if (nevents < DIM_NEVENTS)
			return;
		if (!dim_calc_stats(&d->start, &end_sample, &curr))
			return;
		if (net_dim_decision(&curr, d)) {
			d->measure_state = DIM_MEASURE_APPLY;
			queue_work(system_percpu_wq, &d->work);
			return;
		}
		[[fallthrough]];
	}
	default:
		d->start.time_ns = end_sample.time_ns;
		d->start.pkt_count = end_sample.pkt_count;
		d->start.byte_count = end_sample.byte_count;
		d->start.event_count = end_sample.event_count;
		d->measure_state = DIM_MEASURE_RUNNING;
		break;
	}
}
} // namespace vorix
