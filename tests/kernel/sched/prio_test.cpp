// Priorities and weights: the nice tables against their definition, the
// sched_attr layout, its size-tolerant copy in and out of user memory, and
// the small priority and bandwidth helpers.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "../../../kernel/sched/prio.h"
#include "uaccess.h"
#include <vorix/errno.h>

namespace vorix {
namespace {
TEST(SchedPrio, WeightTablesFollowTheirDefinition)
{
	EXPECT_EQ(sched_prio_to_weight[20], 1024);
	EXPECT_EQ(sched_prio_to_wmult[20], 4194304u);
	for (int i = 0; i < 40; i++) {
		double inv = 4294967296.0 / sched_prio_to_weight[i];
		EXPECT_LT(std::fabs(inv - sched_prio_to_wmult[i]), 1.0) << i;
		if (i) {
			// One nice step is a factor of about 1.25 in weight.
			double step = (double)sched_prio_to_weight[i - 1] / sched_prio_to_weight[i];
			EXPECT_NEAR(step, 1.25, 0.06) << i;
		}
	}
	for (int nice : { -20, 0, 19 }) {
		load_weight lw = sched_weight_of(SCHED_LOWEST, NICE_TO_PRIO(nice));
		EXPECT_EQ(lw.weight, 3u);
		EXPECT_EQ(lw.weight_inverse, 0x55555555u);
	}
	load_weight lw = sched_weight_of(SCHED_BULK, NICE_TO_PRIO(5));
	EXPECT_EQ(lw.weight, 335u);
	EXPECT_EQ(lw.weight_inverse, 12820798u);
}

TEST(SchedPrio, AttrLayoutIsTheUserAbi)
{
	EXPECT_EQ(sizeof(sched_attr), 56u);
	struct {
		size_t got, want;
	} fields[] = {
		{ offsetof(sched_attr, size), 0 },      { offsetof(sched_attr, policy), 4 },
		{ offsetof(sched_attr, flags), 8 },     { offsetof(sched_attr, nice), 16 },
		{ offsetof(sched_attr, priority), 20 }, { offsetof(sched_attr, runtime), 24 },
		{ offsetof(sched_attr, deadline), 32 }, { offsetof(sched_attr, period), 40 },
		{ offsetof(sched_attr, util_min), 48 }, { offsetof(sched_attr, util_max), 52 },
	};
	for (auto &f : fields)
		EXPECT_EQ(f.got, f.want);
}

struct UserAttr : ::testing::Test {
	unsigned char *u = nullptr;
	sched_attr *ua = nullptr;
	void SetUp() override
	{
		u = static_cast<unsigned char *>(vorix_shim::user_arena_map(0x5C000000, 8192));
		if (!u)
			GTEST_SKIP() << "fixed user arena unavailable";
		memset(u, 0, 8192);
		ua = reinterpret_cast<sched_attr *>(u);
	}
	void TearDown() override
	{
		vorix_shim::user_fault_clear();
		if (u)
			vorix_shim::user_arena_unmap(u, 8192);
	}
};

TEST_F(UserAttr, CopyInAcceptsOldAndNewerSizes)
{
	sched_attr a;
	ua->policy = SCHED_FIFO;
	ua->priority = 7;
	ua->util_min = 99; // beyond a 48-byte record: must not be read
	ua->size = 0;
	ASSERT_EQ(sched_copy_attr_in(ua, &a), 0);
	EXPECT_EQ(a.size, 0u);
	EXPECT_EQ(a.policy, (u32)SCHED_FIFO);
	EXPECT_EQ(a.priority, 7u);
	EXPECT_EQ(a.util_min, 0u) << "size 0 is the 48-byte record";

	ua->size = 56;
	ASSERT_EQ(sched_copy_attr_in(ua, &a), 0);
	EXPECT_EQ(a.util_min, 99u);

	ua->size = 64; // newer caller, zero tail
	ASSERT_EQ(sched_copy_attr_in(ua, &a), 0);
	EXPECT_EQ(a.priority, 7u);

	ua->nice = -30;
	ASSERT_EQ(sched_copy_attr_in(ua, &a), 0);
	EXPECT_EQ(a.nice, -20);
	ua->nice = 42;
	ASSERT_EQ(sched_copy_attr_in(ua, &a), 0);
	EXPECT_EQ(a.nice, 19);
}

TEST_F(UserAttr, CopyInRefusesWhatItCannotHonour)
{
	sched_attr a;
	struct {
		u32 size;
		int tail_byte; // offset of a nonzero byte past our record, or -1
		int want;
	} cases[] = {
		{ 60, 57, -E2BIG }, { 40, -1, -E2BIG }, { 4097, -1, -E2BIG }, { 47, -1, -E2BIG }, { 4096, 4095, -E2BIG },
	};
	for (auto &c : cases) {
		memset(u, 0, 8192);
		ua->size = c.size;
		if (c.tail_byte >= 0)
			u[c.tail_byte] = 1;
		EXPECT_EQ(sched_copy_attr_in(ua, &a), c.want) << c.size;
		EXPECT_EQ(ua->size, 56u) << "the caller learns our size";
	}

	memset(u, 0, 8192);
	ua->size = 48;
	ua->flags = SCHEDF_UTIL_CLAMP_MIN;
	EXPECT_EQ(sched_copy_attr_in(ua, &a), -EINVAL) << "clamps need the 56-byte record";

	ua->flags = 0;
	ua->size = 200;
	vorix_shim::user_fault_add(u + 100, 4);
	EXPECT_EQ(sched_copy_attr_in(ua, &a), -EFAULT) << "fault while checking the tail";
	vorix_shim::user_fault_clear();
	vorix_shim::user_fault_add(u, 4);
	EXPECT_EQ(sched_copy_attr_in(ua, &a), -EFAULT);
}

TEST_F(UserAttr, CopyOutWritesOnlyWhatTheCallerKnows)
{
	memset(u, 0xAA, 128);
	sched_attr a{};
	a.policy = SCHED_RR;
	a.priority = 10;
	a.util_max = 1024;
	ASSERT_EQ(sched_copy_attr_out(ua, &a, 48), 0);
	EXPECT_EQ(ua->size, 48u);
	EXPECT_EQ(ua->policy, (u32)SCHED_RR);
	EXPECT_EQ(u[48], 0xAA) << "wrote past the caller's record";

	ASSERT_EQ(sched_copy_attr_out(ua, &a, 4096), 0);
	EXPECT_EQ(ua->size, 56u);
	EXPECT_EQ(ua->util_max, 1024u);

	EXPECT_EQ(sched_copy_attr_out(reinterpret_cast<sched_attr *>(0xBFFFFFF0), &a, 48), -EFAULT);
	vorix_shim::user_fault_add(u + 8, 4);
	EXPECT_EQ(sched_copy_attr_out(ua, &a, 56), -EFAULT);
}

TEST(SchedPrio, PriorityRangesRatioAndNormalPriority)
{
	struct {
		int policy, max, min;
	} ranges[] = {
		{ SCHED_OTHER, 0, 0 },   { SCHED_FIFO, 99, 1 },    { SCHED_RR, 99, 1 },       { SCHED_BULK, 0, 0 },
		{ 4, -EINVAL, -EINVAL }, { SCHED_LOWEST, 0, 0 },   { SCHED_DEADLINE, 0, 0 },  { 7, -EINVAL, -EINVAL },
		{ -1, -EINVAL, -EINVAL },
	};
	for (auto &r : ranges) {
		EXPECT_EQ(sched_priority_max(r.policy), r.max) << r.policy;
		EXPECT_EQ(sched_priority_min(r.policy), r.min) << r.policy;
	}
	EXPECT_EQ(sched_bw_ratio(1000000, ~0ULL), 1u << 20);
	EXPECT_EQ(sched_bw_ratio(0, 5), 0u);
	EXPECT_EQ(sched_bw_ratio(1000000000, 950000000), (950000000ULL << 20) / 1000000000);
	EXPECT_EQ(sched_normal_prio_of(SCHED_FIFO, 1, 0), 98);
	EXPECT_EQ(sched_normal_prio_of(SCHED_RR, 99, 0), 0);
	EXPECT_EQ(sched_normal_prio_of(SCHED_DEADLINE, 0, 0), -1);
	EXPECT_EQ(sched_normal_prio_of(SCHED_OTHER, 0, -20), 100);
	EXPECT_EQ(sched_normal_prio_of(SCHED_LOWEST, 0, 19), 139);
}
} // namespace
} // namespace vorix
