// The reader-writer semaphore on host threads over the host scheduler
// stand-in, with the test moving jiffies: readers queue behind a waiting
// writer, the hand-off a writer demands after 4 jiffies (at once when it
// is real-time), grants of queued readers on downgrade and in batches of
// 256, and exclusion under load.
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include <vorix/jiffies.h>
#include <vorix/rwsem.h>
#include "sleeping_locks_common.h"

using namespace vorix;
using namespace locktest;

namespace {
long count(rwsem *s) { return __atomic_load_n(&s->count, __ATOMIC_RELAXED); }

std::unique_ptr<task_thread> reader(rwsem *s, std::atomic<bool> *release = nullptr)
{
	return std::make_unique<task_thread>([s, release] {
		down_read(s);
		while (release && !*release)
			std::this_thread::yield();
		up_read(s);
		return 1;
	});
}
} // namespace

// A writer queued behind readers: a newly arriving reader queues behind it
// instead of stealing. Woken before more than 4 jiffies have passed the writer only
// goes back to sleep; after them it demands the semaphore (a real-time
// writer does so at its first failed attempt), and newcomers stay out
// until it has had it. The last reader leaving wakes it.
TEST(Rwsem, WaitingWriterDemandsHandOffAfterFourJiffies)
{
	const struct {
		int prio;
		unsigned long wait;
		bool handoff;
	} cases[] = { { 120, 4, false }, { 120, 5, true }, { 50, 0, true } };
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "prio " << c.prio << " waited " << c.wait);
		DECLARE_RWSEM(s);
		down_read(&s);
		std::atomic<bool> w_release{ false };
		task_thread w(
			[&] {
				down_write(&s);
				while (!w_release)
					std::this_thread::yield();
				up_write(&s);
				return 1;
			},
			c.prio);
		ASSERT_TRUE(wait_until([&] { return asleep(w.task) && list_length(&s.wait_list) == 1; }));
		EXPECT_EQ(count(&s) & ~RWSEM_FLAG_HANDOFF, RWSEM_READER_BIAS | RWSEM_FLAG_WAITERS);

		auto r1 = reader(&s);
		ASSERT_TRUE(wait_until([&] { return asleep(r1->task) && list_length(&s.wait_list) == 2; }));

		jiffies = jiffies + c.wait;
		wake_up_process(w.task);
		ASSERT_TRUE(wait_until([&] { return asleep(w.task); }));
		EXPECT_EQ(bool(count(&s) & RWSEM_FLAG_HANDOFF), c.handoff);
		if (c.handoff) {
			EXPECT_EQ(down_read_trylock(&s), 0);
			EXPECT_EQ(down_write_trylock(&s), 0);
		}

		up_read(&s);
		ASSERT_TRUE(wait_until([&] { return count(&s) & RWSEM_WRITER_LOCKED; }));
		EXPECT_EQ(s.owner, (unsigned long)w.task.load());
		EXPECT_FALSE(count(&s) & RWSEM_FLAG_HANDOFF);
		EXPECT_FALSE(r1->done);
		w_release = true;
		w.join();
		r1->join();
		EXPECT_EQ(count(&s), 0);
		EXPECT_TRUE(list_empty(&s.wait_list));
	}
}

TEST(Rwsem, DowngradeGrantsQueuedReadersAndKeepsItsOwnRead)
{
	DECLARE_RWSEM(s);
	down_write(&s);
	std::atomic<bool> release{ false };
	std::vector<std::unique_ptr<task_thread>> rs;
	for (int i = 0; i < 3; i++) {
		rs.push_back(reader(&s, &release));
		ASSERT_TRUE(wait_until([&] { return list_length(&s.wait_list) == i + 1 && asleep(rs[i]->task); }));
	}
	downgrade_write(&s);
	EXPECT_EQ(count(&s), 4 * RWSEM_READER_BIAS) << "all granted with one add; waiters bit gone";
	EXPECT_TRUE(list_empty(&s.wait_list));
	EXPECT_TRUE(s.owner & RWSEM_OWNER_READER);
	EXPECT_EQ(down_write_trylock(&s), 0);
	release = true;
	for (auto &r : rs)
		r->join();
	EXPECT_EQ(count(&s), RWSEM_READER_BIAS);
	up_read(&s);
	EXPECT_EQ(count(&s), 0);
}

TEST(Rwsem, ReadersAreGrantedAtMost256AtATime)
{
	DECLARE_RWSEM(s);
	down_write(&s);
	std::atomic<bool> release{ false };
	std::vector<std::unique_ptr<task_thread>> rs;
	for (int i = 0; i < 300; i++)
		rs.push_back(reader(&s, &release));
	ASSERT_TRUE(wait_until([&] { return list_length(&s.wait_list) == 300; }));
	up_write(&s);
	ASSERT_TRUE(wait_until([&] { return list_length(&s.wait_list) == 44; }));
	EXPECT_EQ(count(&s), 256 * RWSEM_READER_BIAS | RWSEM_FLAG_WAITERS);
	release = true;
	for (auto &r : rs)
		r->join();
	EXPECT_EQ(count(&s), 0);
	EXPECT_TRUE(list_empty(&s.wait_list));
}

TEST(Rwsem, KillableWaitsEndOnlyForFatalSignals)
{
	DECLARE_RWSEM(s);
	down_write(&s);
	std::unique_ptr<task_thread> w;
	{
		off_cpu sleeping_owner;
		w = std::make_unique<task_thread>([&] {
			int r = down_write_killable(&s);
			vorix_shim::task_signal_clear(get_current());
			return r;
		});
		ASSERT_TRUE(wait_until([&] { return asleep(w->task); }));
		vorix_shim::task_signal(w->task, false);
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		EXPECT_FALSE(w->done);
		vorix_shim::task_signal(w->task, true);
		w->join();
	}
	EXPECT_EQ(w->result, -4);
	EXPECT_EQ(count(&s), RWSEM_WRITER_LOCKED) << "the last waiter leaving clears the flags";
	up_write(&s);
	EXPECT_EQ(count(&s), 0);
}

TEST(Rwsem, WritersExclusiveUnderLoad)
{
	DECLARE_RWSEM(s);
	long value = 0;
	std::atomic<int> readers{ 0 }, writers{ 0 }, bad{ 0 };
	std::vector<std::thread> ts;
	for (int t = 0; t < 8; t++)
		ts.emplace_back([&, t] {
			for (int i = 0; i < 1500; i++) {
				if ((i + t) % 4 == 0) {
					down_write(&s);
					if (writers.fetch_add(1) || readers)
						bad++;
					value++;
					writers.fetch_sub(1);
					if (i % 8 == 0) {
						downgrade_write(&s);
						readers++;
						readers--;
						up_read(&s);
					} else {
						up_write(&s);
					}
				} else {
					down_read(&s);
					readers++;
					if (writers)
						bad++;
					readers--;
					up_read(&s);
				}
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(bad, 0);
	EXPECT_EQ(value, 8 * 1500 / 4);
	EXPECT_EQ(count(&s), 0);
}
