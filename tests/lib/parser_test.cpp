// Option, argument and pattern parsing: the token matcher and extractors,
// boot-parameter lists and sizes, command-line cutting, argument vectors
// and both wildcard matchers.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "shim/shim.h"
#include "shim/uaccess.h"

#include <vorix/errno.h>
#include <vorix/parser.h>
#include <vorix/slab.h>
#include <vorix/string_helpers.h>

namespace v = vorix;
using vorix::gfp_t;

namespace {
std::string sub(const v::match_substring &s) { return std::string(s.from, s.to); }
} // namespace

TEST(Parser, MatchTokenAndExtractors)
{
	const v::match_table_entry table[] = {
		{1, "mode=%o"}, {2, "uid=%u"}, {3, "name=%5s"}, {4, "size=%u"}, {5, "pct=%d%%"},
		{6, "pair=%d:%x"}, {7, "four=%d,%d,%d,%d"}, {8, "flag"}, {0, nullptr},
	};
	v::match_substring args[v::MAX_OPT_ARGS];
	char s1[] = "mode=0755";
	ASSERT_EQ(v::match_token(s1, table, args), 1);
	EXPECT_EQ(sub(args[0]), "0755");
	int val;
	EXPECT_EQ(v::match_octal(&args[0], &val), 0);
	EXPECT_EQ(val, 493);

	char s2[] = "size=10M";
	EXPECT_EQ(v::match_token(s2, table, args), 0);
	char s3[] = "uid=0x10";
	ASSERT_EQ(v::match_token(s3, table, args), 2);
	EXPECT_EQ(v::match_int(&args[0], &val), 0);
	EXPECT_EQ(val, 16);
	unsigned int uval;
	EXPECT_EQ(v::match_uint(&args[0], &uval), -EINVAL); // base 10, whole text
	char s4[] = "uid=";
	EXPECT_EQ(v::match_token(s4, table, args), 0);
	char s5[] = "uid=12x";
	EXPECT_EQ(v::match_token(s5, table, args), 0);
	char s6[] = "name=abcdefgh";
	EXPECT_EQ(v::match_token(s6, table, args), 0); // 5 chars, then "fgh" left over
	char s6b[] = "name=abc";
	ASSERT_EQ(v::match_token(s6b, table, args), 3);
	EXPECT_EQ(sub(args[0]), "abc");
	char s7[] = "pct=50%";
	ASSERT_EQ(v::match_token(s7, table, args), 5);
	EXPECT_EQ(sub(args[0]), "50");
	char s8[] = "pair=-3:ff";
	ASSERT_EQ(v::match_token(s8, table, args), 6);
	EXPECT_EQ(v::match_int(&args[0], &val), 0);
	EXPECT_EQ(val, -3);
	EXPECT_EQ(v::match_hex(&args[1], &val), 0);
	EXPECT_EQ(val, 255);
	char s9[] = "four=1,2,3,4";
	EXPECT_EQ(v::match_token(s9, table, args), 0); // a fourth conversion never matches
	char s10[] = "flag";
	EXPECT_EQ(v::match_token(s10, table, args), 8);

	char digits[] = "123456789012345678901234567890";
	v::match_substring big = {digits, digits + 30};
	EXPECT_EQ(v::match_int(&big, &val), -ERANGE);
	v::u64 u64v = 7;
	EXPECT_EQ(v::match_u64(&big, &u64v), -ERANGE);
	char x[] = "x";
	v::match_substring xs = {x, x + 1};
	EXPECT_EQ(v::match_int(&xs, &val), -EINVAL);
	char mx[] = "-x";
	v::match_substring mxs = {mx, mx + 2};
	val = 9;
	EXPECT_EQ(v::match_int(&mxs, &val), 0);
	EXPECT_EQ(val, 0);
	char hexnum[] = "0x10";
	v::match_substring hs = {hexnum, hexnum + 4};
	EXPECT_EQ(v::match_u64(&hs, &u64v), 0);
	EXPECT_EQ(u64v, 16u);

	char buf[4];
	EXPECT_EQ(v::match_strlcpy(buf, &hs, sizeof(buf)), 4u);
	EXPECT_STREQ(buf, "0x1");
	char *dup = v::match_strdup(&hs);
	EXPECT_STREQ(dup, "0x10");
	v::kfree(dup);
}

TEST(Parser, Wildcards)
{
	struct {
		const char *pat, *str;
		bool match;
	} cases[] = {
		{"a*c", "abbc", true}, {"a*c", "ac", true}, {"a*c", "abd", false}, {"a?c", "ac", false},
		{"a?c", "abc", true}, {"a**", "a", false}, {"*", "", true}, {"a*", "a", true},
		{"*b*", "abc", true}, {"a*b*c", "aXbYbZc", true}, {"", "", true}, {"", "a", false},
	};
	for (auto &c : cases)
		EXPECT_EQ(v::match_wildcard(c.pat, c.str), c.match) << c.pat << " " << c.str;
}

TEST(Parser, Glob)
{
	struct {
		const char *pat, *str;
		bool match;
	} cases[] = {
		{"*.c", "fs/inode.c", true}, {"[a-c]?", "bx", true}, {"[!a-c]?", "bx", false},
		{"[!a-c]?", "dx", true}, {"[]]", "]", true}, {"[a", "[a", true}, {"\\*", "*", true},
		{"\\*", "a", false}, {"[a-]", "-", true}, {"*a*b", "xaxb", true}, {"?", "", false},
		{"[!a]", "", false}, {"a[!x]", "a", false}, {"*[0-9]", "abc7", true}, {"abc", "abcd", false},
	};
	for (auto &c : cases)
		EXPECT_EQ(v::glob_match(c.pat, c.str), c.match) << c.pat << " " << c.str;
	EXPECT_TRUE(v::glob_match_len("ab*", "abcdef", 2));
	EXPECT_FALSE(v::glob_match_len("abc", "abcdef", 2));
	EXPECT_TRUE(v::glob_match_len("a?c", "abcdef", 3));
	EXPECT_FALSE(v::glob_match_len("a?c?", "abcdef", 3));
}

TEST(Cmdline, GetOptions)
{
	int ints[16];
	const char *end = v::get_options("1,3-5,7", 10, ints);
	EXPECT_EQ(ints[0], 5);
	EXPECT_EQ(std::vector<int>(ints + 1, ints + 6), (std::vector<int>{1, 3, 4, 5, 7}));
	EXPECT_STREQ(end, "");
	v::get_options("1,3-5,7", 3, ints);
	EXPECT_EQ(ints[0], 2);
	EXPECT_EQ(ints[1], 1);
	EXPECT_EQ(ints[2], 3);
	v::get_options("1,3-5,7", 0, ints);
	EXPECT_EQ(ints[0], 5);
	v::get_options("5-3", 10, ints);
	EXPECT_EQ(ints[0], 0);
	end = v::get_options("-2,0x10 rest", 10, ints);
	EXPECT_EQ(ints[0], 2);
	EXPECT_EQ(ints[1], -2);
	EXPECT_EQ(ints[2], 16);
	EXPECT_STREQ(end, " rest");
	v::get_options("1-100000", 0, ints);
	EXPECT_EQ(ints[0], 100000);

	char s[] = "12,x";
	char *cur = s;
	int val;
	EXPECT_EQ(v::get_option(&cur, &val), 2);
	EXPECT_EQ(val, 12);
	EXPECT_EQ(v::get_option(&cur, &val), 0);
	char r[] = "3-4";
	cur = r;
	EXPECT_EQ(v::get_option(&cur, &val), 3);
	EXPECT_EQ(*cur, '-');
}

TEST(Cmdline, MemparseSuffixes)
{
	struct {
		const char *s;
		unsigned long long val;
		size_t end;
	} cases[] = {
		{"64k", 65536, 3}, {"1G", 1073741824, 2}, {"12", 12, 2}, {"0x10M", 16777216, 5},
		{"2T", 2ull << 40, 2}, {"1p", 1ull << 50, 2}, {"3E", 3ull << 60, 2}, {"7K!", 7168, 2},
		{"5x", 5, 1}, {"16E", 0, 3}, {"010m", 8ull << 20, 4},
	};
	for (auto &c : cases) {
		char *end;
		EXPECT_EQ(v::memparse(c.s, &end), c.val) << c.s;
		EXPECT_EQ((size_t)(end - c.s), c.end) << c.s;
	}
	EXPECT_EQ(v::memparse("1k", nullptr), 1024u);
}

TEST(Cmdline, NextArg)
{
	char line[] = "root=/dev/sda1 quiet";
	char *param, *val;
	char *rest = v::next_arg(line, &param, &val);
	EXPECT_STREQ(param, "root");
	EXPECT_STREQ(val, "/dev/sda1");
	EXPECT_STREQ(rest, "quiet");
	rest = v::next_arg(rest, &param, &val);
	EXPECT_STREQ(param, "quiet");
	EXPECT_EQ(val, nullptr);
	EXPECT_STREQ(rest, "");

	char quoted[] = "foo=\"a b\" x";
	rest = v::next_arg(quoted, &param, &val);
	EXPECT_STREQ(param, "foo");
	EXPECT_STREQ(val, "a b");
	EXPECT_STREQ(rest, "x");

	char whole[] = "\"bar baz\"";
	rest = v::next_arg(whole, &param, &val);
	EXPECT_STREQ(param, "bar baz");
	EXPECT_EQ(val, nullptr);

	char eq0[] = "=a=b  next";
	rest = v::next_arg(eq0, &param, &val);
	EXPECT_STREQ(param, "=a");
	EXPECT_STREQ(val, "b");
	EXPECT_STREQ(rest, "next");
}

TEST(Cmdline, OptionInList)
{
	EXPECT_TRUE(v::option_in_list("nosmt,force", "force"));
	EXPECT_TRUE(v::option_in_list("nosmt,force", "nosmt"));
	EXPECT_FALSE(v::option_in_list("nosmt,force", "for"));
	EXPECT_FALSE(v::option_in_list("nosmt,force", "forcex"));
	EXPECT_FALSE(v::option_in_list("", "a"));
}

TEST(ArgvSplit, WordsAndFailure)
{
	int argc = -1;
	char **argv = v::argv_split(GFP_KERNEL, "  ls  -l ", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 2);
	EXPECT_STREQ(argv[0], "ls");
	EXPECT_STREQ(argv[1], "-l");
	EXPECT_EQ(argv[2], nullptr);
	v::argv_free(argv);
	argv = v::argv_split(GFP_KERNEL, "", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 0);
	EXPECT_EQ(argv[0], nullptr);
	v::argv_free(argv);
	vorix_shim::fail_allocations_after = 1; // the vector allocation fails
	EXPECT_EQ(v::argv_split(GFP_KERNEL, "a b", &argc), nullptr);
	vorix_shim::fail_allocations_after = -1;
}

TEST(Cmdline, ParseIntArrayUser)
{
	char *u = static_cast<char *>(vorix_shim::user_arena_map(0x48000000, 4096));
	if (!u)
		GTEST_SKIP() << "fixed user arena unavailable";
	memcpy(u, "1,3-5", 5);
	int *array = nullptr;
	ASSERT_EQ(v::parse_int_array_user(u, 5, &array), 0);
	EXPECT_EQ(std::vector<int>(array, array + 5), (std::vector<int>{4, 1, 3, 4, 5}));
	v::kfree(array);
	memcpy(u, "x", 1);
	EXPECT_EQ(v::parse_int_array_user(u, 1, &array), -ENOENT);
	vorix_shim::user_fault_add(u + 2, 1);
	EXPECT_EQ(v::parse_int_array_user(u, 5, &array), -EFAULT);
	vorix_shim::user_fault_clear();
	vorix_shim::fail_allocations_after = 0;
	EXPECT_EQ(v::parse_int_array_user(u, 5, &array), -ENOMEM);
	vorix_shim::fail_allocations_after = -1;
	vorix_shim::user_arena_unmap(u, 4096);
}
