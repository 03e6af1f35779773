// Polled grace-period cookies and the counter behind them.
#include "tree.h"
#include <vorix/bug.h>
#include <vorix/irqflags.h>
#include <vorix/rcu_seq.h>

namespace vorix {
namespace {
inline void full_mb() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
} // namespace

void rcu_poll_gp_seq_start_locked(unsigned long *snap)
{
	if (!rcu_seq_state(rcu_seq_read(&rcu_state.gp_seq_polled)))
		rcu_seq_start(&rcu_state.gp_seq_polled);
	// Whoever runs, the counter must now show a grace period in progress.
	WARN_ON_ONCE(rcu_seq_state(rcu_state.gp_seq_polled) != 1);
	*snap = rcu_state.gp_seq_polled;
}

void rcu_poll_gp_seq_end_locked(unsigned long *snap)
{
	// Only the grace period that started the counter ends it; a second one
	// overlapping it leaves it running until the first is over.
	if (*snap && *snap == rcu_state.gp_seq_polled) {
		rcu_seq_end(&rcu_state.gp_seq_polled);
		rcu_state.polled_gp_snap = 0;
		rcu_state.polled_exp_snap = 0;
	} else {
		*snap = 0;
	}
}

// Before start-up has counted a CPU online only the boot CPU runs, with no
// one to race against, so the root lock is not needed yet.
void rcu_poll_gp_seq_start(unsigned long *snap)
{
	rcu_node *rnp = rcu_get_root();
	unsigned long flags = 0;
	bool locked = __atomic_load_n(&rcu_state.online_cpu_count, __ATOMIC_RELAXED) > 0;
	if (locked)
		spin_lock_irqsave(&rnp->lock, flags);
	rcu_poll_gp_seq_start_locked(snap);
	if (locked)
		spin_unlock_irqrestore(&rnp->lock, flags);
}

void rcu_poll_gp_seq_end(unsigned long *snap)
{
	rcu_node *rnp = rcu_get_root();
	unsigned long flags = 0;
	bool locked = __atomic_load_n(&rcu_state.online_cpu_count, __ATOMIC_RELAXED) > 0;
	if (locked)
		spin_lock_irqsave(&rnp->lock, flags);
	rcu_poll_gp_seq_end_locked(snap);
	if (locked)
		spin_unlock_irqrestore(&rnp->lock, flags);
}

unsigned long get_state_synchronize_rcu()
{
	full_mb();
	return rcu_seq_snap(&rcu_state.gp_seq_polled);
}

bool poll_state_synchronize_rcu(unsigned long cookie)
{
	if (cookie == RCU_GET_STATE_COMPLETED || rcu_seq_done_exact(&rcu_state.gp_seq_polled, cookie)) {
		// What the caller does next must follow the grace period.
		full_mb();
		return true;
	}
	return false;
}

void get_state_synchronize_rcu_full(rcu_full_cookie *out)
{
	full_mb();
	out->norm = rcu_seq_snap(&rcu_get_root()->gp_seq);
	out->exp = rcu_seq_snap(&rcu_state.exp_gp_seq);
}

void get_completed_synchronize_rcu_full(rcu_full_cookie *out)
{
	out->norm = RCU_GET_STATE_COMPLETED;
	out->exp = RCU_GET_STATE_COMPLETED;
}

bool poll_state_synchronize_rcu_full(const rcu_full_cookie *cookie)
{
	full_mb();
	if (cookie->norm == RCU_GET_STATE_COMPLETED || rcu_seq_done_exact(&rcu_get_root()->gp_seq, cookie->norm) ||
	    cookie->exp == RCU_GET_STATE_COMPLETED || rcu_seq_done_exact(&rcu_state.exp_gp_seq, cookie->exp)) {
		full_mb();
		return true;
	}
	return false;
}
} // namespace vorix
