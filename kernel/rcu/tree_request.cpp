// Requesting grace periods through the node tree, and each CPU's view of
// them: noticing starts and ends, numbering its callbacks and promoting the
// ones whose grace period is over.
#include "tree.h"
#include <vorix/bug.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/rcu_seq.h>

namespace vorix {
namespace {
inline unsigned long rd(const unsigned long &v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
inline void wr(unsigned long &v, unsigned long x) { __atomic_store_n(&v, x, __ATOMIC_RELAXED); }
} // namespace

bool rcu_request_gp(rcu_node *start, rcu_cpu_data *rdp, unsigned long s)
{
	bool wake = false;
	rcu_node *rnp = start;
	for (;; rnp = rnp->parent) {
		if (rnp != start)
			spin_lock(&rnp->lock);
		// Someone already asked for s (or later), or it is under way here.
		if (rcu_seq_ge(rnp->gp_seq_needed, s) || rcu_seq_started_at(rd(rnp->gp_seq), s) ||
		    (rnp != start && rcu_seq_state(rd(rnp->gp_seq))))
			goto done;
		wr(rnp->gp_seq_needed, s);
		// The end of the running grace period will see this request.
		if (rcu_seq_state(rd(rnp->gp_seq)))
			goto done;
		if (!rnp->parent)
			break;
		if (rnp != start)
			spin_unlock(&rnp->lock);
	}

	// At the root.
	if (rcu_seq_state(rd(rcu_state.gp_seq)))
		goto done;
	__atomic_store_n(&rcu_state.gp_flags, rcu_state.gp_flags | RCU_GP_FLAG_INIT, __ATOMIC_RELAXED);
	wr(rcu_state.gp_req_activity, jiffies);
	// Before the thread exists its first pass will find INIT set.
	if (__atomic_load_n(&rcu_state.gp_thread, __ATOMIC_RELAXED))
		wake = true;
done:
	if (rcu_seq_lt(s, rnp->gp_seq_needed)) {
		wr(start->gp_seq_needed, rnp->gp_seq_needed);
		wr(rdp->gp_seq_needed, rnp->gp_seq_needed);
	}
	if (rnp != start)
		spin_unlock(&rnp->lock);
	return wake;
}

void rcu_check_gp_wrap(rcu_node *rnp, rcu_cpu_data *rdp)
{
	unsigned long seq = rd(rnp->gp_seq);
	if (rcu_seq_wrap_risk(rdp->gp_seq, seq))
		__atomic_store_n(&rdp->gpwrap, true, __ATOMIC_RELAXED);
	if (rcu_seq_wrap_risk(rdp->stall_iw_gp_seq, seq))
		rdp->stall_iw_gp_seq = seq + RCU_SEQ_WRAP_GUARD;
}

bool rcu_cbs_assign_gp(rcu_node *rnp, rcu_cpu_data *rdp)
{
	if (!rcu_segcblist_has_pending(&rdp->cblist))
		return false;
	unsigned long s = rcu_seq_snap(&rcu_state.gp_seq);
	if (rcu_segcblist_assign_gp(&rdp->cblist, s))
		return rcu_request_gp(rnp, rdp, s);
	return false;
}

void rcu_cbs_assign_gp_unlocked(rcu_node *rnp, rcu_cpu_data *rdp)
{
	unsigned long s = rcu_seq_snap(&rcu_state.gp_seq);
	// Already asked for: numbering needs no tree walk, hence no lock.
	if (!__atomic_load_n(&rdp->gpwrap, __ATOMIC_RELAXED) && rcu_seq_ge(rdp->gp_seq_needed, s)) {
		rcu_segcblist_assign_gp(&rdp->cblist, s);
		return;
	}
	spin_lock(&rnp->lock);
	bool wake = rcu_cbs_assign_gp(rnp, rdp);
	spin_unlock(&rnp->lock);
	if (wake)
		rcu_gp_thread_kick();
}

bool rcu_cbs_promote(rcu_node *rnp, rcu_cpu_data *rdp)
{
	if (!rcu_segcblist_has_pending(&rdp->cblist))
		return false;
	rcu_segcblist_promote(&rdp->cblist, rnp->gp_seq);
	return rcu_cbs_assign_gp(rnp, rdp);
}

bool __rcu_cpu_note_gp(rcu_node *rnp, rcu_cpu_data *rdp)
{
	bool wake = false;
	bool wrapped = __atomic_load_n(&rdp->gpwrap, __ATOMIC_RELAXED);
	unsigned long seq = rd(rnp->gp_seq);
	if (rdp->gp_seq == seq)
		return false;

	if (rcu_seq_completed_gp(rdp->gp_seq, seq) || wrapped) {
		wake = rcu_cbs_promote(rnp, rdp);
		rdp->core_wants_qs = false;
	} else {
		wake = rcu_cbs_assign_gp(rnp, rdp);
		if (rdp->core_wants_qs)
			rdp->core_wants_qs = rnp->qsmask & rdp->grpmask;
	}

	if (rcu_seq_new_gp(rdp->gp_seq, seq) || wrapped) {
		bool need = rnp->qsmask & rdp->grpmask;
		rdp->qs_owed.norm = need;
		rdp->core_wants_qs = need;
		rdp->gp_ticks = 0;
		rdp->last_resched_ask = jiffies;
	}

	rdp->gp_seq = seq;
	if (rcu_seq_lt(rdp->gp_seq_needed, rnp->gp_seq_needed) || wrapped)
		wr(rdp->gp_seq_needed, rnp->gp_seq_needed);
	__atomic_store_n(&rdp->gpwrap, false, __ATOMIC_RELAXED);
	rcu_check_gp_wrap(rnp, rdp);
	return wake;
}

void rcu_cpu_note_gp(rcu_cpu_data *rdp)
{
	rcu_node *rnp = rdp->mynode;
	unsigned long flags;
	local_irq_save(flags);
	if ((rdp->gp_seq == rd(rnp->gp_seq) && !__atomic_load_n(&rdp->gpwrap, __ATOMIC_RELAXED)) ||
	    !spin_trylock(&rnp->lock)) {
		local_irq_restore(flags);
		return;
	}
	bool wake = __rcu_cpu_note_gp(rnp, rdp);
	spin_unlock(&rnp->lock);
	local_irq_restore(flags);
	if (wake)
		rcu_gp_thread_kick();
}
} // namespace vorix
