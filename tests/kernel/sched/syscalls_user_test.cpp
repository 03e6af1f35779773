// The scheduling system calls on the fake user arena: argument checks,
// copying in and out with faults, and what reaches the task-level calls,
// which this program fakes with records of its own.
#include <cstring>
#include <gtest/gtest.h>

#include "../../../kernel/sched/prio.h"
#include "uaccess.h"
#include <vorix/errno.h>

namespace vorix {
namespace {
struct fake_task {
	sched_attr attr;    // what the task reports
	sched_attr applied; // the last change asked of it
	int set_policy;     // the last legacy policy asked
	sched_param param;
	unsigned int rr_ticks;
	int refs;
	int applies;
};
fake_task tasks[2];
constexpr int kPid = 42;

fake_task *fake(task_struct *p) { return reinterpret_cast<fake_task *>(p); }
} // namespace

task_struct *sched_find_task_ref(int pid)
{
	fake_task *f = pid == 0 ? &tasks[0] : pid == kPid ? &tasks[1] : nullptr;
	if (f)
		f->refs++;
	return reinterpret_cast<task_struct *>(f);
}
void sched_put_task_ref(task_struct *p) { fake(p)->refs--; }
void sched_task_get_attr(task_struct *p, sched_attr *attr) { *attr = fake(p)->attr; }
unsigned int sched_task_rr_interval(task_struct *p) { return fake(p)->rr_ticks; }
int sched_apply_attr(task_struct *p, const sched_attr *attr)
{
	fake(p)->applied = *attr;
	fake(p)->applies++;
	return 0;
}
int sched_set_policy(task_struct *p, int policy, const sched_param *param)
{
	fake(p)->set_policy = policy;
	fake(p)->param = *param;
	return 0;
}

namespace {
struct SchedSyscalls : ::testing::Test {
	unsigned char *u = nullptr;
	void SetUp() override
	{
		memset(tasks, 0, sizeof(tasks));
		u = static_cast<unsigned char *>(vorix_shim::user_arena_map(0x5D000000, 8192));
		if (!u)
			GTEST_SKIP() << "fixed user arena unavailable";
		memset(u, 0, 8192);
	}
	void TearDown() override
	{
		vorix_shim::user_fault_clear();
		if (u)
			vorix_shim::user_arena_unmap(u, 8192);
		EXPECT_EQ(tasks[0].refs, 0);
		EXPECT_EQ(tasks[1].refs, 0);
	}
	sched_attr *ua() { return reinterpret_cast<sched_attr *>(u); }
};

TEST_F(SchedSyscalls, SetattrChecksCopiesAndKeeps)
{
	EXPECT_EQ(sys_sched_setattr(0, nullptr, 0), -EINVAL);
	EXPECT_EQ(sys_sched_setattr(-1, ua(), 0), -EINVAL);
	EXPECT_EQ(sys_sched_setattr(0, ua(), 1), -EINVAL);
	EXPECT_EQ(sys_sched_setattr(7, ua(), 0), -ESRCH);
	ua()->policy = (u32)-3;
	EXPECT_EQ(sys_sched_setattr(0, ua(), 0), -EINVAL);
	ua()->size = 60;
	ua()->policy = SCHED_FIFO;
	u[58] = 1;
	EXPECT_EQ(sys_sched_setattr(0, ua(), 0), -E2BIG);
	EXPECT_EQ(ua()->size, 56u);
	EXPECT_EQ(tasks[0].applies, 0);

	memset(u, 0, 64);
	ua()->policy = SCHED_RR;
	ua()->priority = 30;
	ua()->nice = -50;
	ASSERT_EQ(sys_sched_setattr(kPid, ua(), 0), 0);
	EXPECT_EQ(tasks[1].applied.policy, (u32)SCHED_RR);
	EXPECT_EQ(tasks[1].applied.priority, 30u);
	EXPECT_EQ(tasks[1].applied.nice, -20);

	// Keep the policy, and the parameters the task has now.
	tasks[0].attr.policy = SCHED_BULK;
	tasks[0].attr.nice = 7;
	ua()->flags = SCHEDF_KEEP_POLICY | SCHEDF_KEEP_PARAMS;
	ua()->nice = 0;
	ASSERT_EQ(sys_sched_setattr(0, ua(), 0), 0);
	EXPECT_EQ(tasks[0].applied.policy, (u32)-1);
	EXPECT_EQ(tasks[0].applied.nice, 7);

	vorix_shim::user_fault_add(u, 4);
	EXPECT_EQ(sys_sched_setattr(0, ua(), 0), -EFAULT);
}

TEST_F(SchedSyscalls, GetattrReportsWhatTheCallerKnows)
{
	tasks[1].attr.policy = SCHED_FIFO;
	tasks[1].attr.priority = 12;
	tasks[1].attr.flags = SCHEDF_RESET_ON_FORK;
	memset(u, 0xAA, 128);
	struct {
		unsigned int size, flags;
		int ret;
	} bad[] = { { 47, 0, -EINVAL }, { 4097, 0, -EINVAL }, { 56, 1, -EINVAL } };
	for (auto &b : bad)
		EXPECT_EQ(sys_sched_getattr(kPid, ua(), b.size, b.flags), b.ret) << b.size;
	EXPECT_EQ(sys_sched_getattr(-1, ua(), 56, 0), -EINVAL);
	EXPECT_EQ(sys_sched_getattr(3, ua(), 56, 0), -ESRCH);
	ASSERT_EQ(sys_sched_getattr(kPid, ua(), 48, 0), 0);
	EXPECT_EQ(ua()->size, 48u);
	EXPECT_EQ(ua()->policy, (u32)SCHED_FIFO);
	EXPECT_EQ(ua()->priority, 12u);
	EXPECT_EQ(ua()->flags, (u64)SCHEDF_RESET_ON_FORK);
	EXPECT_EQ(u[48], 0xAA);

	EXPECT_EQ(sys_sched_getscheduler(kPid), SCHED_FIFO | SCHED_POLICY_RESET_ON_FORK);
	EXPECT_EQ(sys_sched_getscheduler(-1), -EINVAL);
	EXPECT_EQ(sys_sched_getscheduler(5), -ESRCH);
}

TEST_F(SchedSyscalls, LegacyParamCalls)
{
	sched_param *up = reinterpret_cast<sched_param *>(u + 256);
	up->priority = 40;
	EXPECT_EQ(sys_sched_setscheduler(0, -1, up), -EINVAL);
	EXPECT_EQ(sys_sched_setscheduler(-1, SCHED_FIFO, up), -EINVAL);
	EXPECT_EQ(sys_sched_setscheduler(0, SCHED_FIFO, nullptr), -EINVAL);
	ASSERT_EQ(sys_sched_setscheduler(0, SCHED_FIFO | SCHED_POLICY_RESET_ON_FORK, up), 0);
	EXPECT_EQ(tasks[0].set_policy, SCHED_FIFO | SCHED_POLICY_RESET_ON_FORK);
	EXPECT_EQ(tasks[0].param.priority, 40);
	ASSERT_EQ(sys_sched_setparam(kPid, up), 0);
	EXPECT_EQ(tasks[1].set_policy, -1);
	vorix_shim::user_fault_add(up, 4);
	EXPECT_EQ(sys_sched_setparam(0, up), -EFAULT);
	vorix_shim::user_fault_clear();

	tasks[1].attr.policy = SCHED_RR;
	tasks[1].attr.priority = 9;
	ASSERT_EQ(sys_sched_getparam(kPid, up), 0);
	EXPECT_EQ(up->priority, 9);
	vorix_shim::user_fault_add(up, 4);
	EXPECT_EQ(sys_sched_getparam(kPid, up), -EFAULT);
	EXPECT_EQ(sys_sched_getparam(kPid, nullptr), -EINVAL);
}

TEST_F(SchedSyscalls, RoundRobinIntervalInBothTimeLayouts)
{
	static_assert(sizeof(sched_timespec64) == 16 && sizeof(sched_timespec32) == 8);
	tasks[0].rr_ticks = 1500;
	auto *ts = reinterpret_cast<sched_timespec64 *>(u + 512);
	ASSERT_EQ(sys_sched_rr_get_interval(0, ts), 0);
	EXPECT_EQ(ts->tv_sec, 1);
	EXPECT_EQ(ts->tv_nsec, 500000000);
	tasks[1].rr_ticks = 100;
	auto *ts32 = reinterpret_cast<sched_timespec32 *>(u + 600);
	ASSERT_EQ(sys_sched_rr_get_interval_time32(kPid, ts32), 0);
	EXPECT_EQ(ts32->tv_sec, 0);
	EXPECT_EQ(ts32->tv_nsec, 100000000);
	EXPECT_EQ(sys_sched_rr_get_interval(-1, ts), -EINVAL);
	EXPECT_EQ(sys_sched_rr_get_interval(9, ts), -ESRCH);
	vorix_shim::user_fault_add(ts, 16);
	EXPECT_EQ(sys_sched_rr_get_interval(0, ts), -EFAULT);
	EXPECT_EQ(sys_sched_get_priority_max(SCHED_RR), 99);
	EXPECT_EQ(sys_sched_get_priority_min(SCHED_FIFO), 1);
	EXPECT_EQ(sys_sched_get_priority_min(4), -EINVAL);
}
} // namespace
} // namespace vorix
