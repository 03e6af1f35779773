// Formatted input: conversions, widths, character sets, '%n', qualifiers
// and the places where scanning stops.
#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include <vorix/sprintf.h>

namespace v = vorix;

#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

TEST(Vsscanf, Integers)
{
	int a = 0, b = 0;
	EXPECT_EQ(v::sscanf("12 34", "%d %d", &a, &b), 2);
	EXPECT_EQ(a, 12);
	EXPECT_EQ(b, 34);
	EXPECT_EQ(v::sscanf("12 34", "%d%d", &a, &b), 2);
	EXPECT_EQ(b, 34);
	unsigned int u = 7;
	EXPECT_EQ(v::sscanf("-5", "%u", &u), 0);
	EXPECT_EQ(u, 7u);
	EXPECT_EQ(v::sscanf("+5", "%d", &a), 0);
	EXPECT_EQ(v::sscanf("12345", "%2d%d", &a, &b), 2);
	EXPECT_EQ(a, 12);
	EXPECT_EQ(b, 345);
	EXPECT_EQ(v::sscanf("0x1f", "%x", &u), 1);
	EXPECT_EQ(u, 31u);
	EXPECT_EQ(v::sscanf("0x1f", "%i", &a), 1);
	EXPECT_EQ(a, 31);
	EXPECT_EQ(v::sscanf("017", "%i", &a), 1);
	EXPECT_EQ(a, 15);
	EXPECT_EQ(v::sscanf("-0x10", "%i", &a), 1);
	EXPECT_EQ(a, -16);
	EXPECT_EQ(v::sscanf("777", "%o", &u), 1);
	EXPECT_EQ(u, 511u);
	EXPECT_EQ(v::sscanf("8", "%o", &u), 0);
	EXPECT_EQ(v::sscanf("-", "%1d", &a), 0);
	EXPECT_EQ(v::sscanf("-7", "%2d", &a), 1);
	EXPECT_EQ(a, -7);
	EXPECT_EQ(v::sscanf("-78", "%2d", &a), 1);
	EXPECT_EQ(a, -7);
	long long ll;
	EXPECT_EQ(v::sscanf("-9223372036854775808", "%lld", &ll), 1);
	EXPECT_EQ(ll, INT64_MIN);
	unsigned char hh;
	EXPECT_EQ(v::sscanf("300", "%hhu", &hh), 1);
	EXPECT_EQ(hh, 44);
	short h;
	EXPECT_EQ(v::sscanf("70000", "%hd", &h), 1);
	EXPECT_EQ(h, (short)70000);
	unsigned long long ull;
	EXPECT_EQ(v::sscanf("ffffffffffffffff", "%llx", &ull), 1);
	EXPECT_EQ(ull, UINT64_MAX);
	size_t z;
	EXPECT_EQ(v::sscanf("42", "%zu", &z), 1);
	EXPECT_EQ(z, 42u);
	EXPECT_EQ(v::sscanf("", "%d", &a), 0);
	EXPECT_EQ(v::sscanf("1 x", "%d %d", &a, &b), 1);
	EXPECT_EQ(v::sscanf("5", "%0d", &a), 0);
}

TEST(Vsscanf, StringsCharsAndSets)
{
	char s[16];
	EXPECT_EQ(v::sscanf("  abc def", "%s", s), 1);
	EXPECT_STREQ(s, "abc");
	EXPECT_EQ(v::sscanf("abcdef", "%3s", s), 1);
	EXPECT_STREQ(s, "abc");
	char t[16];
	EXPECT_EQ(v::sscanf("00:0a", "%2[^:]:%2[^:]", s, t), 2);
	EXPECT_STREQ(s, "00");
	EXPECT_STREQ(t, "0a");
	EXPECT_EQ(v::sscanf("abc", "%[abc]", s), 0);
	EXPECT_EQ(v::sscanf("aaa bbb", "%*[a] %s", s), 0);
	EXPECT_EQ(v::sscanf("cab-x", "%9[abc]", s), 1);
	EXPECT_STREQ(s, "cab");
	EXPECT_EQ(v::sscanf("-x", "%9[a-c]", s), 1); // '-' is a member, no ranges
	EXPECT_STREQ(s, "-");
	EXPECT_EQ(v::sscanf("xyz", "%9[abc]", s), 0);
	EXPECT_EQ(v::sscanf("xyz", "%9[]", s), 0);
	EXPECT_EQ(v::sscanf("xyz", "%9[x", s), 0);

	memset(s, 'Q', sizeof(s));
	EXPECT_EQ(v::sscanf("xyz", "%c", s), 1);
	EXPECT_EQ(s[0], 'x');
	EXPECT_EQ(s[1], 'Q'); // no terminator
	memset(s, 'Q', sizeof(s));
	EXPECT_EQ(v::sscanf("ab", "%5c", s), 1);
	EXPECT_EQ(std::string(s, 3), "abQ");

	int a = 0, n = -1;
	EXPECT_EQ(v::sscanf("42abc", "%d%n", &a, &n), 1);
	EXPECT_EQ(a, 42);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(v::sscanf("", "%n", &n), 0);
	EXPECT_EQ(n, 0);
	EXPECT_EQ(v::sscanf("skip 9", "%*s %d", &a), 1);
	EXPECT_EQ(a, 9);
	EXPECT_EQ(v::sscanf("5% 6", "%d%% %d", &a, &n), 2);
	EXPECT_EQ(n, 6);
	EXPECT_EQ(v::sscanf("5 6", "%d %j", &a, &n), 1);
	EXPECT_EQ(v::sscanf("ab", "a%c", s), 1);
	EXPECT_EQ(s[0], 'b');
	EXPECT_EQ(v::sscanf("ab", "x%c", s), 0);
}
