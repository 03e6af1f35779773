// Wait queues: the exclusive budget, priority placement, the batched walk
// with its bookmark, the unlink before a queue is freed, and a real
// sleeper woken on another host thread.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include <vorix/wait.h>
#include "printk.h"

namespace vorix {
namespace {
// An entry whose wake function answers a fixed result and records calls.
struct probe {
	wait_entry e;
	int result;
	int calls;
	int order; // call number of its last call
};

std::atomic<int> call_counter;

int probe_fn(wait_entry *e, unsigned int, int, void *)
{
	auto *p = container_of(e, probe, e);
	p->calls++;
	p->order = ++call_counter;
	return p->result;
}

void probe_init(probe *p, int result)
{
	p->e.flags = 0;
	p->e.private_data = nullptr;
	p->e.func = probe_fn;
	INIT_LIST_HEAD(&p->e.entry);
	p->result = result;
	p->calls = 0;
	p->order = 0;
}

std::vector<probe *> queue_order(waitqueue_head *wq)
{
	std::vector<probe *> out;
	for (list_head *l = wq->head.next; l != &wq->head; l = l->next)
		out.push_back(container_of(l, probe, e.entry));
	return out;
}

TEST(WaitQueue, ExclusiveBudget)
{
	// Each case: the entries in queue order (exclusive?, result), the
	// budget, the number reported woken and which entries were called.
	struct entry_spec {
		bool exclusive;
		int result;
	};
	static const struct {
		const char *name;
		std::vector<entry_spec> entries;
		int nr;
		int woken;
		std::vector<bool> called;
	} cases[] = {
		{ "budget 0 wakes everything",
		  { { false, 1 }, { true, 1 }, { true, 1 }, { false, 1 } }, 0, 2, { true, true, true, true } },
		{ "budget 1 stops at the first accepting exclusive",
		  { { false, 1 }, { false, 1 }, { true, 1 }, { true, 1 } }, 1, 1, { true, true, true, false } },
		{ "an exclusive entry that declines uses no budget",
		  { { true, 0 }, { true, 1 }, { true, 1 } }, 1, 1, { true, true, false } },
		{ "a negative result stops the walk",
		  { { false, 1 }, { false, -1 }, { true, 1 } }, 0, 0, { true, true, false } },
		{ "budget 2 over three exclusive",
		  { { true, 1 }, { true, 1 }, { true, 1 } }, 2, 2, { true, true, false } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		waitqueue_head wq;
		init_waitqueue_head(&wq);
		std::vector<probe> probes(c.entries.size());
		for (size_t i = 0; i < probes.size(); i++) {
			probe_init(&probes[i], c.entries[i].result);
			if (c.entries[i].exclusive)
				add_wait_queue_exclusive(&wq, &probes[i].e);
			else
				list_add_tail(&probes[i].e.entry, &wq.head);
		}
		EXPECT_EQ(__wake_up(&wq, TASK_NORMAL, c.nr, nullptr), c.woken);
		for (size_t i = 0; i < probes.size(); i++)
			EXPECT_EQ(probes[i].calls, c.called[i] ? 1 : 0) << "entry " << i;
	}
}

TEST(WaitQueue, PriorityEntriesStayAtTheHead)
{
	waitqueue_head wq;
	init_waitqueue_head(&wq);
	probe p1, p2, n1, n2, x1;
	for (probe *p : { &p1, &p2, &n1, &n2, &x1 })
		probe_init(p, 1);
	add_wait_queue_exclusive(&wq, &x1.e);
	add_wait_queue_priority(&wq, &p1.e);
	add_wait_queue(&wq, &n1.e);
	add_wait_queue_priority(&wq, &p2.e);
	add_wait_queue(&wq, &n2.e);
	EXPECT_EQ(p1.e.flags, WQ_FLAG_EXCLUSIVE | WQ_FLAG_PRIORITY);
	std::vector<probe *> want = { &p1, &p2, &n2, &n1, &x1 };
	EXPECT_EQ(queue_order(&wq), want);

	// Already queued: not moved, and "was empty" only for a first entry
	// on an empty queue.
	EXPECT_FALSE(prepare_to_wait_exclusive(&wq, &n1.e, TASK_RUNNABLE));
	EXPECT_EQ(queue_order(&wq), want);
	waitqueue_head empty;
	init_waitqueue_head(&empty);
	probe lone;
	probe_init(&lone, 1);
	EXPECT_TRUE(prepare_to_wait_exclusive(&empty, &lone.e, TASK_RUNNABLE));
	EXPECT_FALSE(prepare_to_wait_exclusive(&empty, &lone.e, TASK_RUNNABLE));

	remove_wait_queue(&wq, &n2.e);
	EXPECT_EQ(n2.e.entry.next, reinterpret_cast<list_head *>(0x100));
	EXPECT_EQ(n2.e.entry.prev, reinterpret_cast<list_head *>(0x122));
}

TEST(WaitQueue, BookmarkWalksSixtyFiveEntriesAtATime)
{
	constexpr int N = 200;
	waitqueue_head wq;
	init_waitqueue_head(&wq);
	std::vector<probe> probes(N);
	for (auto &p : probes) {
		probe_init(&p, 0); // nobody accepts: the budget never runs out
		add_wait_queue_exclusive(&wq, &p.e);
	}
	wait_entry bookmark{};
	INIT_LIST_HEAD(&bookmark.entry);
	int batches = 0, seen = 0;
	do {
		unsigned long flags;
		spin_lock_irqsave(&wq.lock, flags);
		__wake_up_locked_key_bookmark(&wq, TASK_NORMAL, nullptr, &bookmark);
		int now = 0;
		for (auto &p : probes)
			now += p.calls;
		int batch = now - seen;
		seen = now;
		batches++;
		if (bookmark.flags & WQ_FLAG_BOOKMARK) {
			EXPECT_EQ(bookmark.flags, WQ_FLAG_BOOKMARK);
			EXPECT_EQ(batch, 65);
			// The bookmark sits right before the first entry not yet walked.
			EXPECT_EQ(bookmark.entry.next, &probes[seen].e.entry);
		} else {
			EXPECT_EQ(batch, N - 65 * 3);
		}
		spin_unlock_irqrestore(&wq.lock, flags);
	} while (bookmark.flags & WQ_FLAG_BOOKMARK);
	EXPECT_EQ(batches, 4);
	for (auto &p : probes)
		EXPECT_EQ(p.calls, 1);
	// Nothing of the bookmark is left in the queue.
	EXPECT_EQ(queue_order(&wq).size(), (size_t)N);
}

TEST(WaitQueue, BatchedWakeReleasesTheLockBetweenBatches)
{
	constexpr int N = 200;
	waitqueue_head wq;
	init_waitqueue_head(&wq);
	std::vector<probe> probes(N);
	for (auto &p : probes) {
		probe_init(&p, 1);
		list_add_tail(&p.e.entry, &wq.head);
	}
	call_counter = 0;
	// A thread that takes the lock whenever it is free records how far the
	// walk was: only between batches may it get in.
	std::atomic<bool> stop{ false };
	std::vector<int> got_in;
	std::thread prober([&] {
		while (!stop) {
			if (spin_trylock(&wq.lock)) {
				got_in.push_back(call_counter.load());
				spin_unlock(&wq.lock);
			}
		}
	});
	EXPECT_EQ(__wake_up(&wq, TASK_NORMAL, 0, nullptr), 0); // none exclusive
	stop = true;
	prober.join();
	for (int at : got_in)
		EXPECT_TRUE(at % 65 == 0 || at == N) << at;
	for (int i = 0; i < N; i++)
		EXPECT_EQ(probes[i].order, i + 1);
}

TEST(WaitQueue, EntriesLeftBeforeFreeAreUnlinked)
{
	waitqueue_head wq;
	init_waitqueue_head(&wq);
	probe stays;
	probe_init(&stays, 0); // declines, so it stays queued
	add_wait_queue(&wq, &stays.e);
	vorix_shim::printk_log().clear();
	waitqueue_wake_for_free(&wq);
	EXPECT_EQ(stays.calls, 1);
	EXPECT_NE(vorix_shim::printk_log().find("WARNING:"), std::string::npos);
	EXPECT_TRUE(list_empty(&wq.head));
	// Its owner's finish_wait must not reach into the freed head.
	EXPECT_EQ(stays.e.entry.next, &stays.e.entry);
	EXPECT_EQ(stays.e.entry.prev, &stays.e.entry);
	finish_wait(&wq, &stays.e);
}

TEST(WaitQueue, SleeperIsWokenAndUnlinked)
{
	waitqueue_head wq;
	init_waitqueue_head(&wq);
	std::atomic<bool> cond{ false };
	std::atomic<bool> queued{ false };
	wait_entry *seen_entry = nullptr;
	std::thread sleeper([&] {
		wait_entry e;
		init_wait_entry(&e, 0);
		seen_entry = &e;
		for (;;) {
			EXPECT_EQ(prepare_to_wait_event(&wq, &e, TASK_SLEEP_NOSIGNALS), 0);
			queued = true;
			if (cond)
				break;
			schedule();
		}
		finish_wait(&wq, &e);
		EXPECT_EQ(get_current()->__state, (u32)TASK_RUNNABLE);
		EXPECT_TRUE(list_empty(&e.entry));
	});
	while (!queued)
		std::this_thread::yield();
	cond = true;
	wake_up(&wq);
	sleeper.join();
	EXPECT_TRUE(list_empty(&wq.head));
	(void)seen_entry;
}
} // namespace
} // namespace vorix
