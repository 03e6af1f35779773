// Callback lists that remember which grace period their callbacks wait for.
//
// One singly linked chain cut into four consecutive segments by four tail
// pointers: DONE (ready to invoke), WAIT (waiting for gp_seq[WAIT]),
// NEXT_READY (waiting for the later gp_seq[NEXT_READY]) and NEXT (queued,
// no number yet). A tail points at the next-pointer slot that ends its
// segment, or at the head field when that segment and all before it are
// empty. The owner serialises every change; only len is read without it,
// which is why each change of len is fenced on both sides.
#pragma once
#include <vorix/rcupdate.h>

namespace vorix {
// A plain chain, used to carry callbacks out of a list and back.
struct rcu_cbchain {
	rcu_head *head;
	rcu_head **tail;
	long len;
};

enum : int {
	RCU_DONE_TAIL = 0,
	RCU_WAIT_TAIL = 1,
	RCU_NEXT_READY_TAIL = 2,
	RCU_NEXT_TAIL = 3,
	RCU_CBLIST_NSEGS = 4,
};

enum : unsigned char {
	SEGCBLIST_ENABLED = 0x1,
	SEGCBLIST_LOCKING = 0x4,
	SEGCBLIST_OFFLOADED = 0x20,
};

struct rcu_segcblist {
	rcu_head *head;
	rcu_head **tails[RCU_CBLIST_NSEGS];
	unsigned long gp_seq[RCU_CBLIST_NSEGS];
	long len;
	long seglen[RCU_CBLIST_NSEGS];
	unsigned char flags;
};

void rcu_cbchain_init(rcu_cbchain *chain);
void rcu_cbchain_push(rcu_cbchain *chain, rcu_head *cb);
void rcu_cbchain_take_all(rcu_cbchain *dst, rcu_cbchain *src, rcu_head *cb);
rcu_head *rcu_cbchain_pop(rcu_cbchain *chain);
inline bool rcu_cbchain_empty(const rcu_cbchain *chain) { return !chain->head; }

// The lock-free count.
inline long rcu_segcblist_n_cbs(const rcu_segcblist *l) { return __atomic_load_n(&l->len, __ATOMIC_RELAXED); }
inline bool rcu_segcblist_is_enabled(const rcu_segcblist *l) { return l->flags & SEGCBLIST_ENABLED; }
inline bool rcu_segcblist_is_offloaded(const rcu_segcblist *l) { return l->flags & SEGCBLIST_OFFLOADED; }
inline bool rcu_segcblist_empty(const rcu_segcblist *l) { return !l->head; }
inline long rcu_segcblist_seg_count(const rcu_segcblist *l, int seg) { return l->seglen[seg]; }
long rcu_segcblist_seg_total(const rcu_segcblist *l);
inline bool rcu_segcblist_segempty(const rcu_segcblist *l, int seg)
{
	if (seg == RCU_DONE_TAIL)
		return l->tails[RCU_DONE_TAIL] == &l->head;
	return l->tails[seg] == l->tails[seg - 1];
}
// Nothing follows segment seg.
inline bool rcu_segcblist_restempty(const rcu_segcblist *l, int seg) { return !*l->tails[seg]; }

inline bool rcu_segcblist_has_done(const rcu_segcblist *l)
{
	return rcu_segcblist_is_enabled(l) && l->tails[RCU_DONE_TAIL] != &l->head;
}
inline bool rcu_segcblist_has_pending(const rcu_segcblist *l)
{
	return rcu_segcblist_is_enabled(l) && *l->tails[RCU_DONE_TAIL];
}
inline rcu_head *rcu_segcblist_head_cb(const rcu_segcblist *l)
{
	return rcu_segcblist_is_enabled(l) ? l->head : nullptr;
}
inline rcu_head *rcu_segcblist_head_pending(const rcu_segcblist *l)
{
	return rcu_segcblist_is_enabled(l) ? *l->tails[RCU_DONE_TAIL] : nullptr;
}

void rcu_segcblist_setup(rcu_segcblist *l);
void rcu_segcblist_retire(rcu_segcblist *l);
void rcu_segcblist_set_offload(rcu_segcblist *l, bool on);
void rcu_segcblist_len_add(rcu_segcblist *l, long delta);
inline void rcu_segcblist_len_inc(rcu_segcblist *l) { rcu_segcblist_len_add(l, 1); }
void rcu_segcblist_add_count(rcu_segcblist *l, const rcu_cbchain *chain);
bool rcu_segcblist_wait_seq(const rcu_segcblist *l, unsigned long *out);
void rcu_segcblist_append(rcu_segcblist *l, rcu_head *cb);
bool rcu_segcblist_append_last(rcu_segcblist *l, rcu_head *cb);
void rcu_segcblist_take_done(rcu_segcblist *l, rcu_cbchain *chain);
void rcu_segcblist_take_pending(rcu_segcblist *l, rcu_cbchain *chain);
void rcu_segcblist_put_back_done(rcu_segcblist *l, rcu_cbchain *chain);
void rcu_segcblist_put_back_pending(rcu_segcblist *l, rcu_cbchain *chain);
void rcu_segcblist_promote(rcu_segcblist *l, unsigned long seq);
bool rcu_segcblist_assign_gp(rcu_segcblist *l, unsigned long seq);
void rcu_segcblist_absorb(rcu_segcblist *dst, rcu_segcblist *src);
} // namespace vorix
