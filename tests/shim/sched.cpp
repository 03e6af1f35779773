// Host stand-ins for sleeping and waking: every host thread is a task with
// a run state; schedule blocks the thread until a waker sets the state back
// to running.
#include <condition_variable>
#include <mutex>
#include <vorix/sched.h>
#include <vorix/wait.h>

namespace vorix {
struct task_struct {
	std::mutex lock;
	std::condition_variable cv;
	int state = TASK_RUNNING;
};

task_struct *get_current()
{
	thread_local task_struct self;
	return &self;
}

void set_current_state(int state)
{
	task_struct *t = get_current();
	std::lock_guard<std::mutex> g(t->lock);
	t->state = state;
}

void schedule()
{
	task_struct *t = get_current();
	std::unique_lock<std::mutex> g(t->lock);
	t->cv.wait(g, [t] { return t->state == TASK_RUNNING; });
}

int default_wake_function(wait_queue_entry *wq_entry, unsigned int mode, int, void *)
{
	task_struct *t = static_cast<task_struct *>(wq_entry->private_data);
	std::lock_guard<std::mutex> g(t->lock);
	if (!(t->state & (int)mode))
		return 0;
	t->state = TASK_RUNNING;
	t->cv.notify_all();
	return 1;
}
} // namespace vorix
