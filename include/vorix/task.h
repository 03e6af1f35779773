// Creating and ending tasks: the clone request, the kernel's own thread
// creation calls, exit, and pid lookup.
#pragma once
#include <vorix/sched.h>
#include <vorix/types.h>

// Clone flags the kernel-thread road uses.
#define CLONE_SHARE_VM 0x00000100
#define CLONE_SHARE_FS 0x00000200
#define CLONE_SHARE_FILES 0x00000400
#define CLONE_SHARE_SIGHAND 0x00000800
#define CLONE_NO_TRACE 0x00800000
#define CLONE_SAME_GROUP 0x00010000

namespace vorix {
struct kernel_clone_args {
	u64 flags;
	int *pidfd;
	int *child_tid;
	int *parent_tid;
	int exit_signal;
	unsigned long stack;
	unsigned long stack_size;
	unsigned long tls;
	u32 kthread : 1;
	u32 io_thread : 1;
	u32 user_worker : 1;
	const char *name;
	int (*fn)(void *);
	void *fn_arg;
};

// Starts a task; its pid, or a negative error.
int task_clone(kernel_clone_args *args);
int spawn_kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags);
int spawn_user_mode_thread(int (*fn)(void *), void *arg, unsigned long flags);

// Ends the calling task.
[[noreturn]] void exit_current_task(long code);
[[noreturn]] void sched_final_switch_of_dead_task();

// Level-0 pid lookup; the caller holds a reference or knows the task lives.
task_struct *find_task_by_pid(int nr);

extern int max_threads;
extern int nr_threads;
void fork_init();
} // namespace vorix
