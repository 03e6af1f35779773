// Integer parsing: range and sign edges of every strict form, radix
// detection, the unchecked parsers' stop positions, and the user-memory
// forms over the fake user arena.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "shim/uaccess.h"

#include <vorix/errno.h>
#include <vorix/kstrtox.h>

namespace v = vorix;

TEST(Kstrtox, UnsignedIntTable)
{
	struct {
		const char *s;
		unsigned int base;
		int ret;
		unsigned int val;
	} cases[] = {
		{"42", 10, 0, 42}, {"42\n", 10, 0, 42}, {"42\n\n", 10, -EINVAL, 0}, {" 42", 10, -EINVAL, 0},
		{"42 ", 10, -EINVAL, 0}, {"", 10, -EINVAL, 0}, {"\n", 10, -EINVAL, 0}, {"+42", 10, 0, 42},
		{"-0", 10, -EINVAL, 0}, {"++1", 10, -EINVAL, 0}, {"4294967295", 10, 0, 4294967295u},
		{"4294967296", 10, -ERANGE, 0}, {"0x1f", 0, 0, 31}, {"017", 0, 0, 15}, {"0", 0, 0, 0},
		{"0x", 0, -EINVAL, 0}, {"08", 0, -EINVAL, 0}, {"0X1F", 16, 0, 31}, {"1f", 16, 0, 31},
		{"0x", 16, -EINVAL, 0}, {"12a", 10, -EINVAL, 0}, {"777", 8, 0, 511}, {"8", 8, -EINVAL, 0},
		{"101", 2, 0, 5}, {"99999999999999999999999", 10, -ERANGE, 0},
	};
	for (auto &c : cases) {
		unsigned int val = 0xdeadbeef;
		EXPECT_EQ(v::kstrtouint(c.s, c.base, &val), c.ret) << c.s;
		EXPECT_EQ(val, c.ret ? 0xdeadbeef : c.val) << c.s; // untouched on error
	}
}

TEST(Kstrtox, SignedAndWideEdges)
{
	int i;
	EXPECT_EQ(v::kstrtoint("-2147483648", 10, &i), 0);
	EXPECT_EQ(i, INT32_MIN);
	EXPECT_EQ(v::kstrtoint("2147483648", 10, &i), -ERANGE);
	EXPECT_EQ(v::kstrtoint("-2147483649", 10, &i), -ERANGE);
	EXPECT_EQ(v::kstrtoint("-+5", 10, &i), -EINVAL);
	EXPECT_EQ(v::kstrtoint("+-5", 10, &i), -EINVAL);
	EXPECT_EQ(v::kstrtoint("-0", 10, &i), 0);
	EXPECT_EQ(i, 0);

	unsigned long long u;
	EXPECT_EQ(v::kstrtoull("FFFFFFFFFFFFFFFF", 16, &u), 0);
	EXPECT_EQ(u, UINT64_MAX);
	EXPECT_EQ(v::kstrtoull("10000000000000000", 16, &u), -ERANGE);
	EXPECT_EQ(v::kstrtoull("18446744073709551615", 10, &u), 0);
	EXPECT_EQ(v::kstrtoull("18446744073709551616", 10, &u), -ERANGE);
	EXPECT_EQ(v::kstrtoull("1777777777777777777777", 8, &u), 0);
	EXPECT_EQ(v::kstrtoull("2000000000000000000000", 8, &u), -ERANGE);
	// Overflow wins over junk after the digits.
	EXPECT_EQ(v::kstrtoull("18446744073709551616x", 10, &u), -ERANGE);

	long long ll;
	EXPECT_EQ(v::kstrtoll("-9223372036854775808", 10, &ll), 0);
	EXPECT_EQ(ll, INT64_MIN);
	EXPECT_EQ(v::kstrtoll("-9223372036854775809", 10, &ll), -ERANGE);
	EXPECT_EQ(v::kstrtoll("9223372036854775808", 10, &ll), -ERANGE);
	EXPECT_EQ(v::kstrtoll("9223372036854775807", 10, &ll), 0);
	EXPECT_EQ(ll, INT64_MAX);
	EXPECT_EQ(v::kstrtoll("-0x10", 0, &ll), 0);
	EXPECT_EQ(ll, -16);

	v::u8 u8v;
	v::s8 s8v;
	v::u16 u16v;
	v::s16 s16v;
	EXPECT_EQ(v::kstrtou8("255", 10, &u8v), 0);
	EXPECT_EQ(v::kstrtou8("256", 10, &u8v), -ERANGE);
	EXPECT_EQ(v::kstrtos8("-128", 10, &s8v), 0);
	EXPECT_EQ(s8v, -128);
	EXPECT_EQ(v::kstrtos8("-129", 10, &s8v), -ERANGE);
	EXPECT_EQ(v::kstrtos8("128", 10, &s8v), -ERANGE);
	EXPECT_EQ(v::kstrtou16("65536", 10, &u16v), -ERANGE);
	EXPECT_EQ(v::kstrtos16("-32768", 10, &s16v), 0);
	EXPECT_EQ(v::kstrtos16("32768", 10, &s16v), -ERANGE);
	unsigned long ul;
	long l;
	EXPECT_EQ(v::kstrtoul("4294967296", 10, &ul), -ERANGE);
	EXPECT_EQ(v::kstrtol("-2147483648", 10, &l), 0);
	EXPECT_EQ(v::kstrtol("2147483648", 10, &l), -ERANGE);
}

TEST(Kstrtox, Booleans)
{
	struct {
		const char *s;
		int ret;
		bool val;
	} cases[] = {
		{"on", 0, true}, {"of", 0, false}, {"off", 0, false}, {"o", -EINVAL, false},
		{"ox", -EINVAL, false}, {"Yellow", 0, true}, {"yes", 0, true}, {"true\n", 0, true},
		{"1x", 0, true}, {"0", 0, false}, {"N", 0, false}, {"F", 0, false}, {"", -EINVAL, false},
		{"2", -EINVAL, false}, {"ON", 0, true}, {"OF", 0, false},
	};
	for (auto &c : cases) {
		bool b = !c.val;
		EXPECT_EQ(v::kstrtobool(c.s, &b), c.ret) << c.s;
		if (!c.ret) {
			EXPECT_EQ(b, c.val) << c.s;
		}
	}
	bool b;
	EXPECT_EQ(v::kstrtobool(nullptr, &b), -EINVAL);
}

TEST(Kstrtox, UncheckedParsers)
{
	char *end;
	const char *s = "123abc";
	EXPECT_EQ(v::simple_strtoul(s, &end, 10), 123u);
	EXPECT_EQ(end, s + 3);
	s = "0x";
	EXPECT_EQ(v::simple_strtoul(s, &end, 0), 0u);
	EXPECT_EQ(end, s + 1);
	s = "xyz";
	EXPECT_EQ(v::simple_strtoul(s, &end, 0), 0u);
	EXPECT_EQ(end, s);
	s = "0x1fz";
	EXPECT_EQ(v::simple_strtoull(s, &end, 16), 31u);
	EXPECT_EQ(end, s + 4);
	s = "0x";
	EXPECT_EQ(v::simple_strtoull(s, &end, 16), 0u);
	EXPECT_EQ(end, s + 2); // after the prefix when no digit follows
	s = "-12x";
	EXPECT_EQ(v::simple_strtol(s, &end, 10), -12);
	EXPECT_EQ(end, s + 3);
	EXPECT_EQ(v::simple_strtoll("-9223372036854775808", nullptr, 10), INT64_MIN);
	EXPECT_EQ(v::simple_strtoul("99999999999", nullptr, 10), (unsigned long)99999999999ULL);
	// The limit counts the prefix.
	s = "0x1234";
	EXPECT_EQ(v::simple_strtoull_limit(s, 2, &end, 16), 0u);
	EXPECT_EQ(end, s + 2);
	EXPECT_EQ(v::simple_strtoull_limit(s, 4, &end, 16), 0x12u);
	EXPECT_EQ(end, s + 4);

	v::u64 r;
	unsigned int rv = v::parse_integer_digits("99999999999999999999", 10, &r);
	EXPECT_EQ(rv & ~v::KSTRTOX_OVERFLOW, 20u);
	EXPECT_TRUE(rv & v::KSTRTOX_OVERFLOW);
	unsigned int base = 0;
	const char *p = v::parse_integer_radix("0X1", &base);
	EXPECT_EQ(base, 16u);
	EXPECT_STREQ(p, "1");
}

class UserArena : public ::testing::Test {
protected:
	static constexpr unsigned long ADDR = 0x40000000;
	static constexpr size_t LEN = 2 * 4096;
	char *arena = nullptr;
	void SetUp() override
	{
		arena = static_cast<char *>(vorix_shim::user_arena_map(ADDR, LEN));
		if (!arena)
			GTEST_SKIP() << "fixed user arena unavailable";
	}
	void TearDown() override
	{
		vorix_shim::user_fault_clear();
		if (arena)
			vorix_shim::user_arena_unmap(arena, LEN);
	}
	const char *put(const char *text, size_t n)
	{
		memcpy(arena, text, n);
		return arena;
	}
};

TEST_F(UserArena, KstrtoFromUser)
{
	unsigned int u;
	EXPECT_EQ(v::kstrtouint_from_user(put("42\n", 3), 3, 10, &u), 0);
	EXPECT_EQ(u, 42u);
	// 40 bytes of zeros ending in '7': too long for the 34-byte buffer,
	// refused instead of parsing the first 34 bytes as 0.
	std::string zeros(39, '0');
	zeros += '7';
	u = 5;
	EXPECT_EQ(v::kstrtouint_from_user(put(zeros.c_str(), 40), 40, 10, &u), -EINVAL);
	EXPECT_EQ(u, 5u);
	// 34 bytes fit.
	std::string fits(33, '0');
	fits += '7';
	EXPECT_EQ(v::kstrtouint_from_user(put(fits.c_str(), 34), 34, 10, &u), 0);
	EXPECT_EQ(u, 7u);
	unsigned long long ull;
	std::string w66(65, '0');
	w66 += '9';
	EXPECT_EQ(v::kstrtoull_from_user(put(w66.c_str(), 66), 66, 10, &ull), 0);
	EXPECT_EQ(ull, 9u);
	EXPECT_EQ(v::kstrtoull_from_user(put(w66.c_str(), 66), 67, 10, &ull), -EINVAL);
	v::u8 u8v;
	EXPECT_EQ(v::kstrtou8_from_user(put("0000000255", 10), 10, 10, &u8v), 0);
	EXPECT_EQ(u8v, 255);
	EXPECT_EQ(v::kstrtou8_from_user(put("00000000255", 11), 11, 10, &u8v), -EINVAL);
	v::s16 s16v;
	EXPECT_EQ(v::kstrtos16_from_user(put("-32768", 6), 6, 10, &s16v), 0);
	EXPECT_EQ(s16v, -32768);
	bool b = false;
	EXPECT_EQ(v::kstrtobool_from_user(put("true\n", 5), 5, &b), 0);
	EXPECT_TRUE(b);
	// A faulting copy.
	put("1234", 4);
	vorix_shim::user_fault_add(arena + 2, 1);
	EXPECT_EQ(v::kstrtouint_from_user(arena, 4, 10, &u), -EFAULT);
	// A kernel address is not user memory.
	EXPECT_EQ(v::kstrtouint_from_user((const char *)0xC0000000, 1, 10, &u), -EFAULT);
}
