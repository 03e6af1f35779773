// Segmented callback lists: see include/vorix/rcu_segcblist.h.
#include <vorix/bug.h>
#include <vorix/rcu_seq.h>
#include <vorix/rcu_segcblist.h>

namespace vorix {
namespace {
inline void full_mb() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

inline void set_len(rcu_segcblist *l, long v) { __atomic_store_n(&l->len, v, __ATOMIC_RELAXED); }

inline void move_seglen(rcu_segcblist *l, int from, int to)
{
	if (from == to)
		return;
	l->seglen[to] += l->seglen[from];
	l->seglen[from] = 0;
}
} // namespace

void rcu_cbchain_init(rcu_cbchain *chain)
{
	chain->head = nullptr;
	chain->tail = &chain->head;
	chain->len = 0;
}

void rcu_cbchain_push(rcu_cbchain *chain, rcu_head *cb)
{
	*chain->tail = cb;
	chain->tail = &cb->next;
	chain->len++;
}

void rcu_cbchain_take_all(rcu_cbchain *dst, rcu_cbchain *src, rcu_head *cb)
{
	dst->head = src->head;
	dst->tail = src->head ? src->tail : &dst->head;
	dst->len = src->len;
	if (cb) {
		cb->next = nullptr;
		src->head = cb;
		src->tail = &cb->next;
		src->len = 1;
	} else {
		rcu_cbchain_init(src);
	}
}

rcu_head *rcu_cbchain_pop(rcu_cbchain *chain)
{
	rcu_head *cb = chain->head;
	if (!cb)
		return nullptr;
	chain->len--;
	chain->head = cb->next;
	if (!chain->head)
		chain->tail = &chain->head;
	return cb;
}

long rcu_segcblist_seg_total(const rcu_segcblist *l)
{
	long n = 0;
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++)
		n += l->seglen[i];
	return n;
}

void rcu_segcblist_setup(rcu_segcblist *l)
{
	l->head = nullptr;
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++) {
		l->tails[i] = &l->head;
		l->seglen[i] = 0;
	}
	set_len(l, 0);
	l->flags |= SEGCBLIST_ENABLED;
}

void rcu_segcblist_retire(rcu_segcblist *l)
{
	WARN_ON_ONCE(!rcu_segcblist_empty(l));
	WARN_ON_ONCE(rcu_segcblist_n_cbs(l));
	l->flags &= ~SEGCBLIST_ENABLED;
}

void rcu_segcblist_set_offload(rcu_segcblist *l, bool on)
{
	if (on)
		l->flags |= SEGCBLIST_LOCKING | SEGCBLIST_OFFLOADED;
	else
		l->flags &= ~SEGCBLIST_OFFLOADED;
}

void rcu_segcblist_len_add(rcu_segcblist *l, long delta)
{
	// Barrier and idle code count callbacks without the owner's lock: the
	// count must never look smaller than the callbacks it covers.
	full_mb();
	set_len(l, l->len + delta);
	full_mb();
}

void rcu_segcblist_add_count(rcu_segcblist *l, const rcu_cbchain *chain)
{
	rcu_segcblist_len_add(l, chain->len);
}

bool rcu_segcblist_wait_seq(const rcu_segcblist *l, unsigned long *out)
{
	if (!rcu_segcblist_has_pending(l))
		return false;
	*out = l->gp_seq[RCU_WAIT_TAIL];
	return true;
}

void rcu_segcblist_append(rcu_segcblist *l, rcu_head *cb)
{
	rcu_segcblist_len_inc(l);
	l->seglen[RCU_NEXT_TAIL]++;
	cb->next = nullptr;
	*l->tails[RCU_NEXT_TAIL] = cb;
	l->tails[RCU_NEXT_TAIL] = &cb->next;
}

bool rcu_segcblist_append_last(rcu_segcblist *l, rcu_head *cb)
{
	if (!rcu_segcblist_n_cbs(l))
		return false;
	rcu_segcblist_len_inc(l);
	// The barrier code counts this callback before it can be reached.
	full_mb();
	cb->next = nullptr;
	int i = RCU_NEXT_TAIL;
	while (i > RCU_DONE_TAIL && rcu_segcblist_segempty(l, i))
		i--;
	l->seglen[i]++;
	*l->tails[i] = cb;
	for (; i < RCU_CBLIST_NSEGS; i++)
		l->tails[i] = &cb->next;
	return true;
}

void rcu_segcblist_take_done(rcu_segcblist *l, rcu_cbchain *chain)
{
	if (!rcu_segcblist_has_done(l))
		return;
	rcu_head **done_end = l->tails[RCU_DONE_TAIL];
	chain->len = l->seglen[RCU_DONE_TAIL];
	*chain->tail = l->head;
	l->head = *done_end;
	*done_end = nullptr;
	chain->tail = done_end;
	for (int i = RCU_NEXT_TAIL; i >= RCU_DONE_TAIL; i--)
		if (l->tails[i] == done_end)
			l->tails[i] = &l->head;
	l->seglen[RCU_DONE_TAIL] = 0;
}

void rcu_segcblist_take_pending(rcu_segcblist *l, rcu_cbchain *chain)
{
	if (!rcu_segcblist_has_pending(l))
		return;
	chain->len = 0;
	for (int i = RCU_WAIT_TAIL; i < RCU_CBLIST_NSEGS; i++)
		chain->len += l->seglen[i];
	*chain->tail = *l->tails[RCU_DONE_TAIL];
	chain->tail = l->tails[RCU_NEXT_TAIL];
	*l->tails[RCU_DONE_TAIL] = nullptr;
	for (int i = RCU_WAIT_TAIL; i < RCU_CBLIST_NSEGS; i++) {
		l->tails[i] = l->tails[RCU_DONE_TAIL];
		l->seglen[i] = 0;
	}
}

void rcu_segcblist_put_back_done(rcu_segcblist *l, rcu_cbchain *chain)
{
	if (!chain->head)
		return;
	l->seglen[RCU_DONE_TAIL] += chain->len;
	*chain->tail = l->head;
	l->head = chain->head;
	for (int i = RCU_DONE_TAIL; i < RCU_CBLIST_NSEGS; i++) {
		if (l->tails[i] != &l->head)
			break;
		l->tails[i] = chain->tail;
	}
	rcu_cbchain_init(chain);
}

void rcu_segcblist_put_back_pending(rcu_segcblist *l, rcu_cbchain *chain)
{
	if (!chain->head)
		return;
	l->seglen[RCU_NEXT_TAIL] += chain->len;
	*l->tails[RCU_NEXT_TAIL] = chain->head;
	l->tails[RCU_NEXT_TAIL] = chain->tail;
}

void rcu_segcblist_promote(rcu_segcblist *l, unsigned long seq)
{
	WARN_ON_ONCE(!rcu_segcblist_is_enabled(l));
	if (rcu_segcblist_restempty(l, RCU_DONE_TAIL))
		return;

	int i = RCU_WAIT_TAIL;
	for (; i < RCU_NEXT_TAIL; i++) {
		if (rcu_seq_lt(seq, l->gp_seq[i]))
			break;
		l->tails[RCU_DONE_TAIL] = l->tails[i];
		move_seglen(l, i, RCU_DONE_TAIL);
	}
	if (i == RCU_WAIT_TAIL)
		return;
	for (int j = RCU_WAIT_TAIL; j < i; j++)
		l->tails[j] = l->tails[RCU_DONE_TAIL];

	// Keep the waiting callbacks in the lowest segments, so that the next
	// assignment finds a free segment for NEXT.
	if (i == RCU_NEXT_READY_TAIL && l->tails[RCU_WAIT_TAIL] != l->tails[RCU_NEXT_TAIL]) {
		l->tails[RCU_WAIT_TAIL] = l->tails[RCU_NEXT_READY_TAIL];
		move_seglen(l, RCU_NEXT_READY_TAIL, RCU_WAIT_TAIL);
		l->gp_seq[RCU_WAIT_TAIL] = l->gp_seq[RCU_NEXT_READY_TAIL];
	}
}

bool rcu_segcblist_assign_gp(rcu_segcblist *l, unsigned long seq)
{
	WARN_ON_ONCE(!rcu_segcblist_is_enabled(l));
	if (rcu_segcblist_restempty(l, RCU_DONE_TAIL))
		return false;

	// Find the highest segment that already waits for an earlier grace
	// period: everything after it can share seq.
	int i = RCU_NEXT_READY_TAIL;
	for (; i > RCU_DONE_TAIL; i--)
		if (!rcu_segcblist_segempty(l, i) && rcu_seq_lt(l->gp_seq[i], seq))
			break;
	if (rcu_segcblist_restempty(l, i))
		return false;
	if (++i == RCU_NEXT_TAIL)
		return false;

	for (int j = i + 1; j < RCU_CBLIST_NSEGS; j++)
		move_seglen(l, j, i);
	for (int j = i; j < RCU_NEXT_TAIL; j++) {
		l->tails[j] = l->tails[RCU_NEXT_TAIL];
		l->gp_seq[j] = seq;
	}
	return true;
}

void rcu_segcblist_absorb(rcu_segcblist *dst, rcu_segcblist *src)
{
	rcu_cbchain done, pending;
	rcu_cbchain_init(&done);
	rcu_cbchain_init(&pending);
	rcu_segcblist_take_done(src, &done);
	rcu_segcblist_take_pending(src, &pending);
	// Only CPU hotplug absorbs, and it excludes the barrier code, so src's
	// count needs no fence.
	set_len(src, 0);
	rcu_segcblist_len_add(dst, done.len + pending.len);
	rcu_segcblist_put_back_done(dst, &done);
	rcu_segcblist_put_back_pending(dst, &pending);
	rcu_segcblist_setup(src);
}
} // namespace vorix
