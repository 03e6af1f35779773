// The fair class's queue and its EEVDF arithmetic.
//
// A cfs_rq holds the entities of one CPU (or of one group on one CPU). The
// entity that runs (curr) is counted in load and nr_running but kept out of
// the timeline; the timeline is ordered by vruntime and each node also
// carries the earliest vdeadline of its subtree, so the pick (eligible
// entity with the earliest virtual deadline) is one descent.
//
// Virtual time: V is the weight-averaged vruntime of the queued entities,
// kept as key_weight_sum / weight_sum with keys relative to min_vruntime so
// the sums stay small. An entity is eligible while its vruntime is not
// ahead of V; lag = V - vruntime is saved across sleeps within a bound.
//
// Everything here runs under the CPU's run-queue lock with interrupts off.
// min_vruntime alone is read locklessly, through fair_read_min_vruntime.
//
// The routines in eevdf.cpp take time as an argument and never touch the
// run queue; fair.cpp binds them to the run queue's clock and rescheduling.
#pragma once
#include "queue_flags.h"
#include <vorix/rbtree.h>
#include <vorix/sched_entity.h>
#include <vorix/types.h>

namespace vorix {
struct rq;

struct cfs_rq {
	load_weight load;          // every queued entity, curr included
	unsigned int nr_running;
	unsigned int h_nr_running;
	unsigned int idle_nr_running;
	unsigned int idle_h_nr_running;
	s64 key_weight_sum;        // timeline only
	u64 weight_sum;            // timeline only
	u64 exec_clock;
	u64 min_vruntime;
	u64 min_vruntime_mirror;
	rb_root_cached timeline;
	sched_ent *curr;
	sched_ent *next_buddy;
	unsigned int nr_spread_over;
	rq *rq_of;                 // the CPU's run queue
};

constexpr u64 FAIR_MIN_VRUNTIME_INIT = 0xFFFFFFFFFFF00000ULL; // -2^20
constexpr u32 NICE_0_WEIGHT = 1024;

enum sched_feature_bit {
	SCHED_FEAT_PLACE_LAG,
	SCHED_FEAT_PLACE_DEADLINE_INITIAL,
	SCHED_FEAT_RUN_TO_PARITY,
	SCHED_FEAT_NEXT_BUDDY,
	SCHED_FEAT_CACHE_HOT_BUDDY,
	SCHED_FEAT_WAKEUP_PREEMPTION,
	SCHED_FEAT_HRTICK,
	SCHED_FEAT_HRTICK_DL,
	SCHED_FEAT_DOUBLE_TICK,
	SCHED_FEAT_NONTASK_CAPACITY,
	SCHED_FEAT_TTWU_QUEUE,
	SCHED_FEAT_SIS_PROP,
	SCHED_FEAT_SIS_UTIL,
	SCHED_FEAT_WARN_DOUBLE_CLOCK,
	SCHED_FEAT_RT_PUSH_IPI,
	SCHED_FEAT_RT_RUNTIME_SHARE,
	SCHED_FEAT_LB_MIN,
	SCHED_FEAT_ATTACH_AGE_LOAD,
	SCHED_FEAT_WA_IDLE,
	SCHED_FEAT_WA_WEIGHT,
	SCHED_FEAT_WA_BIAS,
	SCHED_FEAT_UTIL_EST,
	SCHED_FEAT_UTIL_EST_FASTUP,
	SCHED_FEAT_LATENCY_WARN,
	SCHED_FEAT_NI_RANDOM,
	SCHED_FEAT_HZ_BW,
	SCHED_FEAT_NR,
};
constexpr u32 SCHED_FEATURES_DEFAULT = 0x037E1637;
extern u32 sysctl_sched_features;
extern const char *const sched_feature_names[SCHED_FEAT_NR];
inline bool sched_feat(sched_feature_bit b) { return __atomic_load_n(&sysctl_sched_features, __ATOMIC_RELAXED) >> b & 1; }

enum { SCHED_TUNABLESCALING_NONE, SCHED_TUNABLESCALING_LOG, SCHED_TUNABLESCALING_LINEAR, SCHED_TUNABLESCALING_END };
extern unsigned int sysctl_sched_base_slice;
extern unsigned int base_slice_normalized;
extern unsigned int sysctl_sched_tunable_scaling;
extern int sched_child_runs_first;

// Slice multiplier for n online CPUs under the current scaling mode.
unsigned int fair_slice_factor(unsigned int online_cpus);
// Recomputes the base slice from the normalized one (CPUs came or went).
void fair_rescale_base_slice(unsigned int online_cpus);
// Recomputes the normalized slice after base slice or mode was written.
void fair_update_scaling_for(unsigned int online_cpus);

// delta * 1024 / weight, without a division.
u64 fair_calc_delta(u64 delta, sched_ent *se);

void fair_init_cfs_rq(cfs_rq *q);
u64 fair_read_min_vruntime(const cfs_rq *q);
u64 fair_avg_vruntime(const cfs_rq *q);
bool fair_entity_eligible(const cfs_rq *q, const sched_ent *se);
s64 fair_entity_lag(u64 avruntime, const sched_ent *se);
void fair_update_min_vruntime(cfs_rq *q);

void fair_timeline_insert(cfs_rq *q, sched_ent *se);
void fair_timeline_remove(cfs_rq *q, sched_ent *se);
sched_ent *fair_first_entity(const cfs_rq *q);
sched_ent *fair_last_entity(const cfs_rq *q);

void fair_place_entity(cfs_rq *q, sched_ent *se, int flags);
sched_ent *fair_pick_eevdf(cfs_rq *q);
// The EEVDF choice, or the leftmost entity (with an error) if it failed.
sched_ent *fair_pick_eevdf_or_leftmost(cfs_rq *q);
sched_ent *fair_pick_next_entity(cfs_rq *q);

// Charges curr for its run time up to now: sum_exec_runtime, vruntime,
// deadline renewal, min_vruntime. Returns the nanoseconds charged (0 for
// none) and sets *resched when a completed request should give up the CPU.
u64 fair_charge_curr(cfs_rq *q, u64 now, bool *resched);
// Drops se as next buddy of its queue and of the ancestors' queues.
void fair_clear_buddies(sched_ent *se);
// Changes se's weight keeping its weighted lag and its weighted distance to
// the deadline. The caller has charged the queue to now.
void fair_reweight_charged(cfs_rq *q, sched_ent *se, u32 weight);

// Bound to the run queue (fair.cpp, kernel only).
struct task_struct;
void fair_update_curr(cfs_rq *q);
s64 sched_update_curr_common(rq *rq);
void fair_reweight_entity(cfs_rq *q, sched_ent *se, u32 weight);
void fair_reweight_task(task_struct *p, const load_weight *lw);
void fair_update_scaling();
} // namespace vorix
