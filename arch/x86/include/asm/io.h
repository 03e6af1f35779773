// Port I/O and memory-mapped register access.
//
// Port instructions: single (inb..outl) and string (insb..outsl) forms.
// Memory-mapped registers: one volatile load or store of the width
// (readb..writel). Host builds route port I/O to the test stand-ins (a
// user process cannot execute port instructions).
#pragma once
#include <vorix/types.h>

namespace vorix {
#ifdef __VORIX_HOST__
u32 host_port_in(u16 port, int width);
void host_port_out(u32 v, u16 port, int width);
static inline u8 inb(u16 port) { return (u8)host_port_in(port, 1); }
static inline u16 inw(u16 port) { return (u16)host_port_in(port, 2); }
static inline u32 inl(u16 port) { return host_port_in(port, 4); }
static inline void outb(u8 v, u16 port) { host_port_out(v, port, 1); }
static inline void outw(u16 v, u16 port) { host_port_out(v, port, 2); }
static inline void outl(u32 v, u16 port) { host_port_out(v, port, 4); }
static inline void insb(u16 port, void *dst, unsigned long n)
{
	for (u8 *p = static_cast<u8 *>(dst); n--; p++)
		*p = inb(port);
}
static inline void insw(u16 port, void *dst, unsigned long n)
{
	for (u16 *p = static_cast<u16 *>(dst); n--; p++)
		*p = inw(port);
}
static inline void insl(u16 port, void *dst, unsigned long n)
{
	for (u32 *p = static_cast<u32 *>(dst); n--; p++)
		*p = inl(port);
}
static inline void outsb(u16 port, const void *src, unsigned long n)
{
	for (const u8 *p = static_cast<const u8 *>(src); n--; p++)
		outb(*p, port);
}
static inline void outsw(u16 port, const void *src, unsigned long n)
{
	for (const u16 *p = static_cast<const u16 *>(src); n--; p++)
		outw(*p, port);
}
static inline void outsl(u16 port, const void *src, unsigned long n)
{
	for (const u32 *p = static_cast<const u32 *>(src); n--; p++)
		outl(*p, port);
}
#else
static inline u8 inb(u16 port)
{
	u8 v;
	asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
	return v;
}
static inline u16 inw(u16 port)
{
	u16 v;
	asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
	return v;
}
static inline u32 inl(u16 port)
{
	u32 v;
	asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
	return v;
}
static inline void outb(u8 v, u16 port) { asm volatile("outb %0, %1" ::"a"(v), "Nd"(port)); }
static inline void outw(u16 v, u16 port) { asm volatile("outw %0, %1" ::"a"(v), "Nd"(port)); }
static inline void outl(u32 v, u16 port) { asm volatile("outl %0, %1" ::"a"(v), "Nd"(port)); }
static inline void insb(u16 port, void *dst, unsigned long n)
{
	asm volatile("rep insb" : "+D"(dst), "+c"(n) : "d"(port) : "memory");
}
static inline void insw(u16 port, void *dst, unsigned long n)
{
	asm volatile("rep insw" : "+D"(dst), "+c"(n) : "d"(port) : "memory");
}
static inline void insl(u16 port, void *dst, unsigned long n)
{
	asm volatile("rep insl" : "+D"(dst), "+c"(n) : "d"(port) : "memory");
}
static inline void outsb(u16 port, const void *src, unsigned long n)
{
	asm volatile("rep outsb" : "+S"(src), "+c"(n) : "d"(port));
}
static inline void outsw(u16 port, const void *src, unsigned long n)
{
	asm volatile("rep outsw" : "+S"(src), "+c"(n) : "d"(port));
}
static inline void outsl(u16 port, const void *src, unsigned long n)
{
	asm volatile("rep outsl" : "+S"(src), "+c"(n) : "d"(port));
}
#endif

// The short delay legacy chips need between accesses: a write to the
// unused diagnostic port 0x80 takes about a microsecond on the ISA bus.
static inline void io_delay() { outb(0, 0x80); }

static inline u8 readb(const volatile void *addr) { return *static_cast<const volatile u8 *>(addr); }
static inline u16 readw(const volatile void *addr) { return *static_cast<const volatile u16 *>(addr); }
static inline u32 readl(const volatile void *addr) { return *static_cast<const volatile u32 *>(addr); }
static inline void writeb(u8 v, volatile void *addr) { *static_cast<volatile u8 *>(addr) = v; }
static inline void writew(u16 v, volatile void *addr) { *static_cast<volatile u16 *>(addr) = v; }
static inline void writel(u32 v, volatile void *addr) { *static_cast<volatile u32 *>(addr) = v; }

// Uncached, strictly uncached and write-combining mappings of physical
// ranges (the address-space layer's).
void *ioremap(phys_addr_t phys, size_t size);
void *ioremap_uc(phys_addr_t phys, size_t size);
void *ioremap_wc(phys_addr_t phys, size_t size);
void iounmap(volatile void *addr);
} // namespace vorix
