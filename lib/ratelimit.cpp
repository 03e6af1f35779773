// The rate limiter: intervals start at the first event after the previous
// one ended; the refused count is reported once per interval change.
#include <vorix/jiffies.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>

namespace vorix {
int ___ratelimit(ratelimit_state *rs, const char *func)
{
	int interval = rs->period_jiffies;
	int burst = rs->allowance;
	if (!interval)
		return 1;

	unsigned long flags;

	local_irq_save(flags);
	if (!spin_trylock(&rs->lock)) {
		local_irq_restore(flags);
		return 0;
	}
	unsigned long now = jiffies;
	if (!rs->period_start)
		rs->period_start = now;
	// time_after(now, start + interval), wrap-safe.
	if ((long)(rs->period_start + (unsigned long)interval - now) < 0) {
		if (rs->refused && !(rs->flags & RATELIMIT_MSG_ON_RELEASE)) {
			printk(KERN_WARNING "%s: %d callbacks suppressed\n", func, rs->refused);
			rs->refused = 0;
		}
		rs->period_start = now;
		rs->admitted = 0;
	}
	int ret;
	if (burst && burst > rs->admitted) {
		rs->admitted++;
		ret = 1;
	} else {
		rs->refused++;
		ret = 0;
	}
	spin_unlock(&rs->lock);
	local_irq_restore(flags);
	return ret;
}
} // namespace vorix
