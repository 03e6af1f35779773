// Finding the ACPI root pointer (RSDP) for the kernel: the record's own
// value, else the EFI configuration tables, else the BIOS areas (the first
// KiB of the extended BIOS data area and 0xE0000-0xFFFFF).
//
// Physical memory is read at boot_phys_offset + address: 0 at boot, a fake
// memory buffer in the host tests.
#include "misc.h"

namespace vorix::boot {

uintptr_t boot_phys_offset;

namespace {

const uint8_t *phys(uint32_t addr)
{
	return (const uint8_t *)(boot_phys_offset + addr);
}

uint32_t rd32(uint32_t addr)
{
	uint32_t v;
	__builtin_memcpy(&v, phys(addr), 4);
	return v;
}

uint8_t sum(const uint8_t *p, unsigned n)
{
	uint8_t s = 0;
	while (n--)
		s += *p++;
	return s;
}

struct efi_guid {
	uint8_t b[16];
};
// ACPI 2.0: 8868e871-e4f1-11d3-bc22-0080c73c8881; ACPI 1.0:
// eb9d2d30-2d88-11d3-9a16-0090273fc14d (in memory order).
constexpr efi_guid ACPI_20_GUID = { { 0x71, 0xe8, 0x68, 0x88, 0xf1, 0xe4, 0xd3, 0x11, 0xbc, 0x22,
				      0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81 } };
constexpr efi_guid ACPI_10_GUID = { { 0x30, 0x2d, 0x9d, 0xeb, 0x88, 0x2d, 0xd3, 0x11, 0x9a, 0x16,
				      0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } };

// Searches the configuration table for one GUID; 0 when absent. *stop is set
// when an entry's address is out of reach (ends the whole search).
uint32_t efi_config_lookup(uint32_t table, uint32_t count, bool is64, const efi_guid &guid,
			   bool *stop)
{
	uint32_t esize = is64 ? 24 : 20;

	for (uint32_t i = 0; i < count; i++) {
		uint32_t e = table + i * esize;
		uint32_t addr = rd32(e + 16);
		if (is64 && rd32(e + 20)) {
			boot_putstr("Error: EFI config table entry located above 4GB.\n");
			*stop = true;
			return 0;
		}
		if (!__builtin_memcmp(phys(e), guid.b, 16))
			return addr;
	}
	return 0;
}

uint32_t efi_find_rsdp(const struct boot_params *bp)
{
	const efi_info &ei = bp->efi_info;
	bool is64;

	if (!__builtin_memcmp(&ei.efi_loader_signature, EFI64_LOADER_SIGNATURE, 4)) {
		is64 = true;
	} else if (!__builtin_memcmp(&ei.efi_loader_signature, EFI32_LOADER_SIGNATURE, 4)) {
		is64 = false;
	} else {
		boot_putstr("No EFI environment detected.\n");
		return 0;
	}
	if (ei.efi_systab_hi || ei.efi_memmap_hi) {
		boot_putstr("EFI system table is located above 4GB and cannot be accessed.\n");
		return 0;
	}
	uint32_t systab = ei.efi_systab;
	if (!systab) {
		boot_putstr("EFI system table not found.");
		boot_error("EFI support advertised, but unable to locate system table.");
	}
	uint32_t table, count;
	if (is64) {
		count = rd32(systab + 0x68);
		table = rd32(systab + 0x70);
		if (rd32(systab + 0x74))
			table = 0;
	} else {
		count = rd32(systab + 0x40);
		table = rd32(systab + 0x44);
	}
	if (!table)
		boot_error("EFI config table not found.");

	bool stop = false;
	uint32_t rsdp = efi_config_lookup(table, count, is64, ACPI_20_GUID, &stop);
	if (!rsdp && !stop)
		rsdp = efi_config_lookup(table, count, is64, ACPI_10_GUID, &stop);
	if (!rsdp)
		boot_putstr("Error getting RSDP address.\n");
	return rsdp;
}

} // namespace

// Scans [start, start + len) on 16-byte boundaries for a valid root pointer.
uint32_t boot_rsdp_scan(uint32_t start, uint32_t len)
{
	for (uint32_t off = 0; off < len; off += 16) {
		const uint8_t *p = phys(start + off);
		if (__builtin_memcmp(p, "RSD PTR ", 8))
			continue;
		if (sum(p, 20))
			continue;
		if (p[15] > 1 && sum(p, 36))
			continue;
		return start + off;
	}
	return 0;
}

uint32_t boot_find_rsdp()
{
	const struct boot_params *bp = boot_params_ptr;

	if (bp->acpi_rsdp_addr)
		return (uint32_t)bp->acpi_rsdp_addr;
	uint32_t rsdp = efi_find_rsdp(bp);
	if (rsdp)
		return rsdp;

	uint16_t ebda_seg;
	__builtin_memcpy(&ebda_seg, phys(0x40e), 2);
	if (ebda_seg > 0x40) {
		rsdp = boot_rsdp_scan((uint32_t)ebda_seg << 4, 1024);
		if (rsdp)
			return rsdp;
	}
	return boot_rsdp_scan(0xe0000, 0x20000);
}

} // namespace vorix::boot
