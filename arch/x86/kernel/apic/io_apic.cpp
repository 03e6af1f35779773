// IO-APICs: registration of each controller the firmware describes, the
// index/data register window, routing entries (programmed high word first,
// masked writes read back so they have landed), the MP-style interrupt
// source table, GSI-to-line mapping, the legacy lines' routing at start-up,
// save/mask/restore for sleep, and the register dump.
//
// `ioapic_reg_lock` serialises every register access of every IO-APIC; it
// is taken inside the interrupt descriptor lock and never around calls into
// the vector domain. The tables are written at start-up on the boot CPU
// (registration, sources) or under the ACPI IO-APIC mutex (hot-plug).
//
// Lines: a GSI below the legacy count maps to the same line in a legacy
// domain; other GSIs map one to one as well (line = GSI), which keeps the
// first dynamic line at gsi_end.
#include <asm/apic.h>
#include <asm/fixmap.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/kstrtox.h>
#include <vorix/panic.h>
#include <vorix/parser.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace vorix {
int ioapic_count;
bool ioapic_disabled;
u32 gsi_end;
int mp_irq_entries;
mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
unsigned long mp_bus_not_pci[256 / 32];
unsigned int ioapic_mis_count;
int pirq_overrides[8] = { -1, -1, -1, -1, -1, -1, -1, -1 };

namespace {
DEFINE_SPINLOCK(ioapic_reg_lock);
constexpr int MAX_LINES = 256;

struct ioapic_record {
	bool used;
	int id, version, flags;
	u32 address;
	ioapic_gsi_range gsi;
	int nr_pins;
	ioapic_domain_type type;
	unsigned long base;
	ioapic_entry saved[240];
	char resource_name[16];
} ioapics[MAX_IO_APICS];

// One pin per line: the firmware never feeds one line from two pins here.
struct ioapic_line {
	s16 apic, pin;
	int refs;
	ioapic_entry entry;
	bool trigger_level, polarity_low, isa_line;
} lines[MAX_LINES];

int extint_apic = -1, extint_pin = -1;
u16 legacy_owned; // ISA lines the IO-APIC took over from the PIC

#define apic_printk(level, fmt, ...)                        \
	do {                                                \
		if (apic_log_level >= (level))              \
			printk(fmt, ##__VA_ARGS__);         \
	} while (0)

unsigned long fixmap_window(int idx, u64 phys)
{
#ifdef __VORIX_HOST__
	return 0;
#else
	x86_fixmap_set_slot(FIX_IO_APIC_BASE_0 + idx, (phys_addr_t)phys, PAGE_KERNEL | _PAGE_PCD | _PAGE_PWT);
	return fix_to_virt(FIX_IO_APIC_BASE_0 + idx) + (unsigned long)(phys & (PAGE_SIZE - 1));
#endif
}
void fixmap_unwindow(int idx)
{
#ifndef __VORIX_HOST__
	x86_fixmap_set_slot(FIX_IO_APIC_BASE_0 + idx, 0, 0);
#endif
}
volatile u32 *win(unsigned long base, u32 off) { return reinterpret_cast<volatile u32 *>(base + off); }
u32 mmio_read(unsigned long base, u32 reg)
{
	*win(base, 0) = reg;
	return *win(base, 0x10);
}
void mmio_write(unsigned long base, u32 reg, u32 v)
{
	*win(base, 0) = reg;
	*win(base, 0x10) = v;
}
void mmio_eoi(unsigned long base, u32 vector) { *win(base, 0x40) = vector; }

const ioapic_window_ops fixmap_ops = { fixmap_window, fixmap_unwindow, mmio_read, mmio_write, mmio_eoi };

u32 read_locked(int apic, u32 reg) { return ioapic_window->read(ioapics[apic].base, reg); }
void write_locked(int apic, u32 reg, u32 v) { ioapic_window->write(ioapics[apic].base, reg, v); }

ioapic_entry read_entry_locked(int apic, int pin)
{
	return { read_locked(apic, 0x10 + 2 * pin), read_locked(apic, 0x11 + 2 * pin) };
}
void write_entry_locked(int apic, int pin, ioapic_entry e)
{
	write_locked(apic, 0x11 + 2 * pin, e.high);
	write_locked(apic, 0x10 + 2 * pin, e.low);
}

bool ioapic_id_in_use(int id, int except)
{
	for (int i = 0; i < MAX_IO_APICS; i++)
		if (i != except && ioapics[i].used && ioapics[i].id == id)
			return true;
	return false;
}

// IDs need not be unique on non-Intel processors and new APICs; elsewhere
// an IO-APIC ID must be valid and distinct from the others.
int assign_ioapic_id(int idx, int requested)
{
	bool unique_needed = boot_cpu_data.vendor == X86_VENDOR_INTEL && (boot_apic_version < 0x14);
	u32 limit = lapic_physical_broadcast();
	if (!unique_needed && (u32)requested < limit)
		return requested;
	int id = requested;
	if ((u32)id >= limit) {
		int hw = (int)((read_locked(idx, 0) >> 24) & 0x0f);
		printk(KERN_INFO "IOAPIC[%d]: Invalid apic_id %d, trying %d\n", idx, id, hw);
		id = hw;
	}
	if (ioapic_id_in_use(id, idx)) {
		unsigned long map[256 / 32];
		apic->ioapic_id_map(present_apic_ids, map);
		int free_id = -1;
		for (int i = 0; i < (int)limit && free_id < 0; i++)
			if (!((map[i / 32] >> (i % 32)) & 1) && !ioapic_id_in_use(i, idx))
				free_id = i;
		if (free_id < 0)
			panic("Max apic_id exceeded!\n");
		printk(KERN_INFO "IOAPIC[%d]: apic_id %d already used, trying %d\n", idx, id, free_id);
		id = free_id;
	}
	if (id != requested || (int)((read_locked(idx, 0) >> 24) & 0x0f) != id) {
		u32 r = read_locked(idx, 0);
		write_locked(idx, 0, (r & ~0x0f000000u) | ((u32)id << 24));
		apic_printk(1, KERN_INFO "IOAPIC[%d]: Assigned apic_id %d\n", idx, id);
		if ((int)((read_locked(idx, 0) >> 24) & 0x0f) != id)
			printk(KERN_ERR "IOAPIC[%d]: Unable to change apic_id!\n", idx);
	}
	return id;
}

int find_irq_entry(int apic_idx, int pin, u8 type)
{
	for (int i = 0; i < mp_irq_entries; i++)
		if (mp_irqs[i].irqtype == type &&
		    (mp_irqs[i].dstapic == ioapics[apic_idx].id || mp_irqs[i].dstapic == 0xff) &&
		    mp_irqs[i].dstirq == pin)
			return i;
	return -1;
}

bool bus_is_isa(int bus) { return (mp_bus_not_pci[bus / 32] >> (bus % 32)) & 1; }

int line_for_pin(int apic_idx, int pin)
{
	for (int l = 0; l < MAX_LINES; l++)
		if (lines[l].refs && lines[l].apic == apic_idx && lines[l].pin == pin)
			return l;
	return -1;
}

int parse_noapic(char *)
{
	ioapic_support_off();
	return 0;
}
early_param("noapic", parse_noapic);

int parse_pirq(char *str)
{
	int ints[9];
	get_options(str, 9, ints);
	printk(KERN_INFO "PIRQ redirection, working around broken MP-BIOS.\n");
	for (int i = 0; i < ints[0] && i < 8; i++) {
		pirq_overrides[i] = ints[i + 1];
		apic_printk(2, KERN_DEBUG "... PIRQ%d -> IRQ %d\n", i, pirq_overrides[i]);
	}
	return 1;
}
__setup("pirq=", parse_pirq);
} // namespace

const ioapic_window_ops *ioapic_window = &fixmap_ops;

u32 io_apic_read(int apic_idx, u32 reg)
{
	unsigned long flags;
	spin_lock_irqsave(&ioapic_reg_lock, flags);
	u32 v = read_locked(apic_idx, reg);
	spin_unlock_irqrestore(&ioapic_reg_lock, flags);
	return v;
}

void io_apic_write(int apic_idx, u32 reg, u32 value)
{
	unsigned long flags;
	spin_lock_irqsave(&ioapic_reg_lock, flags);
	write_locked(apic_idx, reg, value);
	spin_unlock_irqrestore(&ioapic_reg_lock, flags);
}

ioapic_entry ioapic_read_entry(int apic_idx, int pin)
{
	unsigned long flags;
	spin_lock_irqsave(&ioapic_reg_lock, flags);
	ioapic_entry e = read_entry_locked(apic_idx, pin);
	spin_unlock_irqrestore(&ioapic_reg_lock, flags);
	return e;
}

void ioapic_write_entry(int apic_idx, int pin, ioapic_entry e)
{
	unsigned long flags;
	spin_lock_irqsave(&ioapic_reg_lock, flags);
	write_entry_locked(apic_idx, pin, e);
	spin_unlock_irqrestore(&ioapic_reg_lock, flags);
}

void ioapic_mask_entry(int apic_idx, int pin) { ioapic_write_entry(apic_idx, pin, { IOAPIC_MASKED, 0 }); }

int ioapic_version(int a) { return ioapics[a].version; }
int ioapic_id(int a) { return ioapics[a].id; }
int ioapic_pin_count(int a) { return ioapics[a].nr_pins; }
const ioapic_gsi_range *ioapic_gsi_of(int a) { return &ioapics[a].gsi; }
u32 ioapic_phys_addr(int a) { return ioapics[a].address; }

// Ends a level interrupt at the IO-APIC itself: the EOI register from
// version 0x20 on, else an edge rewrite of the masked entry.
void ioapic_eoi_pin(int apic_idx, int pin, u8 vector)
{
	unsigned long flags;
	spin_lock_irqsave(&ioapic_reg_lock, flags);
	if (ioapics[apic_idx].version >= 0x20) {
		ioapic_window->eoi(ioapics[apic_idx].base, vector);
	} else {
		ioapic_entry e = read_entry_locked(apic_idx, pin), t = e;
		t.low |= IOAPIC_MASKED;
		t.low &= ~IOAPIC_LEVEL;
		write_entry_locked(apic_idx, pin, t);
		write_entry_locked(apic_idx, pin, e);
	}
	spin_unlock_irqrestore(&ioapic_reg_lock, flags);
}

void ioapic_clear_pin(int apic_idx, int pin)
{
	ioapic_entry e = ioapic_read_entry(apic_idx, pin);
	if (((e.low >> 8) & 7) == mp_SMI) {
		e.low = IOAPIC_MASKED;
		ioapic_write_entry(apic_idx, pin, e);
		e = ioapic_read_entry(apic_idx, pin);
	}
	if (e.low & IOAPIC_REMOTE_IRR) {
		bool level = e.low & IOAPIC_LEVEL;
		if (!(e.low & IOAPIC_MASKED)) {
			e.low |= IOAPIC_MASKED;
			ioapic_write_entry(apic_idx, pin, e);
		}
		if (level) {
			e.low &= ~IOAPIC_LEVEL;
			ioapic_write_entry(apic_idx, pin, e);
		}
		ioapic_eoi_pin(apic_idx, pin, (u8)(e.low & 0xff));
		if (ioapic_read_entry(apic_idx, pin).low & IOAPIC_REMOTE_IRR)
			printk(KERN_ERR "Unable to reset IRR for apic: %d, pin :%d\n", ioapics[apic_idx].id, pin);
	}
	ioapic_mask_entry(apic_idx, pin);
}

void ioapic_clear_all()
{
	for (int a = 0; a < MAX_IO_APICS; a++)
		if (ioapics[a].used)
			for (int p = 0; p < ioapics[a].nr_pins; p++)
				ioapic_clear_pin(a, p);
}

int ioapic_register(int id, u32 address, u32 gsi_base, ioapic_domain_type type)
{
	if (!address) {
		printk(KERN_WARNING "Bogus (zero) I/O APIC address found, skipping!\n");
		return -EINVAL;
	}
	int idx = -1;
	for (int i = 0; i < MAX_IO_APICS; i++) {
		if (ioapics[i].used && ioapics[i].address == address) {
			printk(KERN_WARNING "address 0x%x conflicts with IOAPIC%d\n", address, i);
			return -EEXIST;
		}
		if (!ioapics[i].used && idx < 0)
			idx = i;
	}
	if (idx < 0) {
		printk(KERN_WARNING "Max # of I/O APICs (%d) exceeded (found %d), skipping\n", MAX_IO_APICS,
		       MAX_IO_APICS);
		return -ENOSPC;
	}
	ioapic_record &r = ioapics[idx];
	r.base = ioapic_window->map(idx, address);
	r.address = address;
	if (read_locked(idx, 0) == ~0u && read_locked(idx, 1) == ~0u && read_locked(idx, 2) == ~0u) {
		ioapic_window->unmap(idx);
		r.base = 0;
		printk(KERN_WARNING "I/O APIC 0x%x registers return all ones, skipping!\n", address);
		return -ENODEV;
	}
	u32 ver = read_locked(idx, 1);
	int pins = (int)((ver >> 16) & 0xff) + 1;
	u32 end = gsi_base + pins - 1;
	for (int i = 0; i < MAX_IO_APICS; i++) {
		if (!ioapics[i].used)
			continue;
		const ioapic_gsi_range &g = ioapics[i].gsi;
		if (gsi_base <= g.gsi_end && end >= g.gsi_base) {
			printk(KERN_WARNING "GSI range [%u-%u] for new IOAPIC conflicts with GSI[%u-%u]\n", gsi_base,
			       end, g.gsi_base, g.gsi_end);
			ioapic_window->unmap(idx);
			r.base = 0;
			return -ENOSPC;
		}
	}
	r.id = assign_ioapic_id(idx, id);
	r.version = (int)(ver & 0xff);
	r.nr_pins = pins;
	r.gsi = { gsi_base, end };
	r.type = type;
	r.used = true;
	snprintf(r.resource_name, sizeof(r.resource_name), "IOAPIC %u", idx);
	if (end + 1 > gsi_end)
		gsi_end = end + 1;
	ioapic_count++;
	printk(KERN_INFO "IOAPIC[%d]: apic_id %d, version %d, address 0x%x, GSI %d-%d\n", idx, r.id, r.version,
	       address, gsi_base, end);
	return 0;
}

int ioapic_unregister(u32 gsi_base)
{
	for (int i = 0; i < MAX_IO_APICS; i++) {
		if (!ioapics[i].used || ioapics[i].gsi.gsi_base != gsi_base)
			continue;
		for (int p = 0; p < ioapics[i].nr_pins; p++) {
			if (line_for_pin(i, p) >= 0) {
				printk(KERN_ERR "pin%d on IOAPIC%d is still in use.\n", p, i);
				return -EBUSY;
			}
		}
		ioapic_window->unmap(i);
		ioapics[i] = ioapic_record{};
		ioapic_count--;
		return 0;
	}
	return -ENODEV;
}

bool ioapic_registered(u32 gsi_base)
{
	for (auto &r : ioapics)
		if (r.used && r.gsi.gsi_base == gsi_base)
			return true;
	return false;
}

int ioapic_for_gsi(u32 gsi)
{
	for (int i = 0; i < MAX_IO_APICS; i++)
		if (ioapics[i].used && gsi >= ioapics[i].gsi.gsi_base && gsi <= ioapics[i].gsi.gsi_end)
			return i;
	return -1;
}

int ioapic_pin_of_gsi(int apic_idx, u32 gsi) { return (int)(gsi - ioapics[apic_idx].gsi.gsi_base); }

int ioapic_index_by_id(int id)
{
	for (int i = 0; i < MAX_IO_APICS; i++)
		if (ioapics[i].used && ioapics[i].id == id)
			return i;
	return -1;
}

int ioapic_gsi_map(u32 gsi, bool alloc, int level, int active_low)
{
	int a = ioapic_for_gsi(gsi);
	if (a < 0) {
		printk(KERN_WARNING "ERROR: Unable to locate IOAPIC for GSI %d\n", gsi);
		return -ENODEV;
	}
	int pin = ioapic_pin_of_gsi(a, gsi);
	if (pin >= 16 && pin < 24 && pirq_overrides[pin - 16] != -1) {
		if (pirq_overrides[pin - 16] == 0) {
			apic_printk(1, KERN_DEBUG "disabling PIRQ%d\n", pin - 16);
		} else {
			apic_printk(1, KERN_DEBUG "using PIRQ%d -> IRQ %d\n", pin - 16, pirq_overrides[pin - 16]);
			return pirq_overrides[pin - 16];
		}
	}
	if (ioapics[a].type != IOAPIC_DOMAIN_LEGACY && ioapics[a].type != IOAPIC_DOMAIN_STRICT &&
	    ioapics[a].type != IOAPIC_DOMAIN_DYNAMIC) {
		printk(KERN_WARNING "ioapic: unknown irqdomain type %d\n", ioapics[a].type);
		return -EINVAL;
	}
	int line = line_for_pin(a, pin);
	if (line >= 0) {
		if (alloc)
			lines[line].refs++;
		return line;
	}
	if (!alloc)
		return -ENOENT;
	line = (int)gsi;
	if (line >= MAX_LINES || lines[line].refs)
		return -ENOSPC;
	int trigger, polarity;
	ioapic_line &l = lines[line];
	l = ioapic_line{};
	l.apic = (s16)a;
	l.pin = (s16)pin;
	l.refs = 1;
	if (level >= 0 && active_low >= 0) {
		l.trigger_level = level;
		l.polarity_low = active_low;
	} else if (gsi_override_lookup(gsi, &trigger, &polarity) == 0) {
		l.trigger_level = trigger;
		l.polarity_low = polarity;
	} else {
		l.trigger_level = l.polarity_low = true;
	}
	l.isa_line = line < 16;
	l.entry = { IOAPIC_MASKED | (l.trigger_level ? IOAPIC_LEVEL : 0) | (l.polarity_low ? IOAPIC_ACTIVE_LOW : 0), 0 };
	apic_printk(1, KERN_DEBUG "IOAPIC[%d]: Preconfigured routing entry (%d-%d -> IRQ %d Level:%i ActiveLow:%i)\n",
		    a, ioapics[a].id, pin, line, l.trigger_level, l.polarity_low);
	return line;
}

int ioapic_map_isa_line(unsigned int isa, int apic_idx, int pin)
{
	int line = (int)isa;
	if (lines[line].refs)
		return lines[line].apic == apic_idx && lines[line].pin == pin ? line : -EBUSY;
	int trigger = 0, polarity = 0;
	gsi_override_lookup(ioapics[apic_idx].gsi.gsi_base + pin, &trigger, &polarity);
	ioapic_line &l = lines[line];
	l = ioapic_line{};
	l.apic = (s16)apic_idx;
	l.pin = (s16)pin;
	l.refs = 1;
	l.trigger_level = trigger;
	l.polarity_low = polarity;
	l.isa_line = true;
	return line;
}

void ioapic_line_unmap(int line)
{
	if (line < 0 || line >= MAX_LINES || !lines[line].refs)
		return;
	if (--lines[line].refs == 0) {
		ioapic_clear_pin(lines[line].apic, lines[line].pin);
		lines[line] = ioapic_line{};
	}
}

void ioapic_route_line(int line, u8 vector, u32 dest_id, bool level, bool active_low, bool masked)
{
	ioapic_line &l = lines[line];
	l.trigger_level = level;
	l.polarity_low = active_low;
	u32 low = vector | (level ? IOAPIC_LEVEL : 0) | (active_low ? IOAPIC_ACTIVE_LOW : 0) |
		  (masked ? IOAPIC_MASKED : 0) | ((apic->flags & APIC_FLAG_LOGICAL_DEST) ? IOAPIC_DEST_LOGICAL : 0);
	l.entry = { low, (dest_id & 0xff) << 24 };
	ioapic_write_entry(l.apic, l.pin, l.entry);
	if (line < 16)
		legacy_owned |= (u16)(1u << line);
}

void ioapic_mask_line(int line, bool mask)
{
	ioapic_line &l = lines[line];
	unsigned long flags;
	spin_lock_irqsave(&ioapic_reg_lock, flags);
	if (mask)
		l.entry.low |= IOAPIC_MASKED;
	else
		l.entry.low &= ~IOAPIC_MASKED;
	write_locked(l.apic, 0x10 + 2 * l.pin, l.entry.low);
	// A read makes sure the mask has reached the IO-APIC before returning.
	if (mask)
		read_locked(l.apic, 0);
	spin_unlock_irqrestore(&ioapic_reg_lock, flags);
}

void ioapic_ack_level(int line, u8 vector)
{
	u32 tmr = apic_reg_read(APIC_TMR + (vector / 32) * 0x10);
	apic_eoi();
	if (tmr & (1u << (vector % 32)))
		return;
	__atomic_fetch_add(&ioapic_mis_count, 1, __ATOMIC_RELAXED);
	ioapic_eoi_pin(lines[line].apic, lines[line].pin, vector);
}

u8 ioapic_line_vector(int line) { return (u8)(lines[line].entry.low & IOAPIC_VECTOR_MASK); }
bool ioapic_line_is_level(int line) { return lines[line].trigger_level; }

// The interrupt core gives the line its chip and checks the timer
// (io_apic_chip.cpp); a build without the core (host tests) routes pins
// only.
__attribute__((weak)) void ioapic_line_to_chip(int) {}
__attribute__((weak)) void ioapic_check_timer() {}

void ioapic_extint_pin(int *apic_idx, int *pin)
{
	*apic_idx = extint_apic;
	*pin = extint_pin;
}

// The pin that ISA line `irq` arrives on, from the interrupt sources.
void ioapic_isa_pin(unsigned int irq, int *apic_idx, int *pin)
{
	*apic_idx = *pin = -1;
	for (int i = 0; i < mp_irq_entries; i++) {
		const mpc_intsrc &m = mp_irqs[i];
		if (m.irqtype == mp_INT && bus_is_isa(m.srcbus) && m.srcbusirq == irq) {
			*apic_idx = m.dstapic == 0xff ? 0 : ioapic_index_by_id(m.dstapic);
			*pin = m.dstirq;
			return;
		}
	}
}

void ioapic_move_line(int line, int apic_idx, int pin)
{
	lines[line].apic = (s16)apic_idx;
	lines[line].pin = (s16)pin;
}

bool ioapic_owns_legacy(unsigned int irq) { return irq < 16 && ((legacy_owned >> irq) & 1); }

void mp_source_add(const mpc_intsrc *m)
{
	apic_printk(2, KERN_DEBUG "Int: type %d, pol %d, trig %d, bus %02x, IRQ %02x, APIC ID %x, APIC INT %02x\n",
		    m->irqtype, m->irqflag & 3, (m->irqflag >> 2) & 3, m->srcbus, m->srcbusirq, m->dstapic, m->dstirq);
	for (int i = 0; i < mp_irq_entries; i++)
		if (!memcmp(&mp_irqs[i], m, sizeof(*m)))
			return;
	mp_irqs[mp_irq_entries] = *m;
	if (++mp_irq_entries == MAX_IRQ_SOURCES)
		panic("Max # of irq sources exceeded!!\n");
}

void mp_sources_reset()
{
	mp_irq_entries = 0;
	memset(mp_bus_not_pci, 0, sizeof(mp_bus_not_pci));
}

int gsi_override_lookup(u32 gsi, int *trigger, int *polarity)
{
	int a = ioapic_for_gsi(gsi);
	if (a < 0)
		return -1;
	int idx = find_irq_entry(a, ioapic_pin_of_gsi(a, gsi), mp_INT);
	if (idx < 0)
		return -1;
	const mpc_intsrc &m = mp_irqs[idx];
	bool isa = bus_is_isa(m.srcbus);
	switch ((m.irqflag >> 2) & 3) {
	case 0: *trigger = isa ? 0 : 1; break;
	case 1: *trigger = 0; break;
	case 2:
		printk(KERN_WARNING "IOAPIC: Invalid trigger mode 2 defaulting to level\n");
		*trigger = 1;
		break;
	case 3: *trigger = 1; break;
	}
	switch (m.irqflag & 3) {
	case 0: *polarity = isa ? 0 : 1; break;
	case 1: *polarity = 0; break;
	case 2:
		printk(KERN_WARNING "IOAPIC: Invalid polarity: 2, defaulting to low\n");
		*polarity = 1;
		break;
	case 3: *polarity = 1; break;
	}
	return 0;
}

int IO_APIC_get_PCI_irq_vector(int bus, int slot, int pin)
{
	apic_printk(2, KERN_DEBUG "querying PCI -> IRQ mapping bus:%d, slot:%d, pin:%d.\n", bus, slot, pin);
	if (bus_is_isa(bus)) {
		apic_printk(1, KERN_DEBUG "PCI BIOS passed nonexistent PCI bus %d!\n", bus);
		return -1;
	}
	int best = -1, best_apic = -1;
	for (int i = 0; i < mp_irq_entries; i++) {
		const mpc_intsrc &m = mp_irqs[i];
		if (m.irqtype != mp_INT || m.srcbus != bus || ((m.srcbusirq >> 2) & 0x1f) != slot)
			continue;
		int a = m.dstapic == 0xff ? 0 : ioapic_index_by_id(m.dstapic);
		if (a < 0 || !ioapics[a].used)
			continue;
		u32 gsi = ioapics[a].gsi.gsi_base + m.dstirq;
		if (gsi < 16 && !ioapic_owns_legacy(gsi) && legacy_pic->legacy_irq_count)
			continue;
		if ((m.srcbusirq & 3) == pin) {
			best = i, best_apic = a;
			break;
		}
		if (best < 0)
			best = i, best_apic = a;
	}
	if (best < 0)
		return -1;
	return ioapic_gsi_map(ioapics[best_apic].gsi.gsi_base + mp_irqs[best].dstirq, true);
}

void ioapic_support_off() { ioapic_disabled = true; }

void ioapic_entries_save_mask()
{
	unsigned long flags;
	spin_lock_irqsave(&ioapic_reg_lock, flags);
	for (int a = 0; a < MAX_IO_APICS; a++) {
		if (!ioapics[a].used)
			continue;
		for (int p = 0; p < ioapics[a].nr_pins && p < 240; p++) {
			ioapic_entry e = read_entry_locked(a, p);
			ioapics[a].saved[p] = e;
			if (!(e.low & IOAPIC_MASKED)) {
				e.low |= IOAPIC_MASKED;
				write_entry_locked(a, p, e);
			}
		}
	}
	spin_unlock_irqrestore(&ioapic_reg_lock, flags);
}

void ioapic_entries_restore()
{
	unsigned long flags;
	spin_lock_irqsave(&ioapic_reg_lock, flags);
	for (int a = 0; a < MAX_IO_APICS; a++)
		if (ioapics[a].used)
			for (int p = 0; p < ioapics[a].nr_pins && p < 240; p++)
				write_entry_locked(a, p, ioapics[a].saved[p]);
	spin_unlock_irqrestore(&ioapic_reg_lock, flags);
}

// Finds where the PIC's output is wired (in hardware and in the tables)
// before every pin is cleared.
void ioapic_enable()
{
	if (!ioapic_count || ioapic_disabled)
		return;
	int hw_apic = -1, hw_pin = -1;
	for (int a = 0; a < MAX_IO_APICS && hw_apic < 0; a++) {
		if (!ioapics[a].used)
			continue;
		for (int p = 0; p < ioapics[a].nr_pins; p++) {
			ioapic_entry e = ioapic_read_entry(a, p);
			if (!(e.low & IOAPIC_MASKED) && ((e.low >> 8) & 7) == 7) {
				hw_apic = a, hw_pin = p;
				break;
			}
		}
	}
	int mp_apic = -1, mp_pin = -1;
	for (int i = 0; i < mp_irq_entries; i++) {
		if (mp_irqs[i].irqtype == mp_ExtINT) {
			mp_apic = ioapic_index_by_id(mp_irqs[i].dstapic);
			mp_pin = mp_irqs[i].dstirq;
			break;
		}
	}
	if (hw_pin >= 0 && mp_pin >= 0 && (hw_apic != mp_apic || hw_pin != mp_pin))
		printk(KERN_WARNING "ExtINT in hardware and MP table differ\n");
	if (hw_pin < 0 && mp_pin >= 0)
		printk(KERN_WARNING "ExtINT not setup in hardware but reported by MP table\n");
	extint_apic = hw_pin >= 0 ? hw_apic : mp_apic;
	extint_pin = hw_pin >= 0 ? hw_pin : mp_pin;
	ioapic_clear_all();
}

// Routes the legacy lines the interrupt sources name (masked: a driver's
// request unmasks them) on their ISA vectors at CPU 0, taking them from the
// PIC.
void ioapic_setup()
{
	if (!ioapic_count || ioapic_disabled)
		return;
	apic_printk(1, KERN_INFO "ENABLING IO-APIC IRQs\n");
	apic_printk(1, KERN_DEBUG "init IO_APIC IRQs\n");
	for (int a = 0; a < MAX_IO_APICS; a++) {
		if (!ioapics[a].used)
			continue;
		for (int p = 0; p < ioapics[a].nr_pins; p++) {
			int idx = find_irq_entry(a, p, mp_INT);
			if (idx < 0) {
				apic_printk(1, KERN_DEBUG " apic %d pin %d not connected\n", ioapics[a].id, p);
				continue;
			}
			const mpc_intsrc &m = mp_irqs[idx];
			if (!bus_is_isa(m.srcbus) || m.srcbusirq >= legacy_pic->legacy_irq_count || m.srcbusirq == 2)
				continue;
			// An ISA source names its line by its bus IRQ, whatever pin
			// an override moved it to.
			int line = ioapic_map_isa_line(m.srcbusirq, a, p);
			if (line < 0)
				continue;
			legacy_pic->pic_mask(m.srcbusirq);
			ioapic_route_line(line, (u8)ISA_IRQ_VECTOR(line), apic->dest_id(0), lines[line].trigger_level,
					  lines[line].polarity_low, true);
			ioapic_line_to_chip(line);
		}
	}
	if (legacy_pic->legacy_irq_count)
		ioapic_check_timer();
}

void ioapic_shutdown()
{
	ioapic_clear_all();
	if (legacy_pic->legacy_irq_count && extint_pin >= 0) {
		ioapic_entry e = { IOAPIC_DM_EXTINT, apic->decode_apic_id(apic_reg_read(APIC_ID)) << 24 };
		ioapic_write_entry(extint_apic, extint_pin, e);
	}
	lapic_disconnect_bsp(extint_pin >= 0);
}

void ioapic_dump_all()
{
	printk(KERN_DEBUG "number of MP IRQ sources: %d.\n", mp_irq_entries);
	for (int a = 0; a < MAX_IO_APICS; a++)
		if (ioapics[a].used)
			printk(KERN_DEBUG "number of IO-APIC #%d registers: %d.\n", ioapics[a].id, ioapics[a].nr_pins);
	printk(KERN_INFO "testing the IO APIC.......................\n");
	for (int a = 0; a < MAX_IO_APICS; a++) {
		if (!ioapics[a].used)
			continue;
		u32 r0 = io_apic_read(a, 0), r1 = io_apic_read(a, 1);
		printk(KERN_DEBUG "IO APIC #%d......\n", ioapics[a].id);
		printk(KERN_DEBUG ".... register #00: %08X\n", r0);
		printk(KERN_DEBUG ".......    : physical APIC id: %02X\n", (r0 >> 24) & 0xff);
		printk(KERN_DEBUG ".......    : Delivery Type: %X\n", (r0 >> 15) & 1);
		printk(KERN_DEBUG ".......    : LTS          : %X\n", (r0 >> 16) & 1);
		printk(KERN_DEBUG ".... register #01: %08X\n", r1);
		printk(KERN_DEBUG ".......     : max redirection entries: %02X\n", (r1 >> 16) & 0xff);
		printk(KERN_DEBUG ".......     : PRQ implemented: %X\n", (r1 >> 15) & 1);
		printk(KERN_DEBUG ".......     : IO APIC version: %02X\n", r1 & 0xff);
		if ((r1 & 0xff) >= 0x10)
			printk(KERN_DEBUG ".... register #02: %08X\n", io_apic_read(a, 2));
		if ((r1 & 0xff) >= 0x20)
			printk(KERN_DEBUG ".... register #03: %08X\n", io_apic_read(a, 3));
		printk(KERN_DEBUG ".... IRQ redirection table:\n");
		for (int p = 0; p < ioapics[a].nr_pins; p++) {
			ioapic_entry e = ioapic_read_entry(a, p);
			printk(KERN_DEBUG " pin%02x, %s, %s, %s, V(%02X), IRR(%1d), S(%1d), %s, D(%02X%02X), M(%1d)\n", p,
			       (e.low & IOAPIC_MASKED) ? "disabled" : "enabled",
			       (e.low & IOAPIC_LEVEL) ? "level" : "edge", (e.low & IOAPIC_ACTIVE_LOW) ? "low " : "high",
			       e.low & 0xff, (e.low >> 14) & 1, (e.low >> 12) & 1,
			       (e.low & IOAPIC_DEST_LOGICAL) ? "logical " : "physical", (e.high >> 17) & 0x7f,
			       (e.high >> 24) & 0xff, (e.low >> 8) & 7);
		}
	}
	printk(KERN_DEBUG "IRQ to pin mappings:\n");
	for (int l = 0; l < MAX_LINES; l++)
		if (lines[l].refs)
			printk(KERN_DEBUG "IRQ%d -> %d:%d\n", l, lines[l].apic, lines[l].pin);
	printk(KERN_INFO ".................................... done.\n");
}

void ioapic_reset_for_tests()
{
	for (auto &r : ioapics)
		r = ioapic_record{};
	for (auto &l : lines)
		l = ioapic_line{};
	ioapic_count = 0;
	gsi_end = 0;
	legacy_owned = 0;
	mp_sources_reset();
}
} // namespace vorix
