// The serial console on the PC's legacy UART ports (ttyS0..3 at 0x3f8,
// 0x2f8, 0x3e8, 0x2e8), polled. It is the real console the boot console
// hands over to; the full serial driver replaces it when it arrives.
// Writes are made with interrupts off and never sleep.
#include <asm/io.h>
#include <vorix/console.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>

namespace vorix {
namespace {
const u16 legacy_ports[4] = { 0x3f8, 0x2f8, 0x3e8, 0x2e8 };
u16 port = 0x3f8;

void putc_polled(u8 c)
{
	for (unsigned int timeout = 0xffff; timeout; timeout--) {
		if (inb(port + 5) & 0x20)
			break;
		asm volatile("pause");
	}
	outb(c, port);
}

void serial_console_write(console *, const char *s, unsigned int n)
{
	for (; n; n--, s++) {
		if (*s == '\n')
			putc_polled('\r');
		putc_polled(*s);
	}
}

tty_driver *serial_console_device(console *, int *index)
{
	// No terminal driver behind it yet.
	*index = 0;
	return nullptr;
}

int serial_console_setup(console *con, char *options)
{
	if (con->index < 0 || con->index > 3)
		return -19; // -ENODEV
	port = legacy_ports[con->index];
	unsigned long baud = options ? simple_strtoul(options, nullptr, 10) : 0;
	if (!baud)
		baud = 115200;
	unsigned int divisor = 115200 / baud ? 115200 / baud : 1;
	outb(0x03, port + 3);
	outb(0, port + 1);
	outb(0, port + 2);
	outb(0x03, port + 4);
	u8 lcr = inb(port + 3);
	outb(lcr | 0x80, port + 3);
	outb(divisor & 0xff, port);
	outb((divisor >> 8) & 0xff, port + 1);
	outb(lcr & ~0x80, port + 3);
	return 0;
}

console serial_console = {
	.name = "ttyS",
	.write = serial_console_write,
	.device = serial_console_device,
	.setup = serial_console_setup,
	.flags = CON_PRINTBUFFER | CON_ANYTIME,
	.index = -1,
};

int serial_console_init()
{
	register_console(&serial_console);
	return 0;
}
console_initcall(serial_console_init);
} // namespace
} // namespace vorix
