// In-kernel checks of workqueues: limits and names as created, an item
// never running twice at once, ordered workqueues keeping order, flushes
// waiting for exactly what came before, cancels racing each other, delayed
// items, the per-CPU pools of every possible CPU, and the cost of a
// queue_work up to the function's start.
#include <vorix/completion.h>
#include <vorix/kthread.h>
#include <vorix/ktest.h>
#include <vorix/jiffies.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/smp.h>
#include <vorix/sort.h>
#include <vorix/string.h>
#include <vorix/workqueue.h>

namespace vorix {
int workqueue_cpu_pool_workers(unsigned int cpu, bool highpri);

namespace {
void limits_and_names(ktest *t)
{
	static const struct {
		int asked;
		int got;
	} cases[] = { { 0, 256 }, { 600, 512 }, { -3, 1 }, { 1, 1 }, { 512, 512 } };
	for (const auto &c : cases) {
		workqueue_struct *wq = alloc_workqueue("kt-limit", 0, c.asked);
		KTEST_EXPECT(t, wq && workqueue_max_active(wq) == c.got);
		if (wq)
			destroy_workqueue(wq);
	}
	workqueue_struct *wq = alloc_workqueue("kt-%s", WQ_UNBOUND, 1, "a-name-longer-than-twenty-three");
	KTEST_EXPECT(t, wq && strcmp(workqueue_name(wq), "kt-a-name-longer-than-t") == 0);
	// Unbound with one active item is ordered.
	KTEST_EXPECT(t, wq && (workqueue_flags(wq) & __WQ_ORDERED));
	if (wq)
		destroy_workqueue(wq);
}

struct run_record {
	work_struct work;
	int inside;
	int max_inside;
	int runs;
	completion entered;
	completion proceed;
	char comm[TASK_COMM_LEN];
};

void reentry_probe(work_struct *w)
{
	run_record *r = container_of(w, run_record, work);
	int now = __atomic_add_fetch(&r->inside, 1, __ATOMIC_SEQ_CST);
	if (now > r->max_inside)
		r->max_inside = now;
	strscpy(r->comm, current->comm, sizeof(r->comm));
	complete(&r->entered);
	// Blocked here, the pool's other workers are free to take the item.
	wait_for_completion(&r->proceed);
	r->runs++;
	__atomic_sub_fetch(&r->inside, 1, __ATOMIC_SEQ_CST);
}

void never_runs_twice_at_once(ktest *t)
{
	workqueue_struct *wqs[] = { system_unbound_wq, system_wq };
	for (workqueue_struct *wq : wqs) {
		run_record r{};
		INIT_WORK(&r.work, reentry_probe);
		init_completion(&r.entered);
		init_completion(&r.proceed);
		KTEST_EXPECT(t, queue_work(wq, &r.work));
		for (int round = 0; round < 8; round++) {
			wait_for_completion(&r.entered);
			// Running, so no longer pending: it queues again, and again
			// only once.
			KTEST_EXPECT(t, queue_work(wq, &r.work));
			KTEST_EXPECT(t, !queue_work(wq, &r.work));
			for (int i = 0; i < 20; i++)
				yield();
			complete(&r.proceed);
		}
		wait_for_completion(&r.entered);
		complete(&r.proceed);
		flush_work(&r.work);
		KTEST_EXPECT(t, r.max_inside == 1);
		KTEST_EXPECT(t, r.runs == 9);
		KTEST_EXPECT(t, strncmp(r.comm, "kworker/", 8) == 0);
	}
}

constexpr int ORDER_ITEMS = 12;
struct seq_item {
	work_struct work;
	int id;
};
int seq_log[ORDER_ITEMS];
int seq_len;

void log_seq(work_struct *w)
{
	int id = container_of(w, seq_item, work)->id;
	if (id % 3 == 0)
		yield();
	seq_log[seq_len++] = id;
}

void ordered_keeps_order(ktest *t)
{
	workqueue_struct *wq = alloc_ordered_workqueue("kt-ordered", 0);
	KTEST_EXPECT(t, wq != nullptr);
	if (!wq)
		return;
	seq_item items[ORDER_ITEMS];
	seq_len = 0;
	for (int i = 0; i < ORDER_ITEMS; i++) {
		INIT_WORK(&items[i].work, log_seq);
		items[i].id = i;
		queue_work(wq, &items[i].work);
	}
	// Everything queued before the flush has run when it returns.
	flush_workqueue(wq);
	KTEST_EXPECT(t, seq_len == ORDER_ITEMS);
	bool in_order = true;
	for (int i = 0; i < ORDER_ITEMS; i++)
		in_order &= seq_log[i] == i;
	KTEST_EXPECT(t, in_order);
	destroy_workqueue(wq);
}

DECLARE_COMPLETION(flush_gate);
int gated_done;

void gated(work_struct *)
{
	wait_for_completion(&flush_gate);
	gated_done++;
}

struct flusher_arg {
	workqueue_struct *wq;
	completion returned;
};

int flusher(void *p)
{
	auto *a = static_cast<flusher_arg *>(p);
	flush_workqueue(a->wq);
	complete(&a->returned);
	return 0;
}

void flush_waits_for_earlier(ktest *t)
{
	workqueue_struct *wq = alloc_workqueue("kt-flush", 0, 4);
	KTEST_EXPECT(t, wq != nullptr);
	if (!wq)
		return;
	reinit_completion(&flush_gate);
	gated_done = 0;
	work_struct items[6];
	for (auto &w : items) {
		INIT_WORK(&w, gated);
		queue_work(wq, &w);
	}
	flusher_arg a;
	a.wq = wq;
	init_completion(&a.returned);
	task_struct *tsk = kthread_create_on_node(flusher, &a, -1, "kt-flusher");
	wake_up_process(tsk);
	for (int i = 0; i < 50; i++)
		yield();
	KTEST_EXPECT(t, !completion_done(&a.returned));
	complete_all(&flush_gate);
	wait_for_completion(&a.returned);
	KTEST_EXPECT(t, gated_done == 6);
	// Nothing queued: returns at once.
	flush_workqueue(wq);
	destroy_workqueue(wq);
}

struct cancel_case {
	work_struct work;
	completion started;
	completion release;
	int runs;
	int running;
};

void blocking_item(work_struct *w)
{
	cancel_case *c = container_of(w, cancel_case, work);
	c->running = 1;
	complete(&c->started);
	wait_for_completion(&c->release);
	c->runs++;
	c->running = 0;
}

struct canceller {
	cancel_case *c;
	bool result;
	bool saw_running;
	completion done;
};

int cancel_thread(void *p)
{
	auto *k = static_cast<canceller *>(p);
	k->result = cancel_work_sync(&k->c->work);
	k->saw_running = k->c->running;
	complete(&k->done);
	return 0;
}

void two_cancellers(ktest *t)
{
	cancel_case c{};
	INIT_WORK(&c.work, blocking_item);
	init_completion(&c.started);
	init_completion(&c.release);
	queue_work(system_wq, &c.work);
	wait_for_completion(&c.started);
	// Queued again while it runs: it waits behind the running instance.
	KTEST_EXPECT(t, queue_work(system_wq, &c.work));
	canceller k[2];
	for (auto &x : k) {
		x.c = &c;
		x.result = false;
		x.saw_running = true;
		init_completion(&x.done);
		wake_up_process(kthread_create_on_node(cancel_thread, &x, -1, "kt-cancel"));
	}
	for (int i = 0; i < 50; i++)
		yield();
	KTEST_EXPECT(t, !completion_done(&k[0].done) && !completion_done(&k[1].done));
	complete_all(&c.release);
	wait_for_completion(&k[0].done);
	wait_for_completion(&k[1].done);
	// One took the pending item, the other waited for it and found it idle.
	KTEST_EXPECT(t, k[0].result != k[1].result);
	KTEST_EXPECT(t, !k[0].saw_running && !k[1].saw_running);
	KTEST_EXPECT(t, c.runs == 1);
	KTEST_EXPECT(t, !work_pending(&c.work));
}

unsigned long delayed_ran_at;
int delayed_runs;
void note_jiffies(work_struct *)
{
	delayed_ran_at = jiffies;
	delayed_runs++;
}

void delayed_items(ktest *t)
{
	delayed_work dw;
	INIT_DELAYED_WORK(&dw, note_jiffies);
	delayed_runs = 0;
	// A delay of 0 goes straight to the queue.
	KTEST_EXPECT(t, queue_delayed_work(system_wq, &dw, 0));
	flush_delayed_work(&dw);
	KTEST_EXPECT(t, delayed_runs == 1);

	unsigned long queued = jiffies;
	KTEST_EXPECT(t, queue_delayed_work(system_wq, &dw, 20));
	KTEST_EXPECT(t, !queue_delayed_work(system_wq, &dw, 20));
	for (int i = 0; i < 100; i++)
		yield();
	KTEST_EXPECT(t, delayed_runs == 1 || delayed_ran_at - queued >= 20);
	if (delayed_runs == 1) {
		KTEST_EXPECT(t, cancel_delayed_work(&dw));
		for (int i = 0; i < 20; i++)
			yield();
		KTEST_EXPECT(t, delayed_runs == 1);
	}
	// mod on an idle item queues it and says it was idle.
	KTEST_EXPECT(t, !mod_delayed_work(system_wq, &dw, 0));
	flush_work(&dw.work);
	KTEST_EXPECT(t, delayed_runs >= 2);
	KTEST_EXPECT(t, !cancel_delayed_work_sync(&dw));
}

void pools_of_every_cpu(ktest *t)
{
	unsigned int cpu;
	int possible = 0;
	for_each_possible_cpu(cpu) {
		possible++;
		int normal = workqueue_cpu_pool_workers(cpu, false);
		int high = workqueue_cpu_pool_workers(cpu, true);
		if (cpu_online(cpu))
			KTEST_EXPECT(t, normal >= 1 && high >= 1);
		else
			KTEST_EXPECT(t, normal == 0 && high == 0);
	}
	printk(KERN_INFO "workqueue: per-CPU pools for %d possible CPUs\n", possible);
}

u64 queued_tsc;
u64 started_tsc;
DECLARE_COMPLETION(timed_done);

void timed_item(work_struct *)
{
	started_tsc = __builtin_ia32_rdtsc();
	complete(&timed_done);
}

int cmp_u64(const void *a, const void *b)
{
	u64 x = *static_cast<const u64 *>(a), y = *static_cast<const u64 *>(b);
	return x < y ? -1 : x > y;
}

void queue_to_start_cost(ktest *t)
{
	constexpr int ROUNDS = 100;
	static u64 samples[ROUNDS];
	work_struct w;
	INIT_WORK(&w, timed_item);
	for (int i = 0; i < ROUNDS; i++) {
		reinit_completion(&timed_done);
		queued_tsc = __builtin_ia32_rdtsc();
		queue_work(system_wq, &w);
		wait_for_completion(&timed_done);
		samples[i] = started_tsc - queued_tsc;
	}
	flush_work(&w);
	sort(samples, ROUNDS, sizeof(samples[0]), cmp_u64, nullptr);
	KTEST_EXPECT(t, samples[0] > 0);
	printk(KERN_INFO "workqueue: queue_work to function start %llu TSC cycles (median of %d)\n",
	       samples[ROUNDS / 2], ROUNDS);
}
} // namespace

KTEST_SUITE(workqueue, { "limits_and_names", limits_and_names },
	    { "never_runs_twice_at_once", never_runs_twice_at_once }, { "ordered_keeps_order", ordered_keeps_order },
	    { "flush_waits_for_earlier", flush_waits_for_earlier }, { "two_cancellers", two_cancellers },
	    { "delayed_items", delayed_items }, { "pools_of_every_cpu", pools_of_every_cpu },
	    { "queue_to_start_cost", queue_to_start_cost });
} // namespace vorix
