// The load average's per-CPU steps on a run queue: a CPU's active count is
// its runnable tasks plus those in uninterruptible sleep. Each runs on the
// CPU it folds for (or on behalf of a stopped CPU), under no lock but that
// CPU's ownership of its own fields.
#include "loadavg.h"
#include "sched.h"

namespace vorix {
namespace {
long active_of(rq *rq, long adjust) { return (long)rq->nr_running - adjust + (long)(int)rq->nr_uninterruptible; }
} // namespace

long loadavg_fold_active(rq *rq, long adjust) { return loadavg_fold_count(&rq->loadavg, active_of(rq, adjust)); }

void loadavg_tick(rq *rq) { loadavg_tick_count(&rq->loadavg, active_of(rq, 0)); }

void loadavg_nohz_enter_fold()
{
	rq *rq = this_rq();
	loadavg_nohz_enter_count(&rq->loadavg, active_of(rq, 0));
}

void loadavg_nohz_fold_remote(rq *rq) { loadavg_nohz_enter_count(&rq->loadavg, active_of(rq, 0)); }

void loadavg_nohz_exit_sync() { loadavg_nohz_exit_sync_cpu(&this_rq()->loadavg); }
} // namespace vorix
