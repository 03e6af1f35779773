// Start-up reading of the firmware tables into the APIC structures: QEMU's
// own tables of the pc machine (one and four CPUs), then hand-made MADTs for
// the override rules, the SCI and malformed entries.
#include <gtest/gtest.h>
#include <asm/acpi.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <vorix/acpi.h>
#include <vorix/errno.h>
#include <string>
#include "arch/x86/apic_fixture.h"
#include "drivers/acpi/acpi_fixture.h"
#include "shim/printk.h"

using namespace vorix;
using namespace acpi_fixture;
using apic_fixture::Machine;

namespace {
void boot_tables()
{
	acpi_boot_table_init();
	acpi_boot_early_init();
	acpi_boot_init();
}

struct Fixture {
	Machine machine;
	FakePhys phys;
	Fixture() { acpi_boot_reset_for_tests(); }
	~Fixture() { acpi_boot_reset_for_tests(); }
};

// The interrupt source recorded for ISA IRQ `irq`, or null.
const mpc_intsrc *isa_source(int irq)
{
	for (int i = 0; i < mp_irq_entries; i++)
		if (mp_irqs[i].srcbus == 0 && mp_irqs[i].srcbusirq == irq)
			return &mp_irqs[i];
	return nullptr;
}

Bytes fadt(uint16_t sci, uint8_t rev = 1)
{
	Bytes body(80, 0);
	memcpy(body.data() + 46 - 36, &sci, 2);
	uint32_t pm = 0x608;
	memcpy(body.data() + 76 - 36, &pm, 4);
	return make_table("FACP", rev, body);
}

TEST(AcpiBoot, QemuPcFourCpus)
{
	Fixture f;
	load_qemu_pc(f.phys, 4);
	vorix_shim::printk_clear();
	boot_tables();
	std::string log = vorix_shim::printk_log_plain();

	EXPECT_EQ(cpu_possible_mask->bits[0], 0xfu);
	EXPECT_EQ(cpu_present_mask->bits[0], 0xfu);
	EXPECT_EQ(registered_cpus, 4u);
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		EXPECT_EQ(x86_cpu_to_apicid[cpu], cpu);
		EXPECT_EQ(x86_cpu_to_acpiid[cpu], cpu);
	}
	EXPECT_EQ(acpi_lapic_addr, 0xfee00000u);
	EXPECT_TRUE(firmware_pcat_compatible);
	EXPECT_EQ(pmtmr_ioport, 0x608u);
	EXPECT_EQ(acpi_sci_interrupt, 9u);
	EXPECT_EQ(hpet_address, 0xfed00000u);
	EXPECT_EQ(acpi_irq_mode, 1);
	EXPECT_TRUE(acpi_ioapics_found);

	for (const char *line : {
		     "IOAPIC[0]: apic_id 0, version 32, address 0xfec00000, GSI 0-23",
		     "ACPI: INT_SRC_OVR (bus 0 bus_irq 0 global_irq 2 dfl dfl)",
		     "ACPI: INT_SRC_OVR (bus 0 bus_irq 9 global_irq 9 high level)",
		     "ACPI: LAPIC_NMI (acpi_id[0xff] dfl dfl lint[0x1])",
		     "ACPI: Using ACPI (MADT) for SMP configuration information",
		     "ACPI: HPET id: 0x8086a201 base: 0xfed00000",
		     "ACPI: PM-Timer IO Port: 0x608",
	     })
		EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

	// The timer moved to pin 2; nothing else may claim that pin.
	EXPECT_EQ(isa_gsi_map[0], 2);
	EXPECT_EQ(isa_gsi_map[2], -1);
	ASSERT_NE(isa_source(0), nullptr);
	EXPECT_EQ(isa_source(0)->dstirq, 2);
	EXPECT_EQ(isa_source(2), nullptr);
	// The SCI's override is level, active high; the other ISA lines
	// conform to the bus.
	EXPECT_EQ(sci_gsi_overridden, 9);
	ASSERT_NE(isa_source(9), nullptr);
	EXPECT_EQ(isa_source(9)->irqflag, 0xd);
	ASSERT_NE(isa_source(8), nullptr);
	EXPECT_EQ(isa_source(8)->irqflag, 0);
	EXPECT_EQ(isa_source(8)->dstirq, 8);
	EXPECT_EQ(mp_irq_entries, 15);

	int trig, pol;
	ASSERT_EQ(gsi_override_lookup(9, &trig, &pol), 0);
	EXPECT_EQ(trig, 1);
	EXPECT_EQ(pol, 0);
	ASSERT_EQ(gsi_override_lookup(2, &trig, &pol), 0);
	EXPECT_EQ(trig, 0);
	EXPECT_EQ(pol, 0);
	u32 gsi;
	ASSERT_EQ(isa_irq_gsi_lookup(0, &gsi), 0);
	EXPECT_EQ(gsi, 2u);
	EXPECT_EQ(isa_irq_gsi_lookup(2, &gsi), -1);
}

TEST(AcpiBoot, QemuPcOneCpuStaysOne)
{
	Fixture f;
	load_qemu_pc(f.phys, 1);
	boot_tables();
	EXPECT_EQ(cpu_possible_mask->bits[0], 1u);
	EXPECT_EQ(registered_cpus, 1u);
	setup_nr_cpu_ids();
	EXPECT_EQ(nr_cpu_ids, 1u);
	nr_cpu_ids = 8;
}

TEST(AcpiBoot, InterruptSourceOverrides)
{
	struct Case {
		const char *name;
		Bytes ovr;
		bool skip_irq0, pin2_fix;
		int isa, want_gsi, want_flags; // want_flags -1: no source for `isa`
		const char *message;
	} cases[] = {
		{ "irq0 to pin2, low, no fix", madt_override(0, 2, 0x7), false, false, 0, 2, 0x7, nullptr },
		{ "irq0 to pin2, low, fixed", madt_override(0, 2, 0x7), false, true, 0, 2, 0x4,
		  "ACPI: BIOS IRQ0 pin2 override: forcing polarity to high active." },
		{ "irq0 skipped", madt_override(0, 2, 0), true, false, 0, 0, 0, "ACPI: BIOS IRQ0 override ignored." },
		{ "irq0 level becomes edge", madt_override(0, 2, 0xd), false, false, 0, 2, 0x5, nullptr },
		{ "irq9 to gsi 20", madt_override(9, 20, 0xf), false, false, 9, 20, 0xf, nullptr },
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		Fixture f;
		irq0_override_skip = c.skip_irq0;
		irq0_pin2_polarity_fix = c.pin2_fix;
		load_tables(f.phys, { fadt(9), make_madt({ madt_lapic(0, 0, 1), madt_ioapic(0, 0xfec00000, 0), c.ovr }) });
		vorix_shim::printk_clear();
		boot_tables();
		EXPECT_EQ(isa_gsi_map[c.isa], c.want_gsi);
		const mpc_intsrc *s = isa_source(c.isa);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->dstirq, c.want_gsi);
		EXPECT_EQ(s->irqflag, c.want_flags);
		if (c.message) {
			EXPECT_NE(vorix_shim::printk_log_plain().find(c.message), std::string::npos);
		}
		if (c.want_gsi != c.isa && c.want_gsi < 16) {
			EXPECT_EQ(isa_gsi_map[c.want_gsi], -1);
		}
	}
}

TEST(AcpiBoot, SciWithoutOverrideIsLevelLow)
{
	for (const char *opt : { "", "edge" }) {
		SCOPED_TRACE(opt);
		Fixture f;
		if (*opt)
			sci_override_flags = 1 << 2;
		load_tables(f.phys, { fadt(9), make_madt({ madt_lapic(0, 0, 1), madt_ioapic(0, 0xfec00000, 0) }) });
		boot_tables();
		EXPECT_EQ(sci_gsi_overridden, 9);
		ASSERT_NE(isa_source(9), nullptr);
		EXPECT_EQ(isa_source(9)->irqflag, *opt ? 0x7 : 0xf);
	}
}

TEST(AcpiBoot, ProcessorEntries)
{
	Fixture f;
	Bytes x2apic = { 9, 16, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0 };
	load_tables(f.phys, { fadt(9), make_madt({ madt_lapic(0, 0, 1), madt_lapic(1, 0xff, 1), madt_lapic(2, 2, 0),
						   madt_lapic(3, 3, 1), madt_lapic(4, 3, 1), x2apic,
						   madt_ioapic(0, 0xfec00000, 0) }) });
	vorix_shim::printk_clear();
	boot_tables();
	// 0xff is no processor; a disabled one is only counted; the same
	// APIC ID twice is the same CPU.
	EXPECT_EQ(cpu_possible_mask->bits[0], 0x3u);
	EXPECT_EQ(x86_cpu_to_apicid[1], 3u);
	EXPECT_EQ(ignored_cpus, 1u);
	EXPECT_NE(vorix_shim::printk_log_plain().find("ACPI: x2apic entry ignored"), std::string::npos);
	EXPECT_EQ(acpi_lapic_add(0x100, 9, true), -EINVAL);
	EXPECT_NE(vorix_shim::printk_log_plain().find("ACPI: skipped apicid that is too big"), std::string::npos);
}

TEST(AcpiBoot, MalformedEntryTurnsAcpiOff)
{
	Fixture f;
	Bytes short_ioapic = { 1, 8, 0, 0, 0, 0, 0xc0, 0xfe };
	load_tables(f.phys, { fadt(9), make_madt({ madt_lapic(0, 0, 1), short_ioapic }) });
	vorix_shim::printk_clear();
	boot_tables();
	EXPECT_NE(vorix_shim::printk_log_plain().find("ACPI: Invalid BIOS MADT, disabling ACPI"), std::string::npos);
	EXPECT_TRUE(acpi_disabled);
	EXPECT_EQ(acpi_irq_mode, 0);
}

TEST(AcpiBoot, GsiRegistrationByMode)
{
	Fixture f;
	// PIC mode: the line is the GSI; a level GSI gets its ELCR bit.
	outb(0, PIC_ELCR1);
	outb(0, PIC_ELCR2);
	unsigned int irq = 0;
	EXPECT_EQ(acpi_gsi_to_irq(11, &irq), 0);
	EXPECT_EQ(irq, 11u);
	EXPECT_EQ(acpi_register_gsi(nullptr, 10, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 10);
	EXPECT_EQ(elcr_read(), 1u << 10);

	load_qemu_pc(f.phys, 1);
	boot_tables();
	// IO-APIC mode: the SCI's line follows its override.
	ASSERT_EQ(acpi_gsi_to_irq(9, &irq), 0);
	EXPECT_EQ(irq, 9u);
	acpi_pci_gsi_source dev = { 0, 3, 1 };
	mptable_update = true;
	EXPECT_EQ(acpi_register_gsi(&dev, 11, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), 11);
	mptable_update = false;
	int n = mp_irq_entries;
	const mpc_intsrc &pci = mp_irqs[n - 1];
	EXPECT_EQ(pci.srcbus, 0);
	EXPECT_EQ(pci.srcbusirq, 3 << 2);
	EXPECT_EQ(pci.irqflag, 0xf);
	EXPECT_EQ(acpi_register_gsi(nullptr, 99, ACPI_LEVEL_SENSITIVE, ACPI_ACTIVE_LOW), -ENODEV);
}
} // namespace
