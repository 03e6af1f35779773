// Dynamic queue limits. The limit grows when the queue ran dry while data
// was waiting (starvation), and shrinks by the smallest surplus seen over
// hold_time ticks of continuous busy completions.
#include <vorix/bug.h>
#include <vorix/dynamic_queue_limits.h>
#include <vorix/jiffies.h>

namespace vorix {
static inline unsigned int posdiff(unsigned int a, unsigned int b) { return (int)(a - b) > 0 ? a - b : 0; }

void dql_completed(dql *q, unsigned int count)
{
	unsigned int inprogress, prev_inprogress, limit, ovlimit, completed, num_queued;
	bool all_prev_completed;

	num_queued = READ_ONCE(q->queued_total);
	// Completing more than is outstanding is a fatal error.
	BUG_ON(count > num_queued - q->completed_total);

	completed = q->completed_total + count;
	limit = q->limit;
	ovlimit = posdiff(num_queued - q->completed_total, limit);
	inprogress = num_queued - completed;
	prev_inprogress = q->prev_queued_total - q->completed_total;
	all_prev_completed = (int)(completed - q->prev_queued_total) >= 0;

	if ((ovlimit && !inprogress) || (q->prev_over_limit && all_prev_completed)) {
		// Starved: the queue ran dry while there was more to send.
		limit += posdiff(completed, q->prev_queued_total) + q->prev_over_limit;
		q->slack_start = jiffies;
		q->lowest_slack = 0xFFFFFFFFu;
	} else if (inprogress && prev_inprogress && !all_prev_completed) {
		// More was in flight than needed: note the smallest surplus and
		// take it away once it has held for hold_time.
		unsigned int slack = posdiff(limit + q->prev_over_limit, 2 * count);
		unsigned int slack_last_objs = q->prev_over_limit ? posdiff(q->prev_last_queued, q->prev_over_limit) : 0;
		if (slack_last_objs > slack)
			slack = slack_last_objs;
		if (slack < q->lowest_slack)
			q->lowest_slack = slack;
		if ((long)(jiffies - (q->slack_start + q->hold_time)) > 0) {
			limit = posdiff(limit, q->lowest_slack);
			q->slack_start = jiffies;
			q->lowest_slack = 0xFFFFFFFFu;
		}
	}

	if (limit < q->min_limit)
		limit = q->min_limit;
	if (limit > q->max_limit)
		limit = q->max_limit;
	if (limit != q->limit) {
		q->limit = limit;
		ovlimit = 0;
	}

	q->avail_mark = limit + completed;
	q->prev_over_limit = ovlimit;
	q->prev_last_queued = q->last_queued;
	q->prev_queued_total = num_queued;
	q->completed_total = completed;
}

void dql_reset(dql *q)
{
	q->limit = q->min_limit;
	q->queued_total = 0;
	q->completed_total = 0;
	q->last_queued = 0;
	q->prev_queued_total = 0;
	q->prev_last_queued = 0;
	q->prev_over_limit = 0;
	q->lowest_slack = 0xFFFFFFFFu;
	q->slack_start = jiffies;
}

void dql_init(dql *q, unsigned int hold_time)
{
	q->max_limit = 0x70000000u;
	q->min_limit = 0;
	q->hold_time = hold_time;
	dql_reset(q);
}
} // namespace vorix
