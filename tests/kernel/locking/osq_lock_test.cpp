// The spinner queue on host threads: a lone spinner, a middle and a last
// node giving up because their task must reschedule, and many spinners
// giving up at random while the queue still admits one head at a time.
#include <gtest/gtest.h>
#include <vector>
#include <vorix/osq_lock.h>
#include "sleeping_locks_common.h"

using namespace vorix;
using namespace locktest;

namespace vorix {
unsigned int lock_host_cpu();
}

namespace {
struct spinner {
	std::atomic<unsigned int> cpu{ ~0u };
	std::atomic<task_struct *> task{ nullptr };
	std::atomic<int> got{ -1 };
	std::atomic<bool> release{ false };
	std::thread t;
	explicit spinner(spinner_queue *q)
	{
		t = std::thread([this, q] {
			task = get_current();
			cpu = lock_host_cpu();
			bool head = spinner_queue_lock(q);
			got = head;
			if (head) {
				while (!release)
					std::this_thread::yield();
				spinner_queue_unlock(q);
			}
			clear_tsk_thread_flag(get_current(), TIF_NEED_RESCHED);
		});
		wait_until([this] { return cpu != ~0u; });
	}
	spinner_node *node() { return spinner_queue_cpu_node(cpu); }
	void finish()
	{
		release = true;
		t.join();
	}
};

u32 tail(spinner_queue *q) { return __atomic_load_n(&q->tail, __ATOMIC_RELAXED); }
} // namespace

TEST(SpinnerQueue, LoneSpinnerNeverTouchesItsLinks)
{
	spinner_queue q = SPINNER_QUEUE_UNLOCKED;
	spinner_node *node = spinner_queue_cpu_node(lock_host_cpu());
	auto *marker = reinterpret_cast<spinner_node *>(0x1234);
	node->prev = marker;
	ASSERT_TRUE(spinner_queue_lock(&q));
	EXPECT_EQ(tail(&q), lock_host_cpu() + 1);
	spinner_queue_unlock(&q);
	EXPECT_EQ(tail(&q), 0u);
	EXPECT_EQ(node->prev, marker);
}

TEST(SpinnerQueue, MiddleAndLastNodesGiveUp)
{
	spinner_queue q = SPINNER_QUEUE_UNLOCKED;
	spinner a(&q);
	ASSERT_TRUE(wait_until([&] { return a.got == 1; }));
	spinner b(&q);
	ASSERT_TRUE(wait_until([&] { return tail(&q) == b.cpu + 1; }));
	spinner c(&q);
	ASSERT_TRUE(wait_until([&] { return READ_ONCE(b.node()->next) == c.node(); }));

	// The middle node leaves: its neighbours are linked to each other.
	set_tsk_thread_flag(b.task, TIF_NEED_RESCHED);
	ASSERT_TRUE(wait_until([&] { return b.got == 0; }));
	b.finish();
	EXPECT_EQ(READ_ONCE(a.node()->next), c.node());
	EXPECT_EQ(READ_ONCE(c.node()->prev), a.node());
	EXPECT_EQ(tail(&q), c.cpu + 1);

	// The last node leaves: the tail goes back to its predecessor.
	set_tsk_thread_flag(c.task, TIF_NEED_RESCHED);
	ASSERT_TRUE(wait_until([&] { return c.got == 0; }));
	c.finish();
	EXPECT_EQ(tail(&q), a.cpu + 1);
	EXPECT_EQ(READ_ONCE(a.node()->next), nullptr);

	spinner d(&q);
	ASSERT_TRUE(wait_until([&] { return READ_ONCE(a.node()->next) == d.node(); }));
	a.finish();
	ASSERT_TRUE(wait_until([&] { return d.got == 1; }));
	d.finish();
	EXPECT_EQ(tail(&q), 0u);
}

// Spinners that give up at random, racing hand-overs: one head at a time,
// and the queue ends empty.
TEST(SpinnerQueue, RandomGiveUpsKeepOneHead)
{
	spinner_queue q = SPINNER_QUEUE_UNLOCKED;
	std::atomic<int> heads{ 0 }, overlap{ 0 }, taken{ 0 };
	std::atomic<bool> stop{ false };
	std::vector<task_struct *> tasks(8);
	std::atomic<int> ready{ 0 }, finished{ 0 };
	std::vector<std::thread> ts;
	for (int i = 0; i < 8; i++)
		ts.emplace_back([&, i] {
			tasks[i] = get_current();
			ready++;
			for (int n = 0; n < 500; n++) {
				if (spinner_queue_lock(&q)) {
					if (heads.fetch_add(1) != 0)
						overlap++;
					taken++;
					for (int k = 0; k < 20; k++)
						__builtin_ia32_pause();
					heads.fetch_sub(1);
					spinner_queue_unlock(&q);
				}
				clear_tsk_thread_flag(get_current(), TIF_NEED_RESCHED);
			}
			// Stay alive while the kicker may still touch this task.
			finished++;
			while (!stop)
				std::this_thread::yield();
		});
	std::thread kicker([&] {
		wait_until([&] { return ready == 8; });
		unsigned int r = 1;
		while (!stop) {
			r = r * 1103515245 + 12345;
			set_tsk_thread_flag(tasks[(r >> 16) % 8], TIF_NEED_RESCHED);
			std::this_thread::yield();
		}
	});
	ASSERT_TRUE(wait_until([&] { return finished == 8; }));
	stop = true;
	kicker.join();
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(overlap, 0);
	EXPECT_GT(taken, 0);
	EXPECT_EQ(tail(&q), 0u);
}
