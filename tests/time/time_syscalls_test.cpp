// The old wall-clock system calls on the fake user arena.
#include <gtest/gtest.h>
#include "time/host_timex_names.h"
#include <cstring>
#include <vorix/clocksource.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/time_syscalls.h>
#include <vorix/timekeeping.h>
#include "time/fake_clock_fixture.h"

namespace vorix {
namespace {
using namespace time_test;

struct Syscalls : FakeClockTest<1000000000ull, 0x51000000> {
};

TEST_F(Syscalls, TimeAndGettimeofday)
{
	timespec64 set = {1800000000, 250000000};
	ASSERT_EQ(do_settimeofday64(&set), 0);
	EXPECT_EQ(sys_time32(nullptr), 1800000000);
	EXPECT_EQ(sys_time32((s32 *)u), 1800000000);
	s32 stored;
	memcpy(&stored, u, 4);
	EXPECT_EQ(stored, 1800000000);
	vorix_shim::user_fault_add(u + 100, 4);
	EXPECT_EQ(sys_time32((s32 *)(u + 100)), -EFAULT);

	fake_cycles += 1500; // 1.5 us
	ASSERT_EQ(sys_gettimeofday((__kernel_old_timeval *)u, (timezone *)(u + 8)), 0);
	s32 tv[2];
	memcpy(tv, u, 8);
	EXPECT_EQ(tv[0], 1800000000);
	EXPECT_EQ(tv[1], 250001);
	EXPECT_EQ(sys_gettimeofday(nullptr, nullptr), 0);
	EXPECT_EQ(sys_gettimeofday((__kernel_old_timeval *)(u + 98), nullptr), -EFAULT);
	EXPECT_EQ(sys_gettimeofday(nullptr, (timezone *)(u + 98)), -EFAULT);

	s32 secs = 1900000000;
	memcpy(u + 200, &secs, 4);
	EXPECT_EQ(sys_stime32((s32 *)(u + 200)), 0);
	EXPECT_EQ(sys_time32(nullptr), 1900000000);
	EXPECT_EQ(sys_stime32((s32 *)(u + 100)), -EFAULT);
}

TEST_F(Syscalls, Settimeofday)
{
	struct {
		s32 sec, usec;
		long want;
	} cases[] = {
		{1850000000, 999999, 0},
		{1850000000, 1000000, -EINVAL},
		{1850000000, -1, -EINVAL},
		{-5, 0, -EINVAL},
	};
	for (auto &c : cases) {
		s32 tv[2] = {c.sec, c.usec};
		memcpy(u, tv, 8);
		EXPECT_EQ(sys_settimeofday((__kernel_old_timeval *)u, nullptr), c.want) << c.sec << "." << c.usec;
	}
	timespec64 now;
	ktime_get_real_ts64(&now);
	EXPECT_EQ(now.tv_sec, 1850000000);
	EXPECT_EQ(now.tv_nsec, 999999000);

	// A bad time is refused before the zone is even read.
	s32 bad[2] = {1850000000, 1000000};
	memcpy(u, bad, 8);
	vorix_shim::user_fault_add(u + 300, 8);
	EXPECT_EQ(sys_settimeofday((__kernel_old_timeval *)u, (timezone *)(u + 300)), -EINVAL);
	s32 good[2] = {1850000000, 0};
	memcpy(u, good, 8);
	EXPECT_EQ(sys_settimeofday((__kernel_old_timeval *)u, (timezone *)(u + 300)), -EFAULT);

	// Zones: 901 minutes is refused; the first zone alone shifts the clock
	// (the hardware clock keeps local time), later ones do not.
	s32 tz[2] = {901, 0};
	memcpy(u + 16, tz, 8);
	EXPECT_EQ(sys_settimeofday(nullptr, (timezone *)(u + 16)), -EINVAL);
	tz[0] = -120;
	memcpy(u + 16, tz, 8);
	time64_t before = ktime_get_real_seconds();
	EXPECT_EQ(sys_settimeofday(nullptr, (timezone *)(u + 16)), 0);
	EXPECT_EQ(ktime_get_real_seconds() - before, -7200);
	EXPECT_TRUE(rtc_keeps_local_time);
	before = ktime_get_real_seconds();
	EXPECT_EQ(sys_settimeofday(nullptr, (timezone *)(u + 16)), 0);
	EXPECT_EQ(ktime_get_real_seconds(), before);
	EXPECT_EQ(sys_tz.tz_minuteswest, -120);
	ASSERT_EQ(sys_gettimeofday(nullptr, (timezone *)(u + 24)), 0);
	memcpy(tz, u + 24, 8);
	EXPECT_EQ(tz[0], -120);
}

TEST_F(Syscalls, AdjtimexThirtyTwoBitRecord)
{
	old_timex32 tx = {};
	tx.modes = ADJ_OFFSET_SINGLESHOT;
	tx.offset = 300;
	tx.tai = 12345; // output only
	memcpy(u, &tx, sizeof(tx));
	memset(u + sizeof(tx) - 44, 0x5a, 44); // reserved area comes back zero
	long r = sys_adjtimex_time32((old_timex32 *)u);
	EXPECT_GE(r, 0);
	old_timex32 out;
	memcpy(&out, u, sizeof(out));
	EXPECT_EQ(out.offset, 0);	  // the previous slew
	EXPECT_EQ(out.tolerance, 32768000);
	EXPECT_EQ(out.precision, 1);
	EXPECT_EQ(out.time_sec, (s32)ktime_get_real_seconds());
	EXPECT_EQ(out.tai, 0);
	for (int i = 0; i < 11; i++)
		EXPECT_EQ(out.reserved[i], 0);
	// Reading it back: the 300 us slew is still pending.
	tx = {};
	tx.modes = ADJ_OFFSET_SS_READ;
	memcpy(u, &tx, sizeof(tx));
	EXPECT_GE(sys_adjtimex_time32((old_timex32 *)u), 0);
	memcpy(&out, u, sizeof(out));
	EXPECT_EQ(out.offset, 300);
	vorix_shim::user_fault_add(u + 127, 1);
	EXPECT_EQ(sys_adjtimex_time32((old_timex32 *)u), -EFAULT);
}
} // namespace
} // namespace vorix
