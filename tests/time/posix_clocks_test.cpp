// The clock-id tables and the clock system calls on the fake user arena.
#include <gtest/gtest.h>
#include "time/host_timex_names.h"
#include <cstring>
#include <vorix/clocksource.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/hrtimer.h>
#include <vorix/posix-clocks.h>
#include <vorix/time_syscalls.h>
#include <vorix/timekeeping.h>
#include "time/fake_clock_fixture.h"

namespace vorix {
namespace {
using namespace time_test;

struct Clocks : FakeClockTest<3000000000ull, 0x52000000> {
	s64 read_ns(s32 id)
	{
		EXPECT_EQ(sys_clock_gettime(id, (__kernel_timespec *)u), 0) << id;
		s64 v[2];
		memcpy(v, u, 16);
		return v[0] * 1000000000ll + v[1];
	}
};

TEST_F(Clocks, IdsAndReads)
{
	// Ids without a table here: CPU time (2, 3, negative), alarms (8, 9),
	// 10 and anything from 12.
	for (s32 id : {2, 3, 8, 9, 10, 12, 100, -1, -6})
		EXPECT_EQ(sys_clock_gettime(id, (__kernel_timespec *)u), -EINVAL) << id;
	fake_cycles += 123456789;
	timekeeping_tick_update();
	EXPECT_EQ(read_ns(CLOCK_ID_MONOTONIC), ktime_get());
	EXPECT_EQ(read_ns(CLOCK_ID_REALTIME), ktime_get_real());
	EXPECT_EQ(read_ns(CLOCK_ID_BOOTTIME), ktime_get_boottime());
	EXPECT_EQ(read_ns(CLOCK_ID_TAI), ktime_get_clocktai());
	EXPECT_EQ(read_ns(CLOCK_ID_MONOTONIC_RAW), ktime_get_raw());
	// Coarse clocks stay at the last tick.
	s64 coarse = read_ns(CLOCK_ID_MONOTONIC_COARSE);
	fake_cycles += 500000;
	EXPECT_EQ(read_ns(CLOCK_ID_MONOTONIC_COARSE), coarse);
	EXPECT_GT(read_ns(CLOCK_ID_MONOTONIC), coarse);
	EXPECT_EQ(read_ns(CLOCK_ID_REALTIME_COARSE) - coarse, ktime_get_real() - ktime_get());
	// The 32-bit layout.
	ASSERT_EQ(sys_clock_gettime32(CLOCK_ID_REALTIME, (old_timespec32 *)u), 0);
	s32 v32[2];
	memcpy(v32, u, 8);
	EXPECT_EQ(v32[0], (s32)ktime_get_real_seconds());
	vorix_shim::user_fault_add(u + 64, 16);
	EXPECT_EQ(sys_clock_gettime(CLOCK_ID_MONOTONIC, (__kernel_timespec *)(u + 64)), -EFAULT);
}

TEST_F(Clocks, ResolutionSettingAndTuning)
{
	ASSERT_EQ(sys_clock_getres(CLOCK_ID_MONOTONIC, (__kernel_timespec *)u), 0);
	s64 v[2];
	memcpy(v, u, 16);
	EXPECT_EQ(v[0], 0);
	EXPECT_EQ(v[1], (s64)hrtimer_resolution);
	ASSERT_EQ(sys_clock_getres(CLOCK_ID_REALTIME_COARSE, (__kernel_timespec *)u), 0);
	memcpy(v, u, 16);
	EXPECT_EQ(v[1], 1000000);
	EXPECT_EQ(sys_clock_getres(CLOCK_ID_TAI, nullptr), 0);
	EXPECT_EQ(sys_clock_getres(10, nullptr), -EINVAL);
	EXPECT_EQ(sys_clock_getres_time32(CLOCK_ID_BOOTTIME, (old_timespec32 *)u), 0);

	// Only the real-time clock can be set.
	s64 ts[2] = {1900000000, 5};
	memcpy(u, ts, 16);
	EXPECT_EQ(sys_clock_settime(CLOCK_ID_MONOTONIC, (__kernel_timespec *)u), -EINVAL);
	EXPECT_EQ(sys_clock_settime(CLOCK_ID_REALTIME, (__kernel_timespec *)u), 0);
	EXPECT_EQ(ktime_get_real_seconds(), 1900000000);
	s32 ts32[2] = {1950000000, 0};
	memcpy(u, ts32, 8);
	EXPECT_EQ(sys_clock_settime32(CLOCK_ID_REALTIME, (old_timespec32 *)u), 0);
	EXPECT_EQ(ktime_get_real_seconds(), 1950000000);
	ts[0] = -1;
	memcpy(u, ts, 16);
	EXPECT_EQ(sys_clock_settime(CLOCK_ID_REALTIME, (__kernel_timespec *)u), -EINVAL);

	// Tuning: the real-time clock only.
	__kernel_timex tx = {};
	memcpy(u, &tx, sizeof(tx));
	EXPECT_EQ(sys_clock_adjtime(CLOCK_ID_MONOTONIC, (__kernel_timex *)u), -EOPNOTSUPP);
	EXPECT_EQ(sys_clock_adjtime(3, (__kernel_timex *)u), -EINVAL);
	long state = sys_clock_adjtime(CLOCK_ID_REALTIME, (__kernel_timex *)u);
	EXPECT_GE(state, 0);
	memcpy(&tx, u, sizeof(tx));
	EXPECT_EQ(tx.tolerance, 32768000);
	old_timex32 t32 = {};
	memcpy(u, &t32, sizeof(t32));
	EXPECT_GE(sys_clock_adjtime32(CLOCK_ID_REALTIME, (old_timex32 *)u), 0);
	memcpy(&t32, u, sizeof(t32));
	EXPECT_EQ(t32.precision, 1);
}
} // namespace
} // namespace vorix
