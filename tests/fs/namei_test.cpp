// Name hashing and path-name copies. Hash values in the table were worked
// out independently (a script over the byte definition of the hash).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <algorithm>
#include <cstring>
#include <string>

#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/namei.h>

#include "shim/containers.h"
#include "shim/uaccess.h"

using namespace vorix;

namespace {
// The hash as defined, one byte at a time.
u32 ref_hash(u32 salt, const std::string &s)
{
	auto rol = [](u32 w, unsigned n) { return (w << n) | (w >> (32 - n)); };
	u32 x = 0, y = salt;
	size_t i = 0;
	for (; i + 4 <= s.size(); i += 4) {
		u32 a = 0;
		for (int k = 0; k < 4; k++)
			a |= (u32)(u8)s[i + k] << (8 * k);
		x ^= a;
		y ^= x;
		x = rol(x, 7);
		x += y;
		y = rol(y, 20);
		y *= 9;
	}
	u32 a = 0;
	for (int k = 0; i < s.size(); i++, k++)
		a |= (u32)(u8)s[i] << (8 * k);
	x ^= a;
	return (y ^ (x * 0x61C88647u)) * 0x61C88647u;
}

const void *salt_of(u32 v) { return reinterpret_cast<const void *>((uintptr_t)v); }

TEST(name_hash, KnownValues)
{
	struct {
		u32 salt;
		const char *name;
		u32 hash;
	} cases[] = {
		{ 0, "", 0 },
		{ 0x12345678, "", 0x12345678u * 0x61C88647u },
		{ 0x12345678, "", 0x7786cb48 },
		{ 0, "a", 0x26c54a11 },
		{ 0xdeadbeef, "abcd", 0x4b2baf53 },
		{ 0x1000, "12345678", 0x097ba441 },
		{ 1, "lost+found", 0x600115e5 },
		{ 0xc1000000, "bootimage.old", 0x3cbd8309 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(full_name_hash(salt_of(c.salt), c.name, strlen(c.name)), c.hash);
		EXPECT_EQ(hashlen_string(salt_of(c.salt), c.name), hashlen_create(c.hash, strlen(c.name)));
	}
	// What follows the counted bytes never counts.
	EXPECT_EQ(full_name_hash(salt_of(7), "abc", 2), full_name_hash(salt_of(7), "abd", 2));
	EXPECT_NE(full_name_hash(salt_of(7), "abc", 3), full_name_hash(salt_of(7), "abd", 3));
	EXPECT_NE(full_name_hash(salt_of(7), "abc", 3), full_name_hash(salt_of(8), "abc", 3));
}

TEST(name_hash, AllLengthsAndAlignmentsAgree)
{
	char buf[64];
	for (unsigned off = 0; off < 4; off++)
		for (unsigned len = 0; len < 40; len++) {
			std::string s;
			for (unsigned k = 0; k < len; k++)
				s += (char)('!' + (k * 7 + len) % 90);
			if (s.find('/') != std::string::npos)
				std::replace(s.begin(), s.end(), '/', 'Z');
			memset(buf, 0x5a, sizeof buf);
			buf[sizeof buf - 1] = 0;
			memcpy(buf + off, s.c_str(), len + 1);
			u32 want = ref_hash(0xabcdef01, s);
			EXPECT_EQ(full_name_hash(salt_of(0xabcdef01), buf + off, len), want) << off << " " << len;
			EXPECT_EQ(hashlen_string(salt_of(0xabcdef01), buf + off), hashlen_create(want, len));
			// A component ends at '/' as it ends at NUL.
			buf[off + len] = '/';
			EXPECT_EQ(hash_name(salt_of(0xabcdef01), buf + off), hashlen_create(want, len));
			EXPECT_NE(hashlen_len(hashlen_string(salt_of(0xabcdef01), buf + off)), len);
		}
}

TEST(name_hash, NameEndingBeforeUnmappedPage)
{
	char *map = static_cast<char *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(map, MAP_FAILED);
	ASSERT_EQ(mprotect(map + 4096, 4096, PROT_NONE), 0);
	for (unsigned len = 0; len < 12; len++) {
		std::string s(len, 'q');
		for (unsigned k = 0; k < len; k++)
			s[k] = (char)('a' + k);
		for (char term : { '\0', '/' }) {
			// The terminator is the page's last byte.
			char *name = map + 4096 - 1 - len;
			memcpy(name, s.data(), len);
			name[len] = term;
			u32 want = ref_hash(3, s);
			EXPECT_EQ(hash_name(salt_of(3), name), hashlen_create(want, len)) << len;
			if (!term) {
				EXPECT_EQ(hashlen_string(salt_of(3), name), hashlen_create(want, len)) << len;
			}
			// Counted names may end on the page's very last byte.
			memcpy(map + 4096 - len, s.data(), len);
			EXPECT_EQ(full_name_hash(salt_of(3), map + 4096 - len, len), want) << len;
		}
	}
	munmap(map, 8192);
}

struct user_names : ::testing::Test {
	static constexpr unsigned long ua = 0x5F000000;
	char *u = nullptr;
	void SetUp() override
	{
		u = static_cast<char *>(vorix_shim::user_arena_map(ua, 3 * 4096));
		ASSERT_NE(u, nullptr);
	}
	void TearDown() override
	{
		vorix_shim::user_fault_clear();
		vorix_shim::user_arena_unmap(u, 3 * 4096);
	}
	const char __user *put(size_t n, bool nul = true)
	{
		memset(u, 0, 3 * 4096);
		for (size_t k = 0; k < n; k++)
			u[k] = (char)('a' + k % 26);
		if (!nul)
			memset(u + n, 'x', 3 * 4096 - n);
		return reinterpret_cast<const char __user *>(ua);
	}
};

TEST_F(user_names, LengthLimitsAndShapes)
{
	struct {
		size_t chars;
		int err;
		bool inline_shape;
	} cases[] = {
		{ 1, 0, true }, { 4079, 0, true }, { 4080, 0, false }, { 4095, 0, false },
		{ 4096, -ENAMETOOLONG, false }, { 5000, -ENAMETOOLONG, false },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.chars);
		const char __user *src = put(c.chars);
		std::string want(u, c.chars);
		for (bool from_user : { true, false }) {
			path_name *n = from_user ? getname_user(src) : getname_kernel(want.c_str());
			if (c.err) {
				ASSERT_TRUE(IS_ERR(n));
				EXPECT_EQ(PTR_ERR(n), c.err);
				continue;
			}
			ASSERT_FALSE(IS_ERR(n));
			EXPECT_EQ(n->text == n->inline_text, c.inline_shape);
			EXPECT_EQ(std::string(n->text), want);
			EXPECT_EQ(atomic_read(&n->refcount), 1);
			EXPECT_EQ((const void *)n->user_origin, from_user ? (const void *)src : nullptr);
			putname(n);
		}
	}
}

TEST_F(user_names, EmptyNamesAndFaults)
{
	const char __user *src = put(0);
	int empty = 0;
	path_name *n = getname_user_flags(src, 0, &empty);
	EXPECT_EQ(PTR_ERR(n), -ENOENT);
	EXPECT_EQ(empty, 1);

	empty = 0;
	n = getname_user_flags(src, LOOKUP_EMPTY, &empty);
	ASSERT_FALSE(IS_ERR(n));
	EXPECT_STREQ(n->text, "");
	EXPECT_EQ(empty, 1);
	putname(n);

	EXPECT_EQ(PTR_ERR(getname_user_atflags(src, 0)), -ENOENT);
	n = getname_user_atflags(src, AT_EMPTY_PATH);
	ASSERT_FALSE(IS_ERR(n));
	putname(n);

	n = getname_kernel("");
	ASSERT_FALSE(IS_ERR(n));
	EXPECT_STREQ(n->text, "");
	putname(n);

	// A fault in either copy is reported as such, for both shapes.
	src = put(10);
	vorix_shim::user_fault_add(u, 4096);
	EXPECT_EQ(PTR_ERR(getname_user(src)), -EFAULT);
	vorix_shim::user_fault_clear();
	// Past the inline area: only the second, longer copy faults.
	src = put(4090);
	vorix_shim::user_fault_add(u + 4088, 8);
	EXPECT_EQ(PTR_ERR(getname_user(src)), -EFAULT);
}

TEST_F(user_names, PutnameIgnoresErrorsAndDeadRecords)
{
	putname(static_cast<path_name *>(ERR_PTR(-ENOENT)));
	path_name *n = getname_kernel("a/b");
	ASSERT_FALSE(IS_ERR(n));
	atomic_set(&n->refcount, 2);
	putname(n);
	EXPECT_EQ(atomic_read(&n->refcount), 1);
	EXPECT_STREQ(n->text, "a/b");
	// A record whose count already reached zero is left alone (a second
	// free would corrupt the cache); the address checker sees no free.
	atomic_set(&n->refcount, 0);
	long warned = vorix_shim::warn_count();
	putname(n);
	EXPECT_EQ(vorix_shim::warn_count(), warned + 1);
	EXPECT_STREQ(n->text, "a/b");
	atomic_set(&n->refcount, 1);
	putname(n);
}
} // namespace
