// Time unit conversions, calendar arithmetic against Python's calendar and
// datetime, the cycle-counter clock, and the time record copies on the fake
// user arena.
#include <gtest/gtest.h>
#include "shim/uaccess.h"
#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>
#include <vorix/errno.h>
#include <vorix/rtc.h>
#include <vorix/time64.h>
#include <vorix/timecounter.h>

namespace vorix {
namespace {
// Runs a Python program over one input line per case; one output line per
// case comes back.
std::vector<std::string> python_lines(const std::string &program, const std::vector<std::string> &input)
{
	char in_path[] = "/tmp/vorix_time_in_XXXXXX";
	int fd = mkstemp(in_path);
	EXPECT_GE(fd, 0);
	FILE *in = fdopen(fd, "w");
	for (auto &l : input)
		fprintf(in, "%s\n", l.c_str());
	fclose(in);
	std::string cmd = "python3 -c '" + program + "' < " + in_path;
	FILE *p = popen(cmd.c_str(), "r");
	EXPECT_NE(p, nullptr);
	std::vector<std::string> out;
	char buf[256];
	while (fgets(buf, sizeof(buf), p))
		out.emplace_back(buf);
	EXPECT_EQ(pclose(p), 0);
	unlink(in_path);
	return out;
}

// Random seconds over the years 1 to 9999, both ends included.
std::vector<s64> random_seconds(int n)
{
	std::mt19937_64 rng(20261218);
	std::uniform_int_distribution<s64> d(-62135596800ll, 253402300799ll);
	std::vector<s64> v = {-62135596800ll, 253402300799ll, 0, -1, 951782400, 951868800};
	while ((int)v.size() < n)
		v.push_back(d(rng));
	return v;
}

TEST(Calendar, SecondsToDateMatchesPython)
{
	auto secs = random_seconds(3000);
	std::vector<std::string> in;
	for (s64 s : secs)
		in.push_back(std::to_string(s));
	auto out = python_lines(
		"import sys,datetime\n"
		"e=datetime.datetime(1970,1,1)\n"
		"for l in sys.stdin:\n"
		" t=e+datetime.timedelta(seconds=int(l))\n"
		" print(t.year,t.month,t.day,t.hour,t.minute,t.second,(t.weekday()+1)%7,t.timetuple().tm_yday)\n",
		in);
	ASSERT_EQ(out.size(), secs.size());
	for (size_t i = 0; i < secs.size(); i++) {
		int y, mo, d, h, mi, s, wd, yd;
		ASSERT_EQ(sscanf(out[i].c_str(), "%d %d %d %d %d %d %d %d", &y, &mo, &d, &h, &mi, &s, &wd, &yd), 8);
		tm t;
		time64_to_tm(secs[i], 0, &t);
		rtc_time r;
		rtc_time64_to_tm(secs[i], &r);
		SCOPED_TRACE(secs[i]);
		EXPECT_EQ(t.tm_year + 1900, y);
		EXPECT_EQ(t.tm_mon + 1, mo);
		EXPECT_EQ(t.tm_mday, d);
		EXPECT_EQ(t.tm_hour, h);
		EXPECT_EQ(t.tm_min, mi);
		EXPECT_EQ(t.tm_sec, s);
		EXPECT_EQ(t.tm_wday, wd);
		EXPECT_EQ(t.tm_yday, yd - 1);
		EXPECT_EQ(r.tm_year + 1900, y);
		EXPECT_EQ(r.tm_mon + 1, mo);
		EXPECT_EQ(r.tm_mday, d);
		EXPECT_EQ(r.tm_hour * 3600 + r.tm_min * 60 + r.tm_sec, h * 3600 + mi * 60 + s);
		EXPECT_EQ(r.tm_wday, wd);
		EXPECT_EQ(r.tm_yday, yd); // 1-based
		EXPECT_EQ(r.tm_isdst, 0);
		// And back again.
		EXPECT_EQ(mktime64(y, mo, d, h, mi, s), secs[i]);
		EXPECT_EQ(rtc_tm_to_time64(&r), secs[i]);
	}
}

TEST(Calendar, MktimeMatchesPythonTimegm)
{
	std::mt19937 rng(7);
	std::vector<std::string> in;
	std::vector<std::array<int, 6>> dates;
	for (int i = 0; i < 2000; i++) {
		std::array<int, 6> d = {(int)(rng() % 9999) + 1, (int)(rng() % 12) + 1, (int)(rng() % 28) + 1,
					(int)(rng() % 24), (int)(rng() % 60), (int)(rng() % 60)};
		dates.push_back(d);
		char b[64];
		snprintf(b, sizeof(b), "%d %d %d %d %d %d", d[0], d[1], d[2], d[3], d[4], d[5]);
		in.push_back(b);
	}
	auto out = python_lines("import sys,calendar\n"
				"for l in sys.stdin:\n"
				" print(calendar.timegm(tuple(map(int,l.split()))+(0,0,0)))\n",
				in);
	ASSERT_EQ(out.size(), dates.size());
	for (size_t i = 0; i < dates.size(); i++) {
		auto &d = dates[i];
		EXPECT_EQ(mktime64(d[0], d[1], d[2], d[3], d[4], d[5]), std::stoll(out[i])) << in[i];
	}
}

TEST(Calendar, EdgeValues)
{
	tm t;
	time64_to_tm(0, -3600, &t);
	EXPECT_EQ(t.tm_year, 69);
	EXPECT_EQ(t.tm_mon, 11);
	EXPECT_EQ(t.tm_mday, 31);
	EXPECT_EQ(t.tm_hour, 23);
	EXPECT_EQ(t.tm_wday, 3);
	// An offset larger than a day moves the date by whole days.
	time64_to_tm(0, 86400 + 60, &t);
	EXPECT_EQ(t.tm_mday, 2);
	EXPECT_EQ(t.tm_min, 1);
	// The extremes of the 64-bit range do not trap.
	time64_to_tm(TIME64_MAX, 0, &t);
	time64_to_tm(-TIME64_MAX - 1, 0, &t);

	EXPECT_EQ(mktime64(1970, 1, 1, 0, 0, 0), 0);
	EXPECT_EQ(mktime64(2000, 3, 1, 0, 0, 0), 951868800);
	EXPECT_EQ(mktime64(2000, 2, 29, 24, 0, 0), 951868800);
}

TEST(TimeConv, JiffiesAndTicks)
{
	struct {
		unsigned long got, want;
	} cases[] = {
		{__msecs_to_jiffies(0x80000000u), 0x3ffffffe},
		{__msecs_to_jiffies(0x7fffffffu), 0x7fffffff},
		{__msecs_to_jiffies(5), 5},
		{__usecs_to_jiffies(1), 1},
		{__usecs_to_jiffies(1000), 1},
		{__usecs_to_jiffies(1001), 2},
		{__usecs_to_jiffies(4294965296u), 4294966},
		{__usecs_to_jiffies(4294965297u), 0x3ffffffe},
		{jiffies_to_usecs(5), 5000},
		{jiffies_to_clock_t(1234), 123},
		{clock_t_to_jiffies(429496728), 4294967280u},
		{clock_t_to_jiffies(429496729), 0xffffffff},
		{nsecs_to_jiffies(2999999), 2},
	};
	for (auto &c : cases)
		EXPECT_EQ(c.got, c.want);
	EXPECT_EQ(jiffies_64_to_clock_t(10000000000ull), 1000000000ull);
	EXPECT_EQ(jiffies64_to_nsecs(5000000000ull), 5000000000000000ull);
	EXPECT_EQ(nsecs_to_jiffies64(10000000000000ull), 10000000ull);
	EXPECT_EQ(time_ns_to_user_ticks(25000000ull), 2ull);

	timespec64 ts = {1, 1};
	EXPECT_EQ(timespec64_to_jiffies(&ts), 1001u);
	ts = {2000000, 0};
	EXPECT_EQ(timespec64_to_jiffies(&ts), 1073741000u);
	ts = {1073740, 999999999};
	EXPECT_EQ(timespec64_to_jiffies(&ts), 1073741000u);
	ts = {-1ll << 40, 0};
	(void)timespec64_to_jiffies(&ts);
	jiffies_to_timespec64(4294967295u, &ts);
	EXPECT_EQ(ts.tv_sec, 4294967);
	EXPECT_EQ(ts.tv_nsec, 295000000);
}

TEST(TimeConv, NormalisingAndSplitting)
{
	struct {
		s64 ns, sec, nsec;
	} split[] = {
		{0, 0, 0}, {-1, -1, 999999999}, {1, 0, 1}, {-1000000000, -1, 0},
		{1999999999, 1, 999999999}, {KTIME_MAX, 9223372036, 854775807},
		{-KTIME_MAX - 1, -9223372037, 145224192},
	};
	for (auto &c : split) {
		timespec64 ts = ns_to_timespec64(c.ns);
		EXPECT_EQ(ts.tv_sec, c.sec) << c.ns;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << c.ns;
	}
	__kernel_old_timeval tv = ns_to_kernel_old_timeval(-1);
	EXPECT_EQ(tv.tv_sec, -1);
	EXPECT_EQ(tv.tv_usec, 999999);

	// Same answer as one second per pass would give, for any count.
	struct {
		s64 sec, nsec, want_sec, want_nsec;
	} norm[] = {
		{0, 1000000000, 1, 0},
		{5, -1, 4, 999999999},
		{0, -2000000001, -3, 999999999},
		{0, 0x7fffffffffffffffll, 9223372036, 854775807},
		{10, -0x7fffffffffffffffll - 1, 10 - 9223372037, 145224192},
	};
	for (auto &c : norm) {
		timespec64 ts;
		set_normalized_timespec64(&ts, c.sec, c.nsec);
		EXPECT_EQ(ts.tv_sec, c.want_sec) << c.nsec;
		EXPECT_EQ(ts.tv_nsec, c.want_nsec) << c.nsec;
	}

	timespec64 a = {TIME64_MAX - 1, 600000000}, b = {1, 500000000};
	timespec64 r = timespec_add_saturating(a, b);
	EXPECT_EQ(r.tv_sec, TIME64_MAX);
	EXPECT_EQ(r.tv_nsec, 0);
	r = timespec_add_saturating({1, 600000000}, {2, 500000000});
	EXPECT_EQ(r.tv_sec, 4);
	EXPECT_EQ(r.tv_nsec, 100000000);
}

struct fake_counter : cycle_reader {
	u64 value;
};
u64 fake_read(const cycle_reader *cc) { return static_cast<const fake_counter *>(cc)->value; }

TEST(TimeCounter, WrapAndOlderValues)
{
	// A 16-bit counter at 3 ns per cycle with a quarter-nanosecond part.
	fake_counter c;
	c.read = fake_read;
	c.mask = 0xffff;
	c.mult = 13; // 3.25 ns per cycle at shift 2
	c.shift = 2;
	c.value = 0xfff0;
	timecounter_state tc;
	timecounter_init(&tc, &c, 1000);
	c.value = 0x0011; // wrapped: 0x21 cycles later, 107.25 ns
	EXPECT_EQ(timecounter_read(&tc), 1107u);
	EXPECT_EQ(tc.frac_ns, 1u);
	c.value = 0x0012; // 3.25 ns more: the carried quarters make 3.5
	EXPECT_EQ(timecounter_read(&tc), 1110u);
	EXPECT_EQ(tc.frac_ns, 2u);
	// Ten cycles after the last update: 32.5 + 0.5; ten before: 32.5 - 0.5.
	EXPECT_EQ(timecounter_cyc2time(&tc, 0x0012 + 10), 1110u + 33);
	EXPECT_EQ(timecounter_cyc2time(&tc, 0x0012 - 10), 1110u - 32);
	// Values before the wrap point count as older too.
	EXPECT_EQ(timecounter_cyc2time(&tc, 0xfffe), 1110u - (20 * 13 - 2) / 4);
	EXPECT_EQ(tc.nsec, 1110u); // conversions leave the counter alone
}

struct arena {
	unsigned char *p;
	arena() { p = (unsigned char *)vorix_shim::user_arena_map(0x50000000, 4096); }
	~arena()
	{
		vorix_shim::user_fault_clear();
		vorix_shim::user_arena_unmap(p, 4096);
	}
};

TEST(TimeCopies, LayoutsAndFaults)
{
	arena a;
	ASSERT_NE(a.p, nullptr);
	// The nanoseconds' high half is whatever a 32-bit caller left there.
	s64 raw[2] = {-5, (s64)0xdeadbeef00000007ull};
	memcpy(a.p, raw, 16);
	timespec64 ts;
	ASSERT_EQ(get_timespec64(&ts, (__kernel_timespec *)a.p), 0);
	EXPECT_EQ(ts.tv_sec, -5);
	EXPECT_EQ(ts.tv_nsec, 7);
	ts = {0x100000001ll, -3};
	ASSERT_EQ(put_timespec64(&ts, (__kernel_timespec *)a.p), 0);
	memcpy(raw, a.p, 16);
	EXPECT_EQ(raw[0], 0x100000001ll);
	EXPECT_EQ(raw[1], -3);
	// The old layout cuts seconds to 32 bits and sign-extends them back.
	ASSERT_EQ(put_old_timespec32(&ts, a.p), 0);
	ASSERT_EQ(get_old_timespec32(&ts, a.p), 0);
	EXPECT_EQ(ts.tv_sec, 1);
	EXPECT_EQ(ts.tv_nsec, -3);
	s32 neg[2] = {-2, 5};
	memcpy(a.p, neg, 8);
	ASSERT_EQ(get_old_timespec32(&ts, a.p), 0);
	EXPECT_EQ(ts.tv_sec, -2);

	itimerspec64 it = {{1, 2}, {3, 4}};
	ASSERT_EQ(put_itimerspec64(&it, (__kernel_itimerspec *)a.p), 0);
	memcpy(raw, a.p + 16, 16);
	EXPECT_EQ(raw[0], 3); // value follows interval
	itimerspec64 back = {};
	ASSERT_EQ(get_old_itimerspec32(&back, (old_itimerspec32 *)a.p), 0); // reads 1, 0 / 2, 0
	EXPECT_EQ(back.it_interval.tv_sec, 1);
	EXPECT_EQ(back.it_value.tv_sec, 2);

	// A fault in either half of an interval-timer record fails the copy.
	vorix_shim::user_fault_add(a.p + 20, 1);
	EXPECT_EQ(get_itimerspec64(&back, (__kernel_itimerspec *)a.p), -EFAULT);
	EXPECT_EQ(put_itimerspec64(&it, (__kernel_itimerspec *)a.p), -EFAULT);
	EXPECT_EQ(get_old_itimerspec32(&back, (old_itimerspec32 *)(a.p + 8)), -EFAULT);
	EXPECT_EQ(put_old_itimerspec32(&it, (old_itimerspec32 *)(a.p + 8)), -EFAULT);
	EXPECT_EQ(get_timespec64(&ts, (__kernel_timespec *)(a.p + 16)), -EFAULT);
	EXPECT_EQ(put_old_timespec32(&ts, a.p + 16), -EFAULT);
}
} // namespace
} // namespace vorix
