// The counting semaphore on host threads over the host scheduler stand-in:
// units handed to sleepers in arrival order, the timeout and trylock
// results, and no unit lost when a signal and an up() race for a sleeper.
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include <vorix/errno.h>
#include <vorix/semaphore.h>
#include "sleeping_locks_common.h"

using namespace vorix;
using namespace locktest;

TEST(Semaphore, TrylockAndTimeout)
{
	DEFINE_SEMAPHORE(s, 1);
	EXPECT_EQ(down_trylock(&s), 0);
	EXPECT_EQ(s.count, 0u);
	EXPECT_EQ(down_trylock(&s), 1) << "no unit: 1, not 0";
	EXPECT_EQ(down_timeout(&s, 0), -ETIME);
	EXPECT_TRUE(list_empty(&s.wait_list));
	auto t0 = std::chrono::steady_clock::now();
	EXPECT_EQ(down_timeout(&s, 20), -ETIME);
	EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
	up(&s);
	EXPECT_EQ(down_timeout(&s, 20), 0);
	EXPECT_EQ(s.count, 0u);
}

TEST(Semaphore, SleepersGetUnitsInArrivalOrder)
{
	DEFINE_SEMAPHORE(s, 0);
	std::atomic<int> order{ 0 };
	std::vector<std::unique_ptr<task_thread>> ts;
	for (int i = 0; i < 3; i++) {
		ts.push_back(std::make_unique<task_thread>([&] {
			down(&s);
			return ++order;
		}));
		ASSERT_TRUE(wait_until([&] { return list_length(&s.wait_list) == i + 1 && asleep(ts[i]->task); }));
	}
	for (int i = 0; i < 3; i++) {
		up(&s);
		EXPECT_EQ(s.count, 0u) << "a handed unit never shows in the count";
		ASSERT_TRUE(wait_until([&] { return ts[i]->done.load(); }));
		EXPECT_EQ(ts[i]->result, i + 1);
	}
	for (auto &t : ts)
		t->join();
}

// A signal and an up() racing for one interruptible sleeper: either it took
// the unit or the unit is still in the count, never neither.
TEST(Semaphore, SignalRacingUpLosesNoUnit)
{
	for (int round = 0; round < 200; round++) {
		DEFINE_SEMAPHORE(s, 0);
		task_thread t([&] {
			int r = down_interruptible(&s);
			vorix_shim::task_signal_clear(get_current());
			return r;
		});
		ASSERT_TRUE(wait_until([&] { return list_length(&s.wait_list) == 1 && asleep(t.task); }));
		std::thread sig([&] { vorix_shim::task_signal(t.task, false); });
		up(&s);
		sig.join();
		t.join();
		if (t.result == 0)
			EXPECT_EQ(s.count, 0u);
		else
			EXPECT_EQ(t.result == -EINTR && s.count == 1, true) << t.result << " " << s.count;
		EXPECT_TRUE(list_empty(&s.wait_list));
	}
}

TEST(Semaphore, CountBoundsHoldersUnderLoad)
{
	DEFINE_SEMAPHORE(s, 3);
	std::atomic<int> inside{ 0 }, over{ 0 };
	std::vector<std::thread> ts;
	for (int t = 0; t < 8; t++)
		ts.emplace_back([&] {
			for (int i = 0; i < 1000; i++) {
				down(&s);
				if (inside.fetch_add(1) >= 3)
					over++;
				std::this_thread::yield();
				inside.fetch_sub(1);
				up(&s);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(over, 0);
	EXPECT_EQ(s.count, 3u);
}
