// Test doubles for the decompressor's hardware: a 16550-like UART behind
// pio_ops (with its divisor latch), a record with a command line, and a boot
// heap of host memory. Each test builds one BootFake; it resets the
// decompressor's globals on construction and destruction.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "compressed/misc.h"

namespace vb = vorix::boot;

struct FakeUart {
	uint16_t base = 0x3f8;
	std::map<uint16_t, uint8_t> regs;	// by port, divisor latch apart
	uint8_t dll = 0, dlh = 0;
	std::string sent;			// bytes written to the transmit register
	std::vector<std::pair<uint16_t, uint8_t>> writes;

	bool dlab() const
	{
		auto it = regs.find(base + 3);
		return it != regs.end() && (it->second & 0x80);
	}
	uint8_t inb(uint16_t port)
	{
		if (port == base + 5)
			return 0x20;	// transmit holding register empty
		if (dlab() && port == base)
			return dll;
		if (dlab() && port == base + 1)
			return dlh;
		return regs[port];
	}
	void outb(uint8_t v, uint16_t port)
	{
		writes.push_back({ port, v });
		if (dlab() && port == base) {
			dll = v;
		} else if (dlab() && port == base + 1) {
			dlh = v;
		} else if (port == base) {
			sent.push_back((char)v);
		} else {
			regs[port] = v;
		}
	}
	uint32_t divisor() const { return dll | dlh << 8; }
};

inline FakeUart *g_uart;

struct BootFake {
	FakeUart uart;
	boot_params bp{};
	std::string cmdline;
	std::vector<uint8_t> heap = std::vector<uint8_t>(vb::BOOT_HEAP_SIZE);

	explicit BootFake(std::string cl = "", uint16_t uart_base = 0x3f8) : cmdline(std::move(cl))
	{
		reset_globals();
		g_uart = &uart;
		uart.base = uart_base;
		vb::pio_ops = vb::port_io_ops{
			[](uint16_t p) { return g_uart->inb(p); },
			[](uint8_t v, uint16_t p) { g_uart->outb(v, p); },
			[](uint16_t v, uint16_t p) {
				g_uart->outb(v & 0xff, p);
				g_uart->outb(v >> 8, p + 1);
			},
		};
		bp.hdr.cmd_line_ptr = (uint32_t)(uintptr_t)cmdline.c_str();
		vb::boot_params_ptr = &bp;
		vb::boot_heap_init(heap.data(), heap.size());
	}
	~BootFake()
	{
		reset_globals();
		g_uart = nullptr;
	}
	// Sends the console's output to the fake UART.
	void console_on() { vb::early_serial_base = uart.base; }

	static void reset_globals()
	{
		vb::boot_params_ptr = nullptr;
		vb::early_serial_base = 0;
		vb::boot_scr = vb::boot_screen{};
		vb::boot_heap_st = vb::boot_heap_state{};
		vb::boot_phys_offset = 0;
	}
};

// Collects the messages given to an error callback.
inline std::vector<std::string> g_errors;
inline void record_error(const char *msg)
{
	g_errors.push_back(msg);
}
