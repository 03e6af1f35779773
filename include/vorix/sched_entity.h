// The scheduling entities every task carries: the fair class's sched_ent
// (also used for a task group on one CPU) and the real-time class's
// rt_sched_ent. The queues they sit on (cfs_rq, rt_rq) are private to the
// scheduler (kernel/sched/fair.h, kernel/sched/rt.h).
//
// All fields are written under the run-queue lock of the CPU the entity is
// queued on; only sum_exec_runtime is read elsewhere (the 64-bit read goes
// through that lock on this 32-bit machine).
#pragma once
#include <vorix/list.h>
#include <vorix/rbtree.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

namespace vorix {
struct cfs_rq;

// weight_inverse caches 0xFFFFFFFF / weight; 0 means "not computed yet".
struct load_weight {
	u32 weight;
	u32 weight_inverse;
};

struct sched_ent {
	load_weight load;
	rb_node tree_node;      // in queue->timeline unless it is queue->curr
	u64 vdeadline;
	u64 min_vdeadline;      // earliest vdeadline of the subtree below tree_node
	list_head tasks_link;   // tasks only: the CPU's fair_task_list
	u32 on_rq;              // queued, running included
	u64 exec_start;         // task clock at the last charge
	u64 sum_exec_runtime;
	u64 pick_sum_exec_runtime;
	u64 vruntime;           // compared by signed difference only
	// Unqueued: the lag saved at dequeue. Running: vdeadline as it was when
	// picked, so a running entity that has not renewed its request is told
	// apart from one that has.
	s64 lag;
	u64 slice;
	u64 nr_migrations;
	int depth;
	sched_ent *parent;
	cfs_rq *queue;
	cfs_rq *own_queue;      // null for a task
	unsigned long runnable_count;
};

// The last user/system split reported for a task or process; reports
// never go backwards from it.
struct cputime_prev {
	u64 utime;
	u64 stime;
	spinlock_t lock;
};

struct rt_sched_ent {
	list_head run_list;
	unsigned long timeout;       // ticks run since the last sleep
	unsigned long watchdog_stamp;
	unsigned int slice_left;     // round-robin ticks left
	u16 on_rq;
	u16 in_prio_list;
	rt_sched_ent *back;
};
} // namespace vorix
