// In-kernel checks of kernel threads: a thread stopped before it ever ran
// never calls its function; park then stop; full names past the task-name
// limit; a kernel-thread worker's order, flush and cancel; and softirqs
// raised from task context running in "ksoftirqd/0".
#include <vorix/completion.h>
#include <vorix/errno.h>
#include <vorix/err.h>
#include <vorix/hardirq.h>
#include <vorix/interrupt.h>
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/string.h>

namespace vorix {
namespace {
int fn_calls;

int count_call(void *)
{
	fn_calls++;
	return 7;
}

void stop_before_first_run(ktest *t)
{
	fn_calls = 0;
	task_struct *tsk = kthread_create_on_node(count_call, nullptr, -1, "kt-never-run");
	KTEST_EXPECT(t, !IS_ERR(tsk));
	if (IS_ERR(tsk))
		return;
	KTEST_EXPECT(t, tsk->__state == TASK_SLEEP_NOSIGNALS);
	KTEST_EXPECT(t, kthread_func(tsk) == reinterpret_cast<void *>(count_call));
	KTEST_EXPECT(t, kthread_stop(tsk) == -EINTR);
	KTEST_EXPECT(t, fn_calls == 0);
}

int parked_rounds;

int park_loop(void *)
{
	WRITE_ONCE(parked_rounds, 0);
	for (;;) {
		if (kthread_should_stop())
			return 42;
		if (kthread_should_park()) {
			WRITE_ONCE(parked_rounds, parked_rounds + 1);
			kthread_parkme();
			continue;
		}
		set_current_state(TASK_SLEEP_SIGNALS);
		if (!kthread_stop_or_park_requested())
			schedule();
		__set_current_state(TASK_RUNNABLE);
	}
}

void park_then_stop(ktest *t)
{
	parked_rounds = -1;
	task_struct *tsk = kthread_create_on_node(park_loop, nullptr, -1, "kt-park-%d", 1);
	KTEST_EXPECT(t, !IS_ERR(tsk));
	if (IS_ERR(tsk))
		return;
	// Never woken: the park wake-up stops it before its function.
	KTEST_EXPECT(t, kthread_park(tsk) == 0);
	KTEST_EXPECT(t, READ_ONCE(tsk->__state) == TASK_THREAD_PARKED);
	KTEST_EXPECT(t, !tsk->on_cpu);
	// Parked by the common start before its function ran.
	KTEST_EXPECT(t, parked_rounds == -1);
	kthread_unpark(tsk);
	for (int i = 0; i < 1000 && READ_ONCE(parked_rounds) < 0; i++)
		yield();
	KTEST_EXPECT(t, kthread_park(tsk) == 0);
	KTEST_EXPECT(t, parked_rounds == 1);
	// Stopping a parked thread unparks it first.
	KTEST_EXPECT(t, kthread_stop(tsk) == 42);
}

void long_names_kept_whole(ktest *t)
{
	const char *full = "kt-a-name-well-past-fifteen";
	task_struct *tsk = kthread_create_on_node(count_call, nullptr, -1, "%s", full);
	KTEST_EXPECT(t, !IS_ERR(tsk));
	if (IS_ERR(tsk))
		return;
	char buf[40];
	kthread_full_name(buf, sizeof(buf), tsk);
	KTEST_EXPECT(t, strcmp(buf, full) == 0);
	KTEST_EXPECT(t, strlen(tsk->comm) == 15 && strncmp(tsk->comm, full, 15) == 0);
	kthread_stop(tsk);
	// kthreadd itself has a plain name.
	kthread_full_name(buf, sizeof(buf), kthreadd_task);
	KTEST_EXPECT(t, strcmp(buf, "kthreadd") == 0);
	KTEST_EXPECT(t, kthreadd_task->pid == 2);
}

struct order_item {
	kthread_work work;
	int id;
};
int order_log[8];
int order_len;
completion *gate;

void log_item(kthread_work *w)
{
	if (gate)
		wait_for_completion(gate);
	order_log[order_len++] = container_of(w, order_item, work)->id;
}

void count_only(kthread_work *) { order_len++; }

void worker_runs_in_order(ktest *t)
{
	kthread_worker *worker = kthread_create_worker(0, "kt-worker");
	KTEST_EXPECT(t, !IS_ERR(worker));
	if (IS_ERR(worker))
		return;
	DECLARE_COMPLETION(open);
	gate = &open;
	order_len = 0;
	order_item items[5];
	for (int i = 0; i < 5; i++) {
		kthread_init_work(&items[i].work, log_item);
		items[i].id = i;
		KTEST_EXPECT(t, kthread_queue_work(worker, &items[i].work));
	}
	KTEST_EXPECT(t, !kthread_queue_work(worker, &items[4].work));
	// Item 0 is running or about to; cancel 3 while it waits in the list.
	KTEST_EXPECT(t, kthread_cancel_work_sync(&items[3].work));
	complete_all(&open);
	kthread_flush_worker(worker);
	KTEST_EXPECT(t, order_len == 4);
	KTEST_EXPECT(t, order_log[0] == 0 && order_log[1] == 1 && order_log[2] == 2 && order_log[3] == 4);
	// Flushing an item neither queued nor running returns at once.
	kthread_flush_work(&items[3].work);
	gate = nullptr;

	// A delay of 0 needs no timer; destroy runs what is queued.
	kthread_delayed_work dw;
	kthread_init_delayed_work(&dw, count_only);
	KTEST_EXPECT(t, !kthread_mod_delayed_work(worker, &dw, 0));
	KTEST_EXPECT(t, kthread_queue_work(worker, &items[3].work));
	kthread_destroy_worker(worker);
	KTEST_EXPECT(t, order_len == 6);
}

// No block layer yet: its number is free for the test's own handler.
constexpr unsigned int TEST_NR = BLOCK_SOFTIRQ;
char ran_in[TASK_COMM_LEN];
DECLARE_COMPLETION(softirq_ran);

void record_context(softirq_vector_entry *)
{
	strscpy(ran_in, current->comm, sizeof(ran_in));
	complete(&softirq_ran);
}

void softirq_from_task_runs_in_thread(ktest *t)
{
	softirq_vector_entry saved = softirq_vector[TEST_NR];
	softirq_register_handler(TEST_NR, record_context);
	// Interrupt exits defer to the thread too, so only it can run this.
	bool saved_force = force_irqthreads;
	force_irqthreads = true;
	ran_in[0] = '\0';
	reinit_completion(&softirq_ran);
	KTEST_EXPECT(t, softirq_thread_of(0) != nullptr);
	softirq_raise_irqsave(TEST_NR);
	wait_for_completion(&softirq_ran);
	force_irqthreads = saved_force;
	softirq_vector[TEST_NR] = saved;
	KTEST_EXPECT(t, strcmp(ran_in, "ksoftirqd/0") == 0);
	KTEST_EXPECT(t, kthread_bound_per_cpu(softirq_thread_of(0)));
}
} // namespace

KTEST_SUITE(kthread, { "stop_before_first_run", stop_before_first_run }, { "park_then_stop", park_then_stop },
	    { "long_names_kept_whole", long_names_kept_whole }, { "worker_runs_in_order", worker_runs_in_order },
	    { "softirq_from_task_runs_in_thread", softirq_from_task_runs_in_thread });
} // namespace vorix
