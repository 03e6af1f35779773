// Early UART console set-up, shared by the 16-bit set-up and the decompressor.
//
// Interface:
//   boot_parse_earlyprintk(value, &choice)   "earlyprintk=" value -> port, rate
//   boot_parse_console_uart(value, &choice)  "console=uart8250,io,..." -> port, rate
//   early_serial_init(io, port, baud)        program the UART (8n1, no interrupts)
//   early_serial_probe_baud(io, port)        rate the UART is already set to
//   boot_serial_setup(io, earlyprintk, console)  the whole choice; returns the base or 0
// `io` is any object with inb(port) and outb(value, port); the boot code hands in
// the processor's port instructions, the host tests a fake UART.
// A divisor is never zero: a rate above 115200 is clamped to divisor 1 (and a
// very low one to 0xffff), and a UART whose divisor latch reads back 0 is
// taken to run at 9600 baud.
#pragma once
#include <stdint.h>
#include "boot/string.h"

namespace vorix::boot {

constexpr uint16_t EARLY_SERIAL_DEFAULT_PORT = 0x3f8;
constexpr uint32_t EARLY_SERIAL_DEFAULT_BAUD = 9600;
constexpr uint32_t EARLY_SERIAL_CLOCK = 115200;

// UART registers, relative to the base.
constexpr uint16_t UART_TX = 0, UART_DLL = 0, UART_IER = 1, UART_DLH = 1, UART_FCR = 2,
		   UART_LCR = 3, UART_MCR = 4, UART_LSR = 5;
constexpr uint8_t UART_LCR_DLAB = 0x80, UART_LSR_THRE = 0x20;

struct early_serial_choice {
	uint32_t port;	// 0: none
	uint32_t baud;	// 0: read back from the UART
};

inline uint32_t early_serial_divisor(uint32_t baud)
{
	if (!baud)
		baud = EARLY_SERIAL_DEFAULT_BAUD;
	uint32_t div = EARLY_SERIAL_CLOCK / baud;
	if (div > 0xffff)	// the latch holds 16 bits
		div = 0xffff;
	return div ? div : 1;
}

// Parses an "earlyprintk" value: "serial[,0xPORT|,ttySn][,baud]" or
// "ttySn[,baud]". Returns true when it names a port.
inline bool boot_parse_earlyprintk(const char *arg, early_serial_choice *c)
{
	const char *e;
	unsigned pos = 0;

	c->port = 0;
	c->baud = EARLY_SERIAL_DEFAULT_BAUD;
	if (!boot_strncmp(arg, "serial", 6)) {
		c->port = EARLY_SERIAL_DEFAULT_PORT;
		pos = 6;
	}
	if (arg[pos] == ',')
		pos++;
	if (pos == 7 && !boot_strncmp(arg + pos, "0x", 2)) {
		unsigned long long port = simple_strtoull(arg + pos, &e, 16);
		if (port == 0 || port > 0xffff || e == arg + pos) {
			c->port = EARLY_SERIAL_DEFAULT_PORT;
		} else {
			c->port = (uint32_t)port;
			pos = e - arg;
		}
	} else if (!boot_strncmp(arg + pos, "ttyS", 4)) {
		pos += 4;
		c->port = arg[pos] == '1' ? 0x2f8 : EARLY_SERIAL_DEFAULT_PORT;
		if (arg[pos])
			pos++;
	}
	if (arg[pos] == ',')
		pos++;
	unsigned long long baud = simple_strtoull(arg + pos, &e, 0);
	if (baud && baud <= 0xffffffffull && e != arg + pos)
		c->baud = (uint32_t)baud;
	return c->port != 0;
}

// Parses a "console" value of the form "uart8250,io,PORT[,baud]" or
// "uart,io,PORT[,baud]". Without a rate, baud is 0: read it back.
inline bool boot_parse_console_uart(const char *arg, early_serial_choice *c)
{
	const char *e;

	c->port = 0;
	c->baud = EARLY_SERIAL_DEFAULT_BAUD;
	if (!boot_strncmp(arg, "uart8250,io,", 12))
		arg += 12;
	else if (!boot_strncmp(arg, "uart,io,", 8))
		arg += 8;
	else
		return false;
	unsigned long long port = simple_strtoull(arg, &e, 0);
	if (port > 0xffff)
		return false;
	c->port = (uint32_t)port;
	if (*e == ',') {
		unsigned long long baud = simple_strtoull(e + 1, &e, 0);
		c->baud = baud && baud <= 0xffffffffull ? (uint32_t)baud : EARLY_SERIAL_DEFAULT_BAUD;
	} else {
		c->baud = 0;
	}
	return c->port != 0;
}

template <typename Io>
void early_serial_init(Io &io, uint16_t port, uint32_t baud)
{
	uint32_t div = early_serial_divisor(baud);

	io.outb(0x03, port + UART_LCR);	// 8 data bits, no parity, one stop bit
	io.outb(0x00, port + UART_IER);	// no interrupts
	io.outb(0x00, port + UART_FCR);	// no FIFO
	io.outb(0x03, port + UART_MCR);	// DTR and RTS
	uint8_t lcr = io.inb(port + UART_LCR);
	io.outb(lcr | UART_LCR_DLAB, port + UART_LCR);
	io.outb(div & 0xff, port + UART_DLL);
	io.outb((div >> 8) & 0xff, port + UART_DLH);
	io.outb(lcr & ~UART_LCR_DLAB, port + UART_LCR);
}

template <typename Io>
uint32_t early_serial_probe_baud(Io &io, uint16_t port)
{
	uint8_t lcr = io.inb(port + UART_LCR);
	io.outb(lcr | UART_LCR_DLAB, port + UART_LCR);
	uint32_t div = io.inb(port + UART_DLL) | (uint32_t)io.inb(port + UART_DLH) << 8;
	io.outb(lcr, port + UART_LCR);
	return div ? EARLY_SERIAL_CLOCK / div : EARLY_SERIAL_DEFAULT_BAUD;
}

// The whole choice: "earlyprintk" first, "console" only when that named no
// port. Either value may be null (option absent). Returns the base set up, or 0.
template <typename Io>
uint16_t boot_serial_setup(Io &io, const char *earlyprintk, const char *console)
{
	early_serial_choice c{};

	if (earlyprintk && boot_parse_earlyprintk(earlyprintk, &c)) {
		early_serial_init(io, (uint16_t)c.port, c.baud);
		return (uint16_t)c.port;
	}
	if (console && boot_parse_console_uart(console, &c)) {
		uint32_t baud = c.baud ? c.baud : early_serial_probe_baud(io, (uint16_t)c.port);
		early_serial_init(io, (uint16_t)c.port, baud);
		return (uint16_t)c.port;
	}
	return 0;
}

} // namespace vorix::boot
