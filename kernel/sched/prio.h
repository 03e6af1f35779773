// The priority model and the records behind the scheduling system calls.
//
// prio, base_prio and nice_prio: lower is stronger. Deadline tasks are -1,
// real-time tasks 99 - rt_priority (0..98), others 120 + nice (100..139).
#pragma once
#include <stdint.h>
#include <vorix/sched_entity.h>
#include <vorix/types.h>
#include <vorix/uaccess.h>

namespace vorix {
// The user records live in our namespace: host builds also see the C
// library's records of the same names.
#include <uapi/vorix/sched.h>

constexpr int MAX_RT_PRIO = 100;
constexpr int DEFAULT_PRIO = 120;
constexpr int MAX_PRIO = 140;
constexpr int MIN_NICE = -20, MAX_NICE = 19;
constexpr int NICE_TO_PRIO(int nice) { return DEFAULT_PRIO + nice; }
constexpr int PRIO_TO_NICE(int prio) { return prio - DEFAULT_PRIO; }
// Kernel-only attribute flag: the frequency governor's deadline worker.
constexpr u64 SCHEDF_GOVERNOR = 0x10000000;
constexpr u32 WEIGHT_IDLEPRIO = 3;
constexpr u32 WMULT_IDLEPRIO = 1431655765;

extern const int sched_prio_to_weight[40];
extern const u32 sched_prio_to_wmult[40];

inline bool fair_policy(int policy) { return policy == SCHED_OTHER || policy == SCHED_BULK; }
inline bool rt_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }
inline bool dl_policy(int policy) { return policy == SCHED_DEADLINE; }
inline bool valid_policy(int policy)
{
	return fair_policy(policy) || rt_policy(policy) || dl_policy(policy) || policy == SCHED_LOWEST;
}

// The normal priority of a policy and its parameters.
int sched_normal_prio_of(int policy, int rt_priority, int nice);
// The load record a task of this policy and nice priority weighs.
load_weight sched_weight_of(int policy, int nice_prio);
u64 sched_bw_ratio(u64 period, u64 runtime);
int sched_priority_max(int policy);
int sched_priority_min(int policy);

// The interval records of sched_rr_get_interval and its 32-bit-time variant.
struct sched_timespec64 {
	s64 tv_sec;
	s32 tv_nsec;
	s32 pad;
};
struct sched_timespec32 {
	s32 tv_sec;
	s32 tv_nsec;
};

// Kernel only: the policy and priority changes (syscalls.cpp).
struct task_struct;
// Gives a task the weight of its policy and nice value; with update, a
// queued fair task is reweighted in place.
void sched_set_load_weight(task_struct *p, bool update);
void set_user_nice(task_struct *p, long nice);
int task_prio_for_display(const task_struct *p);
int sched_setscheduler_core(task_struct *p, const sched_attr *attr, bool user, bool pi);
int sched_apply_attr(task_struct *p, const sched_attr *attr);
// The lock layer's hook: p inherits pi_task's priority (null: none);
// called with p's prio_wake_lock held.
void sched_apply_inherited_prio(task_struct *p, task_struct *pi_task);
int sched_setattr_nocheck(task_struct *p, const sched_attr *attr);
int sched_set_policy(task_struct *p, int policy, const sched_param *param);
int sched_setscheduler_unchecked(task_struct *p, int policy, const sched_param *param);
void sched_set_fifo(task_struct *p);
void sched_set_fifo_low(task_struct *p);
void sched_set_normal(task_struct *p, int nice);
// What the system calls need of a task.
task_struct *sched_find_task_ref(int pid); // 0: the caller; null if none
void sched_put_task_ref(task_struct *p);
void sched_task_get_attr(task_struct *p, sched_attr *attr);
unsigned int sched_task_rr_interval(task_struct *p); // ticks
long sys_nice(int increment);
long sys_sched_setscheduler(int pid, int policy, const sched_param __user *param);
long sys_sched_setparam(int pid, const sched_param __user *param);
long sys_sched_setattr(int pid, sched_attr __user *uattr, unsigned int flags);
long sys_sched_getscheduler(int pid);
long sys_sched_getparam(int pid, sched_param __user *param);
long sys_sched_getattr(int pid, sched_attr __user *uattr, unsigned int usize, unsigned int flags);
long sys_sched_get_priority_max(int policy);
long sys_sched_get_priority_min(int policy);
long sys_sched_rr_get_interval(int pid, sched_timespec64 __user *interval);
long sys_sched_rr_get_interval_time32(int pid, sched_timespec32 __user *interval);

// Copies a caller's sched_attr of any known size in: 0, -EFAULT, -E2BIG
// (the caller's size field then reads the size we know) or -EINVAL.
int sched_copy_attr_in(const sched_attr __user *uattr, sched_attr *attr);
// Copies out min(usize, our size) bytes with size set to that: 0 or -EFAULT.
int sched_copy_attr_out(sched_attr __user *uattr, sched_attr *attr, unsigned int usize);
} // namespace vorix
