// Priorities and weights, and the user records of the scheduling calls:
// the nice-to-weight tables, the bandwidth ratio, the priority ranges and
// the size-tolerant copying of sched_attr.
#include "prio.h"
#include <vorix/errno.h>
#include <vorix/math64.h>
#include <vorix/uaccess.h>

namespace vorix {
static_assert(sizeof(sched_attr) == SCHED_ATTR_SIZE_VER1);
static_assert(__builtin_offsetof(sched_attr, flags) == 8);
static_assert(__builtin_offsetof(sched_attr, nice) == 16);
static_assert(__builtin_offsetof(sched_attr, runtime) == 24);
static_assert(__builtin_offsetof(sched_attr, period) == 40);
static_assert(__builtin_offsetof(sched_attr, util_min) == SCHED_ATTR_SIZE_VER0);
static_assert(sizeof(sched_param) == 4);

// Each nice step is about 10% of CPU time against a neighbour: weights
// differ by a factor of about 1.25.
const int sched_prio_to_weight[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916,
	9548,  7620,  6100,  4904,  3906,  3121,  2501,  1991,  1586,  1277,
	1024,  820,   655,   526,   423,   335,   272,   215,   172,   137,
	110,   87,    70,    56,    45,    36,    29,    23,    18,    15,
};

// 2^32 / weight, so scaling by a weight is a multiplication.
const u32 sched_prio_to_wmult[40] = {
	48388,     59856,     76040,     92818,     118348,    147320,    184698,    229616,
	287308,    360437,    449829,    563644,    704093,    875809,    1099582,   1376151,
	1717300,   2157191,   2708050,   3363326,   4194304,   5237765,   6557202,   8165337,
	10153587,  12820798,  15790321,  19976592,  24970740,  31350126,  39045157,  49367440,
	61356676,  76695844,  95443717,  119304647, 148102320, 186737708, 238609294, 286331153,
};

int sched_normal_prio_of(int policy, int rt_priority, int nice)
{
	if (dl_policy(policy))
		return -1;
	if (rt_policy(policy))
		return MAX_RT_PRIO - 1 - rt_priority;
	return NICE_TO_PRIO(nice);
}

load_weight sched_weight_of(int policy, int nice_prio)
{
	if (policy == SCHED_LOWEST)
		return { WEIGHT_IDLEPRIO, WMULT_IDLEPRIO };
	int i = nice_prio - MAX_RT_PRIO;
	return { (u32)sched_prio_to_weight[i], sched_prio_to_wmult[i] };
}

u64 sched_bw_ratio(u64 period, u64 runtime)
{
	if (runtime == ~0ULL)
		return 1ULL << 20;
	if (!period)
		return 0;
	return div64_u64(runtime << 20, period);
}

int sched_priority_max(int policy)
{
	if (rt_policy(policy))
		return MAX_RT_PRIO - 1;
	if (fair_policy(policy) || policy == SCHED_LOWEST || dl_policy(policy))
		return 0;
	return -EINVAL;
}

int sched_priority_min(int policy)
{
	if (rt_policy(policy))
		return 1;
	if (fair_policy(policy) || policy == SCHED_LOWEST || dl_policy(policy))
		return 0;
	return -EINVAL;
}

int sched_copy_attr_in(const sched_attr __user *uattr, sched_attr *attr)
{
	*attr = sched_attr{};
	u32 size;
	if (copy_from_user(&size, &uattr->size, sizeof(size)))
		return -EFAULT;
	if (!size)
		size = SCHED_ATTR_SIZE_VER0;
	if (size < SCHED_ATTR_SIZE_VER0 || size > 4096)
		goto too_big;
	// A newer caller's record: fine as long as we ignore nothing it set.
	if (size > sizeof(*attr)) {
		int zeroed = check_zeroed_user(reinterpret_cast<const char __user *>(uattr) + sizeof(*attr),
					       size - sizeof(*attr));
		if (zeroed < 0)
			return -EFAULT;
		if (!zeroed)
			goto too_big;
	}
	if (copy_from_user(attr, uattr, size < sizeof(*attr) ? size : sizeof(*attr)))
		return -EFAULT;
	if (size < SCHED_ATTR_SIZE_VER1 && (attr->flags & (SCHEDF_UTIL_CLAMP_MIN | SCHEDF_UTIL_CLAMP_MAX)))
		return -EINVAL;
	if (attr->nice < MIN_NICE)
		attr->nice = MIN_NICE;
	if (attr->nice > MAX_NICE)
		attr->nice = MAX_NICE;
	return 0;

too_big: {
	u32 ours = sizeof(*attr);
	// The caller learns the size we know; a fault there changes nothing.
	(void)copy_to_user(const_cast<u32 __user *>(&uattr->size), &ours, sizeof(ours));
	return -E2BIG;
}
}

int sched_copy_attr_out(sched_attr __user *uattr, sched_attr *attr, unsigned int usize)
{
	if (!user_range_ok(uattr, usize))
		return -EFAULT;
	attr->size = usize < sizeof(*attr) ? usize : sizeof(*attr);
	if (copy_to_user(uattr, attr, attr->size))
		return -EFAULT;
	return 0;
}
} // namespace vorix
