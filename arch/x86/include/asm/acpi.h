// The x86 side of ACPI: start-up reading of the FADT, MADT and HPET table
// into the local-APIC, IO-APIC and interrupt-source structures, and GSI
// registration in PIC or IO-APIC mode.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct acpi_device_ref; // the device a GSI is registered for (PCI: bus/dev/pin)

struct acpi_pci_gsi_source {
	int bus, device, pin; // pin 1-4 (INTA-INTD)
};

extern bool acpi_irq_routing_off;
extern bool acpi_forced;
extern bool acpi_strict_checks;
extern bool acpi_lapics_found, acpi_ioapics_found;
extern int acpi_irq_mode; // 0 PIC, 1 IO-APIC
extern int isa_gsi_map[16];
extern u16 acpi_irq_overridden; // bit per ISA IRQ the MADT overrode
extern int sci_gsi_overridden;
extern u16 sci_override_flags;
extern bool irq0_override_skip, irq0_override_keep, irq0_pin2_polarity_fix;
extern bool madt_online_capable;
extern bool mptable_update;
extern u64 acpi_lapic_addr;
extern u32 acpi_sci_interrupt;
extern u32 pmtmr_ioport;
extern u64 hpet_address;
extern u8 hpet_blockid;

// ACPI encodings.
constexpr int ACPI_LEVEL_SENSITIVE = 0, ACPI_EDGE_SENSITIVE = 1;
constexpr int ACPI_ACTIVE_HIGH = 0, ACPI_ACTIVE_LOW = 1;

// The three start-up steps.
void acpi_boot_table_init();
void acpi_boot_early_init();
void acpi_boot_init();

int acpi_register_gsi(const acpi_pci_gsi_source *dev, u32 gsi, int trigger, int polarity);
void acpi_unregister_gsi(u32 gsi);
int acpi_gsi_to_irq(u32 gsi, unsigned int *irq);
int isa_irq_gsi_lookup(unsigned int isa_irq, u32 *gsi);
int acpi_map_cpu(u32 apic_id, u32 acpi_id, int *pcpu);
int acpi_unmap_cpu(int cpu);
int acpi_lapic_add(u32 id, u32 acpiid, bool enabled);
// Programs the SCI's trigger into the edge/level control register.
void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger);
// Host tests: forget everything the parsers recorded.
void acpi_boot_reset_for_tests();
} // namespace vorix
