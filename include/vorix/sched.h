// Scheduler services the core library calls: a voluntary preemption point,
// and sleeping: a task marks itself not running (set_current_state), makes
// itself findable (a wait-queue entry, see wait.h) and calls schedule,
// which returns once a waker has made it running again. A wake-up that
// comes between the two is not lost. Provided by the scheduler (host
// builds: tests/shim).
#pragma once

namespace vorix {
struct task_struct;

// Gives up the processor when a reschedule is pending; 1 when it did.
int cond_resched();

// The running task.
task_struct *get_current();
// TASK_RUNNING, TASK_INTERRUPTIBLE or TASK_UNINTERRUPTIBLE (wait.h).
void set_current_state(int state);
// Runs other tasks until this one is running again.
void schedule();
} // namespace vorix
