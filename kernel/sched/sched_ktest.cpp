// In-kernel checks of switching, sleeping and waking between real kernel
// threads, and the cost of a completion round trip between two of them.
#include <vorix/completion.h>
#include <vorix/ktest.h>
#include <vorix/kallsyms.h>
#include <vorix/math64.h>
#include <vorix/string.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/bug.h>
#include <vorix/task.h>
#include <asm/current.h>
#include "sched.h"

namespace vorix {
namespace {
constexpr int ROUND_TRIPS = 10000;

struct ping_pong {
	completion ping, pong, done;
	int turn; // 0: the pinger's, 1: the ponger's
	int out_of_turn;
	int pings, pongs;
};

int pinger(void *arg)
{
	auto *pp = static_cast<ping_pong *>(arg);
	for (int i = 0; i < ROUND_TRIPS; i++) {
		if (READ_ONCE(pp->turn) != 0)
			pp->out_of_turn++;
		pp->pings++;
		WRITE_ONCE(pp->turn, 1);
		complete(&pp->ping);
		wait_for_completion(&pp->pong);
	}
	complete(&pp->done);
	exit_current_task(0);
}

int ponger(void *arg)
{
	auto *pp = static_cast<ping_pong *>(arg);
	for (int i = 0; i < ROUND_TRIPS; i++) {
		wait_for_completion(&pp->ping);
		if (READ_ONCE(pp->turn) != 1)
			pp->out_of_turn++;
		pp->pongs++;
		WRITE_ONCE(pp->turn, 0);
		complete(&pp->pong);
	}
	complete(&pp->done);
	exit_current_task(0);
}

void completion_round_trips(ktest *t)
{
	static ping_pong pp;
	pp = {};
	init_completion(&pp.ping);
	init_completion(&pp.pong);
	init_completion(&pp.done);
	u64 start = __builtin_ia32_rdtsc();
	KTEST_EXPECT(t, spawn_kernel_thread(ponger, &pp, "ponger", 0) > 0);
	KTEST_EXPECT(t, spawn_kernel_thread(pinger, &pp, "pinger", 0) > 0);
	wait_for_completion(&pp.done);
	wait_for_completion(&pp.done);
	u64 cycles = __builtin_ia32_rdtsc() - start;
	KTEST_EXPECT(t, pp.pings == ROUND_TRIPS && pp.pongs == ROUND_TRIPS);
	KTEST_EXPECT(t, pp.out_of_turn == 0);
	KTEST_EXPECT(t, !pp.ping.done && !pp.pong.done);
	printk(KERN_INFO "sched: completion round trip %llu TSC cycles\n", div_u64(cycles, ROUND_TRIPS));
}

struct sleeper {
	unsigned int state;
	int woken;
	completion exited;
};

int sleeper_fn(void *arg)
{
	auto *s = static_cast<sleeper *>(arg);
	while (!READ_ONCE(s->woken)) {
		set_current_state(s->state);
		if (READ_ONCE(s->woken))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNABLE);
	complete(&s->exited);
	exit_current_task(0);
}

// Lets other tasks run until `p` is off its run queue and its CPU.
bool wait_descheduled(task_struct *p)
{
	for (int i = 0; i < 1000; i++) {
		if (!READ_ONCE(p->on_rq) && !READ_ONCE(p->on_cpu))
			return true;
		yield();
	}
	return false;
}

void wake_matches_state_mask(ktest *t)
{
	static const struct {
		unsigned int state;
		bool counts_toward_load;
	} cases[] = {
		{ TASK_SLEEP_NOSIGNALS, true },
		{ TASK_SLEEP_SIGNALS, false },
		{ TASK_SLEEP_IDLE, false },
	};
	for (const auto &c : cases) {
		static sleeper s;
		s = { c.state, 0, {} };
		init_completion(&s.exited);
		unsigned int load_before = cpu_rq(raw_smp_processor_id())->nr_uninterruptible;
		int pid = spawn_kernel_thread(sleeper_fn, &s, "sleeper", 0);
		task_struct *p = find_task_by_pid(pid);
		KTEST_EXPECT(t, p);
		if (!p)
			continue;
		get_task_struct(p);
		KTEST_EXPECT(t, wait_descheduled(p));
		unsigned long nvcsw = p->nvcsw;
		KTEST_EXPECT(t, nvcsw >= 1);
		KTEST_EXPECT(t, p->__state == c.state);
		KTEST_EXPECT(t, cpu_rq(raw_smp_processor_id())->nr_uninterruptible - load_before == (c.counts_toward_load ? 1u : 0u));
		// A mask that misses the sleeper's state changes nothing.
		unsigned int other = c.state & TASK_SLEEP_SIGNALS ? TASK_SLEEP_NOSIGNALS : TASK_SLEEP_SIGNALS;
		KTEST_EXPECT(t, sched_wake_task_in_state(p, other) == 0);
		KTEST_EXPECT(t, p->__state == c.state && !p->on_rq);
		WRITE_ONCE(s.woken, 1);
		// With preemption off the woken task cannot run yet.
		preempt_disable();
		KTEST_EXPECT(t, wake_up_process(p) == 1);
		KTEST_EXPECT(t, p->on_rq == RQ_STATE_QUEUED && p->__state == TASK_RUNNABLE);
		KTEST_EXPECT(t, wake_up_process(p) == 0);
		preempt_enable();
		wait_for_completion(&s.exited);
		KTEST_EXPECT(t, cpu_rq(raw_smp_processor_id())->nr_uninterruptible == load_before);
		put_task_struct(p);
	}
}

void self_wake_before_schedule(ktest *t)
{
	task_struct *me = current;
	set_current_state(TASK_SLEEP_NOSIGNALS);
	KTEST_EXPECT(t, wake_up_process(me) == 1);
	KTEST_EXPECT(t, me->__state == TASK_RUNNABLE);
	unsigned long nvcsw = me->nvcsw;
	schedule();
	// Runnable when it called schedule: not dequeued, no voluntary switch.
	KTEST_EXPECT(t, me->on_rq == RQ_STATE_QUEUED);
	KTEST_EXPECT(t, me->nvcsw == nvcsw);
}

int exiting_fn(void *arg)
{
	complete(static_cast<completion *>(arg));
	exit_current_task(0);
}

void exited_thread_is_released(ktest *t)
{
	static completion started;
	init_completion(&started);
	int threads = nr_threads;
	int pid = spawn_kernel_thread(exiting_fn, &started, "exiter", 0);
	KTEST_EXPECT(t, pid > 0);
	KTEST_EXPECT(t, nr_threads == threads + 1);
	wait_for_completion(&started);
	for (int i = 0; i < 100 && find_task_by_pid(pid); i++)
		yield();
	KTEST_EXPECT(t, !find_task_by_pid(pid));
	KTEST_EXPECT(t, nr_threads == threads);
}

// A pending reschedule is taken at the drop of the last preemption level
// only under the "full" model; cond_resched takes it under the others.
// Whichever task runs next, taking it clears the request.
void preemption_models(ktest *t)
{
	static const struct {
		int mode;
		bool taken_at_enable;
		int cond_resched_result;
	} cases[] = {
		{ 0, false, 1 },
		{ 1, false, 1 },
		{ 2, true, 0 },
	};
	for (const auto &c : cases) {
		sched_preempt_mode_set(c.mode);
		preempt_disable();
		sched_request_resched_on_cpu(smp_processor_id());
		KTEST_EXPECT(t, test_preempt_need_resched() && need_resched());
		preempt_enable();
		KTEST_EXPECT(t, need_resched() != c.taken_at_enable);
		KTEST_EXPECT(t, test_preempt_need_resched() != c.taken_at_enable);
		KTEST_EXPECT(t, cond_resched() == c.cond_resched_result);
		KTEST_EXPECT(t, !need_resched() && !test_preempt_need_resched());
	}
	KTEST_EXPECT(t, preempt_model_full());
}

void class_table_order(ktest *t)
{
	KTEST_EXPECT(t, sched_class_above(&stop_class, &realtime_class));
	KTEST_EXPECT(t, sched_class_above(&realtime_class, &fair_class));
	KTEST_EXPECT(t, sched_class_above(&fair_class, &idle_class));
	KTEST_EXPECT(t, current->class_ops == &fair_class);
	KTEST_EXPECT(t, cpu_rq(raw_smp_processor_id())->idle->class_ops == &idle_class);
	KTEST_EXPECT(t, cpu_rq(raw_smp_processor_id())->curr == current);
}
} // namespace

KTEST_SUITE(sched, { "class_table_order", class_table_order },
	    { "completion_round_trips", completion_round_trips },
	    { "exited_thread_is_released", exited_thread_is_released },
	    { "preemption_models", preemption_models },
	    { "self_wake_before_schedule", self_wake_before_schedule },
	    { "wake_matches_state_mask", wake_matches_state_mask });
} // namespace vorix

// Sleeping with preemption off is reported, and the count is repaired so
// that the switch goes on. It taints the kernel, hence a suite of its own
// that "ktest=all" leaves out.
namespace vorix {
namespace {
struct atomic_sleep {
	int count_after;
	completion done;
};

int atomic_sleeper(void *arg)
{
	auto *a = static_cast<atomic_sleep *>(arg);
	preempt_disable();
	schedule();
	// The report dropped the caller's level along with the bad count.
	a->count_after = preempt_count() & 0x7fffffff;
	complete(&a->done);
	exit_current_task(0);
}

void sleeping_with_preemption_off(ktest *t)
{
	static atomic_sleep a;
	a.count_after = -1;
	init_completion(&a.done);
	KTEST_EXPECT(t, spawn_kernel_thread(atomic_sleeper, &a, "atomic_sleeper", 0) > 0);
	wait_for_completion(&a.done);
	KTEST_EXPECT(t, a.count_after == 0);
	KTEST_EXPECT(t, test_taint(TAINT_WARN));
}
} // namespace

KTEST_SUITE(crash_sched_atomic, { "sleeping_with_preemption_off", sleeping_with_preemption_off });
} // namespace vorix

// Every possible CPU has its run queue and hot record from start-up on;
// only the boot CPU runs anything until the others are brought up.
namespace vorix {
namespace {
void run_queues_for_every_possible_cpu(ktest *t)
{
	unsigned int cpu, n = 0;
	for_each_cpu(cpu, cpu_possible_mask)
	{
		rq *rq = cpu_rq(cpu);
		n++;
		KTEST_EXPECT(t, rq->cpu == (int)cpu);
		KTEST_EXPECT(t, rq->cpu_capacity == 1024);
		KTEST_EXPECT(t, rq->max_idle_balance_cost == sysctl_sched_migration_cost);
		if (cpu == 0) {
			KTEST_EXPECT(t, rq->online && rq->idle && rq->nr_running >= 1);
			continue;
		}
		// Not active yet: the push sentinel is in place and nothing runs.
		KTEST_EXPECT(t, rq->balance_cb == &balance_push_callback);
		KTEST_EXPECT(t, !rq->online && rq->nr_running == 0 && !rq->curr);
		KTEST_EXPECT(t, per_cpu(pcpu_hot, cpu).preempt_count == PREEMPT_NEED_RESCHED);
	}
	KTEST_EXPECT(t, n == nr_cpu_ids);
	printk(KERN_INFO "sched: %u run queues\n", n);
	KTEST_EXPECT(t, raw_smp_processor_id() == 0 && task_cpu(current) == 0);
}
} // namespace

KTEST_SUITE(sched_cpus, { "run_queues_for_every_possible_cpu", run_queues_for_every_possible_cpu });
} // namespace vorix

// Task state reports: letters, the state filter, and where a sleeper waits.
namespace vorix {
char task_state_letter(const task_struct *p);
bool sched_task_matches_filter(const task_struct *p, unsigned int filter);
unsigned long task_wait_channel(task_struct *p);
void sched_show_task(task_struct *p);

namespace {
void state_reports(ktest *t)
{
	static const struct {
		unsigned int state;
		char letter;
		bool uninterruptible_listed;
	} cases[] = {
		{ TASK_SLEEP_IDLE, 'I', false },
		{ TASK_SLEEP_FATAL, 'D', true },
		{ TASK_SLEEP_SIGNALS, 'S', false },
	};
	for (const auto &c : cases) {
		static sleeper s;
		s = { c.state, 0, {} };
		init_completion(&s.exited);
		task_struct *p = find_task_by_pid(spawn_kernel_thread(sleeper_fn, &s, "reported", 0));
		KTEST_EXPECT(t, p);
		if (!p)
			continue;
		get_task_struct(p);
		KTEST_EXPECT(t, wait_descheduled(p));
		KTEST_EXPECT(t, task_state_letter(p) == c.letter);
		KTEST_EXPECT(t, sched_task_matches_filter(p, 0));
		KTEST_EXPECT(t, sched_task_matches_filter(p, TASK_SLEEP_NOSIGNALS) == c.uninterruptible_listed);
		char name[KSYM_NAME_LEN];
		unsigned long wchan = task_wait_channel(p);
		KTEST_EXPECT(t, wchan && !symbol_name_by_address(wchan, name) && !strcmp(name, "sleeper_fn"));
		sched_show_task(p);
		WRITE_ONCE(s.woken, 1);
		wake_up_process(p);
		wait_for_completion(&s.exited);
		put_task_struct(p);
	}
	KTEST_EXPECT(t, task_state_letter(current) == 'R');
	KTEST_EXPECT(t, task_wait_channel(current) == 0);
	static task_struct frozen;
	frozen.__state = TASK_IS_FROZEN | TASK_SLEEP_SIGNALS;
	KTEST_EXPECT(t, task_state_letter(&frozen) == 'D');
}
} // namespace

KTEST_SUITE(sched_report, { "state_reports", state_reports });
} // namespace vorix
