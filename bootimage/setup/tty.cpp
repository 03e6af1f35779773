// Console output of the set-up: every character goes to the BIOS teletype
// service and, once the command line asked for one, to the early serial port.
// A newline is sent as carriage return and line feed to both. The UART is
// reached through the port-I/O hooks that setup_main points at the processor.
#include "realmode.h"

namespace vorix {

u16 early_serial_base;

namespace {

void serial_putchar(int ch)
{
	// Give up waiting after 65535 polls: a missing UART must not hang us.
	for (u32 timeout = 0xffff; timeout && !(pio_ops.inb(early_serial_base + 5) & 0x20); timeout--)
		asm volatile("rep; nop");
	pio_ops.outb((u8)ch, early_serial_base);
}

void bios_putchar(int ch)
{
	biosregs ireg;

	initregs(&ireg);
	ireg.bx = 0x0007;
	ireg.cx = 0x0001;
	ireg.ah = 0x0e;
	ireg.al = (u8)ch;
	intcall(0x10, &ireg, nullptr);
}

} // namespace

void setup_putchar(int ch)
{
	if (ch == '\n')
		setup_putchar('\r');
	bios_putchar(ch);
	if (early_serial_base)
		serial_putchar(ch);
}

void setup_puts(const char *s)
{
	while (*s)
		setup_putchar(*s++);
}

} // namespace vorix
