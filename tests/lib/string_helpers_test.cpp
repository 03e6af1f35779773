// Escaping classes, unescaping, quoting duplicates, string arrays and size
// text.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "shim/shim.h"

#include <vorix/slab.h>
#include <vorix/string_helpers.h>

namespace v = vorix;
using vorix::gfp_t;

namespace {
std::string esc(const std::string &in, unsigned int flags, const char *only = nullptr)
{
	char out[256];
	int n = v::string_escape_mem(in.data(), in.size(), out, sizeof(out), flags, only);
	return std::string(out, n);
}
} // namespace

TEST(StringEscape, Classes)
{
	const std::string s("a\t\x80", 3);
	EXPECT_EQ(esc(s, STR_ESC_ANY_NP), "a\\t\\200");
	EXPECT_EQ(esc(s, STR_ESC_HEX | STR_ESC_NAP), "a\\x09\\x80");
	EXPECT_EQ(esc(s, STR_ESC_HEX), "\\x61\\x09\\x80");
	EXPECT_EQ(esc("\xff", STR_ESC_NP | STR_ESC_HEX), "\xff"); // Latin-1 printable
	EXPECT_EQ(esc("\xff", STR_ESC_NAP | STR_ESC_HEX), "\\xff");
	EXPECT_EQ(esc("\xff", STR_ESC_NA | STR_ESC_HEX), "\\xff");
	EXPECT_EQ(esc("\x7f", STR_ESC_NA | STR_ESC_HEX), "\x7f");
	EXPECT_EQ(esc(std::string("\0\a\e\"\\", 5), STR_ESC_SPECIAL | STR_ESC_NUL), "\\0\\a\\e\\\"\\\\");
	EXPECT_EQ(esc("\n\r\v\f\t", STR_ESC_SPACE), "\\n\\r\\v\\f\\t");
	EXPECT_EQ(esc("\n", STR_ESC_SPECIAL), "\n"); // not handled: copied
	EXPECT_EQ(esc("\x01", STR_ESC_OCTAL | STR_ESC_HEX), "\\001");
	EXPECT_EQ(esc("\xfe", STR_ESC_OCTAL), "\\376");
	// "only": bytes outside the set are copied; with APPEND they pass only
	// through the pass-through classes, and set members skip those.
	EXPECT_EQ(esc("a\"b\n", STR_ESC_HEX, "\""), "a\\x22b\n");
	EXPECT_EQ(esc("a\"b\n", STR_ESC_HEX | STR_ESC_NAP | STR_ESC_APPEND, "a"), "\\x61\"b\\x0a");
	EXPECT_EQ(esc("ab", STR_ESC_HEX, ""), "\\x61\\x62"); // an empty set is no set
}

TEST(StringEscape, BoundedOutputReportsFullLength)
{
	char out[4] = {'X', 'X', 'X', 'X'};
	EXPECT_EQ(v::string_escape_mem("\t\t", 2, out, 2, STR_ESC_SPACE, nullptr), 4);
	EXPECT_EQ(std::string(out, 4), "\\tXX");
	EXPECT_EQ(v::string_escape_mem("\x80", 1, nullptr, 0, STR_ESC_OCTAL, nullptr), 4);
}

TEST(StringUnescape, ClassesAndRoom)
{
	char src[] = "a\\n\\x41\\101\\q";
	char dst[32];
	EXPECT_EQ(v::string_unescape(src, dst, sizeof(dst), STR_UNESC_ANY), 6);
	EXPECT_STREQ(dst, "a\nAA\\q");
	EXPECT_EQ(v::string_unescape(src, dst, 3, STR_UNESC_ANY), 2);
	EXPECT_STREQ(dst, "a\\");
	char oct[] = "\\777\\0\\08";
	char o[16];
	EXPECT_EQ(v::string_unescape(oct, o, sizeof(o), STR_UNESC_OCTAL), 5);
	EXPECT_EQ(std::string(o, 5), std::string("\x3f" "7\0\0" "8", 5));
	char hex[] = "\\x4g\\xzz";
	EXPECT_EQ(v::string_unescape(hex, o, sizeof(o), STR_UNESC_HEX), 6);
	EXPECT_EQ(std::string(o, 6), std::string("\x04g\\xzz", 6));
	char sp[] = "\\t\\\"";
	EXPECT_EQ(v::string_unescape(sp, o, sizeof(o), STR_UNESC_SPACE), 3);
	EXPECT_STREQ(o, "\t\\\"");
	EXPECT_EQ(v::string_unescape(sp, o, sizeof(o), STR_UNESC_SPECIAL), 3);
	EXPECT_STREQ(o, "\\t\"");
	// In place.
	char inplace[] = "x\\ty";
	EXPECT_EQ(v::string_unescape(inplace, inplace, sizeof(inplace), STR_UNESC_ANY), 3);
	EXPECT_STREQ(inplace, "x\ty");
	char trailing[] = "ab\\";
	EXPECT_EQ(v::string_unescape(trailing, o, sizeof(o), STR_UNESC_ANY), 3);
	EXPECT_STREQ(o, "ab\\");
}

TEST(StringHelpers, QuotingAndArrays)
{
	char *q = v::kstrdup_quotable("na\"me\n\x01\\", GFP_KERNEL);
	ASSERT_NE(q, nullptr);
	EXPECT_STREQ(q, "na\\x22me\\x0a\x01\\x5c");
	v::kfree(q);
	EXPECT_EQ(v::kstrdup_quotable(nullptr, GFP_KERNEL), nullptr);
	char *r = v::kstrdup_and_replace("a/b/c", '/', '!', GFP_KERNEL);
	EXPECT_STREQ(r, "a!b!c");
	v::kfree(r);

	char **arr = v::kasprintf_strarray(GFP_KERNEL, "gpio", 3);
	ASSERT_NE(arr, nullptr);
	EXPECT_STREQ(arr[0], "gpio-0");
	EXPECT_STREQ(arr[2], "gpio-2");
	EXPECT_EQ(arr[3], nullptr);
	v::kfree_strarray(arr, 3);
	v::kfree_strarray(nullptr, 3);
	vorix_shim::fail_allocations_after = 2; // array, gpio-0, then gpio-1 fails
	EXPECT_EQ(v::kasprintf_strarray(GFP_KERNEL, "gpio", 3), nullptr);
	vorix_shim::fail_allocations_after = -1;
	EXPECT_EQ(v::kasprintf_strarray(GFP_KERNEL, "x", (size_t)-1), nullptr);
}

TEST(StringHelpers, SizeText)
{
	struct {
		unsigned long long size, blk;
		v::string_size_units units;
		const char *text;
	} cases[] = {
		{0, 1, v::STRING_UNITS_10, "0 B"},
		{5, 0, v::STRING_UNITS_10, "0 B"},
		{1, 512, v::STRING_UNITS_10, "512 B"},
		{1500000, 1, v::STRING_UNITS_10, "1.50 MB"},
		{1536, 1, v::STRING_UNITS_2, "1.50 KiB"},
		{999600, 1, v::STRING_UNITS_10, "1000 kB"},
		{12345678, 512, v::STRING_UNITS_2, "5.89 GiB"},
		{1ull << 62, 1ull << 40, v::STRING_UNITS_2, "4.00 UNK"},
		{~0ull, ~0ull, v::STRING_UNITS_10, "UNK"},
		{5, 1, v::STRING_UNITS_10, "5.00 B"},
		{45, 1, v::STRING_UNITS_10, "45.0 B"},
	};
	for (auto &c : cases) {
		char buf[32];
		v::string_get_size(c.size, c.blk, c.units, buf, sizeof(buf));
		if (!strcmp(c.text, "UNK"))
			EXPECT_NE(std::string(buf).find("UNK"), std::string::npos) << buf;
		else
			EXPECT_STREQ(buf, c.text) << c.size << "*" << c.blk;
	}
	char small[5];
	v::string_get_size(1500000, 1, v::STRING_UNITS_10, small, sizeof(small));
	EXPECT_STREQ(small, "1.50");
}
