// In-kernel checks of high-memory mappings on real page tables
// ("ktest=highmem"; meaningful with high memory, e.g. at -m 2G): nested
// local mappings of distinct pages do not alias, zero_user_segments
// clears exactly its ranges across the sub-pages of a compound page, every
// slot of the persistent window is reused for another page after the wrap
// flush, and a kmap into a full persistent window sleeps until a slot is
// released.
#include <vorix/completion.h>
#include <vorix/highmem.h>
#include <vorix/ktest.h>
#include <vorix/task.h>

namespace vorix {
namespace {
constexpr int DEPTH = 15;

void nested_local_mappings_do_not_alias(ktest *t)
{
	page *pages[DEPTH];
	u32 *maps[DEPTH];
	int high = 0;
	for (int i = 0; i < DEPTH; i++) {
		pages[i] = alloc_pages(GFP_HIGHUSER, 0);
		KTEST_EXPECT(t, pages[i] != nullptr);
		if (!pages[i])
			return;
		high += PageHighMem(pages[i]);
	}
	KTEST_EXPECT(t, !totalhigh_pages || high == DEPTH);
	for (int i = 0; i < DEPTH; i++) {
		maps[i] = (u32 *)kmap_local_page(pages[i]);
		for (unsigned int w = 0; w < PAGE_SIZE / 4; w++)
			maps[i][w] = 0x10000u * i + w;
	}
	for (int i = DEPTH - 1; i >= 0; i--)
		kunmap_local(maps[i]);
	for (int i = 0; i < DEPTH; i++) {
		u32 *m = (u32 *)kmap_local_page(pages[i]);
		bool same = true;
		for (unsigned int w = 0; w < PAGE_SIZE / 4; w++)
			same &= m[w] == 0x10000u * i + w;
		KTEST_EXPECT(t, same);
		kunmap_local(m);
		__free_pages(pages[i], 0);
	}
}

// Half again as many pages as the window has slots, mapped one after the
// other: the cursor wraps, the released slots are flushed and each slot
// is handed out again for another frame. A translation that outlived the
// flush would send a page's writes to the frame the slot held before,
// which the check through the local slots would see.
void persistent_window_reuses_every_slot(ktest *t)
{
	if (!totalhigh_pages)
		return; // no persistent window without high memory
	constexpr unsigned int N = LAST_PKMAP + LAST_PKMAP / 2;
	static page *pages[N];
	static u8 slot_used[LAST_PKMAP];
	unsigned int got = 0;
	for (; got < N; got++) {
		pages[got] = alloc_pages(GFP_HIGHUSER, 0);
		if (!pages[got] || !PageHighMem(pages[got])) {
			if (pages[got])
				__free_pages(pages[got], 0);
			break;
		}
	}
	KTEST_EXPECT(t, got == N);
	__builtin_memset(slot_used, 0, sizeof(slot_used));
	for (unsigned int round = 0; got == N && round < 2; round++) {
		for (unsigned int i = 0; i < N; i++) {
			u32 *m = (u32 *)kmap(pages[i]);
			slot_used[((unsigned long)m - pkmap_base_addr) >> PAGE_SHIFT] = 1;
			for (unsigned int w = 0; w < PAGE_SIZE / 4; w++)
				m[w] = (round << 28) ^ (i << 12) ^ w;
			kunmap(pages[i]);
		}
		unsigned int wrong = 0;
		for (unsigned int i = 0; i < N; i++) {
			const u32 *m = (const u32 *)kmap_local_page(pages[i]);
			for (unsigned int w = 0; w < PAGE_SIZE / 4; w++)
				wrong += m[w] != ((round << 28) ^ (i << 12) ^ w);
			kunmap_local(m);
		}
		KTEST_EXPECT(t, wrong == 0);
	}
	unsigned int slots = 0;
	for (u8 used : slot_used)
		slots += used;
	KTEST_EXPECT(t, slots == LAST_PKMAP);
	pkmap_flush_unused();
	while (got)
		__free_pages(pages[--got], 0);
}

void zero_user_segments_spans_sub_pages(ktest *t)
{
	page *p = alloc_pages(GFP_HIGHUSER | __GFP_COMP, 1);
	KTEST_EXPECT(t, p != nullptr);
	if (!p)
		return;
	KTEST_EXPECT(t, !totalhigh_pages || PageHighMem(p));
	for (int i = 0; i < 2; i++) {
		u8 *m = (u8 *)kmap_local_page(p + i);
		__builtin_memset(m, 0xaa, PAGE_SIZE);
		kunmap_local(m);
	}
	zero_user_segments(p, 4000, 4200, 100, 50); // the second segment is empty
	bool exact = true;
	for (int i = 0; i < 2; i++) {
		u8 *m = (u8 *)kmap_local_page(p + i);
		for (unsigned int b = 0; b < PAGE_SIZE; b++) {
			unsigned int at = i * PAGE_SIZE + b;
			exact &= (m[b] == 0) == (at >= 4000 && at < 4200);
		}
		kunmap_local(m);
	}
	KTEST_EXPECT(t, exact);
	__free_pages(p, 1);
}
struct window_waiter {
	page *p;
	void *addr;
	completion done;
};

int window_waiter_fn(void *arg)
{
	auto *w = static_cast<window_waiter *>(arg);
	w->addr = kmap(w->p);
	*(volatile u32 *)w->addr = 0x5a5a5a5a;
	kunmap(w->p);
	complete(&w->done);
	exit_current_task(0);
}

void full_window_sleeps_until_a_slot_is_released(ktest *t)
{
	if (!totalhigh_pages)
		return; // no persistent window without high memory
	static page *pages[LAST_PKMAP];
	static window_waiter w;
	int mapped = 0;
	for (; mapped < LAST_PKMAP; mapped++) {
		pages[mapped] = alloc_pages(GFP_HIGHUSER, 0);
		KTEST_EXPECT(t, pages[mapped] && PageHighMem(pages[mapped]));
		if (!pages[mapped])
			break;
		kmap(pages[mapped]);
	}
	w.p = alloc_pages(GFP_HIGHUSER, 0);
	w.addr = nullptr;
	init_completion(&w.done);
	KTEST_EXPECT(t, w.p && mapped == LAST_PKMAP);
	if (w.p && mapped == LAST_PKMAP) {
		int pid = spawn_kernel_thread(window_waiter_fn, &w, "kmap_waiter", 0);
		task_struct *waiter = find_task_by_pid(pid);
		KTEST_EXPECT(t, waiter);
		// Let it run into the full window and go to sleep there.
		bool asleep = false;
		for (int i = 0; i < 1000 && waiter && !asleep; i++) {
			yield();
			asleep = READ_ONCE(waiter->__state) == TASK_SLEEP_NOSIGNALS && !READ_ONCE(waiter->on_rq);
		}
		KTEST_EXPECT(t, asleep);
		KTEST_EXPECT(t, !READ_ONCE(w.addr));
		void *released = kmap_page_address(pages[7]);
		kunmap(pages[7]);
		wait_for_completion(&w.done);
		// The only slot that became free is the one released.
		KTEST_EXPECT(t, w.addr == released);
	}
	for (int i = 0; i < mapped; i++) {
		if (i != 7)
			kunmap(pages[i]);
		__free_pages(pages[i], 0);
	}
	if (w.p)
		__free_pages(w.p, 0);
}
} // namespace
} // namespace vorix

KTEST_SUITE(highmem, {"full_window_sleeps_until_a_slot_is_released", vorix::full_window_sleeps_until_a_slot_is_released}, {"nested_local_mappings_do_not_alias", vorix::nested_local_mappings_do_not_alias},
	    {"persistent_window_reuses_every_slot", vorix::persistent_window_reuses_every_slot},
	    {"zero_user_segments_spans_sub_pages", vorix::zero_user_segments_spans_sub_pages});
