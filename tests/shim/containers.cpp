// Host stand-ins for RCU, warning reports, preemption and the page
// allocator (pages over aligned_alloc, counted, failing on demand),
// random numbers and a work queue with one worker thread.
//
// RCU: every thread that enters a read-side section registers a counter that
// is odd while it is inside its outermost section. A grace period snapshots
// the counters and waits until each odd one has moved on. call_rcu queues;
// the queue runs at rcu_grace_period(), synchronize_rcu(), rcu_barrier(), or
// by itself once it grows long (when the caller is outside any section), so
// long randomized runs do not hoard freed nodes.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <random>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
#include <vorix/bug.h>
#include <vorix/gfp.h>
#include <vorix/mutex.h>
#include <vorix/percpu.h>
#include <vorix/random.h>
#include <vorix/rcupdate.h>
#include <vorix/seq_file.h>
#include <vorix/slab.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>
#include "containers.h"
#include "data.h"
#include "shim.h"

namespace vorix_shim {
long pages_live() { return arena_pages_in_use(); }
std::atomic<size_t> kvmalloc_fail_above;

namespace {
struct reader {
	std::atomic<unsigned long> seq{0};
	int nesting = 0;
};
std::mutex registry_lock;
std::vector<reader *> registry;
std::mutex queue_lock;
std::vector<vorix::rcu_head *> queue;
std::mutex gp_lock;

reader *this_reader()
{
	thread_local reader *r = [] {
		auto *n = new reader;
		std::lock_guard<std::mutex> g(registry_lock);
		registry.push_back(n);
		return n;
	}();
	return r;
}

void wait_for_readers()
{
	reader *self = this_reader();
	std::vector<std::pair<reader *, unsigned long>> snap;
	{
		std::lock_guard<std::mutex> g(registry_lock);
		for (reader *r : registry) {
			unsigned long s = r->seq.load(std::memory_order_seq_cst);
			if ((s & 1) && r != self)
				snap.emplace_back(r, s);
		}
	}
	for (auto &[r, s] : snap)
		while (r->seq.load(std::memory_order_seq_cst) == s)
			std::this_thread::yield();
}

void run(vorix::rcu_head *h)
{
	if (vorix::__is_kfree_rcu_offset(h->func))
		vorix::kfree(reinterpret_cast<char *>(h) - reinterpret_cast<unsigned long>(h->func));
	else
		h->func(h);
}
} // namespace

void rcu_grace_period()
{
	std::lock_guard<std::mutex> gp(gp_lock);
	std::vector<vorix::rcu_head *> batch;
	{
		std::lock_guard<std::mutex> g(queue_lock);
		batch.swap(queue);
	}
	wait_for_readers();
	for (auto *h : batch)
		run(h);
}

long rcu_pending_callbacks()
{
	std::lock_guard<std::mutex> g(queue_lock);
	return (long)queue.size();
}
} // namespace vorix_shim

namespace vorix {
void __rcu_read_lock()
{
	auto *r = vorix_shim::this_reader();
	if (r->nesting++ == 0)
		r->seq.fetch_add(1, std::memory_order_seq_cst);
}

void __rcu_read_unlock()
{
	auto *r = vorix_shim::this_reader();
	if (--r->nesting == 0)
		r->seq.fetch_add(1, std::memory_order_seq_cst);
	if (r->nesting < 0)
		std::abort();
}

void call_rcu(rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	size_t n;
	{
		std::lock_guard<std::mutex> g(vorix_shim::queue_lock);
		vorix_shim::queue.push_back(head);
		n = vorix_shim::queue.size();
	}
	if (n >= 4096 && vorix_shim::this_reader()->nesting == 0)
		vorix_shim::rcu_grace_period();
}

void synchronize_rcu() { vorix_shim::wait_for_readers(); }

void rcu_barrier() { vorix_shim::rcu_grace_period(); }

namespace {
thread_local int preempt_depth;
}
void preempt_disable() { preempt_depth++; }
void preempt_enable()
{
	if (--preempt_depth < 0)
		std::abort();
}
void preempt_count_add(int val) { preempt_depth += val; }
void preempt_count_sub(int val) { preempt_depth -= val; }
int preempt_count() { return preempt_depth; }
bool in_interrupt() { return preempt_depth & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK); }
// Soft interrupts run on the host only where the interrupt layer's own
// library is linked; elsewhere re-enabling only lowers the count.
__attribute__((weak)) void __local_bh_enable_ip(unsigned long, unsigned int cnt) { preempt_count_sub(cnt); }
__attribute__((weak)) void _local_bh_enable() { preempt_count_sub(SOFTIRQ_DISABLE_OFFSET); }


// Whole pages come from the data layer's page arena (data.cpp).

// Weak: tests that link the allocator's own kvmalloc use that one.
__attribute__((weak)) void *kvmalloc_node(size_t size, gfp_t flags, int)
{
	if (vorix_shim::kvmalloc_fail_above && size > vorix_shim::kvmalloc_fail_above)
		return nullptr;
	return kmalloc(size, flags);
}
__attribute__((weak)) void kvfree(const void *p) { kfree(p); }

u32 get_random_u32()
{
	thread_local std::mt19937 rng(std::random_device{}());
	return rng();
}


// One worker thread runs the queued work items in order.
namespace {
struct work_queue {
	std::mutex lock;
	std::condition_variable cv;
	std::deque<work_struct *> queue;
	work_struct *running = nullptr;
	work_queue()
	{
		std::thread([this] {
			std::unique_lock<std::mutex> g(lock);
			for (;;) {
				cv.wait(g, [this] { return !queue.empty(); });
				work_struct *w = queue.front();
				queue.pop_front();
				w->data &= ~1UL;
				running = w;
				g.unlock();
				w->func(w);
				g.lock();
				running = nullptr;
				cv.notify_all();
			}
		}).detach();
	}
};
work_queue &wq()
{
	static work_queue *q = new work_queue; // lives until exit, like the kernel's
	return *q;
}
} // namespace

bool schedule_work(work_struct *work)
{
	auto &q = wq();
	std::lock_guard<std::mutex> g(q.lock);
	if (work_pending(work))
		return false;
	work->data |= 1;
	q.queue.push_back(work);
	q.cv.notify_all();
	return true;
}

bool cancel_work_sync(work_struct *work)
{
	auto &q = wq();
	std::unique_lock<std::mutex> g(q.lock);
	bool was = work_pending(work);
	if (was) {
		q.queue.erase(std::find(q.queue.begin(), q.queue.end(), work));
		work->data &= ~1UL;
	}
	q.cv.wait(g, [&] { return q.running != work; });
	return was;
}

bool flush_work(work_struct *work)
{
	auto &q = wq();
	std::unique_lock<std::mutex> g(q.lock);
	bool busy = work_pending(work) || q.running == work;
	q.cv.wait(g, [&] { return !work_pending(work) && q.running != work; });
	return busy;
}



} // namespace vorix
