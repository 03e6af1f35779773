// Fixed mappings: page-sized slots counted down from FIXADDR_TOP, set at
// start-up or by their single owner. Slot n maps at FIXADDR_TOP - n pages.
#pragma once
#include <asm/pgtable_areas.h>
#include <vorix/types.h>

namespace vorix {
enum fixed_slot : unsigned int {
	FIX_HOLE = 0,
	FIX_APIC_BASE = 2,
	FIX_IO_APIC_BASE_0 = 3,
	FIX_IO_APIC_BASE_END = FIX_IO_APIC_BASE_0 + 64 - 1,
	// FIX_KMAP_BEGIN .. FIX_KMAP_END: the kmap_local slots.
	// A window for start-up reads of firmware tables above the direct map.
	FIX_ACPI_BEGIN = 200,
	FIX_ACPI_END = FIX_ACPI_BEGIN + 16 - 1,
};
static_assert(FIX_IO_APIC_BASE_END < FIX_KMAP_BEGIN && FIX_ACPI_BEGIN > FIX_KMAP_END);

void x86_fixmap_set_slot(unsigned int slot, phys_addr_t phys, unsigned long prot);
inline unsigned long fix_to_virt(unsigned int slot) { return FIXADDR_TOP - slot * PAGE_SIZE; }
} // namespace vorix
