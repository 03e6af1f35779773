// IO-APICs: registration of the firmware-described controllers, their
// register window, the routing entry of each pin, the MP-style interrupt
// source table that the firmware-table parsers fill, and GSI lookup.
#pragma once
#include <vorix/types.h>

namespace vorix {
constexpr int MAX_IO_APICS = 64;
constexpr int MAX_IRQ_SOURCES = 256;

// Routing entry, low word.
constexpr u32 IOAPIC_VECTOR_MASK = 0xff;
constexpr u32 IOAPIC_DM_EXTINT = 7u << 8;
constexpr u32 IOAPIC_DEST_LOGICAL = 1u << 11;
constexpr u32 IOAPIC_DELIVERY_STATUS = 1u << 12;
constexpr u32 IOAPIC_ACTIVE_LOW = 1u << 13;
constexpr u32 IOAPIC_REMOTE_IRR = 1u << 14;
constexpr u32 IOAPIC_LEVEL = 1u << 15;
constexpr u32 IOAPIC_MASKED = 1u << 16;

struct ioapic_entry {
	u32 low, high;
};

// The MP specification's interrupt entry.
struct mpc_intsrc {
	u8 type;    // 3: I/O interrupt
	u8 irqtype; // 0 vectored, 1 NMI, 2 SMI, 3 ExtINT
	u16 irqflag; // polarity bits 0-1, trigger bits 2-3
	u8 srcbus;
	u8 srcbusirq;
	u8 dstapic; // 0xff: all IO-APICs
	u8 dstirq;
};
static_assert(sizeof(mpc_intsrc) == 8);
constexpr u8 MP_INTSRC = 3;
constexpr u8 mp_INT = 0, mp_NMI = 1, mp_SMI = 2, mp_ExtINT = 3;
constexpr u16 MP_IRQTRIG_EDGE = 0x4, MP_IRQTRIG_LEVEL = 0xc;
constexpr u16 MP_IRQPOL_ACTIVE_HIGH = 0x1, MP_IRQPOL_ACTIVE_LOW = 0x3;

enum ioapic_domain_type { IOAPIC_DOMAIN_INVALID, IOAPIC_DOMAIN_LEGACY, IOAPIC_DOMAIN_STRICT, IOAPIC_DOMAIN_DYNAMIC };

struct ioapic_gsi_range {
	u32 gsi_base, gsi_end;
};

// Access to an IO-APIC's registers (the platform's operations); host tests
// install an emulated controller.
struct ioapic_window_ops {
	// Maps the register page of IO-APIC `idx` at `phys`: the window's base.
	unsigned long (*map)(int idx, u64 phys);
	void (*unmap)(int idx);
	// Index/data access and the EOI register, on the mapped window.
	u32 (*read)(unsigned long base, u32 reg);
	void (*write)(unsigned long base, u32 reg, u32 value);
	void (*eoi)(unsigned long base, u32 vector);
};
extern const ioapic_window_ops *ioapic_window;

extern int ioapic_count;
extern bool ioapic_disabled;
extern u32 gsi_end;
extern int mp_irq_entries;
extern mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
extern unsigned long mp_bus_not_pci[256 / 32];
extern unsigned int ioapic_mis_count;
extern int pirq_overrides[8];

u32 io_apic_read(int apic, u32 reg);
void io_apic_write(int apic, u32 reg, u32 value);
ioapic_entry ioapic_read_entry(int apic, int pin);
void ioapic_write_entry(int apic, int pin, ioapic_entry e);
void ioapic_mask_entry(int apic, int pin);
void ioapic_clear_pin(int apic, int pin);
void ioapic_clear_all();
void ioapic_eoi_pin(int apic, int pin, u8 vector);
int ioapic_version(int apic);
int ioapic_id(int apic);
int ioapic_pin_count(int apic);
const ioapic_gsi_range *ioapic_gsi_of(int apic);
u32 ioapic_phys_addr(int apic);

[[nodiscard]] int ioapic_register(int id, u32 address, u32 gsi_base, ioapic_domain_type type);
[[nodiscard]] int ioapic_unregister(u32 gsi_base);
bool ioapic_registered(u32 gsi_base);
// The IO-APIC index that serves `gsi`, or -1.
int ioapic_for_gsi(u32 gsi);
int ioapic_pin_of_gsi(int apic, u32 gsi);
int ioapic_index_by_id(int id);
// Maps a GSI to its interrupt line (see the .cpp for the rules); the line
// or a negative error. Trigger and polarity (1 = level, 1 = active low)
// given explicitly win over the interrupt sources' (-1: not given).
int ioapic_gsi_map(u32 gsi, bool alloc, int level = -1, int active_low = -1);
void ioapic_line_unmap(int line);
// Maps ISA line `isa` onto a pin (start-up, from the interrupt sources).
int ioapic_map_isa_line(unsigned int isa, int apic_idx, int pin);
void mp_source_add(const mpc_intsrc *m);
void mp_sources_reset();
int gsi_override_lookup(u32 gsi, int *trigger, int *polarity);
int IO_APIC_get_PCI_irq_vector(int bus, int slot, int pin);
void ioapic_support_off();
void ioapic_entries_save_mask();
void ioapic_entries_restore();
void ioapic_enable();
void ioapic_setup();
void ioapic_dump_all();
void ioapic_shutdown();
// Whether ISA line `irq` is routed through the IO-APIC (else the PIC).
bool ioapic_owns_legacy(unsigned int irq);
// Routes `line` through its pin(s) with the vector and destination given.
void ioapic_route_line(int line, u8 vector, u32 dest_id, bool level, bool active_low, bool masked);
void ioapic_mask_line(int line, bool mask);
// End of a level interrupt on `line`, delivered on `vector`: the local
// APIC's EOI, and when the interrupt arrived as edge (trigger-mode bit
// clear) the IO-APIC's own end of interrupt at the pin.
void ioapic_ack_level(int line, u8 vector);
void ioapic_reset_for_tests();
u8 ioapic_line_vector(int line);
bool ioapic_line_is_level(int line);
// Gives a routed line's descriptor the IO-APIC chip and its flow handler.
void ioapic_line_to_chip(int line);
// Start-up check that the timer (ISA line 0) reaches the CPU, trying the
// IO-APIC pin, the 8259 through the ExtINT pin, virtual wire and ExtINT.
void ioapic_check_timer();
void ioapic_extint_pin(int *apic_idx, int *pin);
void ioapic_isa_pin(unsigned int irq, int *apic_idx, int *pin);
void ioapic_move_line(int line, int apic_idx, int pin);
} // namespace vorix
