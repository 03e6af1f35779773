// The scheduler's nanosecond clock per CPU and the log's time stamp.
//
// The raw source is the architecture's sched_clock(); until a counter
// calibrated in nanoseconds provides one, the tick count stands in at tick
// resolution. While the raw clock is trusted, every CPU reads it plus one
// fixed offset.
#include <vorix/jiffies.h>
#include <vorix/printk.h>
#include <vorix/types.h>
#include "sched.h"

namespace vorix {
// The tick counter itself belongs to the timer code.
__attribute__((weak)) volatile unsigned long jiffies;

__attribute__((weak)) u64 sched_clock() { return (u64)jiffies * 1000000ULL; }

namespace {
u64 stable_offset;
} // namespace

u64 sched_clock_cpu(int) { return sched_clock() + stable_offset; }

u64 local_clock() { return sched_clock() + stable_offset; }
} // namespace vorix
