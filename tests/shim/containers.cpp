// Host stand-ins for RCU and for warning reports.
//
// RCU: every thread that enters a read-side section registers a counter that
// is odd while it is inside its outermost section. A grace period snapshots
// the counters and waits until each odd one has moved on. call_rcu queues;
// the queue runs at rcu_grace_period(), synchronize_rcu(), rcu_barrier(), or
// by itself once it grows long (when the caller is outside any section), so
// long randomized runs do not hoard freed nodes.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>
#include <vorix/bug.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>
#include "containers.h"

namespace vorix_shim {
long warn_count;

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

void __warn_report(const char *file, int line)
{
	vorix_shim::warn_count++;
	std::fprintf(stderr, "WARNING: at %s:%d\n", file, line);
}

void __bug_report(const char *file, int line)
{
	std::fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	std::abort();
}
} // namespace vorix
