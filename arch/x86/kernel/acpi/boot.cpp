// Start-up reading of the firmware's fixed ACPI tables for the interrupt
// and processor set-up: the FADT (boot flags, PM timer, SCI), the MADT
// (processors, IO-APICs, interrupt source overrides, NMI wiring) and the
// HPET table; and GSI registration, which starts in PIC mode and switches
// to IO-APIC mode once the MADT supplied IO-APICs.
//
// A malformed MADT entry (length below its type's minimum or past the
// table's end) is -EINVAL and turns ACPI off entirely; other errors only end
// their stage. Everything here runs once on the boot CPU at start-up except
// GSI registration, which drivers call later.
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/platform.h>
#include <vorix/acpi.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/mutex.h>
#include <vorix/mc146818rtc.h>
#include <vorix/printk.h>
#include <vorix/string.h>

namespace vorix {
bool acpi_irq_routing_off;
bool acpi_forced;
bool acpi_strict_checks;
bool acpi_lapics_found, acpi_ioapics_found;
int acpi_irq_mode;
int isa_gsi_map[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
u16 acpi_irq_overridden;
int sci_gsi_overridden = -1;
u16 sci_override_flags;
bool irq0_override_skip, irq0_override_keep, irq0_pin2_polarity_fix;
bool madt_online_capable;
bool mptable_update;
u64 acpi_lapic_addr;
u32 acpi_sci_interrupt;
u32 pmtmr_ioport;
u64 hpet_address;
u8 hpet_blockid;

// Serialises GSI mapping and IO-APIC registration and removal.
DEFINE_MUTEX(acpi_ioapic_mutex);

namespace {
bool madt_found;
bool hw_reduced;
int (*gsi_register_hook)(const acpi_pci_gsi_source *, u32, int, int);
void (*gsi_unregister_hook)(u32);
bool sci_from_override;

#define BAD_MADT_ENTRY(entry, end) \
	(!(entry) || (unsigned long)(entry) + sizeof(*(entry)) > (end) || (entry)->header.length < sizeof(*(entry)))

// Each entry is checked against its minimum and the table end first.
template <typename T>
T *madt_entry(acpi_subtable_header *h, unsigned long end)
{
	T *e = reinterpret_cast<T *>(h);
	if (BAD_MADT_ENTRY(e, end) || (unsigned long)h + h->length > end)
		return nullptr;
	acpi_table_print_madt_entry(h);
	return e;
}

void acpi_switch_off()
{
	acpi_disabled = true;
	acpi_pci_disabled = true;
	acpi_irq_routing_off = true;
}

int gsi_register_pic(const acpi_pci_gsi_source *, u32 gsi, int trigger, int)
{
	if (trigger == ACPI_LEVEL_SENSITIVE && gsi < 16)
		elcr_write((u16)(elcr_read() | (1u << gsi)));
	return (int)gsi;
}

int gsi_register_ioapic(const acpi_pci_gsi_source *dev, u32 gsi, int trigger, int polarity)
{
	int line;
	{
		MutexGuard g(&acpi_ioapic_mutex);
		line = ioapic_gsi_map(gsi, true, trigger != ACPI_EDGE_SENSITIVE, polarity == ACPI_ACTIVE_LOW);
	}
	if (line < 0)
		return line;
	if (mptable_update && gsi != acpi_sci_interrupt && acpi_ioapics_found && dev) {
		int a = ioapic_for_gsi(gsi);
		mpc_intsrc m = {};
		m.type = MP_INTSRC;
		m.irqtype = mp_INT;
		m.irqflag = (u16)((trigger == ACPI_EDGE_SENSITIVE ? MP_IRQTRIG_EDGE : MP_IRQTRIG_LEVEL) |
				  (polarity == ACPI_ACTIVE_HIGH ? MP_IRQPOL_ACTIVE_HIGH : MP_IRQPOL_ACTIVE_LOW));
		m.srcbus = (u8)dev->bus;
		m.srcbusirq = (u8)((dev->device << 2) | ((dev->pin - 1) & 3));
		m.dstapic = (u8)ioapic_id(a);
		m.dstirq = (u8)ioapic_pin_of_gsi(a, gsi);
		mp_source_add(&m);
	}
	return line;
}

void gsi_unregister_ioapic(u32 gsi)
{
	MutexGuard g(&acpi_ioapic_mutex);
	int line = ioapic_gsi_map(gsi, false);
	if (line > 0)
		ioapic_line_unmap(line);
}

int mp_register_source(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi)
{
	int a = ioapic_for_gsi(gsi);
	if (a < 0) {
		printk(KERN_WARNING "ACPI: Failed to find ioapic for gsi : %u\n", gsi);
		return a;
	}
	mpc_intsrc m = {};
	m.type = MP_INTSRC;
	m.irqtype = mp_INT;
	m.irqflag = (u16)(trigger << 2 | polarity);
	m.srcbus = 0;
	m.srcbusirq = bus_irq;
	m.dstapic = (u8)ioapic_id(a);
	m.dstirq = (u8)ioapic_pin_of_gsi(a, gsi);
	mp_source_add(&m);
	return 0;
}

void mp_override_legacy_irq(u8 bus_irq, u8 polarity, u8 trigger, u32 gsi)
{
	if (bus_irq > 15) {
		printk(KERN_WARNING "ACPI: Invalid bus_irq %u for legacy override\n", bus_irq);
		return;
	}
	if (bus_irq == 0 && trigger == 3)
		trigger = 1;
	if (mp_register_source(bus_irq, polarity, trigger, gsi) < 0)
		return;
	if (gsi < (u32)nr_legacy_irqs() && isa_gsi_map[gsi] == (int)gsi)
		isa_gsi_map[gsi] = -1;
	isa_gsi_map[bus_irq] = (int)gsi;
}

void acpi_sci_ioapic_setup(u8 bus_irq, u16 polarity, u16 trigger, u32 gsi)
{
	if (trigger == 0)
		trigger = 3;
	if (polarity == 0)
		polarity = 3;
	if (sci_override_flags & ACPI_MADT_POLARITY_MASK)
		polarity = sci_override_flags & ACPI_MADT_POLARITY_MASK;
	if (sci_override_flags & ACPI_MADT_TRIGGER_MASK)
		trigger = (sci_override_flags & ACPI_MADT_TRIGGER_MASK) >> 2;
	if (bus_irq < 16)
		mp_override_legacy_irq(bus_irq, (u8)polarity, (u8)trigger, gsi);
	else
		mp_register_source(bus_irq, (u8)polarity, (u8)trigger, gsi);
	sci_gsi_overridden = (int)gsi;
}

int madt_lapic_override(acpi_subtable_header *h, unsigned long end)
{
	auto *e = madt_entry<acpi_madt_local_apic_override>(h, end);
	if (!e)
		return -EINVAL;
	acpi_lapic_addr = e->address;
	return 0;
}

int madt_lapic(acpi_subtable_header *h, unsigned long end)
{
	auto *e = madt_entry<acpi_madt_local_apic>(h, end);
	if (!e)
		return -EINVAL;
	if (e->id == 0xff)
		return 0;
	if (madt_online_capable && !(e->lapic_flags & (ACPI_MADT_ENABLED | ACPI_MADT_ONLINE_CAPABLE)))
		return 0;
	acpi_lapic_add(e->id, e->processor_id, e->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

int madt_x2apic(acpi_subtable_header *h, unsigned long end)
{
	if (!madt_entry<acpi_madt_local_x2apic>(h, end))
		return -EINVAL;
	printk(KERN_WARNING "ACPI: x2apic entry ignored\n");
	return 0;
}

int madt_sapic(acpi_subtable_header *h, unsigned long end)
{
	auto *e = madt_entry<acpi_madt_local_sapic>(h, end);
	if (!e)
		return -EINVAL;
	acpi_lapic_add((u32)e->id << 8 | e->eid, e->processor_id, e->lapic_flags & ACPI_MADT_ENABLED);
	return 0;
}

int madt_lapic_nmi(acpi_subtable_header *h, unsigned long end)
{
	auto *e = madt_entry<acpi_madt_local_apic_nmi>(h, end);
	if (!e)
		return -EINVAL;
	if (e->lint != 1)
		printk(KERN_WARNING "ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

int madt_x2apic_nmi(acpi_subtable_header *h, unsigned long end)
{
	auto *e = madt_entry<acpi_madt_local_x2apic_nmi>(h, end);
	if (!e)
		return -EINVAL;
	if (e->lint != 1)
		printk(KERN_WARNING "ACPI: NMI not connected to LINT 1!\n");
	return 0;
}

int madt_ioapic(acpi_subtable_header *h, unsigned long end)
{
	auto *e = madt_entry<acpi_madt_io_apic>(h, end);
	if (!e)
		return -EINVAL;
	ioapic_domain_type type =
		e->global_irq_base < (u32)nr_legacy_irqs() ? IOAPIC_DOMAIN_LEGACY : IOAPIC_DOMAIN_DYNAMIC;
	(void)ioapic_register(e->id, e->address, e->global_irq_base, type);
	return 0;
}

int madt_int_src_ovr(acpi_subtable_header *h, unsigned long end)
{
	auto *e = madt_entry<acpi_madt_interrupt_override>(h, end);
	if (!e)
		return -EINVAL;
	u16 pol = e->inti_flags & ACPI_MADT_POLARITY_MASK;
	u16 trig = (e->inti_flags & ACPI_MADT_TRIGGER_MASK) >> 2;
	if (e->source_irq < 16)
		acpi_irq_overridden |= (u16)(1u << e->source_irq);
	if (e->source_irq == acpi_sci_interrupt) {
		acpi_sci_ioapic_setup(e->source_irq, pol, trig, e->global_irq);
		sci_from_override = true;
		return 0;
	}
	if (e->source_irq == 0) {
		if (irq0_override_skip) {
			printk(KERN_WARNING "ACPI: BIOS IRQ0 override ignored.\n");
			return 0;
		}
		if (e->global_irq == 2 && irq0_pin2_polarity_fix && pol) {
			pol = 0;
			printk(KERN_WARNING "ACPI: BIOS IRQ0 pin2 override: forcing polarity to high active.\n");
		}
	}
	mp_override_legacy_irq(e->source_irq, (u8)pol, (u8)trig, e->global_irq);
	return 0;
}

int madt_nmi_src(acpi_subtable_header *h, unsigned long end)
{
	return madt_entry<acpi_madt_nmi_source>(h, end) ? 0 : -EINVAL;
}

void complete_legacy_irqs()
{
	mp_bus_not_pci[0] |= 1; // bus 0 is ISA
	for (int isa = 0; isa < nr_legacy_irqs(); isa++) {
		if (isa_gsi_map[isa] < 0)
			continue;
		u32 gsi = (u32)isa_gsi_map[isa];
		int a = ioapic_for_gsi(gsi);
		if (a < 0)
			continue;
		int pin = ioapic_pin_of_gsi(a, gsi);
		bool seen = false;
		for (int i = 0; i < mp_irq_entries && !seen; i++) {
			const mpc_intsrc &m = mp_irqs[i];
			seen = (m.srcbus == 0 && m.srcbusirq == isa) || (m.dstapic == ioapic_id(a) && m.dstirq == pin);
		}
		if (seen)
			continue;
		mpc_intsrc m = {};
		m.type = MP_INTSRC;
		m.irqtype = mp_INT;
		m.srcbus = 0;
		m.srcbusirq = (u8)isa;
		m.dstapic = (u8)ioapic_id(a);
		m.dstirq = (u8)pin;
		mp_source_add(&m);
	}
}

int madt_header(acpi_table_header *table)
{
	auto *madt = reinterpret_cast<acpi_table_madt *>(table);
	if (madt->address)
		acpi_lapic_addr = madt->address;
	if (madt->flags & ACPI_MADT_PCAT_COMPAT)
		firmware_pcat_compatible = true;
	return 0;
}

int parse_madt_lapic_entries()
{
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;
	int count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_SAPIC, madt_sapic, 256);
	if (count == 0) {
		acpi_subtable_proc procs[2] = {
			{ ACPI_MADT_TYPE_LOCAL_APIC, madt_lapic, nullptr, nullptr, 0 },
			{ ACPI_MADT_TYPE_LOCAL_X2APIC, madt_x2apic, nullptr, nullptr, 0 },
		};
		int r = acpi_table_parse_entries_array("APIC", sizeof(acpi_table_madt), procs, 2, 256);
		if (r < 0) {
			printk(KERN_ERR "ACPI: Error parsing LAPIC/X2APIC entries\n");
			return r;
		}
		if (!procs[0].count && !procs[1].count) {
			printk(KERN_ERR "ACPI: No LAPIC entries present\n");
			return -ENODEV;
		}
	} else if (count < 0) {
		printk(KERN_ERR "ACPI: Error parsing LAPIC entry\n");
		return count;
	}
	int r = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_X2APIC_NMI, madt_x2apic_nmi, 0);
	int r2 = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_NMI, madt_lapic_nmi, 0);
	if (r < 0 || r2 < 0) {
		printk(KERN_ERR "ACPI: Error parsing LAPIC NMI entry\n");
		return r < 0 ? r : r2;
	}
	return 0;
}

int parse_madt_ioapic_entries()
{
	if (acpi_disabled || acpi_irq_routing_off || !boot_cpu_has(X86_FEATURE_APIC))
		return -ENODEV;
	if (ioapic_disabled) {
		printk(KERN_INFO "ACPI: Skipping IOAPIC probe due to 'noapic' option.\n");
		return -ENODEV;
	}
	MutexGuard g(&acpi_ioapic_mutex);
	int count = acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, madt_ioapic, MAX_IO_APICS);
	if (count == 0) {
		printk(KERN_ERR "ACPI: No IOAPIC entries present\n");
		return -ENODEV;
	} else if (count < 0) {
		printk(KERN_ERR "ACPI: Error parsing IOAPIC entry\n");
		return count;
	}
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_INTERRUPT_OVERRIDE, madt_int_src_ovr, 256);
	if (count < 0) {
		printk(KERN_ERR "ACPI: Error parsing interrupt source overrides entry\n");
		return count;
	}
	if (!sci_from_override && !hw_reduced && acpi_sci_interrupt)
		acpi_sci_ioapic_setup((u8)acpi_sci_interrupt, 0, 0, acpi_sci_interrupt);
	complete_legacy_irqs();
	count = acpi_table_parse_madt(ACPI_MADT_TYPE_NMI_SOURCE, madt_nmi_src, 256);
	if (count < 0) {
		printk(KERN_ERR "ACPI: Error parsing NMI SRC entry\n");
		return count;
	}
	return 0;
}

void process_madt()
{
	acpi_table_header *t = acpi_get_table("APIC");
	if (!t) {
		return;
	}
	acpi_put_table(t);
	int err = parse_madt_lapic_entries();
	if (!err) {
		acpi_lapics_found = true;
		err = parse_madt_ioapic_entries();
		if (!err) {
			acpi_irq_mode = 1;
			gsi_register_hook = gsi_register_ioapic;
			gsi_unregister_hook = gsi_unregister_ioapic;
			acpi_ioapics_found = true;
			firmware_smp_config = true;
			printk(KERN_INFO "ACPI: Using ACPI (MADT) for SMP configuration information\n");
		}
	}
	if (err == -EINVAL) {
		printk(KERN_ERR "ACPI: Invalid BIOS MADT, disabling ACPI\n");
		acpi_switch_off();
		return;
	}
	if (acpi_lapics_found && !acpi_ioapics_found)
		printk(KERN_INFO "ACPI: Using ACPI for processor (LAPIC) configuration information\n");
}

int parse_fadt(acpi_table_header *table)
{
	auto *f = reinterpret_cast<acpi_table_fadt *>(table);
	acpi_table_fadt fadt = {};
	memcpy(&fadt, f, table->length < sizeof(fadt) ? table->length : sizeof(fadt));
	acpi_sci_interrupt = fadt.sci_interrupt;
	hw_reduced = table->revision >= 5 && (fadt.flags & ACPI_FADT_HW_REDUCED);
	if (!(fadt.boot_flags & ACPI_FADT_LEGACY_DEVICES))
		x86_platform.legacy_flags.devices_pnpbios = 0;
	if (table->revision >= 3 && !(fadt.boot_flags & ACPI_FADT_8042) &&
	    x86_platform.legacy_flags.i8042 != X86_LEGACY_I8042_PLATFORM_ABSENT)
		x86_platform.legacy_flags.i8042 = X86_LEGACY_I8042_FIRMWARE_ABSENT;
	if (fadt.boot_flags & ACPI_FADT_NO_CMOS_RTC)
		x86_platform.legacy_flags.rtc = 0;
	if (fadt.boot_flags & ACPI_FADT_NO_VGA)
		x86_platform.legacy_flags.no_vga = 1;
	// The CMOS century register counts only in tables new enough to name it.
	if (table->revision >= 3)
		acpi_rtc_century_reg = fadt.century;
	if (table->revision >= 3 && table->length >= sizeof(acpi_table_fadt)) {
		if (fadt.x_pm_timer_block.space_id == ACPI_ADR_SPACE_SYSTEM_IO) {
			pmtmr_ioport = (u32)fadt.x_pm_timer_block.address;
			if (!pmtmr_ioport)
				pmtmr_ioport = fadt.pm_timer_block;
		} else {
			pmtmr_ioport = 0;
		}
	} else {
		pmtmr_ioport = fadt.pm_timer_block;
	}
	if (pmtmr_ioport)
		printk(KERN_INFO "ACPI: PM-Timer IO Port: %#x\n", pmtmr_ioport);
	return 0;
}

int parse_hpet(acpi_table_header *table)
{
	auto *h = reinterpret_cast<acpi_table_hpet *>(table);
	if (h->address.space_id != ACPI_ADR_SPACE_SYSTEM_MEMORY) {
		printk(KERN_WARNING "ACPI: HPET timers must be located in memory.\n");
		return -1;
	}
	if (!h->address.address) {
		printk(KERN_WARNING "ACPI: HPET id: %#x base: %#lx is invalid\n", h->id,
		       (unsigned long)h->address.address);
		return 0;
	}
	hpet_address = h->address.address;
	hpet_blockid = h->sequence;
	printk(KERN_INFO "ACPI: HPET id: %#x base: %#lx\n", h->id, (unsigned long)hpet_address);
	return 0;
}

// Reads the FADT's revision ahead of the MADT: processor entries carry an
// online-capable bit from revision 6.3 on.
int fadt_revision_probe(acpi_table_header *table)
{
	auto *f = reinterpret_cast<acpi_table_fadt *>(table);
	u8 minor = table->length > __builtin_offsetof(acpi_table_fadt, minor_revision) ? f->minor_revision : 0;
	madt_online_capable = table->revision > 6 || (table->revision == 6 && (minor & 0xf) >= 3);
	hw_reduced = table->revision >= 5 && table->length > __builtin_offsetof(acpi_table_fadt, flags) &&
		     (f->flags & ACPI_FADT_HW_REDUCED);
	return 0;
}

int parse_acpi(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "off")) {
		acpi_switch_off();
	} else if (!strcmp(arg, "force")) {
		acpi_forced = true;
		acpi_disabled = false;
	} else if (!strcmp(arg, "strict")) {
		acpi_strict_checks = true;
	} else if (!strcmp(arg, "rsdt")) {
		acpi_gbl_do_not_use_xsdt = true;
	} else if (!strcmp(arg, "noirq")) {
		acpi_irq_routing_off = true;
	} else if (!strcmp(arg, "copy_dsdt") || !strcmp(arg, "nocmcff")) {
		// Read by the ACPI core and the machine-check code.
	} else {
		return -EINVAL;
	}
	return 0;
}
early_param("acpi", parse_acpi);

int parse_acpi_sci(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "edge"))
		sci_override_flags = (u16)((sci_override_flags & ~ACPI_MADT_TRIGGER_MASK) | (1 << 2));
	else if (!strcmp(s, "level"))
		sci_override_flags = (u16)((sci_override_flags & ~ACPI_MADT_TRIGGER_MASK) | (3 << 2));
	else if (!strcmp(s, "high"))
		sci_override_flags = (u16)((sci_override_flags & ~ACPI_MADT_POLARITY_MASK) | 1);
	else if (!strcmp(s, "low"))
		sci_override_flags = (u16)((sci_override_flags & ~ACPI_MADT_POLARITY_MASK) | 3);
	else
		return -EINVAL;
	return 0;
}
early_param("acpi_sci", parse_acpi_sci);

int parse_skip_timer_override(char *)
{
	irq0_override_skip = true;
	return 0;
}
early_param("acpi_skip_timer_override", parse_skip_timer_override);

int parse_use_timer_override(char *)
{
	irq0_override_keep = true;
	return 0;
}
early_param("acpi_use_timer_override", parse_use_timer_override);
} // namespace

void acpi_boot_table_init()
{
	if (acpi_disabled)
		return;
	if (acpi_table_init() != 0) {
		acpi_switch_off();
		return;
	}
	acpi_check_multiple_madt();
}

void acpi_boot_early_init()
{
	if (acpi_disabled)
		return;
	acpi_table_parse("FACP", fadt_revision_probe);
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return;
	if (acpi_table_parse("APIC", madt_header) != 0) {
		printk(KERN_ERR "ACPI: Unable to map MADT\n");
		return;
	}
	madt_found = true;
	int count = acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE, madt_lapic_override, 0);
	if (count < 0) {
		printk(KERN_ERR "ACPI: Error parsing LAPIC address override entry\n");
		if (count == -EINVAL) {
			printk(KERN_ERR "ACPI: Invalid BIOS MADT, disabling ACPI\n");
			acpi_switch_off();
		}
		return;
	}
	lapic_register_address(acpi_lapic_addr);
	if (count == 0) {
		acpi_lapics_found = true;
		firmware_smp_config = true;
	}
	if (hw_reduced)
		legacy_pic = &null_legacy_pic;
}

void acpi_boot_init()
{
	if (acpi_disabled)
		return;
	acpi_table_parse("FACP", parse_fadt);
	process_madt();
	acpi_table_parse("HPET", parse_hpet);
}

int acpi_register_gsi(const acpi_pci_gsi_source *dev, u32 gsi, int trigger, int polarity)
{
	return (gsi_register_hook ? gsi_register_hook : gsi_register_pic)(dev, gsi, trigger, polarity);
}

void acpi_unregister_gsi(u32 gsi)
{
	if (gsi_unregister_hook)
		gsi_unregister_hook(gsi);
}

int acpi_gsi_to_irq(u32 gsi, unsigned int *irq)
{
	if (acpi_irq_mode == 0) {
		*irq = gsi;
		return 0;
	}
	int trigger, polarity;
	if (gsi_override_lookup(gsi, &trigger, &polarity) < 0)
		return -1;
	int line = acpi_register_gsi(nullptr, gsi, trigger ? ACPI_LEVEL_SENSITIVE : ACPI_EDGE_SENSITIVE,
				     polarity ? ACPI_ACTIVE_LOW : ACPI_ACTIVE_HIGH);
	if (line < 0)
		return line;
	*irq = (unsigned int)line;
	return 0;
}

int isa_irq_gsi_lookup(unsigned int isa_irq, u32 *gsi)
{
	if (isa_irq >= (unsigned int)nr_legacy_irqs() || isa_gsi_map[isa_irq] == -1)
		return -1;
	*gsi = (u32)isa_gsi_map[isa_irq];
	return 0;
}

int acpi_lapic_add(u32 id, u32 acpiid, bool enabled)
{
	if (id > 0xff) {
		printk(KERN_INFO "ACPI: skipped apicid that is too big\n");
		return -EINVAL;
	}
	if (!enabled) {
		ignored_cpus++;
		return -EINVAL;
	}
	int cpu = cpu_register_apicid(id);
	if (cpu >= 0)
		x86_cpu_to_acpiid[cpu] = acpiid;
	return cpu;
}

int acpi_map_cpu(u32 apic_id, u32 acpi_id, int *pcpu)
{
	if (apic_id > 0xff) {
		printk(KERN_INFO "ACPI: skipped apicid that is too big\n");
		printk(KERN_INFO "ACPI: Unable to map lapic to logical cpu number\n");
		return -EINVAL;
	}
	int cpu = cpu_register_apicid(apic_id);
	if (cpu < 0) {
		printk(KERN_INFO "ACPI: Unable to map lapic to logical cpu number\n");
		return cpu;
	}
	x86_cpu_to_acpiid[cpu] = acpi_id;
	*pcpu = cpu;
	return 0;
}

int acpi_unmap_cpu(int cpu)
{
	x86_cpu_to_apicid[cpu] = BAD_APICID;
	cpumask_clear_cpu((unsigned int)cpu, cpu_present_mask);
	registered_cpus--;
	return 0;
}

void acpi_pic_sci_set_trigger(unsigned int irq, u16 trigger)
{
	u16 old = elcr_read();
	u16 v = acpi_irq_routing_off ? old : 0;
	u16 mask = (u16)(1u << irq);
	if (trigger == 1)
		v &= (u16)~mask;
	else if (trigger == 3)
		v |= mask;
	if (v == old)
		return;
	printk(KERN_WARNING "ACPI: setting ELCR to %04x (from %04x)\n", v, old);
	elcr_write(v);
}

void acpi_boot_reset_for_tests()
{
	acpi_disabled = acpi_pci_disabled = acpi_irq_routing_off = false;
	acpi_lapics_found = acpi_ioapics_found = false;
	acpi_irq_mode = 0;
	for (int i = 0; i < 16; i++)
		isa_gsi_map[i] = i;
	acpi_irq_overridden = 0;
	sci_gsi_overridden = -1;
	sci_from_override = false;
	sci_override_flags = 0;
	irq0_override_skip = irq0_override_keep = irq0_pin2_polarity_fix = false;
	madt_online_capable = madt_found = hw_reduced = false;
	acpi_lapic_addr = 0;
	acpi_sci_interrupt = 0;
	pmtmr_ioport = 0;
	hpet_address = 0;
	gsi_register_hook = nullptr;
	gsi_unregister_hook = nullptr;
}
} // namespace vorix
