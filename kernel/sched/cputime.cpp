// CPU time accounting: the per-CPU counters and the split of a task's run
// time into user and system time.
//
// The counters are written only by their own CPU, from the tick or the
// scheduler. A cputime_prev is guarded by its own lock: several readers
// of one task's times may rescale at once.
#include "cputime.h"
#include <vorix/math64.h>
#include <vorix/preempt.h>

namespace vorix {
DEFINE_PER_CPU(cpu_time_stats, cpu_time_stats);

cpu_usage_stat cputime_system_index(unsigned int count, unsigned int hardirq_offset)
{
	if ((count & HARDIRQ_MASK) - hardirq_offset)
		return CPUTIME_IRQ;
	if (count & SOFTIRQ_OFFSET)
		return CPUTIME_SOFTIRQ;
	return CPUTIME_SYSTEM;
}

void cputime_scale_adjust(const cputime_sample *curr, cputime_prev *prev, u64 *ut, u64 *st)
{
	unsigned long flags;
	spin_lock_irqsave(&prev->lock, flags);
	u64 rtime = curr->rtime, stime = curr->stime, utime = curr->utime;

	// Run time that did not advance since the last report: report the
	// same split again.
	if (prev->stime + prev->utime >= rtime)
		goto out;

	if (stime == 0) {
		utime = rtime;
		goto update;
	}
	if (utime == 0) {
		stime = rtime;
		goto update;
	}
	stime = mul_u64_u64_div_u64(stime, rtime, stime + utime);
	if (stime > rtime)
		stime = rtime;

update:
	// Neither part may shrink: whichever would is held and the other
	// takes the rest.
	if (stime < prev->stime)
		stime = prev->stime;
	utime = rtime - stime;
	if (utime < prev->utime) {
		utime = prev->utime;
		stime = rtime - utime;
	}
	prev->stime = stime;
	prev->utime = utime;
out:
	*ut = prev->utime;
	*st = prev->stime;
	spin_unlock_irqrestore(&prev->lock, flags);
}
} // namespace vorix
