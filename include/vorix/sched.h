// Tasks as the scheduler sees them: the task record, its states and flags,
// the running task, and the calls that sleep and wake.
//
// Sleeping: a task marks itself not running (set_current_state), makes
// itself findable (a wait-queue entry, see wait.h) and calls schedule,
// which returns once a waker has made it runnable again. A wake-up that
// comes between the two is not lost: the waker sets the state back and
// schedule then keeps the task queued.
//
// Fields marked "rq" change only under the task's run-queue lock;
// `__state` changes under `prio_wake_lock` (or by the task itself before
// it sleeps); `on_cpu` is cleared by the next task once the switch away is
// complete. Host builds provide these calls in tests/shim.
#pragma once
#include <asm/processor.h>
#include <vorix/cpumask.h>
#include <vorix/list.h>
#include <vorix/llist.h>
#include <vorix/sched_entity.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

// Task states (`__state`); exit states share the bit space.
#define TASK_RUNNABLE 0x0000
#define TASK_SLEEP_SIGNALS 0x0001
#define TASK_SLEEP_NOSIGNALS 0x0002
#define TASK_JOB_STOPPED 0x0004
#define TASK_TRACE_STOPPED 0x0008
#define EXIT_REAPING 0x0010
#define EXIT_UNREAPED 0x0020
#define TASK_THREAD_PARKED 0x0040
#define TASK_FINAL_SWITCH 0x0080
#define TASK_FATAL_WAKES 0x0100
#define TASK_WAKE_PENDING 0x0200
#define TASK_NO_LOADAVG 0x0400
#define TASK_NOT_STARTED 0x0800
#define TASK_RTLOCK_WAIT 0x1000
#define TASK_MAY_FREEZE 0x2000
#define TASK_IS_FROZEN 0x8000
#define TASK_SLEEP_FATAL (TASK_FATAL_WAKES | TASK_SLEEP_NOSIGNALS)
#define TASK_SLEEP_IDLE (TASK_NO_LOADAVG | TASK_SLEEP_NOSIGNALS)
#define TASK_ANY_SLEEP (TASK_SLEEP_SIGNALS | TASK_SLEEP_NOSIGNALS)

// Thread flags (the first word of the task).
#define TIF_NOTIFY_RESUME 1
#define TIF_SIGPENDING 2
#define TIF_NEED_RESCHED 3
#define TIF_NOTIFY_SIGNAL 17
#define TIF_POLLING_NRFLAG 21

// Task flags.
#define PF_VCPU 0x00000001
#define PF_IDLE 0x00000002
#define PF_EXITING 0x00000004
#define PF_IO_WORKER 0x00000010
#define PF_WQ_WORKER 0x00000020
#define PF_SUSPEND_TASK 0x00008000
#define PF_KTHREAD 0x00200000
#define PF_USER_WORKER 0x00800000
#define PF_NO_SETAFFINITY 0x04000000

// Queued state (`on_rq`).
#define RQ_STATE_QUEUED 1
#define RQ_STATE_MOVING 2

#define TASK_COMM_LEN 16
#define MAX_SCHEDULE_TIMEOUT 0x7fffffffL

// Scheduler and sleeping code: where a sleeping task waits is the first
// return address outside it.
#define __sched __attribute__((__section__(".sched.text")))

namespace vorix {
struct sched_class;
struct mm_struct;
struct pid;

// How an interrupted system call is restarted: for a sleep, the clock,
// the absolute expiry and where the remaining time goes.
struct restart_block {
	long (*fn)(restart_block *rb);
	s32 clockid;
	u32 type; // 0 none, 1 64-bit timespec, 2 32-bit timespec
	void *rmtp;
	s64 expires;
};

struct sched_run_stats {
	unsigned long run_count;
	u64 wait_sum;
	u64 last_start;
	u64 queued_since;
};

// A task's node on a cross-CPU wake list.
struct sched_wake_node {
	llist_node llist;
	u32 type;
	u16 src;
	u16 dst;
};
constexpr u32 SCHED_WAKE_NODE_TYPE = 0x30;

struct task_struct {
	unsigned long thread_flags;
	unsigned int cpu;
	u32 __state;
	u32 held_state;
	void *stack;
	int usage;      // references to the record
	int stack_refs; // references to the kernel stack
	u32 flags;

	int on_cpu;
	sched_wake_node wake_node;
	int wake_target_cpu;
	int recent_used_cpu;
	int on_rq;

	int prio;
	int nice_prio;
	int base_prio;
	unsigned int rt_priority;
	sched_ent se;
	rt_sched_ent rt_ent;
	const sched_class *class_ops;

	unsigned int policy;
	int allowed_cpu_count;
	const cpumask *cpus_in_force;
	cpumask *requested_cpus;
	cpumask allowed_cpus;
	void *pending_affinity;
	u16 pin_depth;
	u16 pin_flags;

	sched_run_stats run_stats;
	list_head pushable_node;
	int pushable_prio;

	mm_struct *mm;
	mm_struct *mm_in_use;

	// Serialized by the scheduler locks.
	u32 sched_lock_flags;
	// Written only by the task itself or its waker.
	u32 sched_wake_flags;

	unsigned long nvcsw;
	unsigned long nr_forced_switches;

	spinlock_t prio_wake_lock;
	task_struct *wake_q_next;
	// The top waiter whose priority this task inherits (under
	// prio_wake_lock and the run-queue lock).
	task_struct *pi_top_task;

	int pid;
	int tgid;
	int exit_state;
	int exit_code;
	int exit_signal;
	unsigned int kthread_cpu;
	task_struct *real_parent;
	task_struct *parent;
	task_struct *group_leader;
	list_head children;
	list_head sibling;
	list_head tasks;
	list_head thread_node;
	struct pid *thread_pid;
	int *clear_child_tid;
	unsigned long stack_canary;
	u64 timer_slack_ns;
	u64 default_timer_slack_ns;
	u64 start_time;
	restart_block restart;
	// Sampled CPU time, ns; the scheduler's sum_exec_runtime is precise.
	u64 utime;
	u64 stime;
	u64 gtime;
	cputime_prev prev_cputime;
	char comm[TASK_COMM_LEN];

	x86_thread_state thread;
};

// `sched_lock_flags` and `sched_wake_flags` bits.
constexpr u32 TSF_RESET_ON_FORK = 1u << 0;
constexpr u32 TSF_COUNTS_TOWARD_LOAD = 1u << 1;
constexpr u32 TSF_MIGRATED_EVENT = 1u << 2;
constexpr u32 TWF_WOKEN_REMOTELY = 1u << 0;
constexpr u32 TWF_IO_WAIT = 1u << 3;

extern task_struct init_task;

// The running task.
task_struct *get_current();
#define current (::vorix::get_current())

inline bool test_tsk_thread_flag(const task_struct *t, int flag)
{
	return (__atomic_load_n(&t->thread_flags, __ATOMIC_RELAXED) >> flag) & 1;
}
inline void set_tsk_thread_flag(task_struct *t, int flag)
{
	__atomic_fetch_or(&t->thread_flags, 1UL << flag, __ATOMIC_SEQ_CST);
}
inline void clear_tsk_thread_flag(task_struct *t, int flag)
{
	__atomic_fetch_and(&t->thread_flags, ~(1UL << flag), __ATOMIC_SEQ_CST);
}
inline bool test_tsk_need_resched(const task_struct *t) { return test_tsk_thread_flag(t, TIF_NEED_RESCHED); }
inline unsigned int task_cpu(const task_struct *t) { return __atomic_load_n(&t->cpu, __ATOMIC_RELAXED); }
inline bool is_idle_task(const task_struct *t) { return t->flags & PF_IDLE; }
inline int task_pid_nr(const task_struct *t) { return t->pid; }

// Gives up the processor when a reschedule is pending; 1 when it did.
// What cond_resched and might_resched do depends on the preemption model.
int cond_resched();
int might_resched();
int __cond_resched();
bool need_resched();

// Preemption entry points: a count that dropped to zero, and the return
// from an interrupt (interrupts off, count zero).
void preempt_schedule();
void preempt_schedule_notrace();
void sched_preempt_from_irq();

// The preemption model: 0 "none", 1 "voluntary", 2 "full".
int sched_preempt_mode_parse(const char *str);
void sched_preempt_mode_set(int mode);
bool preempt_model_none();
bool preempt_model_voluntary();
bool preempt_model_full();
void sched_cond_resched_override_on();
void sched_cond_resched_override_off();

// TASK_RUNNABLE or a sleeping state (plain store plus a full barrier).
void set_current_state(int state);
// The same without the barrier, for callers whose lock orders the store.
void __set_current_state(int state);
// Runs other tasks until this one is runnable again.
void schedule();
void sched_schedule_with_preempt_off();
void yield();
int io_wait_begin();
void io_wait_end(int token);
void io_schedule();

// Wake-ups: 1 when the task's state matched the mask.
int sched_try_wake_task(task_struct *p, unsigned int state, int wake_flags);
int wake_up_process(task_struct *p);
int sched_wake_task_in_state(task_struct *p, unsigned int state);

// Deferred wake-ups: tasks collected under a lock, woken after it.
struct wake_queue {
	task_struct *first;
	task_struct **lastp;
};
#define WAKE_QUEUE_TAIL (reinterpret_cast<::vorix::task_struct *>(1))
#define DEFINE_WAKE_QUEUE(name) ::vorix::wake_queue name = { WAKE_QUEUE_TAIL, &name.first }
inline void wakeq_init(wake_queue *q)
{
	q->first = WAKE_QUEUE_TAIL;
	q->lastp = &q->first;
}
inline bool wakeq_empty(const wake_queue *q) { return q->first == WAKE_QUEUE_TAIL; }
void wakeq_add_task(wake_queue *q, task_struct *task);
void wakeq_add_task_owned(wake_queue *q, task_struct *task);
void wakeq_wake_all(wake_queue *q);


// Timed sleeps, in jiffies; they return the jiffies left (never negative).
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
long schedule_timeout_idle(long timeout);
long io_schedule_timeout(long timeout);
// Sleeps until *expires (+ slack) on a clock: 0 when the time came (or
// expires points at 0), -EINTR when woken earlier or with no expiry.
int schedule_hrtimeout_range_clock(const s64 *expires, u64 delta, u32 mode, s32 clock_id);
int schedule_hrtimeout_range(const s64 *expires, u64 delta, u32 mode);
int schedule_hrtimeout(const s64 *expires, u32 mode);
// Never returns before min microseconds have passed.
void usleep_range_state(unsigned long min, unsigned long max, unsigned int state);
void console_conditional_schedule();

// Task references.
void get_task_struct(task_struct *t);
void put_task_struct(task_struct *t);

// Whether a signal that ends a sleep in `state` is pending.
bool signal_pending_state(unsigned int state, const task_struct *p);
inline bool signal_pending(const task_struct *p)
{
	return test_tsk_thread_flag(p, TIF_SIGPENDING) ||
	       (!(p->flags & PF_USER_WORKER) && test_tsk_thread_flag(p, TIF_NOTIFY_SIGNAL));
}
} // namespace vorix
