// Bitmap tag queue: wake-batch rules, batched wake-ups over the 8 queues,
// batched get and put, and the statistics text.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <vorix/percpu.h>
#include <vorix/sbitmap_queue.h>
#include "containers.h"

using namespace vorix;

namespace {
struct waiter {
	sbq_waiter w{};
	int woken = 0;
};

// Like an autoremove wake function: the woken entry leaves the queue.
int wake_fn(wait_entry *e, unsigned int, int, void *)
{
	auto *sw = container_of(e, sbq_waiter, entry);
	reinterpret_cast<waiter *>(sw)->woken++;
	list_del_init(&e->entry);
	return 1;
}

void init_waiter(waiter *w)
{
	w->w.owner = nullptr;
	w->w.entry.flags = 0;
	w->w.entry.func = wake_fn;
	INIT_LIST_HEAD(&w->w.entry.entry);
}

TEST(SbitmapQueue, WakeBatchRules)
{
	struct {
		u32 depth, min_shallow, want;
	} cases[] = {{256, 0xFFFFFFFF, 8}, {32, 0xFFFFFFFF, 4}, {7, 0xFFFFFFFF, 1}, {256, 4, 4}};
	for (auto &c : cases) {
		sbitmap_queue q{};
		ASSERT_EQ(sbitmap_queue_init_node(&q, c.depth, -1, false, GFP_KERNEL, -1), 0);
		if (c.min_shallow != 0xFFFFFFFF)
			sbitmap_queue_min_shallow_depth(&q, c.min_shallow);
		EXPECT_EQ(q.wake_batch, c.want) << c.depth << " " << c.min_shallow;
		sbitmap_queue_free(&q);
	}
	sbitmap_queue q{};
	ASSERT_EQ(sbitmap_queue_init_node(&q, 256, -1, false, GFP_KERNEL, -1), 0);
	sbitmap_queue_recalculate_wake_batch(&q, 8);
	EXPECT_EQ(q.wake_batch, 4u);
	sbitmap_queue_resize(&q, 16);
	EXPECT_EQ(q.wake_batch, 2u);
	long w = vorix_shim::warn_count();
	sbitmap_queue_min_shallow_depth(&q, 4);
	EXPECT_GE(sbitmap_queue_get_shallow(&q, 2), 0);
	EXPECT_EQ(vorix_shim::warn_count(), w + 1) << "a limit below the minimum is a caller error";
	sbitmap_queue_free(&q);
}

TEST(SbitmapQueue, BatchedWakeUps)
{
	sbitmap_queue q{};
	ASSERT_EQ(sbitmap_queue_init_node(&q, 256, -1, false, GFP_KERNEL, -1), 0);
	ASSERT_EQ(q.wake_batch, 8u);
	std::vector<int> tags;
	for (int i = 0; i < 40; i++)
		tags.push_back(__sbitmap_queue_get(&q));
	// No waiter: nothing counted.
	sbitmap_queue_clear(&q, tags[0], 0);
	EXPECT_EQ(q.freed_count, 0u);
	EXPECT_EQ(q.woken_count, 0u);

	waiter a;
	init_waiter(&a);
	sbitmap_prepare_to_wait(&q, &q.ws[0], &a.w, TASK_SLEEP_NOSIGNALS);
	EXPECT_EQ(q.ws_active, 1);
	for (int i = 1; i <= 7; i++)
		sbitmap_queue_clear(&q, tags[i], 0);
	EXPECT_EQ(a.woken, 0) << "7 freed tags wake nobody";
	sbitmap_queue_clear(&q, tags[8], 0);
	EXPECT_EQ(a.woken, 1) << "the 8th does";
	EXPECT_EQ(q.woken_count, 8u);
	sbitmap_finish_wait(&q, &q.ws[0], &a.w);
	EXPECT_EQ(q.ws_active, 0);
	EXPECT_EQ(a.w.owner, nullptr);

	// A round spreads over the queues in rotation from wake_index.
	waiter b[3];
	for (auto &x : b)
		init_waiter(&x);
	sbitmap_add_wait_queue(&q, &q.ws[5], &b[0].w);
	sbitmap_add_wait_queue(&q, &q.ws[5], &b[0].w);
	EXPECT_EQ(q.ws_active, 1) << "a registered waiter is left unchanged";
	sbitmap_prepare_to_wait(&q, &q.ws[6], &b[1].w, TASK_SLEEP_NOSIGNALS);
	sbitmap_prepare_to_wait(&q, &q.ws[2], &b[2].w, TASK_SLEEP_NOSIGNALS);
	sbitmap_queue_wake_all(&q);
	EXPECT_EQ(b[1].woken + b[2].woken, 2);
	EXPECT_EQ(b[0].woken, 1) << "non-exclusive waiters are woken too";
	sbitmap_del_wait_queue(&b[0].w);
	sbitmap_finish_wait(&q, &q.ws[6], &b[1].w);
	sbitmap_finish_wait(&q, &q.ws[2], &b[2].w);
	EXPECT_EQ(q.ws_active, 0);

	waiter c[2];
	for (auto &x : c) {
		init_waiter(&x);
	}
	sbitmap_prepare_to_wait(&q, &q.ws[3], &c[0].w, TASK_SLEEP_NOSIGNALS);
	sbitmap_prepare_to_wait(&q, &q.ws[7], &c[1].w, TASK_SLEEP_NOSIGNALS);
	q.wake_index = 1;
	sbitmap_queue_wake_up(&q, 8);
	EXPECT_EQ(c[0].woken + c[1].woken, 2) << "up to wake_batch waiters, across queues";
	EXPECT_EQ(q.wake_index, 1) << "all 8 visited: back where the round began";
	sbitmap_finish_wait(&q, &q.ws[3], &c[0].w);
	sbitmap_finish_wait(&q, &q.ws[7], &c[1].w);
	sbitmap_queue_free(&q);
}

TEST(SbitmapQueue, GetRunAndPutTags)
{
	sbitmap_queue q{};
	ASSERT_EQ(sbitmap_queue_init_node(&q, 64, 5, false, GFP_KERNEL, -1), 0);
	*this_cpu_ptr_array(q.sb.alloc_hint) = 3;
	u32 base = 99;
	EXPECT_EQ(sbitmap_queue_get_run(&q, 4, &base), 0xFul);
	EXPECT_EQ(base, 0u);
	// Word 0 with only its top bit free.
	q.sb.words[0].bits = 0x7FFFFFFF;
	*this_cpu_ptr_array(q.sb.alloc_hint) = 0;
	EXPECT_EQ(sbitmap_queue_get_run(&q, 2, &base), 0x3ul) << "2 tags do not fit: next word";
	EXPECT_EQ(base, 32u);
	*this_cpu_ptr_array(q.sb.alloc_hint) = 0;
	EXPECT_EQ(sbitmap_queue_get_run(&q, 1, &base), 0x1ul);
	EXPECT_EQ(base, 31u);
	int tags[] = {100 + 31, 100 + 32, 100 + 33, 100 + 5};
	sbitmap_queue_put_tags(&q, 100, tags, 4);
	EXPECT_FALSE(sbitmap_test_bit(&q.sb, 31));
	EXPECT_FALSE(sbitmap_test_bit(&q.sb, 32));
	EXPECT_FALSE(sbitmap_test_bit(&q.sb, 5));
	EXPECT_EQ(*this_cpu_ptr_array(q.sb.alloc_hint), 5u) << "the hint follows the last freed tag";
	sbitmap_queue_free(&q);
}

TEST(SbitmapQueue, Show)
{
	sbitmap_queue q{};
	ASSERT_EQ(sbitmap_queue_init_node(&q, 8, 3, false, GFP_KERNEL, -1), 0);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		q.sb.alloc_hint[cpu] = cpu % 8;
	char buf[2048];
	seq_file m{buf, sizeof(buf), 0};
	sbitmap_queue_show(&q, &m);
	std::string want = "depth=8\nbusy=0\ncleared=0\nbits_per_word=8\nmap_nr=1\nalloc_hint={";
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		want += (cpu ? ", " : "") + std::to_string(cpu % 8);
	want += "}\nwake_batch=1\nwake_index=0\nws_active=0\nws={\n";
	for (int i = 0; i < 8; i++)
		want += "\t{.wait=inactive},\n";
	want += "}\nround_robin=0\nmin_shallow_depth=4294967295\n";
	EXPECT_EQ(std::string(buf, m.count), want);
	sbitmap_queue_free(&q);
}
} // namespace
