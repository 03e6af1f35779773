// The scheduling system calls that read or write the caller's memory:
// each checks and copies in everything first, then acts through the
// task-level calls of syscalls.cpp (sched_find_task_ref and the policy
// routines), so this file touches no task record itself.
//
// Built for the host tests only until the processor's user-copy primitives
// exist; the kernel then takes it into the system-call table.
#include "prio.h"
#include <vorix/errno.h>
#include <vorix/math64.h>
#include <vorix/uaccess.h>

namespace vorix {
namespace {
long setscheduler_common(int pid, int policy, const sched_param __user *uparam)
{
	if (!uparam || pid < 0)
		return -EINVAL;
	sched_param param;
	if (copy_from_user(&param, uparam, sizeof(param)))
		return -EFAULT;
	task_struct *p = sched_find_task_ref(pid);
	if (!p)
		return -ESRCH;
	long ret = sched_set_policy(p, policy, &param);
	sched_put_task_ref(p);
	return ret;
}

long rr_interval_of(int pid, u64 *ns)
{
	if (pid < 0)
		return -EINVAL;
	task_struct *p = sched_find_task_ref(pid);
	if (!p)
		return -ESRCH;
	// One jiffy per millisecond.
	*ns = (u64)sched_task_rr_interval(p) * 1000000;
	sched_put_task_ref(p);
	return 0;
}
} // namespace

long sys_sched_setscheduler(int pid, int policy, const sched_param __user *param)
{
	if (policy < 0)
		return -EINVAL;
	return setscheduler_common(pid, policy, param);
}

long sys_sched_setparam(int pid, const sched_param __user *param) { return setscheduler_common(pid, -1, param); }

long sys_sched_setattr(int pid, sched_attr __user *uattr, unsigned int flags)
{
	if (!uattr || pid < 0 || flags)
		return -EINVAL;
	sched_attr attr;
	int ret = sched_copy_attr_in(uattr, &attr);
	if (ret)
		return ret;
	if ((int)attr.policy < 0)
		return -EINVAL;
	if (attr.flags & SCHEDF_KEEP_POLICY)
		attr.policy = (u32)-1;
	task_struct *p = sched_find_task_ref(pid);
	if (!p)
		return -ESRCH;
	if (attr.flags & SCHEDF_KEEP_PARAMS) {
		sched_attr now;
		sched_task_get_attr(p, &now);
		if (rt_policy((int)now.policy))
			attr.priority = now.priority;
		else
			attr.nice = now.nice;
	}
	ret = sched_apply_attr(p, &attr);
	sched_put_task_ref(p);
	return ret;
}

long sys_sched_getscheduler(int pid)
{
	if (pid < 0)
		return -EINVAL;
	task_struct *p = sched_find_task_ref(pid);
	if (!p)
		return -ESRCH;
	sched_attr a;
	sched_task_get_attr(p, &a);
	sched_put_task_ref(p);
	return (long)a.policy | (a.flags & SCHEDF_RESET_ON_FORK ? SCHED_POLICY_RESET_ON_FORK : 0);
}

long sys_sched_getparam(int pid, sched_param __user *uparam)
{
	if (!uparam || pid < 0)
		return -EINVAL;
	task_struct *p = sched_find_task_ref(pid);
	if (!p)
		return -ESRCH;
	sched_attr a;
	sched_task_get_attr(p, &a);
	sched_put_task_ref(p);
	sched_param lp = { (int32_t)a.priority };
	return copy_to_user(uparam, &lp, sizeof(lp)) ? -EFAULT : 0;
}

long sys_sched_getattr(int pid, sched_attr __user *uattr, unsigned int usize, unsigned int flags)
{
	if (!uattr || pid < 0 || usize > 4096 || usize < SCHED_ATTR_SIZE_VER0 || flags)
		return -EINVAL;
	task_struct *p = sched_find_task_ref(pid);
	if (!p)
		return -ESRCH;
	sched_attr kattr;
	sched_task_get_attr(p, &kattr);
	sched_put_task_ref(p);
	return sched_copy_attr_out(uattr, &kattr, usize);
}

long sys_sched_get_priority_max(int policy) { return sched_priority_max(policy); }
long sys_sched_get_priority_min(int policy) { return sched_priority_min(policy); }

long sys_sched_rr_get_interval(int pid, sched_timespec64 __user *interval)
{
	u64 ns;
	long ret = rr_interval_of(pid, &ns);
	if (ret)
		return ret;
	u32 rem;
	sched_timespec64 ts = {};
	ts.tv_sec = (s64)div_u64_rem(ns, 1000000000, &rem);
	ts.tv_nsec = (s32)rem;
	return copy_to_user(interval, &ts, sizeof(ts)) ? -EFAULT : 0;
}

long sys_sched_rr_get_interval_time32(int pid, sched_timespec32 __user *interval)
{
	u64 ns;
	long ret = rr_interval_of(pid, &ns);
	if (ret)
		return ret;
	u32 rem;
	sched_timespec32 ts = {};
	ts.tv_sec = (s32)div_u64_rem(ns, 1000000000, &rem);
	ts.tv_nsec = (s32)rem;
	return copy_to_user(interval, &ts, sizeof(ts)) ? -EFAULT : 0;
}
} // namespace vorix
