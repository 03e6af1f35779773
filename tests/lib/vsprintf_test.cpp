// The formatting engine: size and truncation rules, every conversion and
// flag, the refused conversions, and a differential test of the standard
// conversions against the host C library.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include "shim/printk.h"

#include <vorix/err.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace v = vorix;

namespace {
template <typename... A>
std::string fmt(const char *f, A... args)
{
	char buf[512];
	int n = v::snprintf(buf, sizeof(buf), f, args...);
	EXPECT_EQ(n, (int)strlen(buf)) << f;
	return buf;
}
} // namespace

TEST(Vsprintf, SizeAndTruncation)
{
	char buf[8];
	memset(buf, 'X', sizeof(buf));
	EXPECT_EQ(v::snprintf(buf, 4, "%d", 12345), 5);
	EXPECT_STREQ(buf, "123");
	EXPECT_EQ(buf[4], 'X');
	EXPECT_EQ(v::scnprintf(buf, 4, "%d", 12345), 3);
	memset(buf, 'X', sizeof(buf));
	EXPECT_EQ(v::snprintf(buf, 0, "%d", 12345), 5);
	EXPECT_EQ(buf[0], 'X');
	EXPECT_EQ(v::scnprintf(buf, 0, "%d", 12345), 0);
	EXPECT_EQ(v::snprintf(nullptr, 0, "%s-%d", "abc", 42), 6);
	EXPECT_EQ(v::scnprintf(buf, 1, "%d", 7), 0);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(v::scnprintf(buf, 8, "%d", 7), 1);
	// Truncation in the middle of padding and of a moved string.
	EXPECT_EQ(v::snprintf(buf, 5, "%8s", "ab"), 8);
	EXPECT_STREQ(buf, "    ");
	EXPECT_EQ(v::snprintf(buf, 8, "%7s", "abc"), 7);
	EXPECT_STREQ(buf, "    abc");
	EXPECT_EQ(v::snprintf(buf, 6, "%7s", "abc"), 7);
	EXPECT_STREQ(buf, "    a");
	char big[32];
	EXPECT_EQ(v::sprintf(big, "%s=%u", "x", 99u), 4);
	EXPECT_STREQ(big, "x=99");
}

TEST(Vsprintf, OversizedBufferIsRefusedOnce)
{
	char buf[4] = {'X', 'X', 'X', 'X'};
	vorix_shim::printk_clear();
	EXPECT_EQ(v::snprintf(buf, (size_t)INT32_MAX + 1, "%d", 1), 0);
	EXPECT_EQ(buf[0], 'X');
	EXPECT_NE(vorix_shim::printk_log().find("WARNING"), std::string::npos);
	vorix_shim::printk_clear();
	EXPECT_EQ(v::snprintf(buf, (size_t)INT32_MAX + 2, "%d", 1), 0);
	EXPECT_EQ(vorix_shim::printk_log(), "");
}

TEST(Vsprintf, Conversions)
{
	struct {
		std::string got, want;
	} cases[] = {
		{fmt("%5d", -42), "  -42"},
		{fmt("%-5d|", -42), "-42  |"},
		{fmt("%05d", -42), "-0042"},
		{fmt("%+d", 7), "+7"},
		{fmt("% d", 7), " 7"},
		{fmt("%#x", 0), "0x0"},
		{fmt("%#o", 0), "0"},
		{fmt("%#o", 8), "010"},
		{fmt("%#08x", 255), "0x0000ff"},
		{fmt("%#X", 255), "0XFF"},
		{fmt("%.3d", 5), "005"},
		{fmt("%X", 255), "FF"},
		{fmt("%lld", (long long)INT64_MIN), "-9223372036854775808"},
		{fmt("%llu", (unsigned long long)UINT64_MAX), "18446744073709551615"},
		{fmt("%llx", 0x123456789abcdefULL), "123456789abcdef"},
		{fmt("%llo", 01777777777777777777777ULL), "1777777777777777777777"},
		{fmt("%llu", 100000000ULL), "100000000"},
		{fmt("%llu", 99999999ULL), "99999999"},
		{fmt("%llu", 10000000000000000ULL), "10000000000000000"},
		{fmt("%llu", 4294967296ULL), "4294967296"},
		{fmt("%hhd", 255), "-1"},
		{fmt("%hhu", 256 + 5), "5"},
		{fmt("%hu", 65537), "1"},
		{fmt("%hd", 0x8000), "-32768"},
		{fmt("%zd", (size_t)-1), "-1"},
		{fmt("%zu", (size_t)-1), "4294967295"},
		{fmt("%td", (ptrdiff_t)-3), "-3"},
		{fmt("%ld", -1L), "-1"},
		{fmt("%lu", -1L), "4294967295"},
		{fmt("%Ld", -5LL), "-5"},
		{fmt("%i", -9), "-9"},
		{fmt("%u", -1), "4294967295"},
		{fmt("%3c", 'a'), "  a"},
		{fmt("%-3c|", 'a'), "a  |"},
		{fmt("%c", 0x141), "A"},
		{fmt("%s", (char *)nullptr), "(null)"},
		{fmt("%.3s", (char *)nullptr), "(nu"},
		{fmt("%10s", (char *)nullptr), "    (null)"},
		{fmt("%s", (char *)16), "(efault)"},
		{fmt("%s", (char *)-5), "(efault)"},
		{fmt("%.2s|%-4s|", "abc", "x"), "ab|x   |"},
		{fmt("%.s", "abc"), "abc"},
		{fmt("%*d", -4, 7), "7   "},
		{fmt("%*d", 4, 7), "   7"},
		{fmt("%.*d", 3, 7), "007"},
		{fmt("%.*d", -3, 7), "7"},
		{fmt("%5%"), "%"},
		{fmt("%05.2d", 7), "00007"},
		{fmt("%+05d", 7), "+0007"},
		{fmt("%-05d|", 7), "7    |"},
		{fmt("%+ d", 7), "+7"},
		{fmt("%+u", 7), "7"},
		{fmt("%d", 0), "0"},
		{fmt("%.0d", 0), "0"},
		{fmt("%x %X %o", 0xabc, 0xabc, 8), "abc ABC 10"},
		{fmt("100%% done"), "100% done"},
	};
	for (auto &c : cases)
		EXPECT_EQ(c.got, c.want);
}

TEST(Vsprintf, HugeWidthIsClampedOnce)
{
	char *buf = new char[(1 << 23) + 16];
	vorix_shim::printk_clear();
	int n = v::snprintf(buf, (1 << 23) + 16, "%*d", 1 << 24, 5);
	EXPECT_EQ(n, 8388607);
	EXPECT_NE(vorix_shim::printk_log().find("field width 16777216 too large"), std::string::npos);
	vorix_shim::printk_clear();
	EXPECT_EQ(v::snprintf(buf, 16, "%*d", -(1 << 24), 5), 8388607);
	EXPECT_EQ(vorix_shim::printk_log(), "");
	EXPECT_EQ(v::snprintf(buf, 16, "%.*d", 1 << 20, 5), 32767);
	EXPECT_NE(vorix_shim::printk_log().find("precision 1048576 too large"), std::string::npos);
	delete[] buf;
}

// One flag for all refused conversions: only the first is ever reported.
TEST(Vsprintf, RefusedConversionEndsOutput)
{
	char buf[16];
	vorix_shim::printk_clear();
	const char *refused = "ab%nc", *lone = "abc%";
	EXPECT_EQ(v::snprintf(buf, sizeof(buf), refused, (int *)nullptr), 2);
	EXPECT_STREQ(buf, "ab");
	EXPECT_NE(vorix_shim::printk_log().find("Please remove unsupported %n in format string"),
		  std::string::npos);
	vorix_shim::printk_clear();
	EXPECT_EQ(v::snprintf(buf, sizeof(buf), lone, 0), 3);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(v::snprintf(buf, sizeof(buf), "x%jd", (long long)1), 1);
	EXPECT_STREQ(buf, "x");
	EXPECT_EQ(vorix_shim::printk_log(), "");
}

TEST(Vsprintf, NumToDecimalText)
{
	char buf[32];
	memset(buf, 'X', sizeof(buf));
	EXPECT_EQ(v::num_to_decimal_text(buf, 10, 42, 5), 5);
	EXPECT_EQ(std::string(buf, 6), "   42X");
	EXPECT_EQ(v::num_to_decimal_text(buf, 2, 123, 0), 0);
	EXPECT_EQ(v::num_to_decimal_text(buf, 4, 1, 5), 0);
	EXPECT_EQ(v::num_to_decimal_text(buf, 0, 1, 0), 0);
	EXPECT_EQ(v::num_to_decimal_text(buf, 20, UINT64_MAX, 0), 20);
	EXPECT_EQ(std::string(buf, 20), "18446744073709551615");
}

TEST(Vsprintf, KasprintfFamily)
{
	char *p = v::kasprintf(0, "%s-%d", "abc", 12);
	ASSERT_NE(p, nullptr);
	EXPECT_STREQ(p, "abc-12");
	v::kfree(p);
	auto constfmt = [](const char *f, ...) {
		va_list ap;
		va_start(ap, f);
		const char *r = v::kvasprintf_const(0, f, ap);
		va_end(ap);
		return r;
	};
	const char *c = constfmt("plain text");
	EXPECT_STREQ(c, "plain text");
	v::kfree_const(c);
	c = constfmt("%s", "arg");
	EXPECT_STREQ(c, "arg");
	v::kfree_const(c);
	c = constfmt("%s%d", "n", 5);
	EXPECT_STREQ(c, "n5");
	v::kfree_const(c);
}

// Random formats of the standard conversions, formatted by this engine and
// by the host C library into buffers of random size. The generator leaves
// out the few places where this engine deliberately differs: '0' together
// with a precision, '#' on a zero hexadecimal value, '#o' with a precision,
// precision 0 on the value 0, negative '*' precisions, flags on %c/%s and
// negative pointer differences in the unsigned conversions.
TEST(Vsprintf, DifferentialAgainstHostLibrary)
{
	std::mt19937 rng(20261217);
	const char *strings[] = {"", "a", "hello", "a longer string of text", "tab\there"};
	static const unsigned long long specials[] = {0, 1, 7, 9, 10, 99, 100, 255, 256, 32767, 32768, 65535,
		65536, 99999999, 100000000, 2147483647, 2147483648ULL, 4294967295ULL, 4294967296ULL,
		999999999999ULL, 1000000000000ULL, 0x7fffffffffffffffULL, 0x8000000000000000ULL,
		~0ULL, 10000000000000000000ULL, 12345678901234567890ULL};
	int checked = 0;
	for (int iter = 0; iter < 60000; iter++) {
		const char *convs = "diuoxXcs";
		char conv = convs[rng() % 8];
		bool integer = strchr("diuoxX", conv);
		std::string f = (rng() % 3) ? "<" : "";
		f += '%';
		std::string flags;
		bool zero = false, alt = false;
		if (integer) {
			for (char fl : std::string("-+ #0"))
				if (rng() % 4 == 0) {
					flags += fl;
					zero |= fl == '0';
					alt |= fl == '#';
				}
		} else if (rng() % 4 == 0) {
			flags = "-";
		}
		f += flags;
		int width_kind = rng() % 3; // none, digits, '*'
		int width = (int)(rng() % 30) - (width_kind == 2 ? 10 : 0);
		if (width_kind == 1)
			f += std::to_string(width < 0 ? -width : width);
		else if (width_kind == 2)
			f += '*';
		int prec_kind = rng() % 3;
		int prec = rng() % 25;
		if (integer && zero && prec_kind)
			prec_kind = 0;
		if (alt && conv == 'o' && prec_kind)
			prec_kind = 0;
		if (prec_kind == 1)
			f += "." + std::to_string(prec);
		else if (prec_kind == 2)
			f += ".*";
		const char *lens[] = {"", "hh", "h", "l", "ll", "z", "t"};
		std::string len = integer ? lens[rng() % 7] : "";
		f += len;
		f += conv;
		if (rng() % 2)
			f += "> tail";

		unsigned long long val = rng() % 2 ? specials[rng() % (sizeof(specials) / sizeof(specials[0]))]
						   : ((unsigned long long)rng() << 32 | rng()) >> (rng() % 64);
		if (rng() % 3 == 0)
			val = -val;
		const char *str = strings[rng() % 5];
		size_t size = rng() % 4 ? 200 : rng() % 12;

		auto run = [&](auto fn, char *out) -> int {
			auto with_arg = [&](auto... star) -> int {
				if (conv == 's')
					return fn(out, size, f.c_str(), star..., str);
				if (conv == 'c')
					return fn(out, size, f.c_str(), star..., (int)(val & 0x7f) | 0x20);
				if (len == "ll")
					return fn(out, size, f.c_str(), star..., (long long)val);
				if (len == "l")
					return fn(out, size, f.c_str(), star..., (long)val);
				if (len == "z")
					return fn(out, size, f.c_str(), star..., (size_t)val);
				if (len == "t")
					return fn(out, size, f.c_str(), star..., (ptrdiff_t)val);
				return fn(out, size, f.c_str(), star..., (int)val);
			};
			if (width_kind == 2 && prec_kind == 2)
				return with_arg(width, prec);
			if (width_kind == 2)
				return with_arg(width);
			if (prec_kind == 2)
				return with_arg(prec);
			return with_arg();
		};
		// Values the engine prints differently on purpose (see above).
		bool zero_value;
		if (len == "ll")
			zero_value = val == 0;
		else if (len == "hh")
			zero_value = (val & 0xff) == 0;
		else if (len == "h")
			zero_value = (val & 0xffff) == 0;
		else
			zero_value = (unsigned int)val == 0;
		// Pointer differences are always sign-extended to 64 bits, also
		// for the unsigned conversions.
		if (len == "t" && !strchr("di", conv) && (ptrdiff_t)val < 0)
			continue;
		if (integer && zero_value && ((alt && (conv == 'x' || conv == 'X')) || (prec_kind && prec == 0)))
			continue;

		char mine[256], host[256];
		memset(mine, 'Z', sizeof(mine));
		memset(host, 'Z', sizeof(host));
		int a = run([](char *b, size_t s, const char *ff, auto... x) { return v::snprintf(b, s, ff, x...); },
			    mine);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
		int b = run([](char *b, size_t s, const char *ff, auto... x) { return ::snprintf(b, s, ff, x...); },
			    host);
#pragma GCC diagnostic pop
		ASSERT_EQ(a, b) << f << " val=" << val << " size=" << size;
		ASSERT_EQ(0, memcmp(mine, host, sizeof(mine))) << f << " val=" << val << " size=" << size
							      << " mine=" << std::string(mine, size ? size - 1 : 0)
							      << " host=" << std::string(host, size ? size - 1 : 0);
		checked++;
	}
	EXPECT_GT(checked, 50000);
}
