// User-memory helpers over the fake user arena: range checks, zero-filling
// after partial copies, the word-at-a-time string scanners at faulting
// pages and at the end of user space.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "shim/uaccess.h"

#include <vorix/errno.h>
#include <vorix/uaccess.h>

namespace v = vorix;

namespace {
class Usercopy : public ::testing::Test {
protected:
	static constexpr unsigned long ADDR = 0x50000000;
	static constexpr size_t LEN = 2 * 4096;
	char *u = nullptr;
	void SetUp() override
	{
		u = static_cast<char *>(vorix_shim::user_arena_map(ADDR, LEN));
		if (!u)
			GTEST_SKIP() << "fixed user arena unavailable";
	}
	void TearDown() override
	{
		vorix_shim::user_fault_clear();
		if (u)
			vorix_shim::user_arena_unmap(u, LEN);
	}
};
} // namespace

TEST(UserRange, Limits)
{
	EXPECT_TRUE(v::user_range_ok((void *)0, 0xC0000000));
	EXPECT_TRUE(v::user_range_ok((void *)0xC0000000, 0));
	EXPECT_FALSE(v::user_range_ok((void *)0xC0000001, 0));
	EXPECT_FALSE(v::user_range_ok((void *)1, 0xC0000000));
	EXPECT_FALSE(v::user_range_ok((void *)0xBFFFFFFF, 2));
	EXPECT_FALSE(v::user_range_ok((void *)0x10, 0xFFFFFFF8)); // wrapping length
}

TEST_F(Usercopy, CopiesZeroFillAndShortCounts)
{
	char k[64];
	memset(u, 'a', 64);
	memset(k, 'K', sizeof(k));
	EXPECT_EQ(v::copy_from_user(k, u, 0), 0u);
	EXPECT_EQ(v::copy_from_user(k, u, 64), 0u);
	EXPECT_EQ(k[63], 'a');
	// Fault at byte 40: 24 bytes uncopied and zeroed.
	vorix_shim::user_fault_add(u + 40, 1);
	memset(k, 'K', sizeof(k));
	EXPECT_EQ(v::copy_from_user(k, u, 64), 24u);
	EXPECT_EQ(k[39], 'a');
	for (int i = 40; i < 64; i++)
		ASSERT_EQ(k[i], 0) << i;
	// A range that fails the check: everything zeroed, nothing read.
	memset(k, 'K', sizeof(k));
	EXPECT_EQ(v::copy_from_user(k, (void *)0xBFFFFFF0, 32), 32u);
	for (int i = 0; i < 32; i++)
		ASSERT_EQ(k[i], 0) << i;
	EXPECT_EQ(k[32], 'K');

	memset(k, 'z', sizeof(k));
	EXPECT_EQ(v::copy_to_user(u, k, 0), 0u);
	EXPECT_EQ(v::copy_to_user(u, k, 64), 24u); // stops at the faulting byte
	EXPECT_EQ(u[39], 'z');
	EXPECT_EQ(v::copy_to_user((void *)0xC0000000, k, 1), 1u);
}

TEST_F(Usercopy, CheckZeroedUser)
{
	memset(u, 0, 64);
	EXPECT_EQ(v::check_zeroed_user(u + 5, 0), 1);
	EXPECT_EQ(v::check_zeroed_user(u + 1, 40), 1);
	u[41] = 1;
	EXPECT_EQ(v::check_zeroed_user(u + 1, 40), 1);  // byte 41 is past the range
	EXPECT_EQ(v::check_zeroed_user(u + 1, 41), 0);
	EXPECT_EQ(v::check_zeroed_user(u + 41, 1), 0);
	EXPECT_EQ(v::check_zeroed_user(u + 42, 22), 1);
	// 1-byte range at an address ending in binary 11: only its top byte.
	memset(u, 0x7f, 3);
	u[3] = 0;
	EXPECT_EQ(v::check_zeroed_user(u + 3, 1), 1);
	u[3] = 9;
	EXPECT_EQ(v::check_zeroed_user(u + 3, 1), 0);
	// A range past the end of user space fails before reading.
	EXPECT_EQ(v::check_zeroed_user((void *)0xBFFFFFF0, 32), -EFAULT);
	vorix_shim::user_fault_add(u + 60, 4);
	EXPECT_EQ(v::check_zeroed_user(u + 44, 20), -EFAULT);
}

TEST_F(Usercopy, StrncpyFromUser)
{
	char k[32];
	memcpy(u, "abcdefgh", 8);
	memset(k, 'K', sizeof(k));
	EXPECT_EQ(v::strncpy_from_user(k, u, 5), 5);
	EXPECT_EQ(0, memcmp(k, "abcdeKKK", 8)); // 5 bytes, no terminator
	EXPECT_EQ(v::strncpy_from_user(k, u, 0), 0);
	EXPECT_EQ(v::strncpy_from_user(k, (char *)0xC0000000, 5), -EFAULT);

	// Every start offset and length, terminator before a faulting page.
	char *page_end = u + 4096;
	vorix_shim::user_fault_add(page_end, 4096);
	for (int len = 0; len < 10; len++) {
		char *s = page_end - len - 1;
		memset(s, 'x', len);
		s[len] = '\0';
		memset(k, 'K', sizeof(k));
		ASSERT_EQ(v::strncpy_from_user(k, s, 20), len) << len;
		ASSERT_EQ(k[len], '\0');
		ASSERT_EQ(std::string(k), std::string(len, 'x'));
	}
	// No terminator before the fault: -EFAULT, bytes so far kept.
	memset(page_end - 6, 'y', 6);
	memset(k, 'K', sizeof(k));
	EXPECT_EQ(v::strncpy_from_user(k, page_end - 6, 20), -EFAULT);
	EXPECT_EQ(0, memcmp(k, "yyyyyy", 6));
	// Limit reached exactly at the fault: a full copy.
	EXPECT_EQ(v::strncpy_from_user(k, page_end - 6, 6), 6);
}

TEST_F(Usercopy, StrnlenUser)
{
	memcpy(u + 1, "ab", 3);
	EXPECT_GT(v::strnlen_user(u + 1, 2), 2);
	EXPECT_EQ(v::strnlen_user(u + 1, 3), 3);
	EXPECT_EQ(v::strnlen_user(u + 1, 100), 3);
	EXPECT_EQ(v::strnlen_user(u + 1, 0), 0);
	EXPECT_EQ(v::strnlen_user((char *)0xC0000000, 10), 0);
	// Bytes before the string never count as its terminator.
	memcpy(u + 8, "\0\0\0xyz", 7);
	EXPECT_EQ(v::strnlen_user(u + 11, 50), 4);
	for (int off = 0; off < 8; off++) {
		memset(u + 16, 'q', 32);
		u[16 + off + 9] = '\0';
		ASSERT_EQ(v::strnlen_user(u + 16 + off, 64), 10) << off;
	}
	vorix_shim::user_fault_add(u + 100, 4);
	memset(u + 64, 'r', 36);
	EXPECT_EQ(v::strnlen_user(u + 64, 100), 0);
}

// The top of user space, where the string must end before 0xC0000000.
TEST(UsercopyTop, StringAtTheEndOfUserSpace)
{
	char *top = static_cast<char *>(vorix_shim::user_arena_map(0xBFFFF000, 4096));
	if (!top)
		GTEST_SKIP() << "cannot map the last user page";
	char *s = top + 4096 - 3;
	memcpy(s, "abc", 3);
	char k[16];
	EXPECT_EQ(v::strncpy_from_user(k, s, 10), -EFAULT);
	s[1] = '\0';
	EXPECT_EQ(v::strncpy_from_user(k, s, 10), 1);
	EXPECT_STREQ(k, "a");
	s[1] = 'b';
	EXPECT_EQ(v::strnlen_user(s, 10), 0);
	s[2] = '\0';
	EXPECT_EQ(v::strnlen_user(s, 10), 3);
	vorix_shim::user_arena_unmap(top, 4096);
}
