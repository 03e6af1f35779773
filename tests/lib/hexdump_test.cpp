// Hexadecimal conversion and dump lines.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "shim/printk.h"

#include <vorix/errno.h>
#include <vorix/hex.h>
#include <vorix/printk.h>

namespace v = vorix;

TEST(Hex, Conversions)
{
	for (int c = 0; c < 256; c++) {
		int want = -1;
		if (c >= '0' && c <= '9')
			want = c - '0';
		else if (c >= 'a' && c <= 'f')
			want = c - 'a' + 10;
		else if (c >= 'A' && c <= 'F')
			want = c - 'A' + 10;
		ASSERT_EQ(v::hex_to_bin(c), want) << c;
	}
	unsigned char bytes[3] = {0x0a, 0xbc, 0xff};
	char text[8] = {};
	EXPECT_EQ(v::bin2hex(text, bytes, 3), text + 6);
	EXPECT_STREQ(text, "0abcff");
	unsigned char out[2] = {0, 0};
	EXPECT_EQ(v::hex2bin(out, "0aFz", 2), -EINVAL);
	EXPECT_EQ(out[0], 0x0a);
	EXPECT_EQ(v::hex2bin(out, "0aFF", 2), 0);
	EXPECT_EQ(out[1], 0xff);
}

TEST(Hex, DumpLines)
{
	const unsigned char b4[4] = {0x41, 0x42, 0x00, 0xFF};
	char line[200];
	EXPECT_EQ(v::hex_dump_to_buffer(b4, 4, 16, 1, line, sizeof(line), true), 53);
	EXPECT_EQ(std::string(line), "41 42 00 ff" + std::string(49 - 11, ' ') + "AB..");
	EXPECT_EQ(v::hex_dump_to_buffer(b4, 4, 16, 4, line, sizeof(line), true), 41);
	EXPECT_EQ(std::string(line), "ff004241" + std::string(37 - 8, ' ') + "AB..");
	EXPECT_EQ(v::hex_dump_to_buffer(b4, 4, 16, 1, line, sizeof(line), false), 11);
	EXPECT_STREQ(line, "41 42 00 ff");

	unsigned char b40[40];
	for (int i = 0; i < 40; i++)
		b40[i] = i;
	// Group size 4 does not divide 6: bytes.
	EXPECT_EQ(v::hex_dump_to_buffer(b40, 6, 16, 4, line, sizeof(line), false), 17);
	EXPECT_STREQ(line, "00 01 02 03 04 05");
	// Row size 20 is 16; 40 bytes format one row.
	EXPECT_EQ(v::hex_dump_to_buffer(b40, 40, 20, 1, line, sizeof(line), false), 47);
	EXPECT_EQ(v::hex_dump_to_buffer(b40, 16, 16, 8, line, sizeof(line), false), 33);
	EXPECT_STREQ(line, "0706050403020100 0f0e0d0c0b0a0908");
	EXPECT_EQ(v::hex_dump_to_buffer(b40, 4, 16, 2, line, sizeof(line), false), 9);
	EXPECT_STREQ(line, "0100 0302");
	EXPECT_EQ(v::hex_dump_to_buffer(b40, 32, 32, 1, line, sizeof(line), true), 32 * 2 + 32 + 1 + 32);
	EXPECT_EQ(v::hex_dump_to_buffer(b40, 0, 16, 1, line, sizeof(line), true), 0);
	EXPECT_STREQ(line, "");

	char small[10];
	memset(small, 'X', sizeof(small));
	EXPECT_EQ(v::hex_dump_to_buffer(b40, 16, 16, 1, small, sizeof(small), true), 65);
	EXPECT_STREQ(small, "00 01 02 "); // a terminated partial line
	EXPECT_EQ(v::hex_dump_to_buffer(b40, 16, 16, 4, small, sizeof(small), false), 35);
	EXPECT_EQ(v::hex_dump_to_buffer(b40, 16, 16, 4, small, 0, true), 16 * 2 + 4 + 1 + 16);
}

TEST(Hex, PrintHexDump)
{
	unsigned char b[20];
	for (int i = 0; i < 20; i++)
		b[i] = 'a' + i;
	vorix_shim::printk_clear();
	v::print_hex_dump(KERN_INFO, "pfx: ", HEXDUMP_PREFIX_OFFSET, 16, 1, b, 20, true);
	EXPECT_EQ(vorix_shim::printk_log(),
		  KERN_INFO "pfx: 00000000: 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70  abcdefghijklmnop\n"
		  KERN_INFO "pfx: 00000010: 71 72 73 74                                      qrst\n");
	vorix_shim::printk_clear();
	v::print_hex_dump(KERN_DEBUG, "", HEXDUMP_PREFIX_NONE, 7, 2, b, 4, false);
	EXPECT_EQ(vorix_shim::printk_log(), KERN_DEBUG "6261 6463\n");
}
