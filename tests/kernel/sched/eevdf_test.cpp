// EEVDF arithmetic against a brute-force model: random enqueue, dequeue,
// reweight and tick runs over one queue, checking after every step the
// timeline (order, min_vdeadline, running sums), V, eligibility and the
// pick against values recomputed from the entity list; then the lag,
// placement, reweight and scaling cases one by one.
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "../../../kernel/sched/fair.h"
#include "printk.h"

namespace vorix {
namespace {
constexpr u32 kWeights[] = { 3, 15, 335, 820, 1024, 1024, 3121, 29154, 88761 };

// One queue and the steps the class operations take around the arithmetic,
// single level (no groups).
struct Queue {
	cfs_rq q;
	u64 now = 1000000;
	std::vector<sched_ent *> all;

	Queue() { fair_init_cfs_rq(&q); }

	void init(sched_ent *se, u32 w)
	{
		*se = sched_ent{};
		se->load.weight = w;
		se->queue = &q;
		all.push_back(se);
	}
	void charge()
	{
		bool resched;
		fair_charge_curr(&q, now, &resched);
	}
	void enqueue(sched_ent *se, int flags = 0)
	{
		charge();
		fair_place_entity(&q, se, flags);
		q.load.weight += se->load.weight;
		q.nr_running++;
		fair_timeline_insert(&q, se);
		se->on_rq = 1;
	}
	void dequeue(sched_ent *se)
	{
		charge();
		se->lag = fair_entity_lag(fair_avg_vruntime(&q), se);
		if (q.curr != se)
			fair_timeline_remove(&q, se);
		se->on_rq = 0;
		q.load.weight -= se->load.weight;
		q.nr_running--;
		fair_update_min_vruntime(&q);
		if (q.curr == se)
			q.curr = nullptr; // what putting the sleeper back does
	}
	void set_next(sched_ent *se)
	{
		fair_clear_buddies(se);
		fair_timeline_remove(&q, se);
		se->lag = (s64)se->vdeadline;
		se->exec_start = now;
		q.curr = se;
		se->pick_sum_exec_runtime = se->sum_exec_runtime;
	}
	void put_prev()
	{
		sched_ent *se = q.curr;
		if (se && se->on_rq) {
			charge();
			fair_timeline_insert(&q, se);
		}
		q.curr = nullptr;
	}
	void reschedule()
	{
		charge();
		sched_ent *next = fair_pick_next_entity(&q);
		if (next == q.curr)
			return;
		put_prev();
		if (next)
			set_next(next);
	}
	void reweight(sched_ent *se, u32 w)
	{
		if (se->on_rq)
			charge();
		fair_reweight_charged(&q, se, w);
	}
	u64 V() const { return fair_avg_vruntime(&q); }
};

// The model's own view: every queued entity, curr included.
std::vector<const sched_ent *> queued(const Queue &m)
{
	std::vector<const sched_ent *> v;
	for (const sched_ent *se : m.all)
		if (se->on_rq)
			v.push_back(se);
	return v;
}

bool model_eligible(const Queue &m, const sched_ent *e)
{
	s64 sum = 0;
	for (const sched_ent *o : queued(m))
		sum += (s64)(o->vruntime - e->vruntime) * (s64)o->load.weight;
	return sum >= 0;
}

u64 model_V(const Queue &m)
{
	s64 num = 0, den = 0;
	u64 base = m.q.min_vruntime;
	for (const sched_ent *o : queued(m)) {
		num += (s64)(o->vruntime - base) * (s64)o->load.weight;
		den += o->load.weight;
	}
	if (!den)
		return base;
	s64 f = num / den;
	if (num % den && num < 0)
		f--;
	return base + (u64)f;
}

struct TreeFacts {
	s64 key_weight_sum = 0;
	u64 weight_sum = 0;
	int count = 0;
};

// Checks order and augmentation of the subtree; returns its min vdeadline.
u64 check_subtree(const Queue &m, const rb_node *n, TreeFacts *f)
{
	const sched_ent *se = container_of(const_cast<rb_node *>(n), sched_ent, tree_node);
	u64 min = se->vdeadline;
	f->count++;
	f->key_weight_sum += (s64)(se->vruntime - m.q.min_vruntime) * (s64)se->load.weight;
	f->weight_sum += se->load.weight;
	EXPECT_EQ(se->on_rq, 1u);
	EXPECT_NE(se, m.q.curr) << "the running entity sits in the timeline";
	for (const rb_node *c : { n->rb_left, n->rb_right }) {
		if (!c)
			continue;
		const sched_ent *ce = container_of(const_cast<rb_node *>(c), sched_ent, tree_node);
		if (c == n->rb_left)
			EXPECT_LE((s64)(ce->vruntime - se->vruntime), 0);
		else
			EXPECT_GE((s64)(ce->vruntime - se->vruntime), 0);
		u64 cm = check_subtree(m, c, f);
		if ((s64)(min - cm) > 0)
			min = cm;
	}
	EXPECT_EQ(se->min_vdeadline, min) << "stale min_vdeadline";
	return min;
}

void check_queue(const Queue &m)
{
	TreeFacts f;
	if (m.q.timeline.root.node)
		check_subtree(m, m.q.timeline.root.node, &f);
	ASSERT_EQ(m.q.key_weight_sum, f.key_weight_sum);
	ASSERT_EQ(m.q.weight_sum, f.weight_sum);
	ASSERT_EQ(m.q.timeline.rb_leftmost, rb_first(&m.q.timeline.root));

	auto qd = queued(m);
	u32 load = 0;
	for (const sched_ent *o : qd)
		load += o->load.weight;
	ASSERT_EQ(m.q.load.weight, load);
	ASSERT_EQ(m.q.nr_running, qd.size());
	ASSERT_EQ(f.count + (m.q.curr && m.q.curr->on_rq ? 1 : 0), (int)qd.size());

	ASSERT_EQ(m.V(), model_V(m));
	const sched_ent *best = nullptr;
	for (const sched_ent *o : qd) {
		bool el = model_eligible(m, o);
		ASSERT_EQ(fair_entity_eligible(&m.q, o), el);
		if (el && (!best || (s64)(best->vdeadline - o->vdeadline) > 0))
			best = o;
	}
	if (qd.empty())
		return;
	ASSERT_NE(best, nullptr) << "no eligible entity on a non-empty queue";

	// Without run-to-parity the pick is exactly an earliest-deadline
	// eligible entity; with it, an unrenewed eligible curr keeps the CPU.
	u32 saved = sysctl_sched_features;
	sysctl_sched_features &= ~(1u << SCHED_FEAT_RUN_TO_PARITY);
	sched_ent *p = fair_pick_eevdf(const_cast<cfs_rq *>(&m.q));
	sysctl_sched_features = saved;
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(model_eligible(m, p));
	EXPECT_EQ(p->vdeadline, best->vdeadline);

	const sched_ent *c = m.q.curr;
	p = fair_pick_eevdf(const_cast<cfs_rq *>(&m.q));
	if (c && c->on_rq && model_eligible(m, c) && c->lag == (s64)c->vdeadline)
		EXPECT_EQ(p, c);
	else
		EXPECT_EQ(p->vdeadline, best->vdeadline);
}

class EevdfModel : public ::testing::TestWithParam<unsigned> {};

TEST_P(EevdfModel, RandomRunsMatchTheModel)
{
	std::mt19937 rng(GetParam());
	Queue m;
	std::vector<sched_ent> ents(12);
	for (auto &e : ents)
		m.init(&e, kWeights[rng() % std::size(kWeights)]);
	u64 prev_min = m.q.min_vruntime;

	for (int step = 0; step < 4000; step++) {
		sched_ent *se = &ents[rng() % ents.size()];
		switch (rng() % 6) {
		case 0:
		case 1:
			if (!se->on_rq) {
				u64 v_before = m.V();
				bool joined = m.q.nr_running && sched_feat(SCHED_FEAT_PLACE_LAG);
				s64 saved = se->lag;
				m.enqueue(se, rng() % 4 == 0 ? ENQ_INITIAL : 0);
				if (joined) {
					// The lag it left with is the lag it has now.
					s64 now_lag = (s64)(m.V() - se->vruntime);
					EXPECT_LE(std::llabs(now_lag - saved), 3)
						<< "step " << step << " V before " << v_before;
				}
			}
			break;
		case 2:
			if (se->on_rq) {
				m.dequeue(se);
				s64 limit = (s64)fair_calc_delta(std::max<u64>(2 * se->slice, 1000000), se);
				EXPECT_LE(std::llabs(se->lag), limit);
			}
			break;
		case 3: {
			u32 w = kWeights[rng() % std::size(kWeights)];
			m.reweight(se, w);
			break;
		}
		default:
			m.now += rng() % 3000000;
			m.reschedule();
			break;
		}
		ASSERT_NO_FATAL_FAILURE(check_queue(m)) << "step " << step;
		ASSERT_GE((s64)(m.q.min_vruntime - prev_min), 0) << "min_vruntime went backwards";
		prev_min = m.q.min_vruntime;
		ASSERT_EQ(fair_read_min_vruntime(&m.q), m.q.min_vruntime);
	}
}

INSTANTIATE_TEST_SUITE_P(Seeds, EevdfModel, ::testing::Values(1u, 2u, 3u, 42u, 1234u, 99991u));

TEST(Eevdf, CalcDeltaApproximatesTheExactQuotientFromBelow)
{
	const u64 deltas[] = { 1, 999, 700000, 1000000007ULL, 1ULL << 40, (1ULL << 50) + 12345 };
	for (u32 w : { 2u, 3u, 15u, 335u, 1023u, 1025u, 88761u, 262144u }) {
		for (u64 d : deltas) {
			sched_ent se{};
			se.load.weight = w;
			u64 exact = d * 1024 / w;
			u64 got = fair_calc_delta(d, &se);
			EXPECT_LE(got, exact) << d << "/" << w;
			// The truncated inverse is off by under one part in 2^32 / w,
			// the shifts by under one in 2^31.
			double bound = (double)exact * (w + 2) / 4294967296.0 + 2;
			EXPECT_LE((double)(exact - got), bound) << d << "/" << w;
			EXPECT_EQ(se.load.weight_inverse, 0xFFFFFFFFu / w);
		}
	}
	sched_ent nice0{};
	nice0.load.weight = 1024;
	EXPECT_EQ(fair_calc_delta(123456789, &nice0), 123456789u);
	EXPECT_EQ(nice0.load.weight_inverse, 0u) << "nice 0 needs no inverse";
}

TEST(Eevdf, LoneRunningEntityIsVAndIsPicked)
{
	Queue m;
	sched_ent a;
	m.init(&a, 1024);
	m.enqueue(&a);
	m.reschedule();
	ASSERT_EQ(m.q.curr, &a);
	m.now += 5000000;
	m.charge();
	EXPECT_EQ(m.V(), a.vruntime);
	EXPECT_TRUE(fair_entity_eligible(&m.q, &a));
	EXPECT_EQ(fair_pick_next_entity(&m.q), &a);
}

TEST(Eevdf, WakingWithZeroLagGetsAFullSliceOnlyForkHalves)
{
	Queue m;
	sched_ent a, b, c;
	m.init(&a, 1024);
	m.init(&b, 1024);
	m.init(&c, 1024);
	m.enqueue(&a);
	m.reschedule();
	m.now += 300000;
	m.charge();
	u64 vslice = fair_calc_delta(sysctl_sched_base_slice, &b);

	u64 V = m.V();
	m.enqueue(&b);
	EXPECT_EQ(b.vruntime, V);
	EXPECT_EQ(b.vdeadline, V + vslice);

	V = m.V();
	m.enqueue(&c, ENQ_INITIAL);
	EXPECT_EQ(c.vruntime, V);
	EXPECT_EQ(c.vdeadline, V + vslice / 2);
}

TEST(Eevdf, SleeperAheadOfItsShareWakesIneligibleWithInflatedLag)
{
	Queue m;
	sched_ent a, b, c;
	m.init(&a, 1024);
	m.init(&b, 1024);
	m.init(&c, 2048);
	m.enqueue(&a);
	m.enqueue(&b);
	m.enqueue(&c);
	// a runs far ahead (run-to-parity would keep it; force it on).
	m.reschedule();
	m.put_prev();
	m.set_next(&a);
	m.now += 20000000;
	m.charge();
	u64 V = m.V();
	s64 raw = (s64)(V - a.vruntime);
	m.dequeue(&a);
	s64 limit = (s64)fair_calc_delta(std::max<u64>(2 * a.slice, 1000000), &a);
	ASSERT_LT(raw, -limit) << "fixture must exceed the bound";
	EXPECT_EQ(a.lag, -limit) << "saved lag is clamped";

	m.reschedule();
	u64 W = m.q.weight_sum + (m.q.curr && m.q.curr->on_rq ? m.q.curr->load.weight : 0);
	V = m.V();
	m.enqueue(&a);
	EXPECT_EQ((s64)(a.vruntime - V), (s64)((u64)limit * (W + 1024) / W));
	EXPECT_FALSE(fair_entity_eligible(&m.q, &a));
}

TEST(Eevdf, RunToParityKeepsEligibleCurrUntilRenewalAndDropsIneligible)
{
	Queue m;
	sched_ent a, b;
	m.init(&a, 1024);
	m.init(&b, 1024);
	m.enqueue(&a);
	m.reschedule();
	m.now += 100000;
	m.enqueue(&b, ENQ_INITIAL); // half a slice: deadline before a's
	ASSERT_EQ(m.q.curr, &a);
	ASSERT_TRUE(fair_entity_eligible(&m.q, &a));
	ASSERT_LT((s64)(b.vdeadline - a.vdeadline), 0);
	EXPECT_EQ(fair_pick_eevdf(&m.q), &a) << "eligible unrenewed curr keeps the CPU";
	sysctl_sched_features &= ~(1u << SCHED_FEAT_RUN_TO_PARITY);
	EXPECT_EQ(fair_pick_eevdf(&m.q), &b);
	sysctl_sched_features = SCHED_FEATURES_DEFAULT;

	// Once a is ahead of V it loses the CPU at the next pick.
	m.now += 50000;
	m.charge();
	ASSERT_FALSE(fair_entity_eligible(&m.q, &a));
	ASSERT_EQ(a.lag, (s64)a.vdeadline) << "not yet renewed";
	EXPECT_EQ(fair_pick_eevdf(&m.q), &b);
}

TEST(Eevdf, DeadlineRenewalRequestsReschedOnlyWithCompany)
{
	Queue m;
	sched_ent a, b;
	m.init(&a, 1024);
	m.init(&b, 1024);
	m.enqueue(&a);
	m.reschedule();
	bool resched;
	m.now += sysctl_sched_base_slice + 1;
	fair_charge_curr(&m.q, m.now, &resched);
	EXPECT_FALSE(resched);
	EXPECT_EQ(a.vdeadline, a.vruntime + sysctl_sched_base_slice);

	m.enqueue(&b);
	m.q.next_buddy = &a;
	m.now += sysctl_sched_base_slice + 1;
	u64 d = fair_charge_curr(&m.q, m.now, &resched);
	EXPECT_EQ(d, sysctl_sched_base_slice + 1u);
	EXPECT_TRUE(resched);
	EXPECT_EQ(m.q.next_buddy, nullptr);
	EXPECT_EQ(fair_charge_curr(&m.q, m.now, &resched), 0u) << "no time passed";
}

TEST(Eevdf, ReweightKeepsWeightedLagAndDeadlineDistance)
{
	Queue m;
	sched_ent a, b, c;
	m.init(&a, 1024);
	m.init(&b, 335);
	m.init(&c, 1024);
	m.enqueue(&a);
	m.enqueue(&b);
	m.reschedule();
	m.now += 600000;
	m.reschedule();
	m.now += 200000;
	m.charge();
	m.enqueue(&c);
	for (sched_ent *se : { &a, &b, &c }) {
		for (u32 w : { 88761u, 15u, 1024u }) {
			m.charge();
			u64 V = m.V();
			u32 old = se->load.weight;
			s64 lag_w = (s64)(V - se->vruntime) * (s64)se->load.weight;
			s64 dl_w = (s64)(se->vdeadline - V) * (s64)se->load.weight;
			m.reweight(se, w);
			EXPECT_LE(std::llabs((s64)(V - se->vruntime) * (s64)w - lag_w), (s64)w);
			EXPECT_LE(std::llabs((s64)(se->vdeadline - V) * (s64)w - dl_w), (s64)w);
			// V moves only by the rounding of V itself, magnified by
			// old / new in the entity's new position.
			EXPECT_LE(std::llabs((s64)(m.V() - V)), (s64)(old / m.q.load.weight) + 2);
			ASSERT_NO_FATAL_FAILURE(check_queue(m));
		}
	}
	// An unqueued entity's saved lag scales the same way.
	m.dequeue(&c);
	s64 lag = c.lag;
	m.reweight(&c, 2048);
	EXPECT_EQ(c.lag, lag * 1024 / 2048);
}

TEST(Eevdf, PlacementOnAnEmptyWeightWarnsOnceAndTreatsItAsOne)
{
	Queue m;
	sched_ent a, b;
	m.init(&a, 1024);
	m.init(&b, 1024);
	m.enqueue(&a);
	// A queue that counts an entity but has no weight anywhere.
	m.q.nr_running++;
	fair_timeline_remove(&m.q, &a);
	b.lag = 1000;
	vorix_shim::printk_clear();
	fair_place_entity(&m.q, &b, 0);
	EXPECT_NE(vorix_shim::printk_log().find("WARNING"), std::string::npos);
	EXPECT_EQ((s64)(m.V() - b.vruntime), 1000 * (1 + 1024));
}

TEST(Eevdf, SliceScalingModes)
{
	unsigned int saved_mode = sysctl_sched_tunable_scaling, saved_slice = sysctl_sched_base_slice,
		     saved_norm = base_slice_normalized;
	struct {
		unsigned int mode, cpus, slice;
	} cases[] = {
		{ SCHED_TUNABLESCALING_LOG, 1, 700000 },    { SCHED_TUNABLESCALING_LOG, 2, 1400000 },
		{ SCHED_TUNABLESCALING_LOG, 4, 2100000 },   { SCHED_TUNABLESCALING_LOG, 8, 2800000 },
		{ SCHED_TUNABLESCALING_LOG, 16, 2800000 },  { SCHED_TUNABLESCALING_LINEAR, 3, 2100000 },
		{ SCHED_TUNABLESCALING_LINEAR, 12, 5600000 }, { SCHED_TUNABLESCALING_NONE, 8, 700000 },
	};
	for (auto &c : cases) {
		sysctl_sched_tunable_scaling = c.mode;
		base_slice_normalized = 700000;
		fair_rescale_base_slice(c.cpus);
		EXPECT_EQ(sysctl_sched_base_slice, c.slice) << c.mode << "/" << c.cpus;
	}
	sysctl_sched_tunable_scaling = SCHED_TUNABLESCALING_LOG;
	sysctl_sched_base_slice = 3000000;
	fair_update_scaling_for(4);
	EXPECT_EQ(base_slice_normalized, 1000000u);
	sysctl_sched_tunable_scaling = saved_mode;
	sysctl_sched_base_slice = saved_slice;
	base_slice_normalized = saved_norm;
}

} // namespace
} // namespace vorix
