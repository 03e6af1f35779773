// Completions: a count of signalled but unconsumed events and the tasks
// waiting for one. `done` all ones means completed for everybody.
#pragma once
#include <vorix/swait.h>
#include <vorix/types.h>

namespace vorix {
struct completion {
	unsigned int done;
	swait_queue_head wait;
};

constexpr unsigned int COMPLETION_ALL = 0xffffffffu;

#define COMPLETION_INITIALIZER(work) { 0, __SWAIT_QUEUE_HEAD_INIT((work).wait) }
#define DECLARE_COMPLETION(work) ::vorix::completion work = COMPLETION_INITIALIZER(work)

inline void init_completion(completion *x)
{
	x->done = 0;
	__init_swait_queue_head(&x->wait);
}
inline void reinit_completion(completion *x) { x->done = 0; }

void complete(completion *x);
void complete_wake_on_this_cpu(completion *x);
void complete_all(completion *x);
bool try_wait_for_completion(completion *x);
bool completion_done(completion *x);

void wait_for_completion(completion *x);
void wait_for_completion_io(completion *x);
int wait_for_completion_interruptible(completion *x);
int wait_for_completion_killable(completion *x);
int wait_for_completion_state(completion *x, unsigned int state);
// Timed forms: 0 on timeout, else the jiffies left (at least 1); the
// interruptible and killable ones -ERESTARTSYS when a signal ended them.
unsigned long wait_for_completion_timeout(completion *x, unsigned long timeout);
unsigned long wait_for_completion_io_timeout(completion *x, unsigned long timeout);
long wait_for_completion_interruptible_timeout(completion *x, unsigned long timeout);
long wait_for_completion_killable_timeout(completion *x, unsigned long timeout);
} // namespace vorix
