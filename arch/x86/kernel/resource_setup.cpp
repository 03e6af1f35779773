// Start-up claims of the PC's fixed ranges: the firmware memory map's RAM
// as "System RAM" in the memory tree, and the legacy I/O ports of the
// chipset's fixed devices in the port tree, so that no driver claims them
// by mistake.
#include <asm/setup.h>
#include <vorix/resource.h>

namespace vorix {
namespace {
resource e820_res[E820_MAX_ENTRIES_ZEROPAGE];

resource legacy_ports[] = {
	{ 0x00, 0x1f, "dma1", IORESOURCE_BUSY | IORESOURCE_IO, 0, nullptr, nullptr, nullptr },
	{ 0x20, 0x21, "pic1", IORESOURCE_BUSY | IORESOURCE_IO, 0, nullptr, nullptr, nullptr },
	{ 0x40, 0x43, "timer0", IORESOURCE_BUSY | IORESOURCE_IO, 0, nullptr, nullptr, nullptr },
	{ 0x50, 0x53, "timer1", IORESOURCE_BUSY | IORESOURCE_IO, 0, nullptr, nullptr, nullptr },
	{ 0x60, 0x60, "keyboard", IORESOURCE_BUSY | IORESOURCE_IO, 0, nullptr, nullptr, nullptr },
	{ 0x64, 0x64, "keyboard", IORESOURCE_BUSY | IORESOURCE_IO, 0, nullptr, nullptr, nullptr },
	{ 0x80, 0x8f, "dma page reg", IORESOURCE_BUSY | IORESOURCE_IO, 0, nullptr, nullptr, nullptr },
	{ 0xa0, 0xa1, "pic2", IORESOURCE_BUSY | IORESOURCE_IO, 0, nullptr, nullptr, nullptr },
	{ 0xc0, 0xdf, "dma2", IORESOURCE_BUSY | IORESOURCE_IO, 0, nullptr, nullptr, nullptr },
	{ 0xf0, 0xff, "fpu", IORESOURCE_BUSY | IORESOURCE_IO, 0, nullptr, nullptr, nullptr },
};
} // namespace

void x86_resources_claim()
{
	unsigned int n = boot_params.e820_entries;
	if (n > E820_MAX_ENTRIES_ZEROPAGE)
		n = E820_MAX_ENTRIES_ZEROPAGE;
	for (unsigned int i = 0; i < n; i++) {
		const boot_e820_entry &e = boot_params.e820_table[i];
		if (e.type != E820_TYPE_RAM || !e.size || e.addr > 0xffffffffull)
			continue;
		u64 end = e.addr + e.size - 1;
		resource *r = &e820_res[i];
		r->start = (resource_size_t)e.addr;
		r->end = end > 0xffffffffull ? 0xffffffffu : (resource_size_t)end;
		r->name = "System RAM";
		r->flags = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
		insert_resource(&iomem_resource, r);
	}
	for (resource &r : legacy_ports)
		request_resource(&ioport_resource, &r);
}
} // namespace vorix
