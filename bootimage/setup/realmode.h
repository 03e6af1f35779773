// Real-mode helpers of the set-up: port I/O, the I/O delay, and access to
// memory outside the set-up segment through FS and GS. Only for the files
// that run on the hardware; the host tests never include this.
#pragma once
#include "setup.h"

namespace vorix {

inline u8 inb(u16 port)
{
	u8 v;
	asm volatile("inb %1, %0" : "=a"(v) : "dN"(port));
	return v;
}
inline void outb(u8 v, u16 port)
{
	asm volatile("outb %0, %1" : : "a"(v), "dN"(port));
}
inline void outw(u16 v, u16 port)
{
	asm volatile("outw %0, %1" : : "a"(v), "dN"(port));
}
// A write to the POST port takes about a microsecond on the ISA bus.
inline void io_delay()
{
	outb(0, 0x80);
}

inline void set_fs(u16 seg)
{
	asm volatile("movw %0, %%fs" : : "rm"(seg));
}
inline u16 fs()
{
	u16 seg;
	asm volatile("movw %%fs, %0" : "=rm"(seg));
	return seg;
}
inline void set_gs(u16 seg)
{
	asm volatile("movw %0, %%gs" : : "rm"(seg));
}
inline u8 rdfs8(u16 addr)
{
	u8 v;
	asm volatile("movb %%fs:%1, %0" : "=q"(v) : "m"(*(u8 *)(uintptr_t)addr));
	return v;
}
inline u16 rdfs16(u16 addr)
{
	u16 v;
	asm volatile("movw %%fs:%1, %0" : "=r"(v) : "m"(*(u16 *)(uintptr_t)addr));
	return v;
}
inline u32 rdfs32(u16 addr)
{
	u32 v;
	asm volatile("movl %%fs:%1, %0" : "=r"(v) : "m"(*(u32 *)(uintptr_t)addr));
	return v;
}
inline void wrfs32(u32 v, u16 addr)
{
	asm volatile("movl %1, %%fs:%0" : "+m"(*(u32 *)(uintptr_t)addr) : "ri"(v));
}
inline u32 rdgs32(u16 addr)
{
	u32 v;
	asm volatile("movl %%gs:%1, %0" : "=r"(v) : "m"(*(u32 *)(uintptr_t)addr));
	return v;
}

// The processor's port instructions, as the hooks through which the serial
// console reaches the UART.
struct port_io_ops {
	u8 (*inb)(u16 port);
	void (*outb)(u8 v, u16 port);
	void (*outw)(u16 v, u16 port);
};
extern port_io_ops pio_ops;

// The object the shared UART code expects: inb(port), outb(value, port).
struct pio_adapter {
	u8 inb(u16 port) const { return pio_ops.inb(port); }
	void outb(u8 v, u16 port) const { pio_ops.outb(v, port); }
};

} // namespace vorix
