// Host stand-ins for sleeping and waking: every host thread is a task with
// a run state; schedule blocks the thread until a waker sets the state back
// to runnable.
#include <condition_variable>
#include <mutex>
#include <vorix/compiler.h>
#include <vorix/sched.h>
#include <vorix/wait.h>

namespace vorix {
namespace {
struct host_task {
	task_struct task{};
	std::mutex lock;
	std::condition_variable cv;
};

host_task *host_of(task_struct *t) { return container_of(t, host_task, task); }
} // namespace

task_struct *get_current()
{
	thread_local host_task self;
	return &self.task;
}

void set_current_state(int state)
{
	host_task *h = host_of(get_current());
	std::lock_guard<std::mutex> g(h->lock);
	h->task.__state = state;
}

void __set_current_state(int state) { set_current_state(state); }

void schedule()
{
	host_task *h = host_of(get_current());
	std::unique_lock<std::mutex> g(h->lock);
	h->cv.wait(g, [h] { return h->task.__state == TASK_RUNNABLE; });
}

int sched_try_wake_task(task_struct *t, unsigned int state, int)
{
	host_task *h = host_of(t);
	std::lock_guard<std::mutex> g(h->lock);
	if (!(h->task.__state & state))
		return 0;
	h->task.__state = TASK_RUNNABLE;
	h->cv.notify_all();
	return 1;
}

int wake_up_process(task_struct *t) { return sched_try_wake_task(t, TASK_ANY_SLEEP, 0); }

int default_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int flags, void *)
{
	return sched_try_wake_task(static_cast<task_struct *>(wq_entry->private_data), mode, flags);
}
} // namespace vorix
