// Sequence buffers: the sticky overflow, room rules of each append, hex
// groups, line-by-line logging and copying out to user memory.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "shim/printk.h"
#include "shim/uaccess.h"

#include <vorix/errno.h>
#include <vorix/hex.h>
#include <vorix/printk.h>
#include <vorix/seq_buf.h>
#include <vorix/sprintf.h>

namespace v = vorix;

namespace {
std::string text(const v::seq_buf &s) { return std::string(s.buffer, v::seq_buf_used(&s)); }
} // namespace

TEST(SeqBuf, PrintfRoomAndStickyOverflow)
{
	char buf[8];
	v::seq_buf s;
	v::seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(v::seq_buf_printf(&s, "%s", "1234567"), 0);
	EXPECT_EQ(s.len, 7u);
	EXPECT_EQ(buf[7], '\0');
	v::seq_buf_clear(&s);
	EXPECT_EQ(v::seq_buf_printf(&s, "%s", "12345678"), -1);
	EXPECT_EQ(s.len, 9u);
	EXPECT_TRUE(v::seq_buf_has_overflowed(&s));
	EXPECT_EQ(v::seq_buf_add_char(&s, 'x'), -1);
	EXPECT_EQ(v::seq_buf_add_mem(&s, "", 0), -1);
	EXPECT_EQ(v::seq_buf_printf(&s, "y"), -1);
	EXPECT_EQ(v::seq_buf_used(&s), 8u);

	v::seq_buf_init(&s, buf, sizeof(buf));
	s.len = 7;
	EXPECT_EQ(v::seq_buf_add_string(&s, "a"), -1); // no room for its terminator
	s.len = 7;
	EXPECT_EQ(v::seq_buf_add_char(&s, 'z'), 0);
	EXPECT_EQ(s.len, 8u);
	v::seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(v::seq_buf_add_string(&s, "abc"), 0);
	EXPECT_EQ(v::seq_buf_add_string(&s, "de"), 0);
	EXPECT_EQ(text(s), "abcde");
	EXPECT_EQ(v::seq_buf_add_mem(&s, "fgh", 3), 0);
	EXPECT_EQ(text(s), "abcdefgh");
}

TEST(SeqBuf, ZeroSizedBufferWarnsEachTime)
{
	v::seq_buf s;
	v::seq_buf_init(&s, nullptr, 0);
	vorix_shim::printk_clear();
	EXPECT_EQ(v::seq_buf_add_char(&s, 'x'), -1);
	v::seq_buf_init(&s, nullptr, 0);
	EXPECT_EQ(v::seq_buf_add_mem(&s, "", 0), 0); // an empty append still fits
	size_t first = vorix_shim::printk_log().find("WARNING");
	ASSERT_NE(first, std::string::npos);
	EXPECT_NE(vorix_shim::printk_log().find("WARNING", first + 1), std::string::npos);
}

TEST(SeqBuf, HexGroupsAndDump)
{
	char buf[64];
	v::seq_buf s;
	v::seq_buf_init(&s, buf, sizeof(buf));
	const unsigned char three[3] = {1, 2, 3};
	EXPECT_EQ(v::seq_buf_add_hex(&s, three, 3), 0);
	EXPECT_EQ(text(s), "030201 ");
	v::seq_buf_clear(&s);
	const unsigned char ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	EXPECT_EQ(v::seq_buf_add_hex(&s, ten, 10), 0);
	EXPECT_EQ(text(s), "0706050403020100 0908 ");
	v::seq_buf_init(&s, buf, 20);
	EXPECT_EQ(v::seq_buf_add_hex(&s, ten, 10), -1);

	char big[256];
	v::seq_buf_init(&s, big, sizeof(big));
	const char data[] = "abcdefghijklmnopqr";
	EXPECT_EQ(v::seq_buf_hex_dump(&s, "> ", HEXDUMP_PREFIX_OFFSET, 16, 1, data, 18, true), 0);
	EXPECT_EQ(text(s), "> 00000000: 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70  abcdefghijklmnop\n"
			   "> 00000010: 71 72                                            qr\n");
	v::seq_buf_init(&s, big, 40);
	EXPECT_EQ(v::seq_buf_hex_dump(&s, "", HEXDUMP_PREFIX_NONE, 16, 1, data, 18, false), -1);
}

TEST(SeqBuf, PrintkLineByLine)
{
	char buf[16];
	v::seq_buf s;
	v::seq_buf_init(&s, buf, sizeof(buf));
	v::seq_buf_printf(&s, "a\nb");
	vorix_shim::printk_clear();
	v::seq_buf_do_printk(&s, KERN_INFO);
	EXPECT_EQ(vorix_shim::printk_log(), KERN_INFO "a\n" KERN_INFO "b\n");
	// A full buffer loses its last byte to the terminator.
	v::seq_buf_init(&s, buf, 4);
	v::seq_buf_add_mem(&s, "x\nyz", 4);
	vorix_shim::printk_clear();
	v::seq_buf_do_printk(&s, KERN_ERR);
	EXPECT_EQ(vorix_shim::printk_log(), KERN_ERR "x\n" KERN_ERR "y\n");
	v::seq_buf_clear(&s);
	vorix_shim::printk_clear();
	v::seq_buf_do_printk(&s, KERN_ERR);
	EXPECT_EQ(vorix_shim::printk_log(), "");
}

TEST(SeqBuf, BinaryFormat)
{
	v::u32 rec[8];
	ASSERT_EQ(v::bprintf(rec, 8, "%d-%s", 5, "x"), 2);
	char buf[16];
	v::seq_buf s;
	v::seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(v::seq_buf_bformat(&s, "%d-%s", rec), 0);
	EXPECT_EQ(text(s), "5-x");
}

TEST(SeqBuf, CopyToUser)
{
	char *u = static_cast<char *>(vorix_shim::user_arena_map(0x58000000, 4096));
	if (!u)
		GTEST_SKIP() << "fixed user arena unavailable";
	char buf[16];
	v::seq_buf s;
	v::seq_buf_init(&s, buf, sizeof(buf));
	v::seq_buf_printf(&s, "hello world");
	EXPECT_EQ(v::seq_buf_copy_to_user(&s, u, 0, 0), 0);
	EXPECT_EQ(v::seq_buf_copy_to_user(&s, u, 6, 100), 5);
	EXPECT_EQ(std::string(u, 5), "world");
	EXPECT_EQ(v::seq_buf_copy_to_user(&s, u, 11, 1), -EBUSY);
	EXPECT_EQ(v::seq_buf_copy_to_user(&s, u, 0, -1), -EFAULT);
	vorix_shim::user_fault_add(u + 2, 1);
	EXPECT_EQ(v::seq_buf_copy_to_user(&s, u, 0, 5), 2);
	EXPECT_EQ(v::seq_buf_copy_to_user(&s, u + 2, 0, 5), -EFAULT);
	vorix_shim::user_fault_clear();
	vorix_shim::user_arena_unmap(u, 4096);
}
