// Host stand-ins for sleeping and waking: every host thread is a task with
// a run state; schedule blocks the thread until a waker sets the state back
// to runnable. A thread counts as on a CPU except while blocked there, so
// the sleeping locks' spinners see sleeping owners as such. Deferred
// wake-up lists and task references behave as the scheduler's; signals are
// marked on a task by the test (vorix_shim::task_signal).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vorix/compiler.h>
#include <vorix/preempt.h>
#include <vorix/sched.h>
#include <vorix/wait.h>

namespace vorix {
namespace {
struct host_task {
	task_struct task{};
	std::mutex lock;
	std::condition_variable cv;
	bool fatal_signal = false;
	host_task()
	{
		task.on_cpu = 1;
		task.prio = 120;
		task.usage = 1;
	}
};

host_task *host_of(task_struct *t) { return container_of(t, host_task, task); }
const host_task *host_of(const task_struct *t) { return host_of(const_cast<task_struct *>(t)); }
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
	__atomic_store_n(&h->task.on_cpu, 0, __ATOMIC_SEQ_CST);
	h->cv.wait(g, [h] { return h->task.__state == TASK_RUNNABLE; });
	__atomic_store_n(&h->task.on_cpu, 1, __ATOMIC_SEQ_CST);
}

// One jiffy is a millisecond of host time.
long schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	host_task *h = host_of(get_current());
	std::unique_lock<std::mutex> g(h->lock);
	__atomic_store_n(&h->task.on_cpu, 0, __ATOMIC_SEQ_CST);
	auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
	bool woken = h->cv.wait_until(g, end, [h] { return h->task.__state == TASK_RUNNABLE; });
	h->task.__state = TASK_RUNNABLE;
	__atomic_store_n(&h->task.on_cpu, 1, __ATOMIC_SEQ_CST);
	if (!woken)
		return 0;
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
	return left.count() > 0 ? (long)left.count() : 1;
}

long io_schedule_timeout(long timeout)
{
	int token = io_wait_begin();
	long left = schedule_timeout(timeout);
	io_wait_end(token);
	return left;
}

void sched_schedule_with_preempt_off()
{
	preempt_count_sub(PREEMPT_OFFSET);
	schedule();
	preempt_count_add(PREEMPT_OFFSET);
}

bool need_resched() { return test_tsk_need_resched(get_current()); }

// The host's threads are preempted by the host: no voluntary point to take.
int might_resched() { return 0; }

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

int default_wake_function(wait_entry *wq_entry, unsigned int mode, int flags, void *)
{
	return sched_try_wake_task(static_cast<task_struct *>(wq_entry->private_data), mode, flags);
}

void get_task_struct(task_struct *t) { __atomic_fetch_add(&t->usage, 1, __ATOMIC_SEQ_CST); }
void put_task_struct(task_struct *t)
{
	if (__atomic_sub_fetch(&t->usage, 1, __ATOMIC_SEQ_CST) <= 0)
		__builtin_trap(); // host tasks live as long as their thread
}

void wakeq_add_task(wake_queue *q, task_struct *task)
{
	task_struct *expected = nullptr;
	if (!__atomic_compare_exchange_n(&task->wake_q_next, &expected, WAKE_QUEUE_TAIL, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		return;
	get_task_struct(task);
	*q->lastp = task;
	q->lastp = &task->wake_q_next;
}

void wakeq_add_task_owned(wake_queue *q, task_struct *task)
{
	task_struct *expected = nullptr;
	if (!__atomic_compare_exchange_n(&task->wake_q_next, &expected, WAKE_QUEUE_TAIL, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED)) {
		put_task_struct(task);
		return;
	}
	*q->lastp = task;
	q->lastp = &task->wake_q_next;
}

void wakeq_wake_all(wake_queue *q)
{
	task_struct *t = q->first;
	while (t != WAKE_QUEUE_TAIL) {
		task_struct *next = t->wake_q_next;
		__atomic_store_n(&t->wake_q_next, nullptr, __ATOMIC_SEQ_CST);
		wake_up_process(t);
		put_task_struct(t);
		t = next;
	}
	wakeq_init(q);
}

int io_wait_begin()
{
	task_struct *t = get_current();
	int old = !!(t->sched_wake_flags & TWF_IO_WAIT);
	t->sched_wake_flags |= TWF_IO_WAIT;
	return old;
}

void io_wait_end(int token)
{
	task_struct *t = get_current();
	if (token)
		t->sched_wake_flags |= TWF_IO_WAIT;
	else
		t->sched_wake_flags &= ~TWF_IO_WAIT;
}

bool signal_pending_state(unsigned int state, const task_struct *p)
{
	if (!(state & (TASK_SLEEP_SIGNALS | TASK_FATAL_WAKES)) || !signal_pending(p))
		return false;
	return (state & TASK_SLEEP_SIGNALS) || __atomic_load_n(&host_of(p)->fatal_signal, __ATOMIC_SEQ_CST);
}

u64 sched_clock()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(
		       std::chrono::steady_clock::now().time_since_epoch())
		.count();
}
} // namespace vorix

namespace vorix_shim {
// Marks a signal pending on the task (fatal: SIGKILL) and wakes it if it
// sleeps interruptibly, or killably for a fatal one.
void task_signal(vorix::task_struct *t, bool fatal)
{
	using namespace vorix;
	host_task *h = host_of(t);
	__atomic_store_n(&h->fatal_signal, fatal, __ATOMIC_SEQ_CST);
	set_tsk_thread_flag(t, TIF_SIGPENDING);
	sched_try_wake_task(t, fatal ? TASK_SLEEP_SIGNALS | TASK_FATAL_WAKES : TASK_SLEEP_SIGNALS, 0);
}

void task_signal_clear(vorix::task_struct *t)
{
	using namespace vorix;
	clear_tsk_thread_flag(t, TIF_SIGPENDING);
	__atomic_store_n(&host_of(t)->fatal_signal, false, __ATOMIC_SEQ_CST);
}
} // namespace vorix_shim
