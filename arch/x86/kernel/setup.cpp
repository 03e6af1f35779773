// Architecture set-up: the early parameters (and with them the early
// console), the initial RAM disk's place, and the command line to parse.
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/bootparam.h>
#include <asm/cpufeature.h>
#include <asm/page.h>
#include <asm/platform.h>
#include <asm/setup.h>
#include <asm/traps.h>
#include <vorix/acpi.h>
#include <vorix/init.h>
#include <vorix/printk.h>

namespace vorix {
void early_params_parse();
void x86_resources_claim();
void x86_memory_setup();

// Physical range of the initial RAM disk, [start, end); 0 when none.
u64 initrd_phys_start, initrd_phys_end;

char *setup_arch()
{
	x86_idt_setup_early_traps();
	early_params_parse();
	cpu_early_identify_boot();

	const setup_header &hdr = boot_params.hdr;
	u64 start = hdr.ramdisk_image | ((u64)boot_params.ext_ramdisk_image << 32);
	u64 size = hdr.ramdisk_size | ((u64)boot_params.ext_ramdisk_size << 32);
	if (start && size) {
		initrd_phys_start = start;
		initrd_phys_end = start + size;
		printk(KERN_INFO "RAMDISK: [mem %#010llx-%#010llx]\n", start, start + size - 1);
	}
	x86_memory_setup();
	x86_resources_claim();

	// Firmware tables and the local APIC: the processors they list become
	// the possible CPUs before the per-CPU areas are laid out.
	lapic_check_x2apic();
	printk(KERN_INFO "APIC: Static calls initialized\n");
	apic_probe_driver();
	acpi_boot_rsdp_phys = boot_params.acpi_rsdp_addr;
	acpi_boot_table_init();
	acpi_boot_early_init();
	acpi_boot_init();
	lapic_init_mappings();
	setup_nr_cpu_ids();
	x86_platform_late_init();
	return boot_command_line;
}
} // namespace vorix
