// A timekeeper running on a fake counter, and one page of the fake user
// arena for the system calls to copy through.
#pragma once
#include <gtest/gtest.h>
#include <vorix/clocksource.h>
#include <vorix/cpumask.h>
#include <vorix/timekeeping.h>
#include "shim/uaccess.h"

namespace vorix::time_test {
inline u64 fake_cycles;
inline u64 fake_read(clocksource *) { return fake_cycles; }
inline clocksource fake_cs = {.read = fake_read, .mask = CLOCKSOURCE_MASK(64), .name = "fake", .rating = 300,
			      .flags = CLOCK_SOURCE_IS_CONTINUOUS};
inline void wall_start(timespec64 *ts) { *ts = {1700000000, 0}; }

template <u64 StartCycles, unsigned long ArenaAddr>
struct FakeClockTest : ::testing::Test {
	unsigned char *u;
	static void SetUpTestSuite()
	{
		fake_cycles = StartCycles;
		__cpu_online_mask.bits[0] = 1;
		wallclock_read = wall_start;
		timekeeping_init();
		clocksource_register_hz(&fake_cs, 1000000000);
		clocksource_done_booting();
	}
	void SetUp() override
	{
		u = (unsigned char *)vorix_shim::user_arena_map(ArenaAddr, 4096);
		ASSERT_NE(u, nullptr);
	}
	void TearDown() override
	{
		vorix_shim::user_fault_clear();
		vorix_shim::user_arena_unmap(u, 4096);
	}
};
} // namespace vorix::time_test
