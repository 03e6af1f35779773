// Binary printf: record layout and sizes, captured versus deferred pointer
// forms, truncated records, and round trips of the standard conversions
// against vsnprintf.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>

#include <vorix/sprintf.h>

namespace v = vorix;
using v::u32;

namespace {
std::string render(const char *fmt, const u32 *rec)
{
	char buf[256];
	int n = v::bstr_printf(buf, sizeof(buf), fmt, rec);
	EXPECT_EQ(n, (int)strlen(buf));
	return buf;
}
} // namespace

TEST(Bprintf, LayoutAndSizes)
{
	u32 rec[16];
	memset(rec, 0xee, sizeof(rec));
	EXPECT_EQ(v::bprintf(rec, 16, "%d %s %c", 7, "ab", 'z'), 2);
	const unsigned char *b = reinterpret_cast<unsigned char *>(rec);
	EXPECT_EQ(rec[0], 7u);
	EXPECT_EQ(0, memcmp(b + 4, "ab\0z", 4));
	EXPECT_EQ(render("%d %s %c", rec), "7 ab z");

	EXPECT_EQ(v::bprintf(rec, 16, "%c%d", 'q', 99), 2);
	EXPECT_EQ(b[0], 'q');
	EXPECT_EQ(rec[1], 99u);
	EXPECT_EQ(render("%c%d", rec), "q99");

	EXPECT_EQ(v::bprintf(rec, 16, "%hd%lld", (short)-2, -5LL), 3);
	EXPECT_EQ(render("%hd%lld", rec), "-2-5");
	char *volatile null_string = nullptr;
	EXPECT_EQ(v::bprintf(rec, 16, "%s", null_string), 2);
	EXPECT_EQ(render("%s", rec), "(null)");
	EXPECT_EQ(v::bprintf(rec, 16, "%ld %lu", -1L, -1L), 2);
	EXPECT_EQ(render("%ld", rec), "-1");
	EXPECT_EQ(render("%lu", rec), "4294967295");
	EXPECT_EQ(v::bprintf(rec, 16, "%*d|%-*s|", 5, 42, 4, "x"), 4);
	EXPECT_EQ(render("%*d|%-*s|", rec), "   42|x   |");
	EXPECT_EQ(v::bprintf(rec, 16, "%hhd %hhu %zd %td", 255, 255, (size_t)-1, (ptrdiff_t)-4), 3);
	EXPECT_EQ(render("%hhd %hhu %zd %td", rec), "-1 255 -1 -4");
	EXPECT_EQ(v::bprintf(rec, 16, "100%% %d", 1), 1);
	EXPECT_EQ(render("100%% %d", rec), "100% 1");
	EXPECT_EQ(v::bprintf(rec, 16, "plain"), 0);
}

TEST(Bprintf, ShortRecords)
{
	u32 rec[4] = {0xeeeeeeee, 0xeeeeeeee, 0xeeeeeeee, 0xeeeeeeee};
	EXPECT_EQ(v::bprintf(rec, 1, "%d%d", 1, 2), 2);
	EXPECT_EQ(rec[0], 1u);
	EXPECT_EQ(rec[1], 0xeeeeeeeeu);
	// A string is stored only when its terminator stays inside.
	rec[0] = 0xeeeeeeee;
	EXPECT_EQ(v::bprintf(rec, 1, "%s", "abcd"), 2);
	EXPECT_EQ(rec[0], 0xeeeeeeeeu);
	EXPECT_EQ(v::bprintf(rec, 0, "%d", 1), 1);
}

TEST(Bprintf, PointerForms)
{
	u32 rec[16];
	unsigned char ip[4] = {10, 1, 2, 3};
	EXPECT_EQ(v::bprintf(rec, 16, "%pI4 %pS", ip, (void *)0xc1000010), 4);
	EXPECT_EQ(0, memcmp(rec, "10.1.2.3\0", 9));
	ip[0] = 99; // captured at packing time
	EXPECT_EQ(render("%pI4 %pS", rec), "10.1.2.3 0xc1000010");
	unsigned char bytes[3] = {1, 2, 3};
	EXPECT_EQ(v::bprintf(rec, 16, "%*ph!", 3, bytes), 4);
	EXPECT_EQ(render("%*ph!", rec), "01 02 03!");
	EXPECT_EQ(v::bprintf(rec, 16, "%px %pe", (void *)0x1234, (void *)-2), 2);
	EXPECT_EQ(render("%px %pe", rec), "00001234 -ENOENT");

	// Captured text that does not fit still counts its terminator, so the
	// returned size is always enough.
	u32 tight[2] = {0, 0};
	int need = v::bprintf(tight, 2, "%pI4", ip);
	EXPECT_EQ(need, 3); // "99.1.2.3" is 8 bytes plus a terminator
	u32 room[3];
	EXPECT_EQ(v::bprintf(room, 3, "%pI4", ip), 3);
	EXPECT_EQ(render("%pI4", room), "99.1.2.3");
	// Output too short for the captured text: the record still advances.
	EXPECT_EQ(v::bprintf(rec, 16, "%pI4%d", ip, 5), 4);
	char small[4];
	EXPECT_EQ(v::bstr_printf(small, sizeof(small), "%pI4%d", rec), 9);
	EXPECT_STREQ(small, "99.");
	char out[16];
	EXPECT_EQ(v::bstr_printf(out, sizeof(out), "%pI4%d", rec), 9);
	EXPECT_STREQ(out, "99.1.2.35");
}

TEST(Bprintf, RoundTripMatchesVsnprintf)
{
	std::mt19937 rng(104);
	const char *fmts[] = {"%d", "%5u", "%-8x|", "%#o", "%lld", "%llx", "%hd", "%hhu", "%c", "%10s",
			      "%.2s", "%zu", "%+d", "%08X", "%ld"};
	for (int i = 0; i < 3000; i++) {
		const char *f1 = fmts[rng() % 15], *f2 = fmts[rng() % 15];
		std::string f = std::string(f1) + " " + f2;
		unsigned long long a = (unsigned long long)rng() << 32 | rng();
		unsigned int b = rng();
		auto call = [&](auto fn) {
			bool ll1 = strstr(f1, "ll"), s1 = strchr(f1, 's') && !strchr(f1, 'z');
			bool ll2 = strstr(f2, "ll"), s2 = strchr(f2, 's') && !strchr(f2, 'z');
			const char *str = "text";
			if (ll1 && ll2) return fn(f.c_str(), a, a);
			if (ll1 && s2) return fn(f.c_str(), a, str);
			if (ll1) return fn(f.c_str(), a, b);
			if (s1 && ll2) return fn(f.c_str(), str, a);
			if (s1 && s2) return fn(f.c_str(), str, str);
			if (s1) return fn(f.c_str(), str, b);
			if (ll2) return fn(f.c_str(), b, a);
			if (s2) return fn(f.c_str(), b, str);
			return fn(f.c_str(), b, b);
		};
		char want[128], got[128];
		u32 rec[16];
		int n = call([&](const char *ff, auto... x) { return v::snprintf(want, sizeof(want), ff, x...); });
		call([&](const char *ff, auto... x) { return v::bprintf(rec, 16, ff, x...); });
		ASSERT_EQ(v::bstr_printf(got, sizeof(got), f.c_str(), rec), n) << f;
		ASSERT_STREQ(got, want) << f;
	}
}
