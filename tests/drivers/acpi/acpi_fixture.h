// Firmware tables for host tests: a fake physical memory the table reader
// maps through, QEMU's own tables (saved from a guest boot of the pc
// machine) placed at the addresses their root table names, and a builder
// of hand-made tables whose checksum is fixed on the way in.
#pragma once
#include <vorix/acpi.h>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace acpi_fixture {
using Bytes = std::vector<uint8_t>;

struct FakePhys {
	std::map<uint64_t, Bytes> regions;
	static FakePhys *current;

	void put(uint64_t at, const Bytes &b) { regions[at] = b; }
	void *find(uint64_t phys, uint32_t len)
	{
		for (auto &[base, b] : regions)
			if (phys >= base && phys + len <= base + b.size())
				return b.data() + (phys - base);
		return nullptr;
	}
	static void *map(vorix::u64 phys, vorix::u32 len) { return current->find(phys, len); }
	static void unmap(void *, vorix::u32) {}
	static constexpr vorix::acpi_os_ops ops = { map, unmap };

	FakePhys()
	{
		current = this;
		vorix::acpi_os = &ops;
		vorix::acpi_table_reset();
		vorix::acpi_boot_rsdp_phys = 0;
		vorix::acpi_disabled = false;
		vorix::acpi_apic_instance = 0;
		vorix::acpi_gbl_do_not_use_xsdt = false;
	}
	~FakePhys()
	{
		vorix::acpi_os = nullptr;
		vorix::acpi_table_reset();
		current = nullptr;
	}
};
inline FakePhys *FakePhys::current;

inline Bytes read_file(const std::string &name)
{
	std::ifstream f(std::string(VORIX_SOURCE_DIR) + "/tests/drivers/acpi/qemu/" + name, std::ios::binary);
	return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline uint32_t le32(const Bytes &b, size_t off)
{
	uint32_t v;
	memcpy(&v, b.data() + off, 4);
	return v;
}

inline void fix_checksum(Bytes &t, size_t sum_at, size_t len)
{
	t[sum_at] = 0;
	uint8_t s = 0;
	for (size_t i = 0; i < len; i++)
		s += t[i];
	t[sum_at] = (uint8_t)-s;
}

// QEMU's pc machine with `smp` CPUs: the root pointer in the BIOS area
// (found by the scan, as the loader gives none) and every table at the
// address the root table lists.
inline void load_qemu_pc(FakePhys &m, int smp)
{
	std::string p = "pc-smp" + std::to_string(smp) + "-";
	Bytes rsdp = read_file(p + "rsdp.bin"), rsdt = read_file(p + "rsdt.bin");
	Bytes area(0x20000, 0);
	memcpy(area.data() + 0x159d0, rsdp.data(), rsdp.size());
	m.put(0xe0000, area);
	m.put(0x40e, Bytes(2, 0));
	m.put(le32(rsdp, 16), rsdt);
	const char *order[] = { "facp", "apic", "hpet", "waet" };
	for (int i = 0; i < 4; i++)
		m.put(le32(rsdt, 36 + 4 * i), read_file(p + order[i] + ".bin"));
}

// A table: header with `sig` and `rev`, then `body`; length and checksum
// are filled in.
inline Bytes make_table(const char *sig, uint8_t rev, const Bytes &body)
{
	Bytes t(36, 0);
	memcpy(t.data(), sig, 4);
	t[8] = rev;
	memcpy(t.data() + 10, "VORIX ", 6);
	memcpy(t.data() + 16, "TESTTBL ", 8);
	t.insert(t.end(), body.begin(), body.end());
	uint32_t len = (uint32_t)t.size();
	memcpy(t.data() + 4, &len, 4);
	fix_checksum(t, 9, t.size());
	return t;
}

inline void append32(Bytes &b, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b.push_back((uint8_t)(v >> (8 * i)));
}

// A machine whose root pointer the boot record gives: an RSDT listing the
// tables, each placed 0x1000 apart from 0x100000.
inline void load_tables(FakePhys &m, const std::vector<Bytes> &tables)
{
	Bytes list;
	uint64_t at = 0x100000;
	for (const Bytes &t : tables) {
		m.put(at, t);
		append32(list, (uint32_t)at);
		at += 0x1000;
	}
	m.put(0x90000, make_table("RSDT", 1, list));
	Bytes rsdp(20, 0);
	memcpy(rsdp.data(), "RSD PTR ", 8);
	memcpy(rsdp.data() + 9, "VORIX ", 6);
	uint32_t rsdt = 0x90000;
	memcpy(rsdp.data() + 16, &rsdt, 4);
	fix_checksum(rsdp, 8, 20);
	m.put(0x80000, rsdp);
	vorix::acpi_boot_rsdp_phys = 0x80000;
}

// MADT sub-tables.
inline Bytes madt_lapic(uint8_t acpi_id, uint8_t apic_id, uint32_t flags)
{
	Bytes e = { 0, 8, acpi_id, apic_id };
	append32(e, flags);
	return e;
}
inline Bytes madt_ioapic(uint8_t id, uint32_t addr, uint32_t gsi_base)
{
	Bytes e = { 1, 12, id, 0 };
	append32(e, addr);
	append32(e, gsi_base);
	return e;
}
inline Bytes madt_override(uint8_t irq, uint32_t gsi, uint16_t flags)
{
	Bytes e = { 2, 10, 0, irq };
	append32(e, gsi);
	e.push_back((uint8_t)flags);
	e.push_back((uint8_t)(flags >> 8));
	return e;
}
inline Bytes make_madt(const std::vector<Bytes> &entries, uint32_t flags = 1)
{
	Bytes body;
	append32(body, 0xfee00000);
	append32(body, flags);
	for (const Bytes &e : entries)
		body.insert(body.end(), e.begin(), e.end());
	return make_table("APIC", 1, body);
}
} // namespace acpi_fixture
