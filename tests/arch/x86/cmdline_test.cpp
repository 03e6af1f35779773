// Raw command-line search, CPUID signature decoding and the early serial
// console's options.
#include <gtest/gtest.h>
#include <asm/cmdline.h>
#include <asm/early_serial_opts.h>
#include <string>

using namespace vorix;

TEST(RawCmdline, HasWord)
{
	struct {
		const char *line, *opt;
		int want;
	} cases[] = {
		{ "quiet", "quiet", 1 },
		{ "  a quiet b", "quiet", 5 },
		{ "quieter quiet", "quiet", 9 },
		{ "noquiet", "quiet", 0 },
		{ "quiet=1", "quiet", 0 },
		{ "a\tquiet", "quiet", 3 },	// every byte up to 0x20 separates
		{ "", "quiet", 0 },
		{ "qui", "quiet", 0 },
	};
	for (auto &c : cases)
		EXPECT_EQ(raw_cmdline_has_word(c.line, c.opt), c.want) << c.line;
	EXPECT_EQ(raw_cmdline_has_word(nullptr, "quiet"), -1);
}

TEST(RawCmdline, HasWordStopsAt2048Bytes)
{
	std::string line(2047, 'x');
	line += " nokaslr";
	EXPECT_EQ(raw_cmdline_has_word(line.c_str(), "nokaslr"), 0);
	line = std::string(2030, 'x') + " nokaslr";
	EXPECT_EQ(raw_cmdline_has_word(line.c_str(), "nokaslr"), 2032);
}

TEST(RawCmdline, OptionValue)
{
	char buf[8];
	EXPECT_EQ(raw_cmdline_option_value("a=1 console=ttyS0 b", "console", buf, sizeof(buf)), 5);
	EXPECT_STREQ(buf, "ttyS0");
	// The last occurrence wins.
	EXPECT_EQ(raw_cmdline_option_value("x=1 x=22", "x", buf, sizeof(buf)), 2);
	EXPECT_STREQ(buf, "22");
	// A value longer than the buffer reports its full length, stores a prefix.
	EXPECT_EQ(raw_cmdline_option_value("x=0123456789", "x", buf, sizeof(buf)), 10);
	EXPECT_STREQ(buf, "0123456");
	EXPECT_EQ(raw_cmdline_option_value("xx=1", "x", buf, sizeof(buf)), -1);
	EXPECT_EQ(raw_cmdline_option_value("x", "x", buf, sizeof(buf)), -1);
	EXPECT_EQ(raw_cmdline_option_value("x=", "x", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(raw_cmdline_option_value(nullptr, "x", buf, sizeof(buf)), -1);
	EXPECT_EQ(raw_cmdline_option_value("x=abc", "x", buf, 0), 3);
}

TEST(CpuSignature, Decode)
{
	// family 6 model 0x8e stepping 10; family 0xf with extended family.
	EXPECT_EQ(x86_family(0x000806ea), 6u);
	EXPECT_EQ(x86_model(0x000806ea), 0x8eu);
	EXPECT_EQ(x86_stepping(0x000806ea), 0xau);
	EXPECT_EQ(x86_family(0x00a00f11), 0x19u);
	EXPECT_EQ(x86_model(0x00a00f11), 0x01u);
	// Below family 6 the extended model bits do not count.
	EXPECT_EQ(x86_model(0x00010543), 0x4u);
}

TEST(DecimalDigitCount, Table)
{
	struct {
		int v, want;
	} cases[] = { { 0, 1 }, { 9, 1 }, { 10, 2 }, { -5, 2 }, { 2147483647, 10 }, { -2147483647 - 1, 11 } };
	for (auto &c : cases)
		EXPECT_EQ(decimal_digit_count(c.v), c.want) << c.v;
}

TEST(EarlySerialOptions, PortAndBaud)
{
	struct {
		const char *opts;
		unsigned long port;
		unsigned int baud, divisor;
	} cases[] = {
		{ "", 0x3f8, 9600, 12 },
		{ ",ttyS1,115200", 0x2f8, 115200, 1 },
		{ "ttyS0,57600", 0x3f8, 57600, 2 },
		{ ",0x2e8", 0x2e8, 9600, 12 },
		{ ",0x2e8,0x1c200", 0x2e8, 115200, 1 },
		{ "ttyS7", 0x3f8, 9600, 12 },
		{ ",ttyS1,0", 0x2f8, 9600, 12 },
		// Faster than the UART's clock allows: the divisor stays 1, never 0.
		{ ",ttyS0,230400", 0x3f8, 230400, 1 },
	};
	for (auto &c : cases) {
		early_serial_opts o;
		early_serial_parse(c.opts, &o);
		EXPECT_EQ(o.port, c.port) << c.opts;
		EXPECT_EQ(o.baud, c.baud) << c.opts;
		EXPECT_EQ(o.divisor, c.divisor) << c.opts;
	}
}
