// Accessors over I/O cookies: each access decides between a port
// instruction and a memory access from the cookie's value. The report
// budget is decremented without atomics: under a storm of bad accesses a
// few extra reports are harmless.
#include <asm/io.h>
#include <vorix/bug.h>
#include <vorix/iomap.h>
#include <vorix/printk.h>

namespace vorix {
namespace {
constexpr unsigned long PIO_OFFSET = 0x10000UL;
constexpr unsigned long PIO_MASK = 0x0FFFFUL;
constexpr unsigned long PIO_RESERVED = 0x40000UL;
int bad_io_budget = 10;

void bad_io_access(unsigned long port, const char *access)
{
	if (bad_io_budget > 0) {
		bad_io_budget--;
		WARN(1, KERN_ERR "Bad IO access at port %#lx (%s)\n", port, access);
	}
}

inline u16 swab16(u16 v) { return (u16)((v << 8) | (v >> 8)); }
inline u32 swab32(u32 v) { return __builtin_bswap32(v); }

// is_pio(port), is_mmio(addr): the accessor bodies for the two spaces.
template <typename P, typename M>
inline void io_access(const volatile void *addr, const char *bad, P pio, M mmio)
{
	unsigned long port = (unsigned long)addr;
	if (port >= PIO_RESERVED)
		mmio();
	else if (port > PIO_OFFSET)
		pio((u16)(port & PIO_MASK));
	else
		bad_io_access(port, bad);
}
} // namespace

void __iomem *ioport_map(unsigned long port, unsigned int nr)
{
	if (port > PIO_MASK)
		return nullptr;
	return (void __iomem *)(port + PIO_OFFSET);
}

void ioport_unmap(void __iomem *addr) {}

unsigned int ioread8(const void __iomem *addr)
{
	unsigned int v = 0xFF;
	io_access(addr, "return inb(port)", [&](u16 p) { v = inb(p); }, [&] { v = readb(addr); });
	return v;
}

unsigned int ioread16(const void __iomem *addr)
{
	unsigned int v = 0xFFFF;
	io_access(addr, "return inw(port)", [&](u16 p) { v = inw(p); }, [&] { v = readw(addr); });
	return v;
}

unsigned int ioread16be(const void __iomem *addr)
{
	unsigned int v = 0xFFFF;
	io_access(addr, "return pio_read16be(port)", [&](u16 p) { v = swab16(inw(p)); },
		  [&] { v = swab16(readw(addr)); });
	return v;
}

unsigned int ioread32(const void __iomem *addr)
{
	unsigned int v = 0xFFFFFFFF;
	io_access(addr, "return inl(port)", [&](u16 p) { v = inl(p); }, [&] { v = readl(addr); });
	return v;
}

unsigned int ioread32be(const void __iomem *addr)
{
	unsigned int v = 0xFFFFFFFF;
	io_access(addr, "return pio_read32be(port)", [&](u16 p) { v = swab32(inl(p)); },
		  [&] { v = swab32(readl(addr)); });
	return v;
}

void iowrite8(u8 val, void __iomem *addr)
{
	io_access(addr, "outb(val,port)", [&](u16 p) { outb(val, p); }, [&] { writeb(val, addr); });
}

void iowrite16(u16 val, void __iomem *addr)
{
	io_access(addr, "outw(val,port)", [&](u16 p) { outw(val, p); }, [&] { writew(val, addr); });
}

void iowrite16be(u16 val, void __iomem *addr)
{
	io_access(addr, "pio_write16be(val,port)", [&](u16 p) { outw(swab16(val), p); },
		  [&] { writew(swab16(val), addr); });
}

void iowrite32(u32 val, void __iomem *addr)
{
	io_access(addr, "outl(val,port)", [&](u16 p) { outl(val, p); }, [&] { writel(val, addr); });
}

void iowrite32be(u32 val, void __iomem *addr)
{
	io_access(addr, "pio_write32be(val,port)", [&](u16 p) { outl(swab32(val), p); },
		  [&] { writel(swab32(val), addr); });
}

void ioread8_rep(const void __iomem *addr, void *dst, unsigned long count)
{
	io_access(addr, "insb(port,dst,count)", [&](u16 p) { insb(p, dst, count); }, [&] {
		for (u8 *d = static_cast<u8 *>(dst); (long)count > 0; count--)
			*d++ = readb(addr);
	});
}

void ioread16_rep(const void __iomem *addr, void *dst, unsigned long count)
{
	io_access(addr, "insw(port,dst,count)", [&](u16 p) { insw(p, dst, count); }, [&] {
		for (u16 *d = static_cast<u16 *>(dst); (long)count > 0; count--)
			*d++ = readw(addr);
	});
}

void ioread32_rep(const void __iomem *addr, void *dst, unsigned long count)
{
	io_access(addr, "insl(port,dst,count)", [&](u16 p) { insl(p, dst, count); }, [&] {
		for (u32 *d = static_cast<u32 *>(dst); (long)count > 0; count--)
			*d++ = readl(addr);
	});
}

void iowrite8_rep(void __iomem *addr, const void *src, unsigned long count)
{
	io_access(addr, "outsb(port, src, count)", [&](u16 p) { outsb(p, src, count); }, [&] {
		for (const u8 *s = static_cast<const u8 *>(src); (long)count > 0; count--)
			writeb(*s++, addr);
	});
}

void iowrite16_rep(void __iomem *addr, const void *src, unsigned long count)
{
	io_access(addr, "outsw(port, src, count)", [&](u16 p) { outsw(p, src, count); }, [&] {
		for (const u16 *s = static_cast<const u16 *>(src); (long)count > 0; count--)
			writew(*s++, addr);
	});
}

void iowrite32_rep(void __iomem *addr, const void *src, unsigned long count)
{
	io_access(addr, "outsl(port, src,count)", [&](u16 p) { outsl(p, src, count); }, [&] {
		for (const u32 *s = static_cast<const u32 *>(src); (long)count > 0; count--)
			writel(*s++, addr);
	});
}

void pci_iounmap(pci_dev *dev, void __iomem *addr)
{
	io_access(addr, "", [](u16) {}, [&] { iounmap(addr); });
}

void __iowrite32_copy(void __iomem *to, const void *from, size_t count)
{
	volatile u32 *dst = static_cast<volatile u32 *>(to);
	const u32 *src = static_cast<const u32 *>(from);
	for (size_t k = 0; k < count; k++)
		dst[k] = src[k];
}

void __ioread32_copy(void *to, const void __iomem *from, size_t count)
{
	u32 *dst = static_cast<u32 *>(to);
	const volatile u32 *src = static_cast<const volatile u32 *>(from);
	for (size_t k = 0; k < count; k++)
		dst[k] = src[k];
}

void __iowrite64_copy(void __iomem *to, const void *from, size_t count) { __iowrite32_copy(to, from, count * 2); }

int check_signature(const volatile void __iomem *io_addr, const unsigned char *signature, int length)
{
	const volatile u8 *p = static_cast<const volatile u8 *>(io_addr);
	while (length--) {
		if (readb(p) != *signature)
			return 0;
		p++;
		signature++;
	}
	return 1;
}
} // namespace vorix
