// The decompressor's console: the early UART (when one was set up from the
// command line) and the text screen described by the record.
//
// Interface: boot_screen_init, boot_console_init, boot_putstr, boot_puthex,
// boot_warn, boot_error. Serial output goes through pio_ops so that the host
// tests can stand in a fake UART; the screen is written only when both its
// lines and columns are known. The cursor lives in the record (orig_x,
// orig_y) and is written back after every string.
#include "misc.h"
#include "boot/cmdline.h"
#include "boot/early_serial.h"

namespace vorix::boot {

port_io_ops pio_ops;
boot_screen boot_scr;
uint16_t early_serial_base;

namespace {

struct pio_io {
	uint8_t inb(uint16_t port) { return pio_ops.inb(port); }
	void outb(uint8_t v, uint16_t port) { pio_ops.outb(v, port); }
};

void vga_scroll()
{
	uint8_t *v = boot_scr.vidmem;
	uint32_t line = boot_scr.cols * 2;

	for (uint32_t i = 0; i < (boot_scr.lines - 1) * line; i++)
		v[i] = v[i + line];
	for (uint32_t i = (boot_scr.lines - 1) * line; i < boot_scr.lines * line; i += 2)
		v[i] = ' ';
}

} // namespace

void boot_screen_init(const struct boot_params *bp, uintptr_t phys_offset)
{
	if (bp->screen_info.orig_video_mode == 7) {
		boot_scr.vidmem = (uint8_t *)(phys_offset + 0xb0000);
		boot_scr.vidport = 0x3b4;
	} else {
		boot_scr.vidmem = (uint8_t *)(phys_offset + 0xb8000);
		boot_scr.vidport = 0x3d4;
	}
	boot_scr.lines = bp->screen_info.orig_video_lines;
	boot_scr.cols = bp->screen_info.orig_video_cols;
}

void boot_console_init()
{
	char early[32], console[64];
	bool have_early = boot_find_option("earlyprintk", early, sizeof(early)) > 0;
	bool have_console = boot_find_option("console", console, sizeof(console)) > 0;
	pio_io io;

	uint16_t base = boot_serial_setup(io, have_early ? early : nullptr,
					  have_console ? console : nullptr);
	if (base)
		early_serial_base = base;
}

void early_serial_putc(int c)
{
	for (unsigned timeout = 0xffff; timeout; timeout--) {
		if (pio_ops.inb(early_serial_base + UART_LSR) & UART_LSR_THRE)
			break;
		__builtin_ia32_pause();
	}
	pio_ops.outb((uint8_t)c, early_serial_base + UART_TX);
}

void boot_putstr(const char *s)
{
	if (early_serial_base) {
		for (const char *p = s; *p; p++) {
			if (*p == '\n')
				early_serial_putc('\r');
			early_serial_putc(*p);
		}
	}

	struct boot_params *bp = boot_params_ptr;
	uint32_t lines = boot_scr.lines, cols = boot_scr.cols;
	if (!bp || !lines || !cols || !boot_scr.vidmem)
		return;

	uint32_t x = bp->screen_info.orig_x, y = bp->screen_info.orig_y;
	// A cursor the loader left outside the screen starts on its last line.
	if (y >= lines)
		y = lines - 1;
	if (x >= cols)
		x = 0;
	for (; *s; s++) {
		char c = *s;
		if (c == '\n') {
			x = 0;
			if (++y >= lines) {
				vga_scroll();
				y--;
			}
		} else {
			boot_scr.vidmem[(x + cols * y) * 2] = (uint8_t)c;
			if (++x >= cols) {
				x = 0;
				if (++y >= lines) {
					vga_scroll();
					y--;
				}
			}
		}
	}
	bp->screen_info.orig_x = (uint8_t)x;
	bp->screen_info.orig_y = (uint8_t)y;

	uint32_t pos = (x + cols * y) * 2;
	pio_ops.outb(14, boot_scr.vidport);
	pio_ops.outb((pos >> 9) & 0xff, boot_scr.vidport + 1);
	pio_ops.outb(15, boot_scr.vidport);
	pio_ops.outb((pos >> 1) & 0xff, boot_scr.vidport + 1);
}

void boot_puthex(uint32_t v)
{
	char buf[9];

	for (int i = 7; i >= 0; i--, v >>= 4)
		buf[i] = "0123456789abcdef"[v & 15];
	buf[8] = '\0';
	boot_putstr(buf);
}

void boot_warn(const char *msg)
{
	boot_putstr("\n\n");
	boot_putstr(msg);
	boot_putstr("\n\n");
}

void boot_error(const char *msg)
{
	boot_warn(msg);
	boot_putstr(" -- System halted");
	boot_halt();
}

} // namespace vorix::boot
