// The local APIC, the APIC drivers' IPIs and the IO-APIC on a register page
// of plain memory and emulated IO-APICs: CPU registration, extended LVT
// reservations, ICR programming of the "default" and "bigsmp" drivers and
// the shorthand rules, LINT set-up, IO-APIC registration conflicts, level
// interrupts that arrive as edge, and PCI interrupt lookup.
#include <gtest/gtest.h>
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>
#include <vorix/errno.h>
#include <vorix/percpu.h>
#include <utility>
#include <vector>
#include "arch/x86/apic_fixture.h"
#include "data.h"
#include "shim/printk.h"

using namespace vorix;
using apic_fixture::Machine;

namespace {
using Writes = std::vector<std::pair<u32, u32>>;
Writes apic_writes;
apic_driver recording;

void record_write(u32 reg, u32 v)
{
	apic_writes.emplace_back(reg, v);
	Machine::current->reg(reg) = v;
}

// `base` with its register writes recorded.
void install_recording(const apic_driver &base)
{
	recording = base;
	recording.write = record_write;
	apic = &recording;
	apic_writes.clear();
}

struct Cpus {
	cpumask online = __cpu_online_mask;
	unsigned int cpu = host_cpu_number;
	~Cpus()
	{
		__cpu_online_mask = online;
		host_cpu_number = cpu;
		ipi_shorthand_allowed = false;
	}
};

bool log_has(const char *s) { return vorix_shim::printk_log_plain().find(s) != std::string::npos; }

TEST(Apic, CpuRegistrationByApicId)
{
	Machine m(4);
	unsigned int saved = nr_cpu_ids;
	nr_cpu_ids = 3;
	lapic_register_address(0xfee00000);
	EXPECT_EQ(boot_cpu_physical_apicid, 4u);
	ignored_cpu_apicid = 9;
	vorix_shim::printk_clear();
	struct {
		u32 apicid;
		int want;
	} cases[] = { { 4, 0 }, { 6, 1 }, { 6, 1 }, { 9, -ENODEV }, { 7, 2 }, { 8, -EINVAL } };
	for (auto &c : cases)
		EXPECT_EQ(cpu_register_apicid(c.apicid), c.want) << c.apicid;
	EXPECT_TRUE(log_has("APIC: Disabling requested cpu. Processor 2/0x9 ignored."));
	EXPECT_TRUE(log_has("APIC: NR_CPUS/possible_cpus limit of 3 reached."));
	EXPECT_EQ(x86_cpu_to_apicid[1], 6u);
	EXPECT_EQ(cpu_possible_mask->bits[0], 0x7u);
	EXPECT_TRUE(cpu_phys_id_matches(2, 7));
	EXPECT_EQ(default_cpu_present_to_apicid(1), 6u);
	EXPECT_EQ(default_cpu_present_to_apicid(5), 0xffu);
	nr_cpu_ids = saved;
}

TEST(Apic, ExtendedLvtReservations)
{
	Machine m;
	vorix_shim::printk_clear();
	EXPECT_EQ(setup_APIC_eilvt(4, 0xf0, 0, 0), -EINVAL);
	EXPECT_EQ(setup_APIC_eilvt(1, 0xf0, 0, 0), 0);
	EXPECT_EQ(m.reg(APIC_EILVTn(1)), 0xf0u);
	EXPECT_TRUE(log_has("LVT offset 1 assigned for vector 0xf0"));
	EXPECT_EQ(setup_APIC_eilvt(1, 0xf0, 0, 0), 0);
	EXPECT_EQ(setup_APIC_eilvt(1, 0xf1, 0, 0), -EBUSY);
	EXPECT_TRUE(log_has("for vector 0xf1, but the register is already in use for vector 0xf0 on another cpu"));
	// The mask bit alone is always a permitted change.
	EXPECT_EQ(setup_APIC_eilvt(1, 0, 0, 1), 0);
	EXPECT_EQ(m.reg(APIC_EILVTn(1)), 0x10000u);
	// This CPU's register holds another live vector.
	m.reg(APIC_EILVTn(2)) = 0x22;
	EXPECT_EQ(setup_APIC_eilvt(2, 0xf2, 0, 0), -EBUSY);
	EXPECT_TRUE(log_has("on this cpu"));
	EXPECT_EQ(m.reg(APIC_EILVTn(2)), 0x22u);
}

TEST(Apic, DefaultDriverSends)
{
	Machine m;
	Cpus c;
	install_recording(apic_default);
	cpumask two = { { 0x0a } };
	apic->send_IPI_mask(&two, 0xfc);
	EXPECT_EQ(apic_writes, (Writes{ { APIC_ICR2, 0x0a000000 }, { APIC_ICR, 0x8fc } }));

	apic_writes.clear();
	host_cpu_number = 1;
	cpumask three = { { 0x07 } };
	apic->send_IPI_mask_allbutself(&three, 0xfd);
	EXPECT_EQ(apic_writes, (Writes{ { APIC_ICR2, 0x01000000 }, { APIC_ICR, 0x8fd }, { APIC_ICR2, 0x04000000 },
					{ APIC_ICR, 0x8fd } }));

	// An NMI goes by delivery mode; shorthands write the low word only.
	apic_writes.clear();
	apic->send_IPI_self(NMI_VECTOR);
	apic->send_IPI_allbutself(0xfb);
	EXPECT_EQ(apic_writes, (Writes{ { APIC_ICR, 0x40400 }, { APIC_ICR, 0xc00fb } }));
	apic = &apic_default;
}

TEST(Apic, BigsmpAllButSelfReachesEveryOtherCpu)
{
	Machine m;
	Cpus c;
	x86_cpu_to_apicid[0] = 0;
	x86_cpu_to_apicid[1] = 2;
	x86_cpu_to_apicid[2] = 4;
	__cpu_online_mask.bits[0] = 0x7;
	host_cpu_number = 1;
	install_recording(apic_bigsmp);
	ASSERT_NE(apic->send_IPI_mask_allbutself, nullptr);
	// Shorthands off: the mask sender, which must skip only the caller.
	apic_send_to_others(0xfd);
	EXPECT_EQ(apic_writes, (Writes{ { APIC_ICR2, 0x00000000 }, { APIC_ICR, 0xfd }, { APIC_ICR2, 0x04000000 },
					{ APIC_ICR, 0xfd } }));
	apic = &apic_default;
}

TEST(Apic, ShorthandRules)
{
	Machine m;
	Cpus c;
	install_recording(apic_default);
	__cpu_online_mask.bits[0] = 0x1;
	apic_send_to_others(0xfd);
	EXPECT_TRUE(apic_writes.empty());

	__cpu_online_mask.bits[0] = 0x7;
	__cpu_present_mask.bits[0] = 0x7;
	cpus_booted_once_mask.bits[0] = 0x3;
	apic_update_ipi_shorthand();
	EXPECT_FALSE(ipi_shorthand_allowed);
	cpus_booted_once_mask.bits[0] = 0x7;
	apic_update_ipi_shorthand();
	EXPECT_TRUE(ipi_shorthand_allowed);

	host_cpu_number = 0;
	cpumask others = { { 0x6 } };
	send_call_func_ipi_native(&others);
	cpumask all = { { 0x7 } };
	send_call_func_ipi_native(&all);
	cpumask one = { { 0x4 } };
	send_call_func_ipi_native(&one);
	EXPECT_EQ(apic_writes, (Writes{ { APIC_ICR, 0xc00fc }, { APIC_ICR, 0x800fc }, { APIC_ICR2, 0x04000000 },
					{ APIC_ICR, 0x8fc } }));

	apic_writes.clear();
	ipi_shorthand_allowed = false;
	send_call_func_ipi_native(&others);
	EXPECT_EQ(apic_writes, (Writes{ { APIC_ICR2, 0x06000000 }, { APIC_ICR, 0x8fc } }));
	cpus_booted_once_mask.bits[0] = 0;
	__cpu_present_mask.bits[0] = 0xff;
	apic = &apic_default;
}

TEST(Apic, Lint1FollowsExternalNmiMode)
{
	struct {
		int mode;
		unsigned int cpu;
		u32 lint1;
	} cases[] = { { 0, 0, 0x400 }, { 0, 1, 0x10400 }, { 1, 1, 0x400 }, { 2, 0, 0x10400 } };
	for (auto &c : cases) {
		Machine m;
		Cpus cc;
		lapic_register_address(0xfee00000);
		cpu_register_apicid(1);
		apic_extnmi_mode = c.mode;
		host_cpu_number = c.cpu;
		m.reg(APIC_ID) = c.cpu << 24;
		lapic_setup_cpu();
		EXPECT_EQ(m.reg(APIC_LVT1), c.lint1) << c.mode << " cpu " << c.cpu;
		EXPECT_EQ(m.reg(APIC_TASKPRI) & 0xff, 0x10u);
		EXPECT_EQ(m.reg(APIC_SPIV) & 0x3ff, 0x1ffu);
	}
}

TEST(Apic, StaleInServiceBitsGiveUpAfter512Passes)
{
	Machine m;
	lapic_register_address(0xfee00000);
	install_recording(apic_default);
	recording.eoi = [] { apic_writes.emplace_back(APIC_EOI, 0); };
	m.reg(APIC_ISR + 0x10) = 0x3; // vectors 0x20, 0x21 stuck in service
	vorix_shim::printk_clear();
	lapic_setup_cpu();
	size_t eois = 0;
	for (auto &w : apic_writes)
		eois += w.first == APIC_EOI;
	EXPECT_EQ(eois, 1024u);
	EXPECT_TRUE(log_has("APIC: Stale IRR:"));
	apic = &apic_default;
}

TEST(IoApic, RegistrationConflicts)
{
	Machine m;
	vorix_shim::printk_clear();
	EXPECT_EQ(ioapic_register(0, 0, 0, IOAPIC_DOMAIN_LEGACY), -EINVAL);
	EXPECT_EQ(ioapic_register(0, 0xfec00000, 0, IOAPIC_DOMAIN_LEGACY), 0);
	EXPECT_EQ(ioapic_register(1, 0xfec00000, 24, IOAPIC_DOMAIN_DYNAMIC), -EEXIST);
	EXPECT_EQ(ioapic_register(1, 0xfec01000, 20, IOAPIC_DOMAIN_DYNAMIC), -ENOSPC);
	EXPECT_TRUE(log_has("GSI range [20-43] for new IOAPIC conflicts with GSI[0-23]"));
	memset(m.io[1].regs, 0xff, sizeof(m.io[1].regs));
	EXPECT_EQ(ioapic_register(1, 0xfec01000, 24, IOAPIC_DOMAIN_DYNAMIC), -ENODEV);
	EXPECT_TRUE(log_has("I/O APIC 0xfec01000 registers return all ones, skipping!"));
	EXPECT_EQ(ioapic_count, 1);
	EXPECT_EQ(gsi_end, 24u);
	EXPECT_EQ(ioapic_for_gsi(23), 0);
	EXPECT_EQ(ioapic_for_gsi(24), -1);
}

TEST(IoApic, LevelInterruptArrivingAsEdge)
{
	for (u32 version : { 0x20u, 0x11u }) {
		Machine m(0, version);
		ASSERT_EQ(ioapic_register(0, 0xfec00000, 0, IOAPIC_DOMAIN_LEGACY), 0);
		int line = ioapic_gsi_map(19, true, 1, 1);
		ASSERT_EQ(line, 19);
		ioapic_route_line(line, 0x41, 1, true, true, false);
		EXPECT_EQ(m.io[0].regs[0x10 + 2 * 19], 0x41u | IOAPIC_LEVEL | IOAPIC_ACTIVE_LOW | IOAPIC_DEST_LOGICAL);
		unsigned int mis = ioapic_mis_count;
		// The trigger-mode bit says level: only the local EOI.
		m.reg(APIC_TMR + 0x20) = 1u << 1;
		ioapic_ack_level(line, 0x41);
		EXPECT_EQ(ioapic_mis_count, mis);
		EXPECT_TRUE(m.io[0].eois.empty());
		// It came as edge: the IO-APIC is told itself.
		m.reg(APIC_TMR + 0x20) = 0;
		ioapic_ack_level(line, 0x41);
		EXPECT_EQ(ioapic_mis_count, mis + 1);
		if (version >= 0x20) {
			EXPECT_EQ(m.io[0].eois, (std::vector<uint32_t>{ 0x41 }));
		} else {
			EXPECT_TRUE(m.io[0].eois.empty());
			EXPECT_EQ(m.io[0].regs[0x10 + 2 * 19] & (IOAPIC_LEVEL | IOAPIC_MASKED), IOAPIC_LEVEL);
		}
	}
}

TEST(IoApic, PciInterruptLookup)
{
	Machine m;
	ASSERT_EQ(ioapic_register(2, 0xfec00000, 0, IOAPIC_DOMAIN_LEGACY), 0);
	mp_bus_not_pci[0] |= 1;
	auto add = [](u8 bus, u8 dev, u8 pin, u8 dst) {
		mpc_intsrc s = { MP_INTSRC, mp_INT, 0xf, bus, (u8)(dev << 2 | pin), 2, dst };
		mp_source_add(&s);
	};
	add(1, 3, 0, 16);
	add(1, 3, 2, 18);
	add(1, 4, 1, 19);
	EXPECT_EQ(IO_APIC_get_PCI_irq_vector(1, 3, 2), 18);
	EXPECT_EQ(IO_APIC_get_PCI_irq_vector(1, 3, 1), 16); // no exact pin: the device's first
	EXPECT_EQ(IO_APIC_get_PCI_irq_vector(1, 5, 0), -1);
	EXPECT_EQ(IO_APIC_get_PCI_irq_vector(0, 3, 0), -1); // the ISA bus
	int trig, pol;
	ASSERT_EQ(gsi_override_lookup(19, &trig, &pol), 0);
	EXPECT_EQ(trig, 1);
	EXPECT_EQ(pol, 1);

	// "pirq=": pin 17 answers with its override without a mapping.
	pirq_overrides[1] = 11;
	EXPECT_EQ(ioapic_gsi_map(17, true), 11);
	pirq_overrides[1] = -1;
}
} // namespace
