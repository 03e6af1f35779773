// The scheduling records a task carries for the fair and real-time classes.
// Their classes own the fields; the core only resets them for a new task
// and hands the task to its class.
#pragma once
#include <vorix/list.h>
#include <vorix/types.h>

namespace vorix {
struct cfs_rq;

struct sched_entity {
	list_head run_node; // on its fair run queue while queued
	unsigned int on_rq;
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 prev_sum_exec_runtime;
	u64 nr_migrations;
	u64 vruntime;
	s64 vlag;
	u64 slice;
	list_head group_node;
	cfs_rq *queue; // the fair run queue it is on
};

struct sched_rt_entity {
	list_head run_list;
	unsigned long timeout;
	unsigned long watchdog_stamp;
	unsigned int time_slice;
	u16 on_rq;
	u16 in_prio_list;
};
} // namespace vorix
