// Sysctl value handlers: integer vectors, ranges, strings, bytes,
// booleans, unsigned longs, time conversions and large bitmaps.
#include <gtest/gtest.h>
#include <string>
#include "shim/klog.h"
#include <vorix/errno.h>
#include <vorix/panic.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

namespace vorix {
namespace {
struct io {
	int ret;
	size_t len;
	loff_t pos;
};

io write_str(const ctl_table *t, const char *text, loff_t pos = 0)
{
	std::string copy(text);
	size_t len = copy.size();
	int ret = t->proc_handler(t, 1, copy.data(), &len, &pos);
	return { ret, len, pos };
}

std::string read_str(const ctl_table *t, size_t room = 64)
{
	std::string buf(room, '\0');
	size_t len = room;
	loff_t pos = 0;
	EXPECT_EQ(t->proc_handler(t, 0, buf.data(), &len, &pos), 0);
	buf.resize(len);
	return buf;
}

struct Sysctl : ::testing::Test {
	void SetUp() override { sysctl_writes_strict = SYSCTL_WRITES_STRICT; }
};

TEST_F(Sysctl, IntVectorWritesAndReads)
{
	int v[2] = { 0, 0 };
	ctl_table t = { "vec", v, sizeof(v), 0644, 0, proc_dointvec };
	io r = write_str(&t, "1 2 3");
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(v[0], 1);
	EXPECT_EQ(v[1], 2);
	EXPECT_EQ(r.len, 4u);		// the third number is not consumed
	EXPECT_EQ(r.pos, 4);
	v[1] = -7;
	EXPECT_EQ(read_str(&t), "1\t-7\n");
	EXPECT_EQ(read_str(&t, 3), "1\t-");		// cut to the room there is

	struct { const char *in; int ret; int val; } cases[] = {
		{ "0x10", 0, 16 },
		{ "010", 0, 8 },
		{ "-2147483648", 0, -2147483647 - 1 },
		{ "2147483648", -EINVAL, 99 },
		{ "-", -EINVAL, 99 },
		{ "5a", -EINVAL, 99 },
		{ "5\n", 0, 5 },
		{ "0000000000000000000005", -EINVAL, 99 },	// 22 digits
		{ "  \n", -EINVAL, 99 },
	};
	int one = 0;
	ctl_table s = { "one", &one, sizeof(one), 0644, 0, proc_dointvec };
	for (auto &c : cases) {
		one = 99;
		EXPECT_EQ(write_str(&s, c.in).ret, c.ret) << c.in;
		EXPECT_EQ(one, c.val) << c.in;
	}
}

TEST_F(Sysctl, FailingVectorKeepsEarlierElements)
{
	int v[3] = { 0, 0, 0 };
	ctl_table t = { "vec", v, sizeof(v), 0644, 0, proc_dointvec };
	EXPECT_EQ(write_str(&t, "4 x 6").ret, -EINVAL);
	EXPECT_EQ(v[0], 4);
	EXPECT_EQ(v[1], 0);
}

TEST_F(Sysctl, IntRange)
{
	int v = 0;
	ctl_table t = { "r", &v, sizeof(v), 0644, 0, proc_dointvec_minmax, nullptr, SYSCTL_ZERO, SYSCTL_ONE_HUNDRED };
	EXPECT_EQ(write_str(&t, "100").ret, 0);
	EXPECT_EQ(v, 100);
	EXPECT_EQ(write_str(&t, "101").ret, -EINVAL);
	EXPECT_EQ(write_str(&t, "-1").ret, -EINVAL);
	EXPECT_EQ(v, 100);
}

TEST_F(Sysctl, WritePositionRules)
{
	int v = 1;
	ctl_table t = { "p", &v, sizeof(v), 0644, 0, proc_dointvec };
	io r = write_str(&t, "5", 3);
	EXPECT_EQ(r.ret, 0);		// strict: ignored, reported as consumed
	EXPECT_EQ(r.pos, 4);
	EXPECT_EQ(v, 1);
	sysctl_writes_strict = SYSCTL_WRITES_LEGACY;
	EXPECT_EQ(write_str(&t, "5", 3).ret, 0);
	EXPECT_EQ(v, 5);
	// Reads at a non-zero position give nothing.
	char buf[8];
	size_t len = sizeof(buf);
	loff_t pos = 1;
	EXPECT_EQ(proc_dointvec(&t, 0, buf, &len, &pos), 0);
	EXPECT_EQ(len, 0u);
}

TEST_F(Sysctl, Strings)
{
	char s[8] = "abcdef";
	ctl_table t = { "s", s, sizeof(s), 0644, 0, proc_dostring };
	EXPECT_EQ(read_str(&t), "abcdef\n");
	io r = write_str(&t, "XY\nZ", 3);	// strict: continues at position 3
	EXPECT_EQ(r.ret, 0);
	EXPECT_STREQ(s, "abcXY");
	EXPECT_EQ(write_str(&t, "0123456789").ret, 0);
	EXPECT_STREQ(s, "0123456");		// maximum length - 1
	EXPECT_EQ(write_str(&t, "q", 20).pos, 20);	// beyond the end: no-op
	EXPECT_STREQ(s, "0123456");
	sysctl_writes_strict = SYSCTL_WRITES_LEGACY;
	EXPECT_EQ(write_str(&t, "new", 5).ret, 0);	// starts at the beginning
	EXPECT_STREQ(s, "new");
}

TEST_F(Sysctl, UnsignedAndByteAndBool)
{
	unsigned int u = 3;
	ctl_table t = { "u", &u, sizeof(u), 0644, 0, proc_douintvec };
	EXPECT_EQ(write_str(&t, "-5").ret, -EINVAL);
	EXPECT_EQ(u, 3u);
	EXPECT_EQ(write_str(&t, "4294967295\n").ret, 0);
	EXPECT_EQ(u, 4294967295u);
	EXPECT_EQ(write_str(&t, "4294967296").ret, -EINVAL);
	EXPECT_EQ(read_str(&t), "4294967295\n");
	ctl_table wide = { "u", &u, 8, 0644, 0, proc_douintvec };
	EXPECT_EQ(write_str(&wide, "1").ret, -EINVAL);

	unsigned int lo = 2, hi = 5;
	ctl_table m = { "um", &u, sizeof(u), 0644, 0, proc_douintvec_minmax, nullptr, &lo, &hi };
	EXPECT_EQ(write_str(&m, "6").ret, -EINVAL);
	EXPECT_EQ(write_str(&m, "5").ret, 0);
	EXPECT_EQ(u, 5u);

	u8 b = 1;
	ctl_table bt = { "b", &b, 1, 0644, 0, proc_dou8vec_minmax };
	EXPECT_EQ(write_str(&bt, "256").ret, -EINVAL);
	EXPECT_EQ(write_str(&bt, "255").ret, 0);
	EXPECT_EQ(b, 255);
	unsigned int big = 300;
	ctl_table bb = { "b", &b, 1, 0644, 0, proc_dou8vec_minmax, nullptr, nullptr, &big };
	EXPECT_EQ(write_str(&bb, "1").ret, -EINVAL);

	bool flag = false;
	ctl_table ft = { "f", &flag, sizeof(bool), 0644, 0, proc_dobool };
	EXPECT_EQ(write_str(&ft, "7").ret, 0);
	EXPECT_TRUE(flag);
	EXPECT_EQ(read_str(&ft), "1\n");
	ctl_table fw = { "f", &flag, 4, 0644, 0, proc_dobool };
	EXPECT_EQ(write_str(&fw, "0").ret, -EINVAL);
}

TEST_F(Sysctl, TimeConversions)
{
	int ticks = 0;
	ctl_table ms = { "ms", &ticks, sizeof(int), 0644, 0, proc_dointvec_ms_jiffies };
	EXPECT_EQ(write_str(&ms, "-5").ret, 0);
	EXPECT_EQ(ticks, 1073741822);
	ctl_table secs = { "s", &ticks, sizeof(int), 0644, 0, proc_dointvec_jiffies };
	EXPECT_EQ(write_str(&secs, "3").ret, 0);
	EXPECT_EQ(ticks, 3000);
	EXPECT_EQ(read_str(&secs), "3\n");
	EXPECT_EQ(write_str(&secs, "2147484").ret, -EINVAL);
	ctl_table uhz = { "u", &ticks, sizeof(int), 0644, 0, proc_dointvec_userhz_jiffies };
	EXPECT_EQ(write_str(&uhz, "7").ret, 0);
	EXPECT_EQ(ticks, 70);
	EXPECT_EQ(write_str(&uhz, "214748301").ret, -EINVAL);
}

TEST_F(Sysctl, UnsignedLongVector)
{
	unsigned long v[2] = { 0, 0 };
	unsigned long lo = 10, hi = 20;
	ctl_table t = { "ul", v, sizeof(v), 0644, 0, proc_doulongvec_minmax, nullptr, &lo, &hi };
	EXPECT_EQ(write_str(&t, "10\t20").ret, 0);
	EXPECT_EQ(v[1], 20u);
	EXPECT_EQ(write_str(&t, "-10").ret, -EINVAL);
	EXPECT_EQ(write_str(&t, "21").ret, -EINVAL);
	EXPECT_EQ(read_str(&t), "10\t20\n");
}

TEST_F(Sysctl, LargeBitmapRanges)
{
	unsigned long bits[1] = { 0 };
	unsigned long *bp = bits;
	ctl_table t = { "bm", &bp, 8, 0644, 0, proc_do_large_bitmap };
	EXPECT_EQ(write_str(&t, "1-3,5").ret, 0);
	EXPECT_EQ(bits[0], 0x2eul);
	EXPECT_EQ(read_str(&t), "1-3,5\n");
	EXPECT_EQ(write_str(&t, "8").ret, -EINVAL);		// beyond the bit count
	EXPECT_EQ(write_str(&t, "3-1").ret, -EINVAL);
	EXPECT_EQ(bits[0], 0x2eul);
	io r = write_str(&t, "7", 2);			// later position: bits are added
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(bits[0], 0xaeul);
	EXPECT_EQ(write_str(&t, "0\n").ret, 0);		// position 0 replaces
	EXPECT_EQ(bits[0], 1ul);
}

TEST_F(Sysctl, TaintOnlyAddsBits)
{
	panic_reset_for_test();
	unsigned long dummy;
	ctl_table t = { "tainted", &dummy, sizeof(long), 0644, 0, proc_taint };
	EXPECT_EQ(write_str(&t, "513").ret, 0);		// P and W
	EXPECT_TRUE(test_taint(TAINT_PROPRIETARY_MODULE));
	EXPECT_TRUE(test_taint(TAINT_WARN));
	EXPECT_EQ(write_str(&t, "0").ret, 0);
	EXPECT_EQ(read_str(&t), "513\n");
}
} // namespace
} // namespace vorix
