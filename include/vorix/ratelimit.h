// Rate limiting of repeated events (log messages): at most allowance events
// per period_jiffies; the count refused in an interval is reported when the
// next interval starts, unless the owner reports it itself (flag bit 0).
// The limiter never waits for its lock: a contended call is refused
// without being counted.
#pragma once
#include <vorix/spinlock.h>

#define RATELIMIT_MSG_ON_RELEASE 1
#define DEFAULT_RATELIMIT_INTERVAL (5 * 1000)
#define DEFAULT_RATELIMIT_BURST 10

namespace vorix {
struct ratelimit_state {
	spinlock_t lock;
	int period_jiffies;
	int allowance;
	int admitted;
	int refused;
	unsigned long period_start;
	unsigned long flags;
};

#define RATELIMIT_STATE_INIT(name, interval, burst) { __SPIN_LOCK_UNLOCKED(name.lock), (interval), (burst), 0, 0, 0, 0 }

int ___ratelimit(ratelimit_state *rs, const char *func);
} // namespace vorix

#define __ratelimit(state) ::vorix::___ratelimit(state, __func__)
