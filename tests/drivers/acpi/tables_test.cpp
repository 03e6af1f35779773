// The static-table reader over QEMU's own tables and hand-made ones: the
// root pointer found by the BIOS-area scan, checksums, lookup by instance,
// the sub-table walk's limits and errors, and the MADT entry printer.
#include <gtest/gtest.h>
#include <vorix/acpi.h>
#include <vorix/errno.h>
#include "drivers/acpi/acpi_fixture.h"
#include "shim/printk.h"

using namespace vorix;
using namespace acpi_fixture;

namespace {
int calls;
int count_entry(acpi_subtable_header *, unsigned long)
{
	calls++;
	return 0;
}
int fail_entry(acpi_subtable_header *, unsigned long) { return -1; }

TEST(AcpiTables, QemuRootPointerScannedAndTablesListed)
{
	FakePhys m;
	load_qemu_pc(m, 1);
	vorix_shim::printk_clear();
	ASSERT_EQ(acpi_table_init(), 0);
	std::string log = vorix_shim::printk_log_plain();
	EXPECT_NE(log.find("ACPI: RSDP 0x000f59d0 000014 (v00 BOCHS )"), std::string::npos) << log;
	EXPECT_NE(log.find("ACPI: APIC 0x07fe19cc 000078 (v01 BOCHS  BXPC     00000001)"), std::string::npos) << log;
	EXPECT_EQ(acpi_find_table("FACP", 0), 0x7fe1958u);
	EXPECT_EQ(acpi_find_table("APIC", 0), 0x7fe19ccu);
	EXPECT_EQ(acpi_find_table("APIC", 1), 0u);
	EXPECT_EQ(acpi_find_table("SSDT", 0), 0u);
	acpi_table_header *h = acpi_get_table("HPET");
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(h->length, 56u);
	acpi_put_table(h);
}

TEST(AcpiTables, BrokenTablesAreSkipped)
{
	FakePhys m;
	load_qemu_pc(m, 1);
	// A flipped byte breaks the HPET table's checksum; a root pointer
	// with a bad checksum is no root pointer at all.
	static_cast<uint8_t *>(m.find(0x7fe1a44 + 40, 1))[0] ^= 1;
	vorix_shim::printk_clear();
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_NE(vorix_shim::printk_log_plain().find("bad length or checksum"), std::string::npos);
	EXPECT_EQ(acpi_get_table("HPET"), nullptr);
	EXPECT_EQ(acpi_find_table("APIC", 0), 0x7fe19ccu);

	static_cast<uint8_t *>(m.find(0xf59d0 + 8, 1))[0] ^= 1;
	EXPECT_EQ(acpi_table_init(), -ENODEV);
}

TEST(AcpiTables, XsdtPreferredUnlessRsdtAsked)
{
	FakePhys m;
	Bytes facp_r = make_table("FACP", 1, Bytes(80, 0)), facp_x = make_table("FACP", 4, Bytes(80, 0));
	m.put(0x100000, facp_r);
	m.put(0x101000, facp_x);
	Bytes rl, xl;
	append32(rl, 0x100000);
	append32(xl, 0x101000);
	append32(xl, 0);
	m.put(0x90000, make_table("RSDT", 1, rl));
	m.put(0x91000, make_table("XSDT", 1, xl));
	Bytes rsdp(36, 0);
	memcpy(rsdp.data(), "RSD PTR ", 8);
	rsdp[15] = 2;
	uint32_t rsdt = 0x90000, xsdt = 0x91000, len = 36;
	memcpy(rsdp.data() + 16, &rsdt, 4);
	memcpy(rsdp.data() + 20, &len, 4);
	memcpy(rsdp.data() + 24, &xsdt, 4);
	fix_checksum(rsdp, 8, 20);
	fix_checksum(rsdp, 32, 36);
	m.put(0x80000, rsdp);
	acpi_boot_rsdp_phys = 0x80000;
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_EQ(acpi_find_table("FACP", 0), 0x101000u);
	acpi_gbl_do_not_use_xsdt = true;
	ASSERT_EQ(acpi_table_init(), 0);
	EXPECT_EQ(acpi_find_table("FACP", 0), 0x100000u);
}

TEST(AcpiTables, SubtableWalkLimitsAndErrors)
{
	FakePhys m;
	load_qemu_pc(m, 1);
	ASSERT_EQ(acpi_table_init(), 0);
	// QEMU's MADT carries five interrupt source overrides.
	calls = 0;
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, count_entry, 0), 5);
	EXPECT_EQ(calls, 5);
	calls = 0;
	vorix_shim::printk_clear();
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, count_entry, 2), 2);
	EXPECT_EQ(calls, 2);
	EXPECT_NE(vorix_shim::printk_log_plain().find("ACPI: [APIC:0x02] found the maximum 2 entries"),
		  std::string::npos);
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, fail_entry, 0), -EINVAL);
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, nullptr, 0), -EINVAL);
	EXPECT_EQ(acpi_table_parse_entries("SRAT", 48, 0, count_entry, 0), -ENODEV);
	acpi_disabled = true;
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, count_entry, 0), -ENODEV);
	acpi_disabled = false;
}

TEST(AcpiTables, ZeroLengthEntryIsInvalid)
{
	FakePhys m;
	Bytes zero = { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
	load_tables(m, { make_madt({ madt_lapic(0, 0, 1), zero, madt_lapic(1, 1, 1) }) });
	ASSERT_EQ(acpi_table_init(), 0);
	vorix_shim::printk_clear();
	calls = 0;
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, count_entry, 0), -EINVAL);
	EXPECT_EQ(calls, 1);
	EXPECT_NE(vorix_shim::printk_log_plain().find("ACPI: [APIC:0x02] Invalid zero length"), std::string::npos);
}

TEST(AcpiTables, MadtEntryPrinter)
{
	struct Case {
		Bytes entry;
		const char *text;
	} cases[] = {
		{ madt_override(9, 20, 0x000d), "ACPI: INT_SRC_OVR (bus 0 bus_irq 9 global_irq 20 high level)\n" },
		{ madt_override(0, 2, 0x0130),
		  "ACPI: INT_SRC_OVR (bus 0 bus_irq 0 global_irq 2 dfl dfl)\n"
		  "ACPI: INT_SRC_OVR unexpected reserved flags: 0x130\n" },
		{ { 3, 8, 0x07, 0, 5, 0, 0, 0 }, "ACPI: NMI_SRC (low edge global_irq 5)\n" },
		{ { 4, 6, 0xff, 0x05, 0, 1 }, "ACPI: LAPIC_NMI (acpi_id[0xff] high edge lint[0x1])\n" },
		{ { 5, 12, 0, 0, 0, 0, 0xe0, 0xfe, 1, 0, 0, 0 }, "ACPI: LAPIC_ADDR_OVR (address[0x1fee00000])\n" },
		{ { 10, 12, 0x0f, 0, 3, 0, 0, 0, 0, 0, 0, 0 }, "ACPI: X2APIC_NMI (uid[0x03] low level lint[0x0])\n" },
		{ { 0x7f, 2 }, "ACPI: Found unsupported MADT entry (type = 0x7f)\n" },
		{ madt_lapic(0, 0, 1), "" },
	};
	for (Case &c : cases) {
		vorix_shim::printk_clear();
		acpi_table_print_madt_entry(reinterpret_cast<acpi_subtable_header *>(c.entry.data()));
		EXPECT_EQ(vorix_shim::printk_log_plain(), c.text);
	}
}

TEST(AcpiTables, SecondMadtChosenByInstance)
{
	FakePhys m;
	Bytes one = make_madt({ madt_lapic(0, 0, 1) }), two = make_madt({ madt_lapic(0, 0, 1), madt_lapic(1, 1, 1) });
	load_tables(m, { one, two });
	ASSERT_EQ(acpi_table_init(), 0);
	vorix_shim::printk_clear();
	acpi_check_multiple_madt();
	EXPECT_NE(vorix_shim::printk_log_plain().find("ACPI: BIOS bug: multiple APIC/MADT found, using 0"),
		  std::string::npos);
	EXPECT_NE(vorix_shim::printk_log_plain().find("acpi_apic_instance=2"), std::string::npos);
	calls = 0;
	acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, count_entry, 0);
	EXPECT_EQ(calls, 1);
	acpi_apic_instance = 1;
	calls = 0;
	acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, count_entry, 0);
	EXPECT_EQ(calls, 2);

	// With one MADT a stale instance number is dropped.
	load_tables(m, { one });
	ASSERT_EQ(acpi_table_init(), 0);
	acpi_check_multiple_madt();
	EXPECT_EQ(acpi_apic_instance, 0);
}
} // namespace
