// A boot processor with a local APIC whose registers are a plain page of
// memory, and emulated IO-APICs (index/data window, 24 pins, EOI register
// from version 0x20), for host tests of the APIC and firmware-table code.
#pragma once
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/io_apic.h>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace apic_fixture {
struct EmuIoapic {
	uint32_t regs[0x40];
	std::vector<uint32_t> eois;
	uint32_t index;
};

struct Machine {
	alignas(4096) uint32_t lapic[1024];
	EmuIoapic io[4];
	static Machine *current;

	static unsigned long map(int idx, vorix::u64) { return (unsigned long)idx + 1; }
	static void unmap(int) {}
	static vorix::u32 read(unsigned long base, vorix::u32 reg) { return current->io[base - 1].regs[reg]; }
	static void write(unsigned long base, vorix::u32 reg, vorix::u32 v)
	{
		EmuIoapic &e = current->io[base - 1];
		if (reg == 0)
			e.regs[0] = (e.regs[0] & ~0x0f000000u) | (v & 0x0f000000u);
		else if (reg >= 0x10)
			e.regs[reg] = v;
	}
	static void eoi(unsigned long base, vorix::u32 vector) { current->io[base - 1].eois.push_back(vector); }
	static constexpr vorix::ioapic_window_ops ops = { map, unmap, read, write, eoi };

	explicit Machine(uint32_t boot_apic_id = 0, uint32_t ioapic_version = 0x20)
	{
		current = this;
		memset(lapic, 0, sizeof(lapic));
		lapic[APIC_ID / 4] = boot_apic_id << 24;
		lapic[APIC_LVR / 4] = 0x50014; // integrated, highest LVT 5
		// Every LVT entry comes out of reset masked.
		for (uint32_t r : std::initializer_list<uint32_t>{ APIC_LVTT, APIC_LVTTHMR, APIC_LVTPC, APIC_LVT0, APIC_LVT1, APIC_LVTERR, APIC_LVTCMCI,
				    (uint32_t)APIC_EILVTn(0), (uint32_t)APIC_EILVTn(1), (uint32_t)APIC_EILVTn(2),
				    (uint32_t)APIC_EILVTn(3) })
			lapic[r / 4] = APIC_LVT_MASKED;
		for (EmuIoapic &e : io) {
			memset(e.regs, 0, sizeof(e.regs));
			e.regs[1] = (23u << 16) | ioapic_version;
			for (int p = 0; p < 24; p++)
				e.regs[0x10 + 2 * p] = 0x10000;
		}
		vorix::apic = &vorix::apic_default;
		vorix::lapic_virt_base = reinterpret_cast<unsigned long>(lapic);
		vorix::apic_reset_for_tests();
		vorix::ioapic_reset_for_tests();
		vorix::ioapic_window = &ops;
		vorix::ioapic_disabled = false;
		vorix::cpu_cap_set(&vorix::boot_cpu_data, X86_FEATURE_APIC);
		vorix::boot_cpu_data.vendor = X86_VENDOR_INTEL;
		vorix::boot_cpu_data.family = 6;
		vorix::__cpu_possible_mask.bits[0] = 0;
		vorix::__cpu_present_mask.bits[0] = 0;
	}
	~Machine()
	{
		vorix::lapic_virt_base = 0;
		vorix::__cpu_possible_mask.bits[0] = 0xff;
		vorix::__cpu_present_mask.bits[0] = 0xff;
		current = nullptr;
	}
	uint32_t &reg(uint32_t off) { return lapic[off / 4]; }
};
inline Machine *Machine::current;
} // namespace apic_fixture
