// The decompressor's option finders and early serial console: option
// lookup on the record's command line, parsing "earlyprintk" and "console"
// into a port and a rate, and programming the UART without a zero divisor.
#include <gtest/gtest.h>
#include "boot/cmdline.h"
#include "boot/early_serial.h"
#include "boot_fake.h"

namespace {

std::string find(const char *cl, const char *name, int size, int *len)
{
	BootFake f(cl);
	std::vector<char> buf(size > 0 ? size : 1, 'X');
	*len = vb::boot_find_option(name, buf.data(), size);
	return size > 0 ? std::string(buf.data()) : std::string();
}

TEST(BootFindOption, LastOccurrenceWinsAndValuesAreWholeWords)
{
	struct Case {
		const char *cmdline, *name;
		int size;
		const char *value;
		int len;
	} cases[] = {
		{ "console=ttyS0 console=uart,io,0x2f8", "console", 64, "uart,io,0x2f8", 13 },
		{ "a=1 b=2 a=3", "a", 8, "3", 1 },
		{ "mem=64M", "mem", 8, "64M", 3 },
		{ "xmem=64M mem=32M", "mem", 8, "32M", 3 },	// only whole names
		{ "memx=1", "mem", 8, "", -1 },
		{ "mem", "mem", 8, "", -1 },			// no "=": not a value
		{ "mem= quiet", "mem", 8, "", 0 },		// empty value
		{ "", "mem", 8, "", -1 },
		{ "earlyprintk=serial,ttyS1,115200", "earlyprintk", 8, "serial,", 19 },	// cut, full length
		{ "foo\tbar=1\nbaz=2", "bar", 8, "1", 1 },	// any byte <= space separates
		{ "foobar nokaslr bar=5", "foo", 8, "", -1 },
		{ "x bar=5", "barx", 8, "", -1 },
		{ "barx bar=5", "bar", 8, "5", 1 },		// a mismatch ends at the separator
	};
	for (const Case &c : cases) {
		int len;
		std::string v = find(c.cmdline, c.name, c.size, &len);
		EXPECT_EQ(v, c.value) << c.cmdline << " / " << c.name;
		EXPECT_EQ(len, c.len) << c.cmdline << " / " << c.name;
	}
}

TEST(BootFindOption, BufferIsAlwaysTerminated)
{
	char buf[4] = { 'X', 'X', 'X', 'X' };
	BootFake f("opt=abcdef");
	EXPECT_EQ(vb::boot_find_option("opt", buf, 4), 6);
	EXPECT_STREQ(buf, "abc");
	char one = 'X';
	EXPECT_EQ(vb::boot_find_option("opt", &one, 1), 6);
	EXPECT_EQ(one, '\0');
	char none = 'X';
	EXPECT_EQ(vb::boot_find_option("opt", &none, 0), 6);
	EXPECT_EQ(none, 'X');	// size 0: nothing written
}

TEST(BootFindOptionBool, PositionOfFirstWholeWord)
{
	struct Case {
		const char *cmdline, *word;
		int pos;
	} cases[] = {
		{ "nokaslr", "nokaslr", 1 },
		{ "quiet nokaslr", "nokaslr", 7 },
		{ "nokaslrx quiet", "nokaslr", 0 },
		{ "xnokaslr", "nokaslr", 0 },
		{ "nokasl", "nokaslr", 0 },
		{ "a nokaslr b nokaslr", "nokaslr", 3 },
		{ "nokaslr=1", "nokaslr", 0 },
		{ "noka nokaslr", "nokaslr", 6 },
		{ "mem_encrypt=off mem_encrypt=on", "mem_encrypt=on", 17 },
		{ "", "nokaslr", 0 },
	};
	for (const Case &c : cases) {
		BootFake f(c.cmdline);
		EXPECT_EQ(vb::boot_find_option_bool(c.word), c.pos) << c.cmdline;
	}
}

TEST(BootFindOption, ScanStopsAtLimit)
{
	std::string cl = "a=1 nokaslr b=2";
	auto rd = [&](uint32_t i) { return (uint8_t)cl[i]; };
	EXPECT_EQ(vb::boot_find_option_bool(rd, 11, "nokaslr"), 5);
	EXPECT_EQ(vb::boot_find_option_bool(rd, 10, "nokaslr"), 0);
	char buf[8];
	EXPECT_EQ(vb::boot_find_option(rd, 3, "a", buf, sizeof(buf)), 1);
	EXPECT_EQ(vb::boot_find_option(rd, 13, "b", buf, sizeof(buf)), -1);
	EXPECT_EQ(vb::boot_cmdline_limit(0x90000), 0x10000u);
	EXPECT_EQ(vb::boot_cmdline_limit(0x9000f), 0x10000u - 15);
}

TEST(BootFindOption, NullCommandLineIsEmpty)
{
	BootFake f;
	f.bp.hdr.cmd_line_ptr = 0;
	char buf[8] = "X";
	EXPECT_EQ(vb::boot_find_option("console", buf, sizeof(buf)), -1);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(vb::boot_find_option_bool("nokaslr"), 0);
}

TEST(EarlySerial, ParsesEarlyprintkAndConsole)
{
	struct Case {
		const char *earlyprintk, *console;
		uint32_t port, baud;	// baud 0: read back from the UART
	} cases[] = {
		{ "serial", nullptr, 0x3f8, 9600 },
		{ "serial,ttyS1,115200", nullptr, 0x2f8, 115200 },
		{ "ttyS1,115200", nullptr, 0x2f8, 115200 },
		{ "ttyS0", nullptr, 0x3f8, 9600 },
		{ "ttyS", nullptr, 0x3f8, 9600 },		// no digit: the first port
		{ "serial,0x2e8", nullptr, 0x2e8, 9600 },
		{ "serial,0x2e8,57600", nullptr, 0x2e8, 57600 },
		{ "serial,0x", nullptr, 0x3f8, 9600 },		// no digits
		{ "serial,0x0,38400", nullptr, 0x3f8, 9600 },	// port 0: default port, no rate read
		{ "serial,0", nullptr, 0x3f8, 9600 },		// baud 0 gives 9600
		{ "serial,115200", nullptr, 0x3f8, 115200 },
		{ "vga", nullptr, 0, 0 },
		{ nullptr, "uart8250,io,0x3e8,19200", 0x3e8, 19200 },
		{ nullptr, "uart,io,0x2f8,0", 0x2f8, 9600 },
		{ nullptr, "uart8250,io,0x2f8", 0x2f8, 0 },
		{ nullptr, "uart8250,io,760,38400", 760, 38400 },	// base 0: decimal
		{ nullptr, "uart8250,mmio,0xfe000000", 0, 0 },
		{ nullptr, "uart8250,io,0x12345", 0, 0 },	// not an I/O port
		{ nullptr, "ttyS0,115200", 0, 0 },
	};
	for (const Case &c : cases) {
		vb::early_serial_choice ch{};
		bool named = c.earlyprintk ? vb::boot_parse_earlyprintk(c.earlyprintk, &ch)
					   : vb::boot_parse_console_uart(c.console, &ch);
		const char *what = c.earlyprintk ? c.earlyprintk : c.console;
		EXPECT_EQ(named, c.port != 0) << what;
		EXPECT_EQ(ch.port, c.port) << what;
		if (c.port) {
			EXPECT_EQ(ch.baud, c.baud) << what;
		}
	}
}

TEST(EarlySerial, ProgramsTheUartWithANonZeroDivisor)
{
	struct Case {
		uint32_t baud, divisor;
	} cases[] = { { 115200, 1 }, { 9600, 12 }, { 230400, 1 }, { 0, 12 }, { 300, 384 }, { 1, 0xffff } };
	for (const Case &c : cases) {
		FakeUart u;
		u.base = 0x2f8;
		vb::early_serial_init(u, 0x2f8, c.baud);
		EXPECT_EQ(u.divisor(), c.divisor) << c.baud;
		EXPECT_EQ(u.regs[0x2f8 + 3], 0x03);	// 8n1, latch closed again
		EXPECT_EQ(u.regs[0x2f8 + 1], 0x00);
		EXPECT_EQ(u.regs[0x2f8 + 4], 0x03);
	}
}

TEST(EarlySerial, ReadsBackTheRateAndTreatsDivisorZeroAs9600)
{
	FakeUart u;
	u.regs[0x3f8 + 3] = 0x03;
	u.dll = 1;
	EXPECT_EQ(vb::early_serial_probe_baud(u, 0x3f8), 115200u);
	EXPECT_EQ(u.regs[0x3f8 + 3], 0x03);	// line control restored
	u.dll = 0;
	EXPECT_EQ(vb::early_serial_probe_baud(u, 0x3f8), 9600u);
	u.dll = 0x80;
	u.dlh = 0x01;
	EXPECT_EQ(vb::early_serial_probe_baud(u, 0x3f8), 300u);
}

TEST(BootConsole, InitFromCommandLineAndPutstr)
{
	{
		BootFake f("console=ttyS0 earlyprintk=ttyS1,115200 nokaslr", 0x2f8);
		vb::boot_console_init();
		EXPECT_EQ(vb::early_serial_base, 0x2f8);
		EXPECT_EQ(f.uart.divisor(), 1u);
		vb::boot_putstr("hi\n");
		vb::boot_puthex(0xbeef);
		EXPECT_EQ(f.uart.sent, "hi\r\n0000beef");
	}
	{
		// console=uart without a rate keeps what the UART is set to.
		BootFake f("console=uart8250,io,0x2f8", 0x2f8);
		f.uart.dll = 3;
		vb::boot_console_init();
		EXPECT_EQ(vb::early_serial_base, 0x2f8);
		EXPECT_EQ(f.uart.divisor(), 3u);
	}
	{
		// A divisor latch reading 0 gives 9600 baud, never a division by 0.
		BootFake f("console=uart,io,0x2f8", 0x2f8);
		vb::boot_console_init();
		EXPECT_EQ(f.uart.divisor(), 12u);
	}
	{
		// earlyprintk wins over console; neither: no serial console.
		BootFake f("console=uart,io,0x2f8,9600 earlyprintk=serial");
		vb::boot_console_init();
		EXPECT_EQ(vb::early_serial_base, 0x3f8);
	}
	{
		BootFake f("console=tty0 quiet");
		vb::boot_console_init();
		EXPECT_EQ(vb::early_serial_base, 0);
		EXPECT_TRUE(f.uart.writes.empty());
	}
}

TEST(BootConsole, WarnAndPlacementMessages)
{
	{
		BootFake f("quiet nokaslr");
		f.console_on();
		uint32_t out = 0x1000000, virt = 0x1000000;
		vb::pick_load_address(0, 0, &out, 0x100000, &virt);
		EXPECT_EQ(f.uart.sent, "\r\n\r\nKASLR disabled: 'nokaslr' on cmdline.\r\n\r\n");
		EXPECT_EQ(f.bp.hdr.loadflags & KASLR_FLAG, 0);
		EXPECT_EQ(out, 0x1000000u);
		EXPECT_EQ(virt, 0x1000000u);
	}
	{
		BootFake f("nokaslrx");
		f.console_on();
		uint32_t out = 0x1000000, virt = 0x1000000;
		vb::pick_load_address(0, 0, &out, 0x100000, &virt);
		EXPECT_EQ(f.uart.sent,
			  "\r\n\r\nPhysical KASLR disabled: no suitable memory region!\r\n\r\n");
		EXPECT_EQ(f.bp.hdr.loadflags & KASLR_FLAG, KASLR_FLAG);
		EXPECT_EQ(out, 0x1000000u);
		EXPECT_EQ(virt, 0u);
	}
}

TEST(BootConsole, ScreenWritesScrollsAndSetsTheCursor)
{
	BootFake f;
	std::vector<uint8_t> vram(2 * 4 * 2, 0x07);	// 2 lines of 4 columns
	f.bp.screen_info.orig_video_lines = 2;
	f.bp.screen_info.orig_video_cols = 4;
	f.bp.screen_info.orig_video_mode = 7;
	vb::boot_screen_init(&f.bp, (uintptr_t)vram.data() - 0xb0000);
	EXPECT_EQ(vb::boot_scr.vidport, 0x3b4);
	EXPECT_EQ(vb::boot_scr.vidmem, vram.data());

	vb::boot_putstr("ab\ncdefg");
	// "ab" scrolled away; line 0 "cdef", line 1 "g" + spaces, attributes kept.
	std::string chars;
	for (size_t i = 0; i < vram.size(); i += 2)
		chars.push_back((char)vram[i]);
	EXPECT_EQ(chars, "cdefg   ");
	for (size_t i = 1; i < vram.size(); i += 2)
		EXPECT_EQ(vram[i], 0x07);
	EXPECT_EQ(f.bp.screen_info.orig_x, 1);
	EXPECT_EQ(f.bp.screen_info.orig_y, 1);
	// Cursor at (1 + 4 * 1) * 2 = 10: register 14 gets 0, register 15 gets 5.
	std::vector<std::pair<uint16_t, uint8_t>> crt(f.uart.writes.end() - 4, f.uart.writes.end());
	std::vector<std::pair<uint16_t, uint8_t>> want = { { 0x3b4, 14 }, { 0x3b5, 0 }, { 0x3b4, 15 },
							     { 0x3b5, 5 } };
	EXPECT_EQ(crt, want);

	// No lines: nothing on the screen, the serial port still gets it.
	f.bp.screen_info.orig_video_lines = 0;
	vb::boot_screen_init(&f.bp, (uintptr_t)vram.data() - 0xb0000);
	f.console_on();
	std::vector<uint8_t> before = vram;
	vb::boot_putstr("zz");
	EXPECT_EQ(vram, before);
	EXPECT_EQ(f.uart.sent, "zz");
}

} // namespace
