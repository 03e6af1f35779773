// Dynamic queue limits: bound the bytes a transmit queue may hold in the
// hardware ring to what keeps the device busy between two completion
// interrupts. The enqueue path writes only the first three fields (inline,
// in the network device code); dql_completed, serialised by its caller,
// owns the rest and reads the enqueue fields once.
#pragma once
#include <vorix/types.h>

#define DQL_MAX_OBJECT (0xFFFFFFFFu / 16)
#define DQL_MAX_LIMIT ((0xFFFFFFFFu / 2) - DQL_MAX_OBJECT)

namespace vorix {
struct dql {
	// Enqueue path.
	unsigned int queued_total;
	unsigned int avail_mark;
	unsigned int last_queued;

	// Completion path, on a cache line of its own.
	alignas(64) unsigned int limit;
	unsigned int completed_total;
	unsigned int prev_over_limit;
	unsigned int prev_queued_total;
	unsigned int prev_last_queued;
	unsigned int lowest_slack;
	unsigned long slack_start;
	unsigned int max_limit;
	unsigned int min_limit;
	unsigned int hold_time;
};

inline void dql_queued(dql *q, unsigned int count)
{
	q->last_queued = count;
	q->queued_total += count;
}

inline int dql_avail(const dql *q) { return (int)(q->avail_mark - q->queued_total); }

void dql_completed(dql *q, unsigned int count);
void dql_reset(dql *q);
void dql_init(dql *q, unsigned int hold_time);
} // namespace vorix
