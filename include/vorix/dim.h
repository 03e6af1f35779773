// Dynamic interrupt moderation: from counters a driver feeds after each
// interrupt, every 64 events the rates reached are compared with the
// previous measurement and the moderation profile walks up or down its
// table, parking when further steps stop paying off. A new profile is
// applied by the driver's work item, which resets measure_state.
//
// A dim belongs to one queue and is driven from that queue's interrupt or
// polling context only; DIM_MEASURE_APPLY keeps it idle until the work
// item has run.
#pragma once
#include <vorix/types.h>
#include <vorix/workqueue.h>

#define NET_DIM_PARAMS_NUM_PROFILES 5
#define DIM_NEVENTS 64
#define RDMA_DIM_PARAMS_NUM_PROFILES 9

namespace vorix {
enum { DIM_MEASURE_START = 0, DIM_MEASURE_RUNNING = 1, DIM_MEASURE_APPLY = 2 };
enum { DIM_TUNE_PARKED_TOP = 0, DIM_TUNE_PARKED_TIRED = 1, DIM_TUNE_RIGHT = 2, DIM_TUNE_LEFT = 3 };

struct dim_counters {
	u64 time_ns;
	u32 pkt_count;
	u32 byte_count;
	u16 event_count;
	u32 comp_count;
};

struct dim_rates {
	int pkts_per_ms;
	int bytes_per_ms;
	int events_per_ms;
	int comps_per_ms;
	int comps_per_event;
};

struct dim_profile {
	u16 usecs;
	u16 max_pkts;
	u16 max_comps;
	u8 period_mode;
};

struct dim {
	u8 measure_state;
	dim_rates last_stats;
	dim_counters start;
	dim_counters current;
	work_struct work;
	void *owner_data;
	u8 profile;
	u8 period_mode;
	u8 tune;
	u8 right_steps;
	u8 left_steps;
	u8 tiredness;
};

bool dim_on_top(dim *d);
void dim_turn(dim *d);
void dim_park_on_top(dim *d);
void dim_park_tired(dim *d);
bool dim_calc_stats(const dim_counters *start, const dim_counters *end, dim_rates *curr_stats);

void net_dim(dim *d, dim_counters end_sample);
dim_profile net_dim_get_rx_moderation(u8 cq_period_mode, int ix);
dim_profile net_dim_get_def_rx_moderation(u8 cq_period_mode);
dim_profile net_dim_get_tx_moderation(u8 cq_period_mode, int ix);
dim_profile net_dim_get_def_tx_moderation(u8 cq_period_mode);

void rdma_dim(dim *d, u64 completions);
} // namespace vorix
