// Bitmap tag queue: numbered tags from a scalable bitmap, with sleeping
// callers woken in batches of wake_batch freed tags, spread in rotation
// over 8 wait queues.
//
// Tags are taken and freed on all CPUs without a common lock. The wake-up
// accounting is lock-free: a compare-and-exchange on woken_count elects one
// freer per batch to run the round. Counting happens only while waiters
// are registered (ws_active > 0).
#pragma once
#include <vorix/sbitmap.h>
#include <vorix/wait.h>

#define SBQ_QUEUES 8
#define SBQ_MAX_BATCH 8

namespace vorix {
struct sbq_wait_state {
	waitqueue_head wait;
	char line[64 - sizeof(waitqueue_head)];
};
static_assert(sizeof(sbq_wait_state) == 64, "one cache line per wait queue");

struct sbitmap_queue {
	sbitmap sb;
	u32 wake_batch;
	int wake_index;
	sbq_wait_state *ws;
	int ws_active;
	u32 min_shallow_depth;
	u32 freed_count;
	u32 woken_count;
};

struct sbitmap_queue;
struct sbq_waiter {
	sbitmap_queue *owner;
	wait_entry entry;
};

int sbitmap_queue_init_node(sbitmap_queue *sbq, u32 depth, int shift, bool round_robin, gfp_t flags, int node);
void sbitmap_queue_free(sbitmap_queue *sbq);
void sbitmap_queue_resize(sbitmap_queue *sbq, u32 depth);
int __sbitmap_queue_get(sbitmap_queue *sbq);
int sbitmap_queue_get_shallow(sbitmap_queue *sbq, u32 shallow_depth);
void sbitmap_queue_min_shallow_depth(sbitmap_queue *sbq, u32 min_shallow_depth);
void sbitmap_queue_recalculate_wake_batch(sbitmap_queue *sbq, u32 users);
void sbitmap_queue_clear(sbitmap_queue *sbq, u32 nr, unsigned int cpu);
void sbitmap_queue_wake_up(sbitmap_queue *sbq, int nr);
void sbitmap_queue_wake_all(sbitmap_queue *sbq);
void sbitmap_prepare_to_wait(sbitmap_queue *sbq, sbq_wait_state *ws, sbq_waiter *waiter, int state);
void sbitmap_finish_wait(sbitmap_queue *sbq, sbq_wait_state *ws, sbq_waiter *waiter);
void sbitmap_add_wait_queue(sbitmap_queue *sbq, sbq_wait_state *ws, sbq_waiter *waiter);
void sbitmap_del_wait_queue(sbq_waiter *waiter);
void sbitmap_queue_show(sbitmap_queue *sbq, seq_file *m);
unsigned long sbitmap_queue_get_run(sbitmap_queue *sbq, int count, u32 *base);
void sbitmap_queue_put_tags(sbitmap_queue *sbq, int offset, const int *tags, int count);
} // namespace vorix
