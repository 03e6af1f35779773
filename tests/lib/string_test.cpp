// String and memory routines: the edge cases that catch real faults, and
// the block routines checked against the host C library over sizes,
// alignments and overlaps.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/string.h>

namespace v = vorix;

TEST(Ctype, Latin1ClassesAndFolding)
{
	EXPECT_TRUE(v::isspace(0xA0));
	EXPECT_TRUE(v::isprint(0xA0));
	EXPECT_TRUE(v::isprint(' '));
	EXPECT_FALSE(v::isprint('\t'));
	EXPECT_FALSE(v::isprint(0x85));
	EXPECT_TRUE(v::isupper(0xC4));
	EXPECT_EQ(v::tolower(0xC4), 0xE4);
	EXPECT_EQ(v::tolower(0xD7), 0xD7); // multiplication sign
	EXPECT_TRUE(v::ispunct(0xF7));
	EXPECT_TRUE(v::isxdigit('F'));
	EXPECT_FALSE(v::isxdigit('g'));
	EXPECT_TRUE(v::islower(0xFF));
	EXPECT_TRUE(v::iscntrl(0x7F));
	EXPECT_EQ(v::__ismask(0x80), 0);
}

TEST(String, StrscpyTable)
{
	struct {
		const char *src;
		size_t count;
		ssize_t ret;
		const char *dest;
	} cases[] = {
		{"abc", 4, 3, "abc"},
		{"abc", 3, -E2BIG, "ab"},
		{"abc", 1, -E2BIG, ""},
		{"", 1, 0, ""},
		{"abcdefgh", 9, 8, "abcdefgh"},
		{"abcdefgh", 8, -E2BIG, "abcdefg"},
		{"abcdefghijk", 6, -E2BIG, "abcde"},
	};
	for (auto &c : cases) {
		char buf[32];
		memset(buf, 'X', sizeof(buf));
		EXPECT_EQ(v::strscpy(buf, c.src, c.count), c.ret) << c.src << " " << c.count;
		EXPECT_STREQ(buf, c.dest);
		// Nothing past the buffer is touched.
		EXPECT_EQ(buf[c.count], 'X');
	}
	char buf[4] = {'X', 'X', 'X', 'X'};
	EXPECT_EQ(v::strscpy(buf, "abc", 0), -E2BIG);
	EXPECT_EQ(buf[0], 'X');
}

TEST(String, StrscpyOversizedCountIsRefused)
{
	char buf[4] = {'X', 'X', 'X', 'X'};
	EXPECT_EQ(v::strscpy(buf, "abc", (size_t)INT32_MAX + 1), -E2BIG);
	EXPECT_EQ(buf[0], 'X');
}

// A string that ends just before an unmapped page must be copied without
// touching that page, from every offset and for every buffer size.
TEST(String, StrscpyNeverReadsIntoTheNextPage)
{
	long page = sysconf(_SC_PAGESIZE);
	char *map = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
					     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(map, MAP_FAILED);
	ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
	for (int len = 0; len < 12; len++) {
		char *src = map + page - len - 1;
		memset(src, 'a', len);
		src[len] = '\0';
		for (size_t count = 1; count < 24; count++) {
			char dst[32];
			ssize_t r = v::strscpy(dst, src, count);
			if ((size_t)len < count) {
				EXPECT_EQ(r, len);
				EXPECT_EQ(std::string(dst), std::string(len, 'a'));
			} else {
				EXPECT_EQ(r, -E2BIG);
				EXPECT_EQ(std::string(dst), std::string(count - 1, 'a'));
			}
		}
		char padded[24];
		memset(padded, 'X', sizeof(padded));
		EXPECT_EQ(v::strscpy_pad(padded, src, 24), len);
		EXPECT_EQ(padded[23], '\0');
	}
	munmap(map, 2 * page);
}

TEST(String, StrscpyPadAndStrlcpy)
{
	char buf[8];
	memset(buf, 'X', sizeof(buf));
	EXPECT_EQ(v::strscpy_pad(buf, "ab", 8), 2);
	EXPECT_EQ(0, memcmp(buf, "ab\0\0\0\0\0\0", 8));
	memset(buf, 'X', sizeof(buf));
	EXPECT_EQ(v::strscpy_pad(buf, "abcdefghij", 8), -E2BIG);
	EXPECT_EQ(0, memcmp(buf, "abcdefg", 8));

	char small[3];
	EXPECT_EQ(v::strlcpy(small, "hello", 3), 5u);
	EXPECT_STREQ(small, "he");
	EXPECT_EQ(v::strlcpy(small, "hello", 0), 5u);

	char cat[8] = "ab";
	EXPECT_EQ(v::strlcat(cat, "cdefghij", sizeof(cat)), 10u);
	EXPECT_STREQ(cat, "abcdefg");
}

TEST(String, StrlcatOnOverfullDestinationIsFatal)
{
	char full[5] = "abcd";
	EXPECT_DEATH(v::strlcat(full, "x", 4), "");
}

TEST(String, CaseInsensitiveCompare)
{
	EXPECT_EQ(v::strcasecmp("\xC4", "\xE4"), 0);
	EXPECT_EQ(v::strncasecmp("abc", "ABD", 2), 0);
	EXPECT_LT(v::strncasecmp("abc", "ABD", 3), 0);
	EXPECT_EQ(v::strncasecmp("abc", "xyz", 0), 0);
	EXPECT_EQ(v::strcasecmp("Hello", "hELLO"), 0);
	EXPECT_GT(v::strcasecmp("b", "A"), 0);
	// One string ending first: the unfolded difference.
	EXPECT_EQ(v::strncasecmp("ab", "abC", 5), 0 - 'C');
}

TEST(String, SearchRoutines)
{
	const char *s = "abc";
	EXPECT_EQ(v::strrchr(s, 0), s + 3);
	const char *t = "abcb";
	EXPECT_EQ(v::strrchr(t, 'b'), t + 3);
	EXPECT_EQ(v::strrchr(t, 'z'), nullptr);
	EXPECT_EQ(v::strnchr(s, 2, 'c'), nullptr);
	EXPECT_EQ(v::strnchr(s, 3, 'c'), s + 2);
	EXPECT_EQ(v::strnchr(s, 10, 0), s + 3);
	EXPECT_EQ(v::strnchr_or_end(s, 10, 'z'), s + 3);
	EXPECT_EQ(v::strnchr_or_end(s, 2, 'z'), s + 2);
	EXPECT_EQ(v::strnchr_or_end(s, 0, 'a'), s);
	EXPECT_EQ(v::strchrnul(s, 'z'), s + 3);
	EXPECT_EQ(v::strchr(s, 0), s + 3);
	const char *h = "hello world";
	EXPECT_EQ(v::strnstr(h, "world", 11), h + 6);
	EXPECT_EQ(v::strnstr(h, "world", 10), nullptr);
	EXPECT_EQ(v::strnstr(h, "", 0), h);
	EXPECT_EQ(v::strnstr("ab", "abc", 5), nullptr);
	EXPECT_EQ(v::strstr(h, "o w"), h + 4);
	EXPECT_EQ(v::strspn("aabbc", "ab"), 4u);
	EXPECT_EQ(v::strcspn("xyzab", "ba"), 3u);
	EXPECT_EQ(v::strpbrk(h, "ow"), h + 4);
	EXPECT_EQ(v::strpbrk(h, "Q"), nullptr);
}

TEST(String, MemchrInv)
{
	unsigned char buf[64];
	memset(buf, 0xFF, 17);
	buf[16] = 0;
	EXPECT_EQ(v::memchr_inv(buf, 0xFF, 17), buf + 16);
	EXPECT_EQ(v::memchr_inv(buf, 0xFF, 16), nullptr);
	// Every position and alignment of a single odd byte in longer areas.
	for (int off = 0; off < 8; off++) {
		for (int len = 0; len < 48; len++) {
			for (int odd = -1; odd < len; odd++) {
				memset(buf, 0x5A, sizeof(buf));
				if (odd >= 0)
					buf[off + odd] = 0x5B;
				void *expect = odd >= 0 ? buf + off + odd : nullptr;
				ASSERT_EQ(v::memchr_inv(buf + off, 0x5A, len), expect) << off << " " << len << " " << odd;
			}
		}
	}
}

TEST(String, StrimStrsepAndFriends)
{
	char s1[] = "  a b  ";
	char *r = v::strim(s1);
	EXPECT_STREQ(r, "a b");
	EXPECT_EQ(r, s1 + 2);
	EXPECT_EQ(s1[5], '\0');
	char empty[] = "";
	EXPECT_EQ(v::strim(empty), empty);
	char spaces[] = "   ";
	EXPECT_STREQ(v::strim(spaces), "");

	char s2[] = "a,,b";
	char *cur = s2;
	EXPECT_STREQ(v::strsep(&cur, ","), "a");
	EXPECT_STREQ(v::strsep(&cur, ","), "");
	EXPECT_STREQ(v::strsep(&cur, ","), "b");
	EXPECT_EQ(cur, nullptr);
	EXPECT_EQ(v::strsep(&cur, ","), nullptr);

	char s3[] = "a.b.c";
	EXPECT_EQ(v::strreplace(s3, '.', '/'), s3);
	EXPECT_STREQ(s3, "a/b/c");
	EXPECT_STREQ(v::skip_spaces("\t\n x"), "x");

	char dst[8];
	v::memcpy_and_pad(dst, 8, "abc", 3, '#');
	EXPECT_EQ(0, memcmp(dst, "abc#####", 8));
	v::memcpy_and_pad(dst, 2, "xyz", 3, '#');
	EXPECT_EQ(0, memcmp(dst, "xyc#####", 8));

	uint64_t w[3] = {};
	v::memset64(w, 0x1122334455667788ull, 2);
	EXPECT_EQ(w[1], 0x1122334455667788ull);
	EXPECT_EQ(w[2], 0u);
}

TEST(String, SysfsStreqAndMatchString)
{
	struct {
		const char *a, *b;
		bool eq;
	} cases[] = {
		{"on\n", "on", true}, {"on", "on\n", true}, {"on\n", "on\n", true}, {"on", "on", true},
		{"on ", "on", false}, {"on\n\n", "on", false}, {"o", "on", false}, {"", "\n", true},
	};
	for (auto &c : cases)
		EXPECT_EQ(v::sysfs_streq(c.a, c.b), c.eq) << c.a << "|" << c.b;

	const char *array[] = {"one", "two", nullptr, "four", "five"};
	EXPECT_EQ(v::match_string(array, 5, "two"), 1);
	EXPECT_EQ(v::match_string(array, 5, "four"), -EINVAL);
	EXPECT_EQ(v::match_string(array, 1, "two"), -EINVAL);
	EXPECT_EQ(v::__sysfs_match_string(array, 5, "two\n"), 1);
}

TEST(String, CompareRoutinesAgainstHost)
{
	std::mt19937 rng(7);
	unsigned char a[80], b[80];
	for (int iter = 0; iter < 20000; iter++) {
		size_t n = rng() % 70;
		int off = rng() % 8;
		for (size_t i = 0; i < sizeof(a); i++)
			a[i] = b[i] = rng() % 4;
		if (n && rng() % 2)
			b[off + rng() % n] ^= 1 + rng() % 200;
		int mine = v::memcmp(a + off, b + off, n);
		int host = memcmp(a + off, b + off, n);
		ASSERT_EQ(mine < 0, host < 0);
		ASSERT_EQ(mine > 0, host > 0);
		a[off + n] = 0;
		b[off + n] = 0;
		const char *sa = reinterpret_cast<char *>(a + off), *sb = reinterpret_cast<char *>(b + off);
		ASSERT_EQ(v::strlen(sa), strlen(sa));
		ASSERT_EQ(v::strnlen(sa, n / 2), strnlen(sa, n / 2));
		int c1 = v::strcmp(sa, sb), c2 = strcmp(sa, sb);
		ASSERT_EQ(c1 < 0, c2 < 0);
		ASSERT_EQ(c1 > 0, c2 > 0);
		c1 = v::strncmp(sa, sb, n / 2);
		c2 = strncmp(sa, sb, n / 2);
		ASSERT_EQ(c1 < 0, c2 < 0);
		ASSERT_EQ(c1 > 0, c2 > 0);
	}
}

// Block routines: every size to 300 bytes and some large ones, every
// alignment of source and destination, guard bytes around the target.
TEST(String, BlockRoutinesAgainstHost)
{
	std::mt19937 rng(11);
	std::vector<size_t> sizes;
	for (size_t n = 0; n <= 300; n++)
		sizes.push_back(n);
	for (size_t n : {1000u, 4095u, 4096u, 4097u, 65536u})
		sizes.push_back(n);
	std::vector<unsigned char> src(70000), dst(70000), ref(70000);
	for (auto &c : src)
		c = rng();
	for (size_t n : sizes) {
		for (int so = 0; so < 4; so++) {
			for (int d_o = 0; d_o < 4; d_o++) {
				std::fill(dst.begin(), dst.end(), 0xEE);
				ref = dst;
				v::memcpy(&dst[16 + d_o], &src[so], n);
				memcpy(&ref[16 + d_o], &src[so], n);
				ASSERT_EQ(dst, ref) << "memcpy " << n;
				int c = rng() & 0xff;
				v::memset(&dst[16 + d_o], c, n);
				memset(&ref[16 + d_o], c, n);
				ASSERT_EQ(dst, ref) << "memset " << n;
				// Overlapping moves in both directions.
				for (int shift : {-17, -5, -1, 1, 3, 16, 33}) {
					std::vector<unsigned char> a(src.begin(), src.begin() + n + 80), b = a;
					v::memmove(&a[40 + d_o + shift], &a[40 + so], n);
					memmove(&b[40 + d_o + shift], &b[40 + so], n);
					ASSERT_EQ(a, b) << "memmove " << n << " shift " << shift;
				}
			}
		}
	}
}
