// The early console: the VGA text screen or an 8250-compatible UART from
// the first moments of boot, chosen by "earlyprintk=". Output polls the
// hardware; nothing here sleeps or takes locks.
#include <asm/io.h>
#include <asm/page.h>
#include <asm/setup.h>
#include <vorix/console.h>
#include <vorix/init.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <asm/early_serial_opts.h>

namespace vorix {
namespace {
unsigned long early_serial_base = 0x3f8;

u8 earlyser_in(unsigned long base, int reg) { return inb(base + reg); }
void earlyser_out(unsigned long base, int reg, u8 value) { outb(value, base + reg); }

void serial_putc(u8 ch)
{
	for (unsigned int timeout = 0xffff; timeout; timeout--) {
		if (earlyser_in(early_serial_base, 5) & 0x20)
			break;
		asm volatile("pause");
	}
	earlyser_out(early_serial_base, 0, ch);
}

void earlyser_write(console *, const char *s, unsigned int n)
{
	for (; n && *s; n--, s++) {
		if (*s == '\n')
			serial_putc('\r');
		serial_putc(*s);
	}
}

void early_serial_program(unsigned long base, unsigned int divisor)
{
	early_serial_base = base;
	earlyser_out(base, 3, 0x03);	// 8 data bits, no parity, 1 stop bit
	earlyser_out(base, 1, 0);	// no interrupts
	earlyser_out(base, 2, 0);	// no FIFO
	earlyser_out(base, 4, 0x03);	// DTR, RTS
	u8 lcr = earlyser_in(base, 3);
	earlyser_out(base, 3, lcr | 0x80);
	earlyser_out(base, 0, divisor & 0xff);
	earlyser_out(base, 1, (divisor >> 8) & 0xff);
	earlyser_out(base, 3, lcr & ~0x80);
}

unsigned int vga_cols = 80, vga_rows = 25, vga_x, vga_y;

void earlyvga_write(console *, const char *s, unsigned int n)
{
	auto *cells = static_cast<volatile u16 *>(__va(0xb8000));
	for (; n && *s; n--, s++) {
		if (vga_y >= vga_rows) {
			for (unsigned int i = 0; i < (vga_rows - 1) * vga_cols; i++)
				cells[i] = cells[i + vga_cols];
			for (unsigned int i = (vga_rows - 1) * vga_cols; i < vga_rows * vga_cols; i++)
				cells[i] = 0x0720;
			vga_y = vga_rows - 1;
		}
		char c = *s;
		if (c == '\b') {
			if (vga_x)
				vga_x--;
		} else if (c == '\r') {
			vga_x = 0;
		} else if (c == '\n') {
			vga_x = 0;
			vga_y++;
		} else {
			cells[vga_y * vga_cols + vga_x] = (0x07 << 8) | (u8)c;
			if (++vga_x >= vga_cols) {
				vga_x = 0;
				vga_y++;
			}
		}
	}
}

console early_serial_console = { .name = "earlyser", .write = earlyser_write, .flags = CON_PRINTBUFFER, .index = -1 };
console early_vga_console = { .name = "earlyvga", .write = earlyvga_write, .flags = CON_PRINTBUFFER, .index = -1 };

void early_console_register(console *con, bool keep)
{
	if (early_console || console_registered(con)) {
		printk(KERN_CRIT "ERROR: earlyprintk= %s already used\n", con->name);
		return;
	}
	early_console = con;
	if (keep)
		con->flags &= ~CON_BOOT;
	else
		con->flags |= CON_BOOT;
	register_console(con);
}
} // namespace

int setup_early_printk(char *buf)
{
	if (!buf || !*buf || early_console)
		return 0;
	bool keep = strstr(buf, "keep") != nullptr;
	for (; *buf; buf++) {
		if (!strncmp(buf, "serial", 6) || !strncmp(buf, "ttyS", 4)) {
			early_serial_opts opts;
			const char *rest = buf + (buf[0] == 's' ? 6 : 0);
			if (buf[0] == 's' && !strncmp(rest, ",ttyS", 5))
				rest += 1;
			early_serial_parse(rest, &opts);
			early_serial_program(opts.port, opts.divisor);
			early_console_register(&early_serial_console, keep);
			break;
		}
		if (!strncmp(buf, "vga", 3)) {
			const screen_info &si = boot_params.screen_info;
			if (si.orig_video_isVGA == 1) {
				vga_cols = si.orig_video_cols;
				vga_rows = si.orig_video_lines;
				vga_y = si.orig_y;
				early_console_register(&early_vga_console, keep);
			}
			break;
		}
	}
	return 0;
}

early_param("earlyprintk", setup_early_printk);

void early_printk(const char *fmt, ...)
{
	if (!early_console)
		return;
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vscnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	early_console->write(early_console, buf, n);
}
} // namespace vorix
