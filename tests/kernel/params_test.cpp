// Boot and module parameters: the command-line parser and the value kinds.
#include <gtest/gtest.h>
#include <string>
#include "shim/klog.h"
#include "shim/printk.h"
#include <vorix/err.h>
#include <vorix/moduleparam.h>
#include <vorix/panic.h>
#include <vorix/string.h>

namespace vorix {
namespace {
u8 v_byte;
s16 v_short;
u16 v_ushort;
int v_int;
unsigned int v_uint, v_hexint;
long v_long;
unsigned long v_ulong;
unsigned long long v_ullong;
char *v_charp;
bool v_bool, v_enable_only, v_invbool, v_unsafe;
int v_bint, v_level;
char v_string[8];
const param_string_info v_string_info = { sizeof(v_string), v_string };
int v_array[4];
unsigned int v_array_num;
const param_array_info v_array_info = { 4, sizeof(int), &v_array_num, &param_ops_int, v_array };

#define P(n, ops, var) { n, nullptr, &ops, 0644, -1, 0, { (void *)&var } }
const kernel_param table[] = {
	P("byte", param_ops_byte, v_byte),
	P("short", param_ops_short, v_short),
	P("ushort", param_ops_ushort, v_ushort),
	P("int", param_ops_int, v_int),
	P("uint", param_ops_uint, v_uint),
	P("hexint", param_ops_hexint, v_hexint),
	P("long", param_ops_long, v_long),
	P("ulong", param_ops_ulong, v_ulong),
	P("ullong", param_ops_ullong, v_ullong),
	P("charp", param_ops_charp, v_charp),
	P("printk.time", param_ops_bool, v_bool),
	P("enable_only", param_ops_bool_enable_only, v_enable_only),
	P("invbool", param_ops_invbool, v_invbool),
	P("bint", param_ops_bint, v_bint),
	P("foo_bar", param_ops_int, v_int),
	{ "string", nullptr, &param_ops_string, 0644, -1, 0, { (void *)&v_string_info } },
	{ "array", nullptr, &param_array_ops, 0644, -1, 0, { (void *)&v_array_info } },
	{ "later", nullptr, &param_ops_int, 0644, 4, 0, { (void *)&v_level } },
	{ "unsafe", nullptr, &param_ops_bool, 0644, -1, KERNEL_PARAM_FL_UNSAFE, { (void *)&v_unsafe } },
};

std::vector<std::string> unknown_words;
int collect_unknown(char *param, char *val, const char *, void *)
{
	unknown_words.push_back(val ? std::string(param) + "=" + val : std::string(param));
	return 0;
}

struct Params : ::testing::Test {
	char buf[4096];
	void SetUp() override
	{
		vorix_shim::printk_clear();
		unknown_words.clear();
		panic_reset_for_test();
	}
	// Parses text; returns the parser's result as an error number (0, or
	// 1 for "rest after --" with the rest in *rest).
	long parse(const char *text, const char **rest = nullptr, param_unknown_fn unknown = nullptr)
	{
		strscpy(buf, text, sizeof(buf));
		char *r = param_args_parse("Booting kernel", buf, table, ARRAY_SIZE(table), -1, -1, nullptr, unknown);
		if (IS_ERR(r))
			return PTR_ERR(r);
		if (rest)
			*rest = r;
		return r ? 1 : 0;
	}
	std::string get(const char *name)
	{
		for (const kernel_param &kp : table)
			if (!strcmp(kp.name, name)) {
				char out[4096];
				kernel_param_lock(nullptr);
				int n = kp.ops->get(out, &kp);
				kernel_param_unlock(nullptr);
				return std::string(out, n);
			}
		return "?";
	}
	bool logged(const char *text) { return vorix_shim::printk_log().find(text) != std::string::npos; }
};

TEST_F(Params, IntegerKindsAcceptTheirRangeWithAutomaticBase)
{
	EXPECT_EQ(parse("byte=255 short=-32768 ushort=0xffff int=-010 uint=4294967295 hexint=0x1f "
			"long=-2147483648 ulong=0x10 ullong=18446744073709551615"), 0);
	EXPECT_EQ(v_byte, 255);
	EXPECT_EQ(v_short, -32768);
	EXPECT_EQ(v_ushort, 65535);
	EXPECT_EQ(v_int, -8);
	EXPECT_EQ(v_uint, 4294967295u);
	EXPECT_EQ(v_long, -2147483647L - 1);
	EXPECT_EQ(v_ulong, 16u);
	EXPECT_EQ(v_ullong, 18446744073709551615ull);
	EXPECT_EQ(get("hexint"), "0x00001f\n");
	EXPECT_EQ(get("short"), "-32768\n");
	EXPECT_EQ(get("byte"), "255\n");
	EXPECT_EQ(get("ullong"), "18446744073709551615\n");
}

TEST_F(Params, BadNumbersAreRefusedAndLeaveTheValue)
{
	struct { const char *text; long err; } cases[] = {
		{ "byte=256", -ERANGE },
		{ "short=32768", -ERANGE },
		{ "ushort=-1", -EINVAL },
		{ "uint=-1", -EINVAL },		// negative for an unsigned kind: refused, not wrapped
		{ "ulong=-5", -EINVAL },
		{ "int=12abc", -EINVAL },
		{ "int=", -EINVAL },
		{ "int=99999999999", -ERANGE },
		{ "ullong=18446744073709551616", -ERANGE },
		{ "hexint=08", -EINVAL },
	};
	for (auto &c : cases) {
		v_byte = 7;
		v_ushort = 7;
		v_uint = 7;
		v_int = 7;
		vorix_shim::printk_clear();
		EXPECT_EQ(parse(c.text), c.err) << c.text;
		EXPECT_EQ(v_byte, 7);
		EXPECT_EQ(v_ushort, 7);
		EXPECT_EQ(v_uint, 7u);
		EXPECT_EQ(v_int, 7);
		std::string name(c.text, strchr(c.text, '=') - c.text);
		std::string msg = "Booting kernel: `" + std::string(strchr(c.text, '=') + 1) + "' invalid for parameter `" + name + "'";
		EXPECT_TRUE(logged(msg.c_str())) << vorix_shim::printk_log();
	}
	// A trailing newline is allowed.
	EXPECT_EQ(parse("int=5\n"), 0);
	EXPECT_EQ(v_int, 5);
}

TEST_F(Params, BooleansAndTheirVariants)
{
	v_bool = false;
	EXPECT_EQ(parse("printk.time"), 0);		// no value: true
	EXPECT_TRUE(v_bool);
	EXPECT_EQ(parse("printk.time=off"), 0);
	EXPECT_FALSE(v_bool);
	EXPECT_EQ(get("printk.time"), "N\n");
	EXPECT_EQ(parse("printk.time=maybe"), -EINVAL);
	EXPECT_EQ(parse("invbool=y"), 0);
	EXPECT_FALSE(v_invbool);
	EXPECT_EQ(get("invbool"), "Y\n");
	EXPECT_EQ(parse("invbool"), -EINVAL);		// needs a value
	EXPECT_EQ(parse("bint"), 0);
	EXPECT_EQ(v_bint, 1);
	EXPECT_EQ(parse("bint=n"), 0);
	EXPECT_EQ(v_bint, 0);
	v_enable_only = false;
	EXPECT_EQ(parse("enable_only=0 enable_only=1"), 0);
	EXPECT_EQ(parse("enable_only=0"), -EROFS);
	EXPECT_TRUE(v_enable_only);
	EXPECT_EQ(get("enable_only"), "Y\n");
}

TEST_F(Params, NamesQuotesAndDashes)
{
	EXPECT_EQ(parse("foo-bar=3"), 0);		// '-' and '_' are the same
	EXPECT_EQ(v_int, 3);
	EXPECT_EQ(parse("charp=\"a b\" int=4"), 0);
	EXPECT_STREQ(v_charp, "a b");
	EXPECT_EQ(v_int, 4);
	EXPECT_EQ(parse("\"charp=x y\""), 0);
	EXPECT_STREQ(v_charp, "x y");
	EXPECT_TRUE(parameq("a-b_c", "a_b-c"));
	EXPECT_FALSE(parameq("ab", "abc"));
	EXPECT_TRUE(parameqn("ab-x", "ab_y", 3));
}

TEST_F(Params, DoubleDashEndsTheParseAndUnknownWordsGoToTheHandler)
{
	const char *rest = nullptr;
	EXPECT_EQ(parse("int=1 mystery x=y -- int=2 more", &rest, collect_unknown), 1);
	EXPECT_EQ(v_int, 1);
	EXPECT_STREQ(rest, "int=2 more");
	ASSERT_EQ(unknown_words.size(), 2u);
	EXPECT_EQ(unknown_words[0], "mystery");
	EXPECT_EQ(unknown_words[1], "x=y");
	// Without a handler an unknown word is an error; parsing goes on.
	EXPECT_EQ(parse("nosuch=1 int=9"), -ENOENT);
	EXPECT_EQ(v_int, 9);
	EXPECT_TRUE(logged("Booting kernel: Unknown parameter `nosuch'"));
	// The last error wins, even with a "--" later.
	EXPECT_EQ(parse("int=x -- y", &rest), -EINVAL);
}

TEST_F(Params, ValueMissingAndLevelsOutsideThePass)
{
	EXPECT_EQ(parse("int"), -EINVAL);
	EXPECT_TRUE(logged("Booting kernel: `' invalid for parameter `int'"));
	v_level = 0;
	EXPECT_EQ(parse("later=5"), 0);		// level 4: left for its initcall level
	EXPECT_EQ(v_level, 0);
}

TEST_F(Params, StringsAndTheirLimits)
{
	std::string longv = "charp=" + std::string(1025, 'c');
	EXPECT_EQ(parse(longv.c_str()), -ENOSPC);
	EXPECT_TRUE(logged("charp: string parameter too long"));
	EXPECT_TRUE(logged("Booting kernel: `cccccccc"));	// "... too large for parameter"
	EXPECT_EQ(parse(("charp=" + std::string(1024, 'c')).c_str()), 0);
	EXPECT_EQ(strlen(v_charp), 1024u);
	// Before the allocator is up the value points into the text; after, a copy.
	EXPECT_TRUE(v_charp >= buf && v_charp < buf + sizeof(buf));
	vorix_shim::slab_available = true;
	EXPECT_EQ(parse("charp=copy"), 0);
	EXPECT_FALSE(v_charp >= buf && v_charp < buf + sizeof(buf));
	strcpy(buf, "changed");
	EXPECT_STREQ(v_charp, "copy");
	EXPECT_EQ(parse("charp=again"), 0);		// the old copy is freed (ASan watches)
	param_free_charp(&v_charp);
	vorix_shim::slab_available = false;

	EXPECT_EQ(parse("string=1234567"), 0);
	EXPECT_STREQ(v_string, "1234567");
	EXPECT_EQ(parse("string=12345678"), -ENOSPC);
	EXPECT_TRUE(logged("string: string doesn't fit in 7 chars."));
	EXPECT_STREQ(v_string, "1234567");
	EXPECT_EQ(get("string"), "1234567\n");
}

TEST_F(Params, TooLargeMessageNamesValueAndParameter)
{
	EXPECT_EQ(parse("string=123456789"), -ENOSPC);
	EXPECT_TRUE(logged("Booting kernel: `123456789' too large for parameter `string'"));
}

TEST_F(Params, ArraysSplitAtCommas)
{
	EXPECT_EQ(parse("array=1,2,3"), 0);
	EXPECT_EQ(v_array_num, 3u);
	EXPECT_EQ(v_array[2], 3);
	EXPECT_EQ(get("array"), "1,2,3\n");
	EXPECT_EQ(parse("array=1,2,3,4,5"), -EINVAL);
	EXPECT_TRUE(logged("array: can only take 4 arguments"));
	EXPECT_EQ(parse("array=1,x"), -EINVAL);
}

TEST_F(Params, UnsafeParameterTaints)
{
	EXPECT_FALSE(test_taint(TAINT_USER));
	EXPECT_EQ(parse("unsafe=1"), 0);
	EXPECT_TRUE(v_unsafe);
	EXPECT_TRUE(logged("Setting dangerous option unsafe - tainting kernel"));
	EXPECT_TRUE(test_taint(TAINT_USER));
}

TEST_F(Params, UintMinMax)
{
	unsigned int v = 0;
	kernel_param kp = { "m", nullptr, &param_ops_uint, 0, -1, 0, { &v } };
	EXPECT_EQ(param_set_uint_minmax("5", &kp, 1, 10), 0);
	EXPECT_EQ(v, 5u);
	EXPECT_EQ(param_set_uint_minmax("11", &kp, 1, 10), -EINVAL);
	EXPECT_EQ(param_set_uint_minmax(nullptr, &kp, 1, 10), -EINVAL);
	EXPECT_EQ(param_set_uint_minmax("-1", &kp, 0, 10), -EINVAL);
	EXPECT_EQ(v, 5u);
}
} // namespace
} // namespace vorix
