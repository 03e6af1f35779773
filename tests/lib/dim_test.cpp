// Dynamic interrupt moderation: profiles, statistics, the net_dim walk
// (edges, parking on top, tiredness), rdma_dim and counter wrap.
#include <gtest/gtest.h>
#include "crypto_shim.h"
#include <vorix/dim.h>

using namespace vorix;

namespace {
// Feeds one measurement of 64 events over dt_us with the given traffic.
struct Feeder {
	dim_counters now = {};
	void step(dim *d, u32 dt_us, u32 pkts, u32 bytes, u16 events = DIM_NEVENTS)
	{
		now.time_ns += (u64)dt_us * 1000;
		now.pkt_count += pkts;
		now.byte_count += bytes;
		now.event_count = (u16)(now.event_count + events);
		net_dim(d, now);
	}
};

void apply(dim *d)
{
	d->work.data = 0; // the driver's work item ran
	d->measure_state = DIM_MEASURE_START;
}
} // namespace

TEST(Dim, ProfilesAndStatistics)
{
	dim_profile p = net_dim_get_def_rx_moderation(1);
	EXPECT_EQ(p.usecs, 8);
	EXPECT_EQ(p.max_pkts, 128);
	EXPECT_EQ(p.period_mode, 1);
	p = net_dim_get_tx_moderation(0, 4);
	EXPECT_EQ(p.usecs, 128);
	EXPECT_EQ(p.max_pkts, 128);
	p = net_dim_get_rx_moderation(1, 0);
	EXPECT_EQ(p.usecs, 2);
	EXPECT_EQ(p.max_pkts, 256);

	dim_counters a = {}, b = {};
	b.time_ns = 500 * 1000;
	b.pkt_count = 1000;
	b.comp_count = 77;
	dim_rates r;
	ASSERT_TRUE(dim_calc_stats(&a, &b, &r));
	EXPECT_EQ(r.pkts_per_ms, 2000);
	EXPECT_EQ(r.events_per_ms, 128);
	EXPECT_EQ(r.comps_per_ms, 154);
	EXPECT_EQ(r.comps_per_event, 154 * 100 / 128);
	b.time_ns = 999; // less than a microsecond
	EXPECT_FALSE(dim_calc_stats(&a, &b, &r));
}

TEST(Dim, WalkRightParksOnTopAtTheEdgeAndStaysParked)
{
	dim d = {};
	INIT_WORK(&d.work, nullptr);
	d.profile = 4;
	d.tune = DIM_TUNE_RIGHT;
	Feeder f;
	f.step(&d, 1000, 1000, 100000); // starts the measurement
	EXPECT_EQ(d.measure_state, DIM_MEASURE_RUNNING);
	f.step(&d, 1000, 1000, 200000); // better, but at the right edge
	EXPECT_EQ(d.profile, 4);
	EXPECT_EQ(d.tune, DIM_TUNE_PARKED_TOP);

	int queued = vorix_shim::work_queued;
	for (int i = 0; i < 20; i++)
		f.step(&d, 1000, 1000, 200000);
	EXPECT_EQ(d.profile, 4);
	EXPECT_EQ(d.tune, DIM_TUNE_PARKED_TOP);
	EXPECT_EQ(vorix_shim::work_queued, queued);
}

TEST(Dim, TirednessParksAndRecovers)
{
	// Eight steps taken since parking was left, going right.
	dim d = {};
	INIT_WORK(&d.work, nullptr);
	d.profile = 1;
	d.tune = DIM_TUNE_RIGHT;
	d.tiredness = 8;
	Feeder f;
	u32 bytes = 100000;
	f.step(&d, 1000, 1000, bytes);
	for (int expect_profile : {2, 3}) {
		bytes *= 2; // better: one more step
		f.step(&d, 1000, 1000, bytes);
		EXPECT_EQ(d.profile, expect_profile);
		EXPECT_EQ(d.measure_state, DIM_MEASURE_APPLY);
		apply(&d);
		f.step(&d, 0, 0, 0, 0); // restart the measurement
	}
	EXPECT_EQ(d.tiredness, 10);
	bytes *= 2;
	f.step(&d, 1000, 1000, bytes); // too tired to step
	EXPECT_EQ(d.tune, DIM_TUNE_PARKED_TIRED);
	EXPECT_EQ(d.profile, 3);
	// Ten more measurements leave parking again (going left, one step).
	for (int i = 0; i < 9; i++) {
		f.step(&d, 1000, 1000, bytes);
		EXPECT_EQ(d.tune, DIM_TUNE_PARKED_TIRED) << i;
	}
	f.step(&d, 1000, 1000, bytes);
	EXPECT_EQ(d.tune, DIM_TUNE_LEFT);
	EXPECT_EQ(d.profile, 2);
}

TEST(Dim, EventCounterWrapStillNeeds64Events)
{
	dim d = {};
	INIT_WORK(&d.work, nullptr);
	d.tune = DIM_TUNE_RIGHT;
	Feeder f;
	f.now.event_count = 65500;
	f.step(&d, 1000, 10, 1000);
	u64 start = d.start.time_ns;
	f.step(&d, 1000, 10, 1000, 63); // wraps, 63 events: no measurement
	EXPECT_EQ(d.start.time_ns, start);
	EXPECT_EQ(d.profile, 0);
	f.step(&d, 1000, 1000, 1000000, 1); // the 64th event
	EXPECT_EQ(d.profile, 1);
	EXPECT_EQ(d.measure_state, DIM_MEASURE_APPLY);
}

TEST(Dim, RdmaDropsToProfileZeroOnStableLowRatio)
{
	dim d = {};
	INIT_WORK(&d.work, nullptr);
	d.tune = DIM_TUNE_RIGHT;
	d.profile = 1;
	vorix_shim::ktime_ns = 0;
	int queued = vorix_shim::work_queued;
	// 0.4 completions per event, steady: comps_per_event 40.
	auto measure40 = [&] {
		for (int i = 0; i < DIM_NEVENTS; i++) {
			vorix_shim::ktime_ns += 10000;
			rdma_dim(&d, i % 5 < 2 ? 1 : 0);
		}
	};
	measure40(); // starts
	EXPECT_EQ(d.profile, 1);
	measure40(); // same as nothing before, and 40 <= 50 x 1
	EXPECT_NEAR(d.last_stats.comps_per_event, 40, 1); // rates round up
	EXPECT_EQ(d.profile, 0);
	EXPECT_EQ(d.measure_state, DIM_MEASURE_APPLY);
	EXPECT_EQ(vorix_shim::work_queued, queued + 1);
}
