// rdma_dim: moderation by completions per millisecond and per event over
// nine profiles whose values the RDMA driver supplies.
#include <vorix/dim.h>
#include <vorix/ktime.h>

namespace vorix {
namespace {
enum { DIM_STEPPED, DIM_ON_EDGE };
enum { DIM_STATS_WORSE, DIM_STATS_SAME, DIM_STATS_BETTER };

bool significant(int val, int ref)
{
	if (!ref)
		return false;
	u32 diff = (u32)(val > ref ? val - ref : ref - val);
	return 100u * diff / (u32)ref > 10;
}

int rdma_dim_step(dim *d)
{
	if (d->tune == DIM_TUNE_RIGHT) {
		if (d->profile == RDMA_DIM_PARAMS_NUM_PROFILES - 1)
			return DIM_ON_EDGE;
		d->profile++;
		d->right_steps++;
	}
	if (d->tune == DIM_TUNE_LEFT) {
		if (d->profile == 0)
			return DIM_ON_EDGE;
		d->profile--;
		d->left_steps++;
	}
	return DIM_STEPPED;
}

int rdma_dim_compare_stats(const dim_rates *curr, const dim_rates *prev)
{
	if (!prev->comps_per_ms)
		return DIM_STATS_SAME;
	if (significant(curr->comps_per_ms, prev->comps_per_ms))
		return curr->comps_per_ms > prev->comps_per_ms ? DIM_STATS_BETTER : DIM_STATS_WORSE;
	if (significant(curr->comps_per_event, prev->comps_per_event))
		return curr->comps_per_event > prev->comps_per_event ? DIM_STATS_BETTER : DIM_STATS_WORSE;
	return DIM_STATS_SAME;
}

bool rdma_dim_decision(const dim_rates *curr, dim *d)
{
	const int prev_profile = d->profile;

	if (d->tune != DIM_TUNE_PARKED_TOP && d->tune != DIM_TUNE_PARKED_TIRED) {
		switch (rdma_dim_compare_stats(curr, &d->last_stats)) {
		case DIM_STATS_SAME:
			if (curr->comps_per_event <= 50 * prev_profile)
				d->profile = 0;
			break;
		case DIM_STATS_WORSE:
			dim_turn(d);
			[[fallthrough]];
		case DIM_STATS_BETTER:
			if (rdma_dim_step(d) == DIM_ON_EDGE)
				dim_turn(d);
			break;
		}
	}
	d->last_stats = *curr;
	return d->profile != prev_profile;
}
} // namespace

void rdma_dim(dim *d, u64 completions)
{
	dim_counters *curr = &d->current;

	curr->comp_count += (u32)completions;
	curr->event_count++;
	curr->time_ns = ktime_get_ns();
	curr->pkt_count = 0;
	curr->byte_count = 0;

	switch (d->measure_state) {
	case DIM_MEASURE_APPLY:
		return;
	case DIM_MEASURE_RUNNING: {
		u16 nevents = (u16)(curr->event_count - d->start.event_count);
		dim_rates stats;
		if (nevents < DIM_NEVENTS)
			return;
		if (!dim_calc_stats(&d->start, curr, &stats))
			return;
		if (rdma_dim_decision(&stats, d)) {
			d->measure_state = DIM_MEASURE_APPLY;
			queue_work(system_percpu_wq, &d->work);
			return;
		}
		[[fallthrough]];
	}
	default:
		d->measure_state = DIM_MEASURE_RUNNING;
		d->start.time_ns = curr->time_ns;
		d->start.pkt_count = 0;
		d->start.byte_count = 0;
		d->start.event_count = curr->event_count;
		d->start.comp_count = curr->comp_count;
		break;
	}
}
} // namespace vorix
