// '%p' and its extensions: hashing, markers, error names, hex and bitmap
// forms, flags, resources, dates, FourCC, nested formats, and the network
// address and identifier forms (IPv6 compression checked against a table
// generated with Python's ipaddress module).
#include <gtest/gtest.h>
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <string>
#include "shim/printk.h"

#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/ioport.h>
#include <vorix/rtc.h>
#include <vorix/sprintf.h>

#include "ip_table.inc"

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

// Runs first: the key becomes ready once and stays so.
TEST(PrintfPointer, HashedPointersBeforeAndAfterTheKey)
{
	int object;
	void *p = &object;
	EXPECT_EQ(fmt("%p", (void *)nullptr), "00000000");
	EXPECT_EQ(fmt("%p", v::ERR_PTR(-12)), "fffffff4");
	EXPECT_EQ(fmt("%p", p), "(ptrval)");
	EXPECT_EQ(fmt("%12p|", p), "(ptrval)|");
	unsigned long h;
	EXPECT_EQ(v::pointer_hash_value(p, &h), -EBUSY);

	unsigned char key[16];
	for (int i = 0; i < 16; i++)
		key[i] = i * 17 + 3;
	v::printf_ptr_key_fill(key);
	std::string a = fmt("%p", p), b = fmt("%p", p);
	EXPECT_EQ(a, b);
	EXPECT_EQ(a.size(), 8u);
	EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
	EXPECT_NE(a, fmt("%px", p));
	EXPECT_NE(a, fmt("%p", (char *)p + 1));
	ASSERT_EQ(v::pointer_hash_value(p, &h), 0);
	char want[16];
	snprintf(want, sizeof(want), "%08lx", h);
	EXPECT_EQ(a, want);
	// Unknown letters print the plain hashed form.
	EXPECT_EQ(fmt("%pQ", p), a);
}

TEST(PrintfPointer, RawRestrictedAndErrorPointers)
{
	EXPECT_EQ(fmt("%px", (void *)0x1234), "00001234");
	EXPECT_EQ(fmt("%10px|", (void *)0xc0ffee11), "  c0ffee11|");
	EXPECT_EQ(fmt("%-10px|", (void *)0xc0ffee11), "c0ffee11  |");
	v::kptr_restrict = 2;
	EXPECT_EQ(fmt("%pK", (void *)0xdeadbeef), "00000000");
	v::kptr_restrict = 1;
	EXPECT_EQ(fmt("%pK", (void *)0xdeadbeef), "00000000");
	v::kptr_restrict = 0;
	EXPECT_EQ(fmt("%pK", (void *)0xdeadbeef), fmt("%p", (void *)0xdeadbeef));

	EXPECT_EQ(fmt("%pe", v::ERR_PTR(-ENOENT)), "-ENOENT");
	EXPECT_EQ(fmt("%pe", v::ERR_PTR(-41)), "-41");
	EXPECT_EQ(fmt("%pe", v::ERR_PTR(-520)), "-520");
	EXPECT_EQ(fmt("%pe", v::ERR_PTR(-EPROBE_DEFER)), "-EPROBE_DEFER");
	EXPECT_EQ(fmt("%pe", v::ERR_PTR(-4095)), "-4095");
	EXPECT_EQ(fmt("%10pe|", v::ERR_PTR(-EIO)), "      -EIO|");
	EXPECT_EQ(fmt("%.3pe", v::ERR_PTR(-EIO)), "-EI");
	EXPECT_EQ(fmt("%pe", (void *)nullptr), "00000000");
	EXPECT_STREQ(v::errno_name(2), "ENOENT");
	EXPECT_STREQ(v::errno_name(-133), "-EHWPOISON");
	EXPECT_EQ(v::errno_name(58), nullptr);
	EXPECT_EQ(v::errno_name(0), nullptr);
	EXPECT_EQ(v::errno_name(531), nullptr);
	// Letters and digits after the extension are skipped.
	EXPECT_EQ(fmt("%pe1x2!", v::ERR_PTR(-EIO)), "-EIO!");
}

TEST(PrintfPointer, HexDumpAndEscapedBytes)
{
	unsigned char b[100];
	for (int i = 0; i < 100; i++)
		b[i] = i;
	unsigned char three[3] = {0x01, 0xAB, 0xFF};
	EXPECT_EQ(fmt("%*ph", 3, three), "01 ab ff");
	EXPECT_EQ(fmt("%*phC", 3, three), "01:ab:ff");
	EXPECT_EQ(fmt("%*phD", 3, three), "01-ab-ff");
	EXPECT_EQ(fmt("%*phN", 3, three), "01abff");
	EXPECT_EQ(fmt("%ph", three), "01");
	EXPECT_EQ(fmt("[%*ph]", 0, three), "[]");
	EXPECT_EQ(fmt("%*phN", 100, b).size(), 128u);
	EXPECT_EQ(fmt("%*ph", 3, (void *)nullptr), "(null)");
	EXPECT_EQ(fmt("%*ph", 3, (void *)8), "(efault)");

	const char esc[] = "a\tb\\\x80\x01";
	// Under the default classes printable bytes (the backslash too) pass.
	EXPECT_EQ(fmt("%*pE", 6, esc), "a\\tb\\\\200\\001");
	EXPECT_EQ(fmt("%*pEh", 3, esc), "\\x61\\x09\\x62");
	EXPECT_EQ(fmt("%*pEs", 3, esc), "a\\tb");
	EXPECT_EQ(fmt("%pE", esc), "a");
	EXPECT_EQ(fmt("[%*pE]", 0, esc), "[]");
	char small[4];
	EXPECT_EQ(v::snprintf(small, sizeof(small), "%*pEo", 3, esc), 12);
	EXPECT_STREQ(small, "\\14");
}

TEST(PrintfPointer, Bitmaps)
{
	unsigned long map[2] = {1, 0x80};
	EXPECT_EQ(fmt("%*pb", 40, map), "80,00000001");
	EXPECT_EQ(fmt("%*pbl", 40, map), "0,39");
	unsigned long runs[1] = {0x2e};
	EXPECT_EQ(fmt("%*pbl", 32, runs), "1-3,5");
	EXPECT_EQ(fmt("%*pb", 32, runs), "0000002e");
	EXPECT_EQ(fmt("%*pb", 8, runs), "2e");
	EXPECT_EQ(fmt("%*pb", 6, runs), "2e");
	EXPECT_EQ(fmt("%*pb", 5, runs), "0e");
	EXPECT_EQ(fmt("[%*pb]", 0, runs), "[]");
	EXPECT_EQ(fmt("%*pbl", -5, runs), "1-3"); // '*' takes the magnitude
	unsigned long full[2] = {~0ul, ~0ul};
	EXPECT_EQ(fmt("%*pb", 64, full), "ffffffff,ffffffff");
	EXPECT_EQ(fmt("%*pbl", 64, full), "0-63");
	EXPECT_EQ(fmt("%*pb", 36, full), "f,ffffffff");
	unsigned long none[2] = {0, 0};
	EXPECT_EQ(fmt("[%*pbl]", 64, none), "[]");
	unsigned long edge[2] = {0x80000000ul, 1};
	EXPECT_EQ(fmt("%*pbl", 64, edge), "31-32");
	EXPECT_EQ(fmt("%*pbl", 32, edge), "31");
}

TEST(PrintfPointer, FlagsResourcesAndAddresses)
{
	unsigned long pageflags = 0x40000011;
	EXPECT_EQ(fmt("%pGp", &pageflags), "0x40000011(0x11|zone=1)");
	unsigned long zone_only = 0x80000000;
	EXPECT_EQ(fmt("%pGp", &zone_only), "0x80000000(zone=2)");
	unsigned int gfp = 0xcc0;
	EXPECT_EQ(fmt("%pGg", &gfp), "0xcc0");
	unsigned int zero = 0;
	EXPECT_EQ(fmt("[%pGg]", &zero), "[]");
	unsigned int ptype = 0xffffff7f;
	EXPECT_EQ(fmt("%pGt", &ptype), "0xffffff7f(0x80)");
	unsigned int small_type = 0xffffff80;
	EXPECT_EQ(fmt("%pGt", &small_type), "0xffffff80()");
	EXPECT_EQ(fmt("%pGx", &gfp), "(%pG?)");

	v::resource io = {0x3f8, 0x3ff, "serial", IORESOURCE_IO, 0, nullptr, nullptr, nullptr};
	EXPECT_EQ(fmt("%pR", &io), "[io  0x03f8-0x03ff]");
	v::resource mem = {0xfe000000, 0xfe0fffff, "bar", IORESOURCE_MEM | IORESOURCE_PREFETCH, 0,
			   nullptr, nullptr, nullptr};
	EXPECT_EQ(fmt("%pR", &mem), "[mem 0xfe000000-0xfe0fffff pref]");
	EXPECT_EQ(fmt("%pr", &mem), "[mem 0xfe000000-0xfe0fffff flags 0x2200]");
	v::resource irq = {5, 5, "irq", IORESOURCE_IRQ, 0, nullptr, nullptr, nullptr};
	EXPECT_EQ(fmt("%pR", &irq), "[irq 5]");
	v::resource bus = {0, 0xff, "bus", IORESOURCE_BUS | IORESOURCE_WINDOW, 0, nullptr, nullptr, nullptr};
	EXPECT_EQ(fmt("%pR", &bus), "[bus 00-ff window]");
	v::resource unset = {0, 0xfff, "x", IORESOURCE_MEM | IORESOURCE_UNSET | IORESOURCE_MEM_64 |
					       IORESOURCE_DISABLED, 0, nullptr, nullptr, nullptr};
	EXPECT_EQ(fmt("%pR", &unset), "[mem size 0x00001000 64bit disabled]");
	v::resource odd = {1, 2, "?", 0, 0, nullptr, nullptr, nullptr};
	EXPECT_EQ(fmt("%pR", &odd), "[??? 0x00000001-0x00000002 flags 0x0]");
	EXPECT_EQ(fmt("%.6pR|%12pR|", &irq, &irq), "[irq 5|     [irq 5]|");
	EXPECT_EQ(fmt("%pR", (void *)nullptr), "(null)");

	unsigned int phys = 0x1234;
	EXPECT_EQ(fmt("%pa %pap %pad", &phys, &phys, &phys), "0x00001234 0x00001234 0x00001234");
	unsigned long long features = 0x12;
	EXPECT_EQ(fmt("%pNF", &features), "0x0000000000000012");
	EXPECT_EQ(fmt("%pN", &features), "(%pN?)");
}

TEST(PrintfPointer, DatesFourccAndNested)
{
	v::rtc_time tm = {9, 5, 13, 29, 1, 124, 0, 0, 0};
	EXPECT_EQ(fmt("%ptRs", &tm), "2024-02-29 13:05:09");
	EXPECT_EQ(fmt("%ptR", &tm), "2024-02-29T13:05:09");
	EXPECT_EQ(fmt("%ptRd", &tm), "2024-02-29");
	EXPECT_EQ(fmt("%ptRt", &tm), "13:05:09");
	EXPECT_EQ(fmt("%ptRr", &tm), "0124-01-29T13:05:09");
	EXPECT_EQ(fmt("%20ptRd|", &tm), "2024-02-29|");
	long long t = 1709211909;
	EXPECT_EQ(fmt("%ptT", &t), "2024-02-29T13:05:09");
	long long before = -1;
	EXPECT_EQ(fmt("%ptT", &before), "1969-12-31T23:59:59");
	long long y2100 = 4107542400LL; // 2100-03-01
	EXPECT_EQ(fmt("%ptTd", &y2100), "2100-03-01");
	EXPECT_EQ(fmt("%ptX", &t), "(%pt?)");

	unsigned int yuyv = 'Y' | 'U' << 8 | 'Y' << 16 | 'V' << 24;
	EXPECT_EQ(fmt("%p4cc", &yuyv), "YUYV little-endian (0x56595559)");
	unsigned int be = yuyv | 0x80000000u;
	EXPECT_EQ(fmt("%p4cc", &be), "YUYV big-endian (0xd6595559)");
	unsigned int odd = 0x01020341;
	EXPECT_EQ(fmt("%p4cc", &odd), "A... little-endian (0x01020341)");
	EXPECT_EQ(fmt("%p4", &odd), "(%p4?)");

	EXPECT_EQ(fmt("%pO", &odd), "(%pO?)");
	EXPECT_EQ(fmt("%pOF", &odd), "(%pOF?)");
	EXPECT_EQ(fmt("%pf", &odd), "(%pf?)");
	EXPECT_EQ(fmt("%pks|%pus", "kern", "user"), "kern|user");
	EXPECT_EQ(fmt("%pkx", "kern"), "(einval)");
	EXPECT_EQ(fmt("%pS", (void *)0xc1000000), "0xc1000000");
	EXPECT_EQ(fmt("%pd", (void *)nullptr), "(null)");

	vorix_shim::printk_clear();
	EXPECT_EQ(fmt("%pA", &odd), "(%pA?)");
	EXPECT_EQ(fmt("%pA", &odd), "(%pA?)");
	EXPECT_NE(vorix_shim::printk_log().find("%pA"), std::string::npos);
	size_t warned = vorix_shim::printk_log().size();
	EXPECT_EQ(fmt("%pA", &odd), "(%pA?)");
	EXPECT_EQ(vorix_shim::printk_log().size(), warned);

	auto nested = [](char *buf, size_t size, const char *f, ...) {
		va_list ap;
		va_start(ap, f);
		v::va_format vaf = {f, &ap};
		int n = v::snprintf(buf, size, "<%pV>", &vaf);
		va_end(ap);
		return n;
	};
	char buf[16];
	EXPECT_EQ(nested(buf, sizeof(buf), "%s=%d", "x", 42), 6);
	EXPECT_STREQ(buf, "<x=42>");
	EXPECT_EQ(nested(buf, 4, "%s=%d", "x", 42), 6);
	EXPECT_STREQ(buf, "<x=");
}

TEST(PrintfAddress, IPv4)
{
	unsigned char a[4] = {192, 168, 0, 1};
	EXPECT_EQ(fmt("%pI4", a), "192.168.0.1");
	EXPECT_EQ(fmt("%pi4", a), "192.168.000.001");
	unsigned char host_order[4] = {1, 0, 168, 192};
	EXPECT_EQ(fmt("%pI4h", host_order), "192.168.0.1");
	EXPECT_EQ(fmt("%pI4l", host_order), "192.168.0.1");
	EXPECT_EQ(fmt("%pI4n %pI4b", a, a), "192.168.0.1 192.168.0.1");
	EXPECT_EQ(fmt("%.5pI4", a), "192.1");
	EXPECT_EQ(fmt("%15pI4|", a), "    192.168.0.1|");
	EXPECT_EQ(fmt("%pI5", a), "(%pI?)");
	EXPECT_EQ(fmt("%pi5", a), "(%pi?)");
	EXPECT_EQ(fmt("%pI4", (void *)nullptr), "(null)");
	for (auto &row : ip4_table)
		EXPECT_EQ(fmt("%pI4", row.addr), row.text);
}

TEST(PrintfAddress, IPv6)
{
	for (auto &row : ip6_table) {
		EXPECT_EQ(fmt("%pI6c", row.addr), row.compressed);
		EXPECT_EQ(fmt("%pI6", row.addr), row.full);
		std::string digits = row.full;
		digits.erase(std::remove(digits.begin(), digits.end(), ':'), digits.end());
		EXPECT_EQ(fmt("%pi6", row.addr), digits);
	}
	unsigned char loop[16] = {};
	loop[15] = 1;
	EXPECT_EQ(fmt("%pI6c", loop), "::1");
	unsigned char zero[16] = {};
	EXPECT_EQ(fmt("%pI6c", zero), "::");
	unsigned char tie[16] = {0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0};
	EXPECT_EQ(fmt("%pI6c", tie), "1:0:2::3:0:0");
	unsigned char single[16] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0};
	EXPECT_EQ(fmt("%pI6c", single), "1:2:3:4:5:6:7:0");
	unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
	EXPECT_EQ(fmt("%pI6c", mapped), "::ffff:1.2.3.4");
	unsigned char isatap[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0xfe, 192, 168, 0, 1};
	EXPECT_EQ(fmt("%pI6c", isatap), "fe80::5efe:192.168.0.1");
	unsigned char isatap2[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 2, 0, 0x5e, 0xfe, 10, 0, 0, 1};
	EXPECT_EQ(fmt("%pI6c", isatap2), "2001:db8::200:5efe:10.0.0.1");
}

TEST(PrintfAddress, SocketAddresses)
{
	struct {
		uint16_t family, port;
		uint32_t flowinfo;
		unsigned char addr[16];
		uint32_t scope;
	} s6 = {10, htons(80), htonl(0xf2345678), {}, 3};
	s6.addr[15] = 1;
	EXPECT_EQ(fmt("%pISpc", &s6), "[::1]:80");
	EXPECT_EQ(fmt("%pISc", &s6), "::1");
	EXPECT_EQ(fmt("%pISpfsc", &s6), "[::1]:80/36984440%3");
	EXPECT_EQ(fmt("%piSp", &s6), "[00000000000000000000000000000001]:80");
	EXPECT_EQ(fmt("%pIS", &s6), "0000:0000:0000:0000:0000:0000:0000:0001");
	struct {
		uint16_t family, port;
		unsigned char addr[4];
		unsigned char zero[8];
	} s4 = {2, htons(8080), {10, 0, 0, 1}, {}};
	EXPECT_EQ(fmt("%pISp", &s4), "10.0.0.1:8080");
	EXPECT_EQ(fmt("%piS", &s4), "010.000.000.001");
	EXPECT_EQ(fmt("%pISh", &s4), "1.0.0.10");
	s4.family = 1;
	EXPECT_EQ(fmt("%pISp", &s4), "(einval)");
}

TEST(PrintfAddress, MacAndUuid)
{
	unsigned char mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	EXPECT_EQ(fmt("%pM", mac), "00:11:22:33:44:55");
	EXPECT_EQ(fmt("%pMR", mac), "55:44:33:22:11:00");
	EXPECT_EQ(fmt("%pMF", mac), "00-11-22-33-44-55");
	EXPECT_EQ(fmt("%pm", mac), "001122334455");
	EXPECT_EQ(fmt("%pmR", mac), "554433221100");
	EXPECT_EQ(fmt("%pM", (void *)nullptr), "(null)");

	unsigned char u[16];
	for (int i = 0; i < 16; i++)
		u[i] = i * 0x11 & 0xff;
	EXPECT_EQ(fmt("%pU", u), "00112233-4455-6677-8899-aabbccddeeff");
	EXPECT_EQ(fmt("%pUb", u), "00112233-4455-6677-8899-aabbccddeeff");
	EXPECT_EQ(fmt("%pUB", u), "00112233-4455-6677-8899-AABBCCDDEEFF");
	EXPECT_EQ(fmt("%pUl", u), "33221100-5544-7766-8899-aabbccddeeff");
	EXPECT_EQ(fmt("%pUL", u), "33221100-5544-7766-8899-AABBCCDDEEFF");
}
