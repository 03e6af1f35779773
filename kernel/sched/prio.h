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

struct task_struct;
// Gives a task the weight of its policy and nice value; with update, a
// queued fair task is reweighted in place (kernel only).
void sched_set_load_weight(task_struct *p, bool update);

// Copies a caller's sched_attr of any known size in: 0, -EFAULT, -E2BIG
// (the caller's size field then reads the size we know) or -EINVAL.
int sched_copy_attr_in(const sched_attr __user *uattr, sched_attr *attr);
// Copies out min(usize, our size) bytes with size set to that: 0 or -EFAULT.
int sched_copy_attr_out(sched_attr __user *uattr, sched_attr *attr, unsigned int usize);
} // namespace vorix
