// The segmented callback list against a model that knows, for every queued
// callback, only what it waits for: nothing yet, a grace-period number, or
// nothing any more (done). Random operation sequences must keep the list's
// chain, tails and counts in step with the model; a few directed cases pin
// the behaviour the callers rely on.
#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <vorix/rcu_segcblist.h>
#include <vorix/rcu_seq.h>

namespace vorix {
namespace {
struct cb_rec {
	rcu_head head;
	int id;
};

enum class st { none, numbered, done };
struct model_cb {
	int id;
	st state;
	unsigned long n;
};

cb_rec *rec_of(rcu_head *h) { return container_of(h, cb_rec, head); }

// Walks the chain, checks the structure and returns the ids per segment.
std::vector<std::vector<int>> segments(const rcu_segcblist &l)
{
	std::vector<std::vector<int>> segs(RCU_CBLIST_NSEGS);
	rcu_head *const *slot = &l.head;
	int seg = 0;
	while (seg < RCU_CBLIST_NSEGS && l.tails[seg] == slot)
		seg++;
	for (rcu_head *cb = l.head; cb; cb = cb->next) {
		EXPECT_LT(seg, RCU_CBLIST_NSEGS) << "callback beyond the NEXT tail";
		if (seg >= RCU_CBLIST_NSEGS)
			break;
		segs[seg].push_back(rec_of(cb)->id);
		slot = &cb->next;
		while (seg < RCU_CBLIST_NSEGS && l.tails[seg] == slot)
			seg++;
	}
	EXPECT_EQ(seg, RCU_CBLIST_NSEGS) << "a tail does not lie on the chain";
	EXPECT_EQ(*l.tails[RCU_NEXT_TAIL], nullptr);
	long total = 0;
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++) {
		EXPECT_EQ(l.seglen[i], static_cast<long>(segs[i].size())) << "segment " << i;
		total += segs[i].size();
	}
	EXPECT_EQ(l.len, total);
	return segs;
}

void check_against(const rcu_segcblist &l, const std::deque<model_cb> &m)
{
	auto segs = segments(l);
	std::vector<int> order;
	for (auto &s : segs)
		order.insert(order.end(), s.begin(), s.end());
	std::vector<int> want;
	for (auto &c : m)
		want.push_back(c.id);
	ASSERT_EQ(order, want);
	size_t k = 0;
	for (int seg = 0; seg < RCU_CBLIST_NSEGS; seg++) {
		for (size_t j = 0; j < segs[seg].size(); j++, k++) {
			const model_cb &c = m[k];
			switch (seg) {
			case RCU_DONE_TAIL:
				EXPECT_EQ(c.state, st::done) << c.id;
				break;
			case RCU_NEXT_TAIL:
				EXPECT_EQ(c.state, st::none) << c.id;
				break;
			default:
				EXPECT_EQ(c.state, st::numbered) << c.id;
				EXPECT_EQ(c.n, l.gp_seq[seg]) << c.id;
			}
		}
	}
}

// What assigning seq must do: numbers below seq stay; everything after them
// (later numbers and unnumbered callbacks) waits for seq, provided at most
// two distinct numbers result. Returns whether anything was (re)numbered.
bool model_assign(std::deque<model_cb> &m, unsigned long seq)
{
	std::vector<unsigned long> kept;
	size_t first = m.size();
	for (size_t i = 0; i < m.size(); i++) {
		if (m[i].state == st::done)
			continue;
		if (m[i].state == st::numbered && rcu_seq_lt(m[i].n, seq)) {
			if (kept.empty() || kept.back() != m[i].n)
				kept.push_back(m[i].n);
			continue;
		}
		first = i;
		break;
	}
	if (first == m.size() || kept.size() >= 2)
		return false;
	for (size_t i = first; i < m.size(); i++)
		m[i] = { m[i].id, st::numbered, seq };
	return true;
}

void model_promote(std::deque<model_cb> &m, unsigned long seq)
{
	for (auto &c : m)
		if (c.state == st::numbered && rcu_seq_ge(seq, c.n))
			c.state = st::done;
}

TEST(SegCbList, RandomOperationsMatchModel)
{
	for (unsigned seed = 1; seed <= 200; seed++) {
		std::mt19937 rng(seed);
		std::vector<cb_rec> pool(400);
		for (size_t i = 0; i < pool.size(); i++)
			pool[i].id = static_cast<int>(i);
		size_t next_cb = 0;
		rcu_segcblist l{};
		rcu_segcblist_setup(&l);
		std::deque<model_cb> m;
		// Start near the wrap of the counter on some seeds.
		unsigned long gp = (seed % 3 == 0) ? 0xffffff00UL : 0;
		std::vector<int> invoked, want_invoked;

		for (int step = 0; step < 300 && next_cb < pool.size(); step++) {
			switch (rng() % 9) {
			case 0:
			case 1: {
				cb_rec *c = &pool[next_cb++];
				rcu_segcblist_append(&l, &c->head);
				m.push_back({ c->id, st::none, 0 });
				break;
			}
			case 2: {
				cb_rec *c = &pool[next_cb++];
				bool ok = rcu_segcblist_append_last(&l, &c->head);
				EXPECT_EQ(ok, !m.empty());
				if (!m.empty()) {
					model_cb last = m.back();
					m.push_back({ c->id, last.state, last.n });
				} else {
					next_cb--;
				}
				break;
			}
			case 3: {
				// Grace periods requested run 1 or 2 counts ahead.
				unsigned long seq = gp + 4 * (1 + rng() % 2);
				EXPECT_EQ(rcu_segcblist_assign_gp(&l, seq), model_assign(m, seq)) << "seed " << seed;
				break;
			}
			case 4:
			case 5:
				gp += 4;
				rcu_segcblist_promote(&l, gp);
				model_promote(m, gp);
				break;
			case 6: {
				rcu_cbchain ch;
				rcu_cbchain_init(&ch);
				long len = l.len;
				rcu_segcblist_take_done(&l, &ch);
				EXPECT_EQ(l.len, len);
				long n = 0;
				while (rcu_head *h = rcu_cbchain_pop(&ch)) {
					invoked.push_back(rec_of(h)->id);
					n++;
				}
				EXPECT_EQ(ch.len, 0);
				rcu_segcblist_len_add(&l, -n);
				while (!m.empty() && m.front().state == st::done) {
					want_invoked.push_back(m.front().id);
					m.pop_front();
				}
				break;
			}
			case 7: {
				// Out and back in again changes nothing.
				rcu_cbchain ch;
				rcu_cbchain_init(&ch);
				rcu_segcblist_take_done(&l, &ch);
				rcu_segcblist_put_back_done(&l, &ch);
				EXPECT_TRUE(rcu_cbchain_empty(&ch));
				break;
			}
			case 8: {
				// Pending callbacks taken out lose their numbers.
				rcu_cbchain ch;
				rcu_cbchain_init(&ch);
				rcu_segcblist_take_pending(&l, &ch);
				rcu_segcblist_put_back_pending(&l, &ch);
				for (auto &c : m)
					if (c.state == st::numbered)
						c.state = st::none;
				break;
			}
			}
			check_against(l, m);
			if (HasFailure()) {
				ADD_FAILURE() << "seed " << seed << " step " << step;
				return;
			}
		}
		EXPECT_EQ(invoked, want_invoked);
	}
}

struct fixture {
	cb_rec cbs[8];
	rcu_segcblist l{};
	fixture()
	{
		for (int i = 0; i < 8; i++)
			cbs[i].id = i;
		rcu_segcblist_setup(&l);
	}
	void add(int i) { rcu_segcblist_append(&l, &cbs[i].head); }
};

TEST(SegCbList, NumberingAndPromotion)
{
	fixture f;
	f.add(0);
	auto s = segments(f.l);
	EXPECT_EQ(s[RCU_NEXT_TAIL], std::vector<int>{ 0 });
	unsigned long out = 0;
	EXPECT_TRUE(rcu_segcblist_wait_seq(&f.l, &out));
	f.l.gp_seq[RCU_WAIT_TAIL] = 99;
	// Without a number nothing becomes ready, whatever the counter says.
	rcu_segcblist_promote(&f.l, 1000);
	EXPECT_FALSE(rcu_segcblist_has_done(&f.l));

	EXPECT_TRUE(rcu_segcblist_assign_gp(&f.l, 8));
	EXPECT_EQ(segments(f.l)[RCU_WAIT_TAIL], std::vector<int>{ 0 });
	EXPECT_EQ(f.l.gp_seq[RCU_WAIT_TAIL], 8u);
	EXPECT_FALSE(rcu_segcblist_assign_gp(&f.l, 12)) << "nothing new to number";

	f.add(1);
	EXPECT_TRUE(rcu_segcblist_assign_gp(&f.l, 12));
	EXPECT_EQ(segments(f.l)[RCU_NEXT_READY_TAIL], std::vector<int>{ 1 });
	// Both waiting segments hold earlier numbers: no room for a third.
	f.add(2);
	EXPECT_FALSE(rcu_segcblist_assign_gp(&f.l, 16));
	EXPECT_EQ(segments(f.l)[RCU_NEXT_TAIL], std::vector<int>{ 2 });

	rcu_segcblist_promote(&f.l, 8);
	s = segments(f.l);
	EXPECT_EQ(s[RCU_DONE_TAIL], std::vector<int>{ 0 });
	EXPECT_EQ(s[RCU_WAIT_TAIL], std::vector<int>{ 1 });
	EXPECT_EQ(f.l.gp_seq[RCU_WAIT_TAIL], 12u);
	EXPECT_TRUE(rcu_segcblist_wait_seq(&f.l, &out));
	EXPECT_EQ(out, 12u);
	rcu_segcblist_promote(&f.l, 12);
	s = segments(f.l);
	EXPECT_EQ(s[RCU_DONE_TAIL], (std::vector<int>{ 0, 1 }));
	EXPECT_EQ(s[RCU_NEXT_TAIL], std::vector<int>{ 2 });
}

TEST(SegCbList, AppendLastFollowsEverything)
{
	fixture f;
	EXPECT_FALSE(rcu_segcblist_append_last(&f.l, &f.cbs[7].head));
	EXPECT_EQ(f.l.len, 0);
	EXPECT_EQ(f.l.head, nullptr);

	f.add(0);
	f.add(1);
	rcu_segcblist_assign_gp(&f.l, 4);
	rcu_segcblist_promote(&f.l, 4);
	ASSERT_TRUE(rcu_segcblist_append_last(&f.l, &f.cbs[7].head));
	EXPECT_EQ(segments(f.l)[RCU_DONE_TAIL], (std::vector<int>{ 0, 1, 7 }));

	// With callbacks still waiting it joins the last of them.
	f.add(2);
	rcu_segcblist_assign_gp(&f.l, 8);
	f.add(3);
	ASSERT_TRUE(rcu_segcblist_append_last(&f.l, &f.cbs[6].head));
	auto s = segments(f.l);
	EXPECT_EQ(s[RCU_WAIT_TAIL], std::vector<int>{ 2 });
	EXPECT_EQ(s[RCU_NEXT_TAIL], (std::vector<int>{ 3, 6 }));
}

TEST(SegCbList, AbsorbKeepsReadyFirstAndRenumbersPending)
{
	fixture a, b;
	a.add(0);
	a.add(1);
	rcu_segcblist_assign_gp(&a.l, 4);
	rcu_segcblist_promote(&a.l, 4); // a: DONE 0 1
	a.add(2);                       // a: NEXT 2
	b.add(3);
	rcu_segcblist_assign_gp(&b.l, 4);
	rcu_segcblist_promote(&b.l, 4); // b: DONE 3
	b.add(4);
	rcu_segcblist_assign_gp(&b.l, 8); // b: WAIT 4
	b.add(5);                         // b: NEXT 5

	// The callbacks are cb_rec of different fixtures; ids stay distinct.
	for (int i = 3; i < 6; i++)
		b.cbs[i].id = 10 + i;
	rcu_segcblist_absorb(&a.l, &b.l);
	auto s = segments(a.l);
	EXPECT_EQ(s[RCU_DONE_TAIL], (std::vector<int>{ 13, 0, 1 }));
	EXPECT_EQ(s[RCU_NEXT_TAIL], (std::vector<int>{ 2, 14, 15 }));
	EXPECT_EQ(a.l.len, 6);
	EXPECT_EQ(b.l.len, 0);
	EXPECT_EQ(b.l.head, nullptr);
	EXPECT_TRUE(rcu_segcblist_is_enabled(&b.l));
	segments(b.l);
}

TEST(SegCbList, ChainTakeAllAndPop)
{
	cb_rec c[3];
	rcu_cbchain src, dst;
	rcu_cbchain_init(&src);
	rcu_cbchain_take_all(&dst, &src, nullptr);
	EXPECT_EQ(dst.head, nullptr);
	EXPECT_EQ(dst.tail, &dst.head) << "an empty take must not point into src";

	c[0].head.next = c[1].head.next = nullptr;
	rcu_cbchain_push(&src, &c[0].head);
	rcu_cbchain_push(&src, &c[1].head);
	rcu_cbchain_take_all(&dst, &src, &c[2].head);
	EXPECT_EQ(dst.len, 2);
	EXPECT_EQ(dst.tail, &c[1].head.next);
	EXPECT_EQ(src.head, &c[2].head);
	EXPECT_EQ(src.len, 1);
	EXPECT_EQ(rcu_cbchain_pop(&dst), &c[0].head);
	EXPECT_EQ(rcu_cbchain_pop(&dst), &c[1].head);
	EXPECT_EQ(rcu_cbchain_pop(&dst), nullptr);
	EXPECT_EQ(dst.tail, &dst.head);
	EXPECT_EQ(dst.len, 0);
}
} // namespace
} // namespace vorix
