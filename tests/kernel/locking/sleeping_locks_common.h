// Helpers of the sleeping-lock tests: host threads are tasks of the host
// scheduler stand-in (tests/shim/sched.cpp); the test decides whether a
// task counts as running on a CPU and marks signals on it.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vorix/list.h>
#include <vorix/sched.h>

namespace vorix_shim {
void task_signal(vorix::task_struct *t, bool fatal);
void task_signal_clear(vorix::task_struct *t);
} // namespace vorix_shim

namespace locktest {
using namespace vorix;

// Generous: spinning waiters on a loaded host wait for descheduled
// threads.
template <typename F>
bool wait_until(F cond)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (!cond()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::sleep_for(std::chrono::microseconds(50));
	}
	return true;
}

inline int list_length(list_head *h)
{
	int n = 0;
	for (list_head *p = READ_ONCE(h->next); p != h; p = READ_ONCE(p->next))
		n++;
	return n;
}

// Asleep in schedule: off its CPU and in a sleeping state.
inline bool asleep(task_struct *t) { return !READ_ONCE(t->on_cpu) && READ_ONCE(t->__state) != TASK_RUNNABLE; }

// A thread that runs `body`, reports its task first, and whose result the
// test reads after join.
struct task_thread {
	std::atomic<task_struct *> task{ nullptr };
	std::atomic<bool> done{ false };
	std::atomic<int> result{ 0 };
	std::thread t;
	explicit task_thread(std::function<int()> body, int prio = 120)
	{
		t = std::thread([this, body, prio] {
			get_current()->prio = prio;
			task = get_current();
			result = body();
			done = true;
		});
		wait_until([this] { return task.load() != nullptr; });
	}
	void join() { t.join(); }
};

// The owner counts as sleeping while this lives, so contenders queue and
// sleep instead of spinning on it.
struct off_cpu {
	off_cpu() { __atomic_store_n(&get_current()->on_cpu, 0, __ATOMIC_SEQ_CST); }
	~off_cpu() { __atomic_store_n(&get_current()->on_cpu, 1, __ATOMIC_SEQ_CST); }
};
} // namespace locktest
