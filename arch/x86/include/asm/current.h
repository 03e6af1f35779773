// The hot per-CPU record: what nearly every kernel path reads, in one
// cache line reached through %fs.
//
// `preempt_count` carries the need-resched request inverted in bit 31
// (set: nothing pending), so that "count zero and a reschedule pending"
// is the whole word being 0, and dropping the last level tests both at
// once.
#pragma once
#include <vorix/percpu.h>

namespace vorix {
struct task_struct;

struct pcpu_hot {
	task_struct *current_task;
	int preempt_count;
	unsigned long top_of_stack;
};

DECLARE_PER_CPU(pcpu_hot, pcpu_hot);
} // namespace vorix
