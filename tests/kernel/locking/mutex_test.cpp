// The mutex on host threads over the host scheduler stand-in: wake-up of
// exactly the first waiter, the hand-off a woken first waiter demands and
// the pickup that only it can complete, signals for the interruptible and
// killable forms, and mutual exclusion under load.
#include <gtest/gtest.h>
#include <vector>
#include <vorix/errno.h>
#include <vorix/lock_events.h>
#include <vorix/mutex.h>
#include "sleeping_locks_common.h"

using namespace vorix;
using namespace locktest;

namespace {
unsigned long word(mutex *m) { return __atomic_load_n(&m->owner, __ATOMIC_RELAXED); }
unsigned long self() { return (unsigned long)get_current(); }
} // namespace

TEST(Mutex, UnlockWakesExactlyTheFirstWaiter)
{
	DEFINE_MUTEX(m);
	mutex_lock(&m);
	EXPECT_EQ(word(&m), self());
	std::atomic<int> order{ 0 };
	task_thread *w[2];
	{
		off_cpu sleeping_owner;
		for (int i = 0; i < 2; i++) {
			w[i] = new task_thread([&] {
				mutex_lock(&m);
				int n = ++order;
				mutex_unlock(&m);
				return n;
			});
			ASSERT_TRUE(wait_until([&] { return list_length(&m.wait_list) == i + 1 && asleep(w[i]->task); }));
		}
		EXPECT_EQ(word(&m), self() | MUTEX_FLAG_WAITERS);
	}
	mutex_unlock(&m);
	w[0]->join();
	w[1]->join();
	EXPECT_EQ(w[0]->result, 1);
	EXPECT_EQ(w[1]->result, 2);
	EXPECT_EQ(word(&m), 0ul) << "flags go with the last waiter";
	delete w[0];
	delete w[1];
}

// A first waiter woken while the owner still holds the lock asks for a
// hand-off; the unlock then names it as owner with pickup set, and nobody
// else gets in before it has taken the lock.
TEST(Mutex, WokenFirstWaiterGetsHandOff)
{
	DEFINE_MUTEX(m);
	mutex_lock(&m);
	std::atomic<bool> release{ false };
	task_thread *w;
	{
		off_cpu sleeping_owner;
		w = new task_thread([&] {
			mutex_lock(&m);
			unsigned long v = word(&m);
			while (!release)
				std::this_thread::yield();
			mutex_unlock(&m);
			return (int)(v == self());
		});
		ASSERT_TRUE(wait_until([&] { return asleep(w->task); }));
		wake_up_process(w->task);
		ASSERT_TRUE(wait_until([&] { return (word(&m) & MUTEX_FLAG_HANDOFF) && asleep(w->task); }));
		EXPECT_EQ(word(&m), self() | MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF);
	}
	mutex_unlock(&m);
	// Handed over: the word names the waiter (pickup) or it already owns it.
	EXPECT_EQ(mutex_trylock(&m), 0);
	EXPECT_EQ(mutex_owner(&m), w->task.load());
	release = true;
	w->join();
	EXPECT_EQ(w->result, 1) << "the waiter owned it with no flags left";
	EXPECT_EQ(word(&m), 0ul);
	delete w;
}

TEST(Mutex, PickupIsCompletedOnlyByTheNamedTask)
{
	DEFINE_MUTEX(m);
	task_thread other([] { return 0; });
	other.join();
	__atomic_store_n(&m.owner, (unsigned long)other.task.load() | MUTEX_FLAG_PICKUP | MUTEX_FLAG_WAITERS,
			 __ATOMIC_RELAXED);
	EXPECT_EQ(mutex_trylock(&m), 0);
	__atomic_store_n(&m.owner, self() | MUTEX_FLAG_PICKUP | MUTEX_FLAG_WAITERS, __ATOMIC_RELAXED);
	EXPECT_EQ(mutex_trylock(&m), 1);
	EXPECT_EQ(word(&m), self() | MUTEX_FLAG_WAITERS) << "pickup cleared, waiters kept";
	__atomic_store_n(&m.owner, self(), __ATOMIC_RELAXED);
	mutex_unlock(&m);
	EXPECT_EQ(word(&m), 0ul);
}

// The unlock side of a hand-off, on a crafted wait list: the first
// waiter's task is written as owner with pickup (waiters kept); with
// nobody waiting the handoff flag alone leaves the mutex free.
TEST(Mutex, UnlockHandsOffToFirstWaiterWithPickup)
{
	std::atomic<bool> release{ false };
	task_thread other([&] {
		while (!release)
			std::this_thread::yield();
		return 0;
	});
	DEFINE_MUTEX(m);
	mutex_wait_entry e{ {}, other.task, nullptr };
	list_add_tail(&e.list, &m.wait_list);
	__atomic_store_n(&m.owner, self() | MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF, __ATOMIC_RELAXED);
	mutex_unlock(&m);
	EXPECT_EQ(word(&m), (unsigned long)other.task.load() | MUTEX_FLAG_WAITERS | MUTEX_FLAG_PICKUP);
	EXPECT_EQ(mutex_trylock(&m), 0);
	list_del(&e.list);
	release = true;
	other.join();

	DEFINE_MUTEX(m2);
	__atomic_store_n(&m2.owner, self() | MUTEX_FLAG_HANDOFF, __ATOMIC_RELAXED);
	mutex_unlock(&m2);
	EXPECT_EQ(word(&m2), 0ul);
	EXPECT_EQ(mutex_trylock(&m2), 1);
	mutex_unlock(&m2);
}

TEST(Mutex, SignalsEndInterruptibleAndKillableWaits)
{
	const struct {
		bool killable, fatal;
		int ret;
	} cases[] = { { false, false, -EINTR }, { false, true, -EINTR }, { true, false, 0 }, { true, true, -EINTR } };
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "killable " << c.killable << " fatal " << c.fatal);
		DEFINE_MUTEX(m);
		mutex_lock(&m);
		task_thread *w;
		{
			off_cpu sleeping_owner;
			w = new task_thread([&] {
				int r = c.killable ? mutex_lock_killable(&m) : mutex_lock_interruptible(&m);
				if (r == 0)
					mutex_unlock(&m);
				vorix_shim::task_signal_clear(get_current());
				return r;
			});
			ASSERT_TRUE(wait_until([&] { return asleep(w->task); }));
			vorix_shim::task_signal(w->task, c.fatal);
			if (c.ret == 0) {
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
				EXPECT_FALSE(w->done) << "an ordinary signal leaves a killable wait alone";
			} else {
				ASSERT_TRUE(wait_until([&] { return w->done.load(); }));
				EXPECT_EQ(word(&m), self()) << "the leaving waiter clears the flags";
				EXPECT_TRUE(list_empty(&m.wait_list));
			}
		}
		mutex_unlock(&m);
		w->join();
		EXPECT_EQ(w->result, c.ret);
		delete w;
	}
}

TEST(Mutex, AtomicDecAndLockTakesTheLockOnlyForTheLastDrop)
{
	DEFINE_MUTEX(m);
	atomic_t cnt = ATOMIC_INIT(5);
	EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), 0);
	EXPECT_EQ(atomic_read(&cnt), 4);
	EXPECT_FALSE(mutex_is_locked(&m));
	atomic_set(&cnt, 1);
	EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), 1);
	EXPECT_EQ(atomic_read(&cnt), 0);
	EXPECT_EQ(mutex_owner(&m), get_current());
	mutex_unlock(&m);
}

TEST(Mutex, GuardReleasesEarlyOrAtScopeEnd)
{
	DEFINE_MUTEX(m);
	{
		MutexGuard g(&m);
		EXPECT_TRUE(mutex_is_locked(&m));
		g.unlock();
		EXPECT_FALSE(mutex_is_locked(&m));
		EXPECT_EQ(mutex_trylock(&m), 1);
		mutex_unlock(&m);
	}
	{
		MutexGuard g(&m);
	}
	EXPECT_FALSE(mutex_is_locked(&m));
}

// Spinning, sleeping, hand-offs and trylocks mixed: exclusive throughout.
TEST(Mutex, ExclusiveUnderLoad)
{
	DEFINE_MUTEX(m);
	long counter = 0;
	std::atomic<int> inside{ 0 }, overlap{ 0 };
	std::vector<std::thread> ts;
	for (int t = 0; t < 8; t++)
		ts.emplace_back([&, t] {
			for (int i = 0; i < 3000; i++) {
				if ((i + t) % 3 == 0) {
					while (!mutex_trylock(&m))
						std::this_thread::yield();
				} else {
					mutex_lock(&m);
				}
				if (inside.fetch_add(1))
					overlap++;
				counter++;
				if (i % 64 == 0)
					std::this_thread::sleep_for(std::chrono::microseconds(50));
				inside.fetch_sub(1);
				mutex_unlock(&m);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(counter, 8 * 3000);
	EXPECT_EQ(overlap, 0);
	EXPECT_EQ(word(&m), 0ul);
	EXPECT_TRUE(list_empty(&m.wait_list));
}
