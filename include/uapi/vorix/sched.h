/* Scheduling policies and the records of the scheduling system calls
 * (sched_setattr, sched_getattr, sched_setparam, sched_getparam). */
#ifndef _UAPI_VORIX_SCHED_H
#define _UAPI_VORIX_SCHED_H
#include <stdint.h>

#define SCHED_OTHER 0
#define SCHED_FIFO 1
#define SCHED_RR 2
#define SCHED_BULK 3
#define SCHED_LOWEST 5
#define SCHED_DEADLINE 6
/* In the policy argument of sched_setscheduler. */
#define SCHED_POLICY_RESET_ON_FORK 0x40000000

#define SCHEDF_RESET_ON_FORK 0x01
#define SCHEDF_RECLAIM 0x02
#define SCHEDF_DL_OVERRUN 0x04
#define SCHEDF_KEEP_POLICY 0x08
#define SCHEDF_KEEP_PARAMS 0x10
#define SCHEDF_UTIL_CLAMP_MIN 0x20
#define SCHEDF_UTIL_CLAMP_MAX 0x40
#define SCHEDF_ALL 0x7f

/* The first version ended before the clamps. */
#define SCHED_ATTR_SIZE_VER0 48
#define SCHED_ATTR_SIZE_VER1 56

struct sched_param {
	int32_t priority;
};

struct sched_attr {
	uint32_t size;     /* as the caller knows the record */
	uint32_t policy;
	uint64_t flags;
	int32_t nice;
	uint32_t priority; /* real-time, 0..99 */
	uint64_t runtime;  /* deadline, ns */
	uint64_t deadline;
	uint64_t period;
	uint32_t util_min;
	uint32_t util_max;
};
#endif
