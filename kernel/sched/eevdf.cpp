// EEVDF arithmetic over one fair queue: virtual-time scaling, the average V,
// eligibility, lag, placement, deadline renewal, reweighting and the pick.
//
// Nothing here reads a clock or touches a run queue: time comes in as an
// argument and a wanted reschedule goes out as a result, so the same code
// runs in the kernel (bound to the run queue by fair.cpp) and under the
// host model test. Callers hold the CPU's run-queue lock.
//
// Invariants kept here: key_weight_sum and weight_sum are the sums over the
// timeline only (curr is added on the fly); every timeline node's
// min_vdeadline is the earliest vdeadline of its subtree; min_vruntime never
// moves backwards.
#include "fair.h"
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/compiler.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/rbtree_augmented.h>

namespace vorix {
u32 sysctl_sched_features = SCHED_FEATURES_DEFAULT;

const char *const sched_feature_names[SCHED_FEAT_NR] = {
	"PLACE_LAG", "PLACE_DEADLINE_INITIAL", "RUN_TO_PARITY", "NEXT_BUDDY", "CACHE_HOT_BUDDY",
	"WAKEUP_PREEMPTION", "HRTICK", "HRTICK_DL", "DOUBLE_TICK", "NONTASK_CAPACITY",
	"TTWU_QUEUE", "SIS_PROP", "SIS_UTIL", "WARN_DOUBLE_CLOCK", "RT_PUSH_IPI",
	"RT_RUNTIME_SHARE", "LB_MIN", "ATTACH_AGE_LOAD", "WA_IDLE", "WA_WEIGHT",
	"WA_BIAS", "UTIL_EST", "UTIL_EST_FASTUP", "LATENCY_WARN", "NI_RANDOM",
	"HZ_BW",
};

// The slice below is the one-CPU value; fair_rq_online scales it as CPUs
// join.
unsigned int sysctl_sched_base_slice = 700000;
unsigned int base_slice_normalized = 700000;
unsigned int sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;
int sched_child_runs_first;

unsigned int fair_slice_factor(unsigned int online_cpus)
{
	unsigned int n = online_cpus < 8 ? online_cpus : 8;
	if (!n)
		n = 1;
	switch (sysctl_sched_tunable_scaling) {
	case SCHED_TUNABLESCALING_NONE:
		return 1;
	case SCHED_TUNABLESCALING_LINEAR:
		return n;
	default:
		return 1 + (unsigned int)(fls(n) - 1);
	}
}

void fair_rescale_base_slice(unsigned int online_cpus)
{
	sysctl_sched_base_slice = fair_slice_factor(online_cpus) * base_slice_normalized;
}

void fair_update_scaling_for(unsigned int online_cpus)
{
	base_slice_normalized = sysctl_sched_base_slice / fair_slice_factor(online_cpus);
}

// The upper bits of the 96-bit product a * mul, shifted right by shift.
static inline u64 mul_u64_u32_shr(u64 a, u32 mul, unsigned int shift)
{
	u32 lo = (u32)a, hi = (u32)(a >> 32);
	u64 ret = ((u64)lo * mul) >> shift;
	if (hi)
		ret += ((u64)hi * mul) << (32 - shift);
	return ret;
}

u64 fair_calc_delta(u64 delta, sched_ent *se)
{
	load_weight *lw = &se->load;
	if (lw->weight == NICE_0_WEIGHT)
		return delta;
	if (!lw->weight_inverse)
		lw->weight_inverse = lw->weight ? 0xFFFFFFFFU / lw->weight : 0xFFFFFFFFU;
	u64 fact = (u64)NICE_0_WEIGHT * lw->weight_inverse;
	unsigned int shift = 32;
	if (fact >> 32) {
		int fs = fls((u32)(fact >> 32));
		shift -= fs;
		fact >>= fs;
	}
	return mul_u64_u32_shr(delta, (u32)fact, shift);
}

static inline sched_ent *node_se(const rb_node *n)
{
	return container_of(const_cast<rb_node *>(n), sched_ent, tree_node);
}

static inline bool later(u64 a, u64 b) { return (s64)(a - b) > 0; }
static inline s64 entity_key(const cfs_rq *q, const sched_ent *se) { return (s64)(se->vruntime - q->min_vruntime); }

void fair_init_cfs_rq(cfs_rq *q)
{
	*q = cfs_rq{};
	q->timeline = RB_ROOT_CACHED;
	q->min_vruntime = FAIR_MIN_VRUNTIME_INIT;
	q->min_vruntime_mirror = FAIR_MIN_VRUNTIME_INIT;
}

// A 64-bit value is two stores here: readers without the lock retry until
// the value and the copy written after it agree.
u64 fair_read_min_vruntime(const cfs_rq *q)
{
	u64 v, copy;
	do {
		copy = READ_ONCE(q->min_vruntime_mirror);
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		v = READ_ONCE(q->min_vruntime);
	} while (v != copy);
	return v;
}

// The timeline's sums with curr folded in: avg / load is V's offset from
// min_vruntime.
static void queue_avg(const cfs_rq *q, s64 *avg, unsigned long *load)
{
	*avg = q->key_weight_sum;
	*load = (unsigned long)q->weight_sum;
	const sched_ent *curr = q->curr;
	if (curr && curr->on_rq) {
		unsigned long w = curr->load.weight;
		*avg += entity_key(q, curr) * (s64)w;
		*load += w;
	}
}

u64 fair_avg_vruntime(const cfs_rq *q)
{
	s64 avg;
	unsigned long load;
	queue_avg(q, &avg, &load);
	if (load) {
		// Round towards minus infinity so V never lies ahead of the
		// exact average and the entity at V stays eligible.
		if (avg < 0)
			avg -= (s64)(load - 1);
		avg = div64_s64(avg, (s64)load);
	}
	return q->min_vruntime + (u64)avg;
}

bool fair_entity_eligible(const cfs_rq *q, const sched_ent *se)
{
	s64 avg;
	unsigned long load;
	queue_avg(q, &avg, &load);
	return avg >= entity_key(q, se) * (s64)load;
}

s64 fair_entity_lag(u64 avruntime, const sched_ent *se)
{
	s64 lag = (s64)(avruntime - se->vruntime);
	u64 span = 2 * se->slice > 1000000 ? 2 * se->slice : 1000000;
	s64 limit = (s64)fair_calc_delta(span, const_cast<sched_ent *>(se));
	if (lag > limit)
		return limit;
	if (lag < -limit)
		return -limit;
	return lag;
}

void fair_update_min_vruntime(cfs_rq *q)
{
	sched_ent *curr = q->curr;
	u64 old = q->min_vruntime, vr = old;
	if (curr) {
		if (curr->on_rq)
			vr = curr->vruntime;
		else
			curr = nullptr;
	}
	if (rb_node *left = rb_first_cached(&q->timeline)) {
		u64 lv = node_se(left)->vruntime;
		if (!curr || (s64)(lv - vr) < 0)
			vr = lv;
	}
	if ((s64)(vr - old) > 0) {
		// Keys are relative to min_vruntime: moving the base moves
		// every key in the sum.
		q->key_weight_sum -= (s64)q->weight_sum * (s64)(vr - old);
		q->min_vruntime = vr;
	}
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(q->min_vruntime_mirror, q->min_vruntime);
}

// Timeline augmentation: min_vdeadline over each subtree.
static u64 subtree_min(const sched_ent *se)
{
	u64 m = se->vdeadline;
	if (const rb_node *l = se->tree_node.rb_left)
		if (later(m, node_se(l)->min_vdeadline))
			m = node_se(l)->min_vdeadline;
	if (const rb_node *r = se->tree_node.rb_right)
		if (later(m, node_se(r)->min_vdeadline))
			m = node_se(r)->min_vdeadline;
	return m;
}

static void min_vdeadline_propagate(rb_node *n, rb_node *stop)
{
	while (n != stop) {
		sched_ent *se = node_se(n);
		u64 m = subtree_min(se);
		if (se->min_vdeadline == m)
			break;
		se->min_vdeadline = m;
		n = rb_parent(n);
	}
}

static void min_vdeadline_copy(rb_node *old, rb_node *neww)
{
	node_se(neww)->min_vdeadline = node_se(old)->min_vdeadline;
}

static void min_vdeadline_rotate(rb_node *old, rb_node *neww)
{
	node_se(neww)->min_vdeadline = node_se(old)->min_vdeadline;
	node_se(old)->min_vdeadline = subtree_min(node_se(old));
}

static const rb_augment_ops min_vdeadline_ops = {
	.propagate = min_vdeadline_propagate,
	.copy = min_vdeadline_copy,
	.rotate = min_vdeadline_rotate,
};

void fair_timeline_insert(cfs_rq *q, sched_ent *se)
{
	unsigned long w = se->load.weight;
	q->key_weight_sum += entity_key(q, se) * (s64)w;
	q->weight_sum += w;

	rb_node **link = &q->timeline.root.node, *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		// Equal vruntimes go right: served in the order they came.
		if ((s64)(se->vruntime - node_se(parent)->vruntime) < 0) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	se->min_vdeadline = se->vdeadline;
	rb_link_node(&se->tree_node, parent, link);
	if (parent)
		min_vdeadline_propagate(parent, nullptr);
	rb_insert_augmented_cached(&se->tree_node, &q->timeline, leftmost, &min_vdeadline_ops);
}

void fair_timeline_remove(cfs_rq *q, sched_ent *se)
{
	rb_erase_augmented_cached(&se->tree_node, &q->timeline, &min_vdeadline_ops);
	unsigned long w = se->load.weight;
	q->key_weight_sum -= entity_key(q, se) * (s64)w;
	q->weight_sum -= w;
}

sched_ent *fair_first_entity(const cfs_rq *q)
{
	rb_node *n = rb_first_cached(&q->timeline);
	return n ? node_se(n) : nullptr;
}

sched_ent *fair_last_entity(const cfs_rq *q)
{
	rb_node *n = rb_last(&q->timeline.root);
	return n ? node_se(n) : nullptr;
}

void fair_place_entity(cfs_rq *q, sched_ent *se, int flags)
{
	u64 vruntime = fair_avg_vruntime(q);
	se->slice = sysctl_sched_base_slice;
	u64 vslice = fair_calc_delta(se->slice, se);
	s64 lag = 0;

	if (sched_feat(SCHED_FEAT_PLACE_LAG) && q->nr_running) {
		sched_ent *curr = q->curr;
		lag = se->lag;
		s64 load = (s64)q->weight_sum;
		if (curr && curr->on_rq)
			load += curr->load.weight;
		// Joining moves V towards the newcomer by its weight's share;
		// inflating the lag by (W + w) / W makes the lag it has after
		// joining equal the lag it left with.
		if (WARN_ON_ONCE(!load))
			load = 1;
		lag = div64_s64(lag * (load + (s64)se->load.weight), load);
	}
	se->vruntime = vruntime - (u64)lag;

	if (sched_feat(SCHED_FEAT_PLACE_DEADLINE_INITIAL) && (flags & ENQ_INITIAL))
		vslice /= 2;
	se->vdeadline = se->vruntime + vslice;
}

sched_ent *fair_pick_eevdf(cfs_rq *q)
{
	rb_node *node = q->timeline.root.node;
	sched_ent *curr = q->curr;
	if (curr && (!curr->on_rq || !fair_entity_eligible(q, curr)))
		curr = nullptr;
	sched_ent *best = curr, *best_left = nullptr;

	// Run to parity: curr keeps the CPU until it starts a new request.
	if (sched_feat(SCHED_FEAT_RUN_TO_PARITY) && curr && curr->lag == (s64)curr->vdeadline)
		return curr;

	while (node) {
		sched_ent *se = node_se(node);
		// Everything right of an ineligible node is ineligible too.
		if (!fair_entity_eligible(q, se)) {
			node = node->rb_left;
			continue;
		}
		if (!best || later(best->vdeadline, se->vdeadline))
			best = se;
		if (node->rb_left) {
			sched_ent *left = node_se(node->rb_left);
			if (!best_left || later(best_left->min_vdeadline, left->min_vdeadline))
				best_left = left;
			// The left subtree is all eligible and holds the minimum.
			if (left->min_vdeadline == se->min_vdeadline)
				break;
		}
		if (se->vdeadline == se->min_vdeadline)
			break;
		node = node->rb_right;
	}

	if (!best_left || later(best_left->min_vdeadline, best->vdeadline))
		return best;

	for (node = &best_left->tree_node; node;) {
		sched_ent *se = node_se(node);
		if (se->vdeadline == se->min_vdeadline)
			return se;
		if (node->rb_left && node_se(node->rb_left)->min_vdeadline == se->min_vdeadline)
			node = node->rb_left;
		else
			node = node->rb_right;
	}
	return nullptr;
}

sched_ent *fair_pick_eevdf_or_leftmost(cfs_rq *q)
{
	sched_ent *se = fair_pick_eevdf(q);
	if (!se) {
		sched_ent *left = fair_first_entity(q);
		if (left) {
			pr_err("EEVDF scheduling fail, picking leftmost\n");
			return left;
		}
	}
	return se;
}

sched_ent *fair_pick_next_entity(cfs_rq *q)
{
	if (sched_feat(SCHED_FEAT_NEXT_BUDDY) && q->next_buddy && fair_entity_eligible(q, q->next_buddy))
		return q->next_buddy;
	return fair_pick_eevdf_or_leftmost(q);
}

void fair_clear_buddies(sched_ent *se)
{
	for (; se; se = se->parent) {
		if (se->queue->next_buddy != se)
			break;
		se->queue->next_buddy = nullptr;
	}
}

u64 fair_charge_curr(cfs_rq *q, u64 now, bool *resched)
{
	*resched = false;
	sched_ent *curr = q->curr;
	if (!curr)
		return 0;
	u64 delta = now - curr->exec_start;
	if ((s64)delta <= 0)
		return 0;
	curr->exec_start = now;
	curr->sum_exec_runtime += delta;
	curr->vruntime += fair_calc_delta(delta, curr);

	if ((s64)(curr->vruntime - curr->vdeadline) >= 0) {
		// The request is complete: issue the next one.
		curr->slice = sysctl_sched_base_slice;
		curr->vdeadline = curr->vruntime + fair_calc_delta(curr->slice, curr);
		if (q->nr_running > 1) {
			*resched = true;
			fair_clear_buddies(curr);
		}
	}
	fair_update_min_vruntime(q);
	return delta;
}

void fair_reweight_charged(cfs_rq *q, sched_ent *se, u32 weight)
{
	u32 old = se->load.weight;
	if (se->on_rq) {
		u64 avruntime = fair_avg_vruntime(q);
		if (q->curr != se)
			fair_timeline_remove(q, se);
		q->load.weight -= old;
		q->load.weight_inverse = 0;
		// Keep the weighted lag and the weighted distance to the
		// deadline: (V - v) * w and (d - V) * w are invariant.
		if (se->vruntime != avruntime) {
			s64 lag = fair_entity_lag(avruntime, se);
			lag = div64_s64(lag * (s64)old, (s64)weight);
			se->vruntime = avruntime - (u64)lag;
		}
		s64 dist = (s64)(se->vdeadline - avruntime);
		se->vdeadline = avruntime + (u64)div64_s64(dist * (s64)old, (s64)weight);
	} else {
		se->lag = div64_s64(se->lag * (s64)old, (s64)weight);
	}
	se->load.weight = weight;
	se->load.weight_inverse = 0;
	if (se->on_rq) {
		q->load.weight += weight;
		if (q->curr != se)
			fair_timeline_insert(q, se);
		fair_update_min_vruntime(q);
	}
}
} // namespace vorix
