// Finding the ACPI root pointer over a fake first MiB of memory (and a
// fake EFI system table), and the processor feature words.
#include <gtest/gtest.h>
#include <cpuid.h>
#include "boot_fake.h"

namespace {

struct FakeMemory {
	std::vector<uint8_t> mem = std::vector<uint8_t>(0x100000 + 0x10000);
	FakeMemory() { vb::boot_phys_offset = (uintptr_t)mem.data(); }
	~FakeMemory() { vb::boot_phys_offset = 0; }

	void put16(uint32_t a, uint16_t v) { std::memcpy(&mem[a], &v, 2); }
	void put32(uint32_t a, uint32_t v) { std::memcpy(&mem[a], &v, 4); }

	// A root pointer at a with the given revision; `good36` makes the
	// extended checksum right as well.
	void rsdp(uint32_t a, uint8_t rev, bool good20 = true, bool good36 = true)
	{
		uint8_t *p = &mem[a];
		std::memcpy(p, "RSD PTR ", 8);
		p[15] = rev;
		for (int i = 16; i < 36; i++)
			p[i] = (uint8_t)(i * 13);
		uint8_t s = 0;
		for (int i = 0; i < 20; i++)
			s += p[i];
		p[8] = p[8] - s + (good20 ? 0 : 1);
		s = 0;
		for (int i = 0; i < 36; i++)
			s += p[i];
		p[32] = p[32] - s + (good36 ? 0 : 1);
	}
};

TEST(BootFindRsdp, ChecksumsAndScanAreas)
{
	struct Case {
		const char *what;
		void (*place)(FakeMemory &);
		uint32_t want;
	} cases[] = {
		{ "none", [](FakeMemory &) {}, 0 },
		{ "bios area, revision 0", [](FakeMemory &m) { m.rsdp(0xf5a30, 0); }, 0xf5a30 },
		{ "revision 2", [](FakeMemory &m) { m.rsdp(0xe0000, 2); }, 0xe0000 },
		{ "revision 2, bad extended checksum",
		  [](FakeMemory &m) { m.rsdp(0xe0010, 2, true, false); }, 0 },
		{ "revision 0 ignores the extended checksum",
		  [](FakeMemory &m) { m.rsdp(0xe0010, 0, true, false); }, 0xe0010 },
		{ "bad checksum", [](FakeMemory &m) { m.rsdp(0xe0010, 0, false); }, 0 },
		{ "first good one wins",
		  [](FakeMemory &m) {
			  m.rsdp(0xe1000, 2, true, false);
			  m.rsdp(0xe2000, 0);
			  m.rsdp(0xe3000, 0);
		  },
		  0xe2000 },
		{ "off a 16-byte boundary", [](FakeMemory &m) { m.rsdp(0xe0008, 0); }, 0 },
		{ "last paragraph", [](FakeMemory &m) { m.rsdp(0xffff0, 2); }, 0xffff0 },
		{ "extended BIOS data area first",
		  [](FakeMemory &m) {
			  m.put16(0x40e, 0x9fc0);
			  m.rsdp(0x9fc00 + 0x3f0, 2);
			  m.rsdp(0xe0000, 0);
		  },
		  0x9fff0 },
		{ "only the first KiB of it",
		  [](FakeMemory &m) {
			  m.put16(0x40e, 0x9fc0);
			  m.rsdp(0x9fc00 + 0x400, 0);
		  },
		  0 },
		{ "segment 0x40 or below is no EBDA",
		  [](FakeMemory &m) {
			  m.put16(0x40e, 0x40);
			  m.rsdp(0x400, 0);
		  },
		  0 },
	};
	for (const Case &c : cases) {
		BootFake f;
		FakeMemory m;
		c.place(m);
		EXPECT_EQ(vb::boot_find_rsdp(), c.want) << c.what;
	}
}

TEST(BootFindRsdp, RecordValueFirst)
{
	BootFake f;
	FakeMemory m;
	m.rsdp(0xe0000, 0);
	f.bp.acpi_rsdp_addr = 0x7fe1000;
	EXPECT_EQ(vb::boot_find_rsdp(), 0x7fe1000u);
}

TEST(BootFindRsdp, EfiConfigurationTables)
{
	static const uint8_t acpi20[16] = { 0x71, 0xe8, 0x68, 0x88, 0xf1, 0xe4, 0xd3, 0x11,
					    0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81 };
	static const uint8_t acpi10[16] = { 0x30, 0x2d, 0x9d, 0xeb, 0x88, 0x2d, 0xd3, 0x11,
					    0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d };
	for (bool is64 : { false, true }) {
		BootFake f;
		FakeMemory m;
		f.console_on();
		m.rsdp(0xe0000, 0);	// the BIOS area is not consulted when EFI answers
		std::memcpy(&f.bp.efi_info.efi_loader_signature, is64 ? "EL64" : "EL32", 4);
		f.bp.efi_info.efi_systab = 0x80000;
		uint32_t esize = is64 ? 24 : 20, table = 0x81000;
		m.put32(0x80000 + (is64 ? 0x68 : 0x40), 3);
		m.put32(0x80000 + (is64 ? 0x70 : 0x44), table);
		std::memcpy(&m.mem[table], acpi10, 16);	// 1.0 first in the table...
		m.put32(table + 16, 0x7000);
		m.mem[table + esize + 3] = 0x5a;	// an unrelated GUID
		std::memcpy(&m.mem[table + 2 * esize], acpi20, 16);
		m.put32(table + 2 * esize + 16, 0x7100);
		EXPECT_EQ(vb::boot_find_rsdp(), 0x7100u) << is64;	// ...but 2.0 is preferred
		m.mem[table + 2 * esize] ^= 1;
		EXPECT_EQ(vb::boot_find_rsdp(), 0x7000u) << is64;
		std::memset(&m.mem[table], 0, 3 * esize);
		f.uart.sent.clear();
		EXPECT_EQ(vb::boot_find_rsdp(), 0xe0000u) << is64;	// neither: BIOS scan
		EXPECT_EQ(f.uart.sent, "Error getting RSDP address.\r\n");
	}
	{
		BootFake f;
		FakeMemory m;
		f.console_on();
		m.rsdp(0xe0000, 0);
		std::memcpy(&f.bp.efi_info.efi_loader_signature, "EL32", 4);
		f.bp.efi_info.efi_systab = 0x80000;
		f.bp.efi_info.efi_memmap_hi = 1;
		EXPECT_EQ(vb::boot_find_rsdp(), 0xe0000u);
		EXPECT_EQ(f.uart.sent, "EFI system table is located above 4GB and cannot be accessed.\r\n");
	}
	{
		BootFake f;
		FakeMemory m;
		f.console_on();
		EXPECT_EQ(vb::boot_find_rsdp(), 0u);
		EXPECT_EQ(f.uart.sent, "No EFI environment detected.\r\n");
	}
}

TEST(BootCpuFlags, WordsFollowTheProcessor)
{
	unsigned a, b, c, d;
	ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
	EXPECT_TRUE(vb::boot_has_cpuflag(0));		// FPU
	EXPECT_EQ(vb::boot_has_cpuflag(4), (d >> 4) & 1);	// TSC, word 0
	EXPECT_EQ(vb::boot_has_cpuflag(4 * 32 + 30), (c >> 30) & 1);	// RDRAND, word 4
	EXPECT_EQ(vb::boot_cpu_flags[0], d);
	EXPECT_EQ(vb::boot_cpu_flags[4], c);
	EXPECT_FALSE(vb::boot_has_cpuflag(-1));
	EXPECT_FALSE(vb::boot_has_cpuflag(vb::CPUFLAG_WORDS * 32));
}

} // namespace
