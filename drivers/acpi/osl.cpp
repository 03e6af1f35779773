// Start-up access to firmware tables: through the direct map where it
// reaches, else through a 16-page fixed window that holds one mapping at a
// time (the table reader never keeps two tables mapped at once).
#include <asm/fixmap.h>
#include <asm/page.h>
#include <asm/setup.h>
#include <vorix/acpi.h>
#include <vorix/printk.h>

namespace vorix {
namespace {
bool window_busy;

void *early_map(u64 phys, u32 len)
{
	if (phys + len <= ((u64)x86_max_pfn_mapped << PAGE_SHIFT))
		return __va((unsigned long)phys);
	u64 first = phys & ~(u64)(PAGE_SIZE - 1);
	unsigned int pages = (unsigned int)((phys + len - first + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (window_busy || pages > FIX_ACPI_END - FIX_ACPI_BEGIN + 1 || phys + len > 0x100000000ull) {
		printk(KERN_WARNING "ACPI: cannot map 0x%llx+%u at start-up\n", (unsigned long long)phys, len);
		return nullptr;
	}
	window_busy = true;
	// Slots count downwards: the window's lowest address is its last slot.
	for (unsigned int i = 0; i < pages; i++)
		x86_fixmap_set_slot(FIX_ACPI_END - i, (phys_addr_t)(first + i * PAGE_SIZE), PAGE_KERNEL_RO);
	return reinterpret_cast<void *>(fix_to_virt(FIX_ACPI_END) + (unsigned long)(phys - first));
}

void early_unmap(void *virt, u32)
{
	unsigned long v = reinterpret_cast<unsigned long>(virt);
	if (v >= fix_to_virt(FIX_ACPI_END) && v < fix_to_virt(FIX_ACPI_BEGIN) + PAGE_SIZE) {
		for (unsigned int s = FIX_ACPI_BEGIN; s <= FIX_ACPI_END; s++)
			x86_fixmap_set_slot(s, 0, 0);
		window_busy = false;
	}
}
} // namespace

extern const acpi_os_ops acpi_os_early = { early_map, early_unmap };
} // namespace vorix
