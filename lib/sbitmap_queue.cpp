// Bitmap tag queue over the scalable bitmap.
//
// Freed tags are counted in freed_count; whenever it runs wake_batch ahead
// of woken_count, the freer that advances woken_count by compare-and-
// exchange wakes up to wake_batch exclusive waiters, visiting the 8 queues
// in rotation from wake_index (advanced before each queue is looked at, so
// that one busy queue does not starve the others).
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/percpu.h>
#include <vorix/random.h>
#include <vorix/sbitmap_queue.h>
#include <vorix/slab.h>

namespace vorix {
namespace {
u32 calc_wake_batch(const sbitmap_queue *sbq, u32 depth)
{
	u32 per_word = 1u << sbq->sb.word_shift;
	u32 shallow = per_word < sbq->min_shallow_depth ? per_word : sbq->min_shallow_depth;
	u32 rest = depth & (per_word - 1);
	u32 usable = (depth >> sbq->sb.word_shift) * shallow + (rest < shallow ? rest : shallow);
	u32 batch = usable / SBQ_QUEUES;
	return batch < 1 ? 1 : batch > SBQ_MAX_BATCH ? SBQ_MAX_BATCH : batch;
}

void update_wake_batch(sbitmap_queue *sbq, u32 depth)
{
	u32 batch = calc_wake_batch(sbq, depth);
	if (sbq->wake_batch != batch)
		WRITE_ONCE(sbq->wake_batch, batch);
}

inline int ws_active(sbitmap_queue *sbq) { return __atomic_load_n(&sbq->ws_active, __ATOMIC_SEQ_CST); }

void wake_round(sbitmap_queue *sbq, int nr)
{
	if (!ws_active(sbq))
		return;
	int start = READ_ONCE(sbq->wake_index), index = start;
	for (int i = 0; i < SBQ_QUEUES; i++) {
		sbq_wait_state *ws = &sbq->ws[index];
		index = (index + 1) % SBQ_QUEUES;
		if (waitqueue_active(&ws->wait)) {
			int woken = wake_up_nr(&ws->wait, nr);
			if (woken == nr)
				break;
			nr -= woken;
		}
	}
	if (index != READ_ONCE(sbq->wake_index))
		WRITE_ONCE(sbq->wake_index, index);
}

// After sbitmap_get's rules: the hint moves past a tag taken at it.
void hint_after(sbitmap *sb, u32 depth, u32 hint, int nr)
{
	u32 *h = this_cpu_ptr_array(sb->alloc_hint);
	if (nr == -1) {
		__atomic_store_n(h, 0u, __ATOMIC_RELAXED);
	} else if ((u32)nr == hint || sb->round_robin) {
		hint = nr + 1;
		if (hint >= depth - 1)
			hint = 0;
		__atomic_store_n(h, hint, __ATOMIC_RELAXED);
	}
}

inline void update_cpu_hint(sbitmap *sb, unsigned int cpu, int tag)
{
	if (!sb->round_robin && (u32)tag < sb->depth)
		__atomic_store_n(per_cpu_ptr_array(sb->alloc_hint, cpu), (u32)tag, __ATOMIC_RELAXED);
}

void fold(sb_word *w)
{
	unsigned long flags;
	spin_lock_irqsave(&w->fold_lock, flags);
	if (w->cleared) {
		unsigned long mask = __atomic_exchange_n(&w->cleared, 0UL, __ATOMIC_SEQ_CST);
		__atomic_fetch_and(&w->bits, ~mask, __ATOMIC_SEQ_CST);
	}
	spin_unlock_irqrestore(&w->fold_lock, flags);
}
} // namespace

int sbitmap_queue_init_node(sbitmap_queue *sbq, u32 depth, int shift, bool round_robin, gfp_t flags, int node)
{
	int ret = sbitmap_init_node(&sbq->sb, depth, shift, flags, node, round_robin, true);
	if (ret)
		return ret;
	sbq->min_shallow_depth = 0xFFFFFFFFu;
	sbq->wake_batch = calc_wake_batch(sbq, depth);
	sbq->wake_index = 0;
	sbq->ws_active = 0;
	sbq->freed_count = 0;
	sbq->woken_count = 0;
	sbq->ws = static_cast<sbq_wait_state *>(kzalloc(SBQ_QUEUES * sizeof(sbq_wait_state), flags));
	if (!sbq->ws) {
		sbitmap_free(&sbq->sb);
		return -ENOMEM;
	}
	for (int i = 0; i < SBQ_QUEUES; i++)
		init_waitqueue_head(&sbq->ws[i].wait);
	return 0;
}

void sbitmap_queue_free(sbitmap_queue *sbq)
{
	kfree(sbq->ws);
	sbq->ws = nullptr;
	sbitmap_free(&sbq->sb);
}

void sbitmap_queue_recalculate_wake_batch(sbitmap_queue *sbq, u32 users)
{
	u32 depth = (sbq->sb.depth + users - 1) / users;
	u32 batch = depth / SBQ_QUEUES;
	WRITE_ONCE(sbq->wake_batch, batch < 1 ? 1u : batch > SBQ_MAX_BATCH ? (u32)SBQ_MAX_BATCH : batch);
}

void sbitmap_queue_resize(sbitmap_queue *sbq, u32 depth)
{
	update_wake_batch(sbq, depth);
	sbitmap_resize(&sbq->sb, depth);
}

int __sbitmap_queue_get(sbitmap_queue *sbq) { return sbitmap_get(&sbq->sb); }

int sbitmap_queue_get_shallow(sbitmap_queue *sbq, u32 shallow_depth)
{
	WARN_ON_ONCE(shallow_depth < sbq->min_shallow_depth);
	return sbitmap_get_shallow(&sbq->sb, shallow_depth);
}

void sbitmap_queue_min_shallow_depth(sbitmap_queue *sbq, u32 min_shallow_depth)
{
	sbq->min_shallow_depth = min_shallow_depth;
	update_wake_batch(sbq, sbq->sb.depth);
}

void sbitmap_queue_wake_up(sbitmap_queue *sbq, int nr)
{
	u32 batch = READ_ONCE(sbq->wake_batch);
	if (!ws_active(sbq))
		return;
	__atomic_fetch_add(&sbq->freed_count, (u32)nr, __ATOMIC_SEQ_CST);
	u32 woken = __atomic_load_n(&sbq->woken_count, __ATOMIC_SEQ_CST);
	do {
		if (__atomic_load_n(&sbq->freed_count, __ATOMIC_SEQ_CST) - woken < batch)
			return;
	} while (!__atomic_compare_exchange_n(&sbq->woken_count, &woken, woken + batch, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));
	wake_round(sbq, (int)batch);
}

void sbitmap_queue_clear(sbitmap_queue *sbq, u32 nr, unsigned int cpu)
{
	sbitmap_deferred_clear_bit(&sbq->sb, nr);
	sbitmap_queue_wake_up(sbq, 1);
	update_cpu_hint(&sbq->sb, cpu, (int)nr);
}

void sbitmap_queue_wake_all(sbitmap_queue *sbq)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	int index = READ_ONCE(sbq->wake_index);
	for (int i = 0; i < SBQ_QUEUES; i++) {
		sbq_wait_state *ws = &sbq->ws[index];
		if (waitqueue_active(&ws->wait))
			wake_up(&ws->wait);
		index = (index + 1) % SBQ_QUEUES;
	}
}

void sbitmap_prepare_to_wait(sbitmap_queue *sbq, sbq_wait_state *ws, sbq_waiter *waiter, int state)
{
	if (!waiter->owner) {
		__atomic_fetch_add(&sbq->ws_active, 1, __ATOMIC_SEQ_CST);
		waiter->owner = sbq;
	}
	prepare_to_wait_exclusive(&ws->wait, &waiter->entry, state);
}

void sbitmap_finish_wait(sbitmap_queue *sbq, sbq_wait_state *ws, sbq_waiter *waiter)
{
	finish_wait(&ws->wait, &waiter->entry);
	if (waiter->owner) {
		__atomic_fetch_sub(&sbq->ws_active, 1, __ATOMIC_SEQ_CST);
		waiter->owner = nullptr;
	}
}

void sbitmap_add_wait_queue(sbitmap_queue *sbq, sbq_wait_state *ws, sbq_waiter *waiter)
{
	if (!waiter->owner) {
		waiter->owner = sbq;
		__atomic_fetch_add(&sbq->ws_active, 1, __ATOMIC_SEQ_CST);
		add_wait_queue(&ws->wait, &waiter->entry);
	}
}

void sbitmap_del_wait_queue(sbq_waiter *waiter)
{
	list_del_init(&waiter->entry.entry);
	if (waiter->owner) {
		__atomic_fetch_sub(&waiter->owner->ws_active, 1, __ATOMIC_SEQ_CST);
		waiter->owner = nullptr;
	}
}

void sbitmap_queue_show(sbitmap_queue *sbq, seq_file *m)
{
	sbitmap_show(&sbq->sb, m);
	seq_puts(m, "alloc_hint={");
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (cpu)
			seq_puts(m, ", ");
		seq_printf(m, "%u", *per_cpu_ptr_array(sbq->sb.alloc_hint, cpu));
	}
	seq_puts(m, "}\n");
	seq_printf(m, "wake_batch=%u\n", sbq->wake_batch);
	seq_printf(m, "wake_index=%d\n", READ_ONCE(sbq->wake_index));
	seq_printf(m, "ws_active=%d\n", ws_active(sbq));
	seq_puts(m, "ws={\n");
	for (int i = 0; i < SBQ_QUEUES; i++)
		seq_printf(m, "\t{.wait=%s},\n", waitqueue_active(&sbq->ws[i].wait) ? "active" : "inactive");
	seq_puts(m, "}\n");
	seq_printf(m, "round_robin=%d\n", sbq->sb.round_robin);
	seq_printf(m, "min_shallow_depth=%u\n", sbq->min_shallow_depth);
}

unsigned long sbitmap_queue_get_run(sbitmap_queue *sbq, int count, u32 *base)
{
	sbitmap *sb = &sbq->sb;
	if (sb->round_robin)
		return 0;
	u32 depth = READ_ONCE(sb->depth);
	u32 *h = this_cpu_ptr_array(sb->alloc_hint);
	u32 hint = __atomic_load_n(h, __ATOMIC_RELAXED);
	if (hint >= depth) {
		hint = depth ? get_random_u32_below(depth) : 0;
		__atomic_store_n(h, hint, __ATOMIC_RELAXED);
	}
	u32 index = hint >> sb->word_shift;
	for (u32 i = 0; i < sb->map_nr; i++) {
		sb_word *w = &sb->words[index];
		u32 wdepth = sbitmap_word_depth(sb, index);
		unsigned long usable = wdepth >= BITS_PER_LONG ? ~0UL : (1UL << wdepth) - 1;
		fold(w);
		unsigned long val = __atomic_load_n(&w->bits, __ATOMIC_ACQUIRE);
		if ((val & usable) != usable) {
			u32 f = find_first_zero_bit(&val, wdepth);
			if (f + (u32)count <= wdepth) {
				unsigned long mask = (count >= BITS_PER_LONG ? ~0UL : (1UL << count) - 1) << f;
				while (!__atomic_compare_exchange_n(&w->bits, &val, val | mask, false, __ATOMIC_ACQUIRE,
								    __ATOMIC_RELAXED))
					;
				mask = (mask & ~val) >> f;
				if (mask) {
					*base = f + (index << sb->word_shift);
					hint_after(sb, depth, hint, (int)(*base + count - 1));
					return mask;
				}
			}
		}
		if (++index >= sb->map_nr)
			index = 0;
	}
	return 0;
}

void sbitmap_queue_put_tags(sbitmap_queue *sbq, int offset, const int *tags, int count)
{
	sbitmap *sb = &sbq->sb;
	unsigned long *addr = nullptr, mask = 0;
	for (int i = 0; i < count; i++) {
		u32 tag = tags[i] - offset;
		unsigned long *this_addr = __sbitmap_word(sb, tag);
		if (addr && addr != this_addr) {
			__atomic_fetch_and(addr, ~mask, __ATOMIC_SEQ_CST);
			mask = 0;
		}
		addr = this_addr;
		mask |= 1UL << sbitmap_bit_in_word(sb, tag);
	}
	if (mask)
		__atomic_fetch_and(addr, ~mask, __ATOMIC_SEQ_CST);
	sbitmap_queue_wake_up(sbq, count);
	update_cpu_hint(sb, smp_processor_id(), tags[count - 1] - offset);
}
} // namespace vorix
