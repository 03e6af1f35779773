// Enabling the A20 line, so that odd megabytes are not aliases of even ones.
//
// Three methods, cheapest first, each followed by a test: the BIOS call, the
// keyboard controller's output port, and the "fast A20" bit of port 0x92.
// The test writes a changing value at 0:0x200 and looks whether it shows up
// at 0xffff:0x210, the same byte one megabyte higher.
#include "realmode.h"

namespace vorix {

namespace {

constexpr int A20_ENABLE_LOOPS = 255;
constexpr int A20_TEST_SHORT = 32;
constexpr int A20_TEST_LONG = 2097152;	// about a second on a slow controller
constexpr u16 A20_TEST_ADDR = 4 * 0x80;

// Returns non-zero when the line is enabled.
int a20_test(int loops)
{
	int ok = 0;

	set_fs(0x0000);
	set_gs(0xffff);
	u32 saved = rdfs32(A20_TEST_ADDR);
	u32 ctr = saved;
	while (loops--) {
		wrfs32(++ctr, A20_TEST_ADDR);
		io_delay();
		ok = rdgs32(A20_TEST_ADDR + 0x10) ^ ctr;
		if (ok)
			break;
	}
	wrfs32(saved, A20_TEST_ADDR);
	return ok;
}

// Waits until the keyboard controller can take a byte, draining what it
// sends meanwhile. -1: no controller (reads as 0xff) or it never got ready.
int empty_8042()
{
	int ffs = 32;

	for (u32 loops = 100000; loops; loops--) {
		io_delay();
		u8 status = inb(0x64);
		if (status == 0xff && !--ffs)
			return -1;
		if (status & 1) {
			io_delay();
			(void)inb(0x60);
		} else if (!(status & 2)) {
			return 0;
		}
	}
	return -1;
}

void enable_a20_bios()
{
	biosregs ireg;

	initregs(&ireg);
	ireg.ax = 0x2401;
	intcall(0x15, &ireg, nullptr);
}

void enable_a20_kbc()
{
	empty_8042();
	outb(0xd1, 0x64);	// write the output port
	empty_8042();
	outb(0xdf, 0x60);	// A20 on
	empty_8042();
	outb(0xff, 0x64);	// null command, for UHCI legacy emulation
	empty_8042();
}

void enable_a20_fast()
{
	u8 port_a = inb(0x92);
	port_a |= 0x02;		// A20
	port_a &= ~0x01;	// and not the reset bit
	outb(port_a, 0x92);
}

} // namespace

int setup_a20_enable()
{
	for (int loops = A20_ENABLE_LOOPS; loops; loops--) {
		if (a20_test(A20_TEST_SHORT))
			return 0;
		enable_a20_bios();
		if (a20_test(A20_TEST_SHORT))
			return 0;
		int kbc_err = empty_8042();
		if (a20_test(A20_TEST_SHORT))
			return 0;
		if (!kbc_err) {
			enable_a20_kbc();
			if (a20_test(A20_TEST_LONG))
				return 0;
		}
		enable_a20_fast();
		if (a20_test(A20_TEST_LONG))
			return 0;
	}
	return -1;
}

} // namespace vorix
