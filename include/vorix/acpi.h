// The firmware's static ACPI tables as this kernel reads them before any
// interpreter exists: the root pointer, the root tables (RSDT/XSDT), the
// fixed tables the interrupt and processor set-up needs (FADT, MADT, HPET)
// and their sub-table walk. Layouts are the published ACPI formats, fixed
// by static_asserts.
//
// Tables are reached through physical addresses; `acpi_os_map` gives a
// readable view of [phys, phys + len) and `acpi_os_unmap` ends it. At most
// one table is mapped at a time by the reader, so an early fixed window is
// enough on machines whose tables lie above the direct map.
#pragma once
#include <vorix/compiler.h>
#include <vorix/types.h>

namespace vorix {
struct __packed acpi_rsdp {
	char signature[8]; // "RSD PTR "
	u8 checksum;       // over the first 20 bytes
	char oem_id[6];
	u8 revision; // 0: ACPI 1.0 (RSDT only), 2 and up: the XSDT fields follow
	u32 rsdt_physical_address;
	u32 length;
	u64 xsdt_physical_address;
	u8 extended_checksum; // over `length` bytes
	u8 reserved[3];
};
static_assert(sizeof(acpi_rsdp) == 36);
static_assert(__builtin_offsetof(acpi_rsdp, rsdt_physical_address) == 16);
static_assert(__builtin_offsetof(acpi_rsdp, xsdt_physical_address) == 24);

struct __packed acpi_table_header {
	char signature[4];
	u32 length;
	u8 revision;
	u8 checksum;
	char oem_id[6];
	char oem_table_id[8];
	u32 oem_revision;
	char asl_compiler_id[4];
	u32 asl_compiler_revision;
};
static_assert(sizeof(acpi_table_header) == 36);

struct __packed acpi_generic_address {
	u8 space_id; // 0 system memory, 1 system I/O
	u8 bit_width;
	u8 bit_offset;
	u8 access_width;
	u64 address;
};
static_assert(sizeof(acpi_generic_address) == 12);
constexpr u8 ACPI_ADR_SPACE_SYSTEM_MEMORY = 0;
constexpr u8 ACPI_ADR_SPACE_SYSTEM_IO = 1;

// The fixed description table, up to the fields this kernel reads; older
// revisions are shorter, so every field past the table's length reads 0.
struct __packed acpi_table_fadt {
	acpi_table_header header;
	u32 facs;
	u32 dsdt;
	u8 model;
	u8 preferred_profile;
	u16 sci_interrupt;
	u32 smi_command;
	u8 acpi_enable, acpi_disable, s4_bios_request, pstate_control;
	u32 pm1a_event_block, pm1b_event_block, pm1a_control_block, pm1b_control_block;
	u32 pm2_control_block;
	u32 pm_timer_block;
	u32 gpe0_block, gpe1_block;
	u8 pm1_event_length, pm1_control_length, pm2_control_length, pm_timer_length;
	u8 gpe0_block_length, gpe1_block_length, gpe1_base, cst_control;
	u16 c2_latency, c3_latency;
	u16 flush_size, flush_stride;
	u8 duty_offset, duty_width;
	u8 day_alarm, month_alarm, century;
	u16 boot_flags; // IA-PC boot architecture flags
	u8 reserved;
	u32 flags;
	acpi_generic_address reset_register;
	u8 reset_value;
	u16 arm_boot_flags;
	u8 minor_revision;
	u64 x_facs, x_dsdt;
	acpi_generic_address x_pm1a_event_block, x_pm1b_event_block;
	acpi_generic_address x_pm1a_control_block, x_pm1b_control_block;
	acpi_generic_address x_pm2_control_block;
	acpi_generic_address x_pm_timer_block;
};
static_assert(__builtin_offsetof(acpi_table_fadt, sci_interrupt) == 46);
static_assert(__builtin_offsetof(acpi_table_fadt, pm_timer_block) == 76);
static_assert(__builtin_offsetof(acpi_table_fadt, boot_flags) == 109);
static_assert(__builtin_offsetof(acpi_table_fadt, flags) == 112);
static_assert(__builtin_offsetof(acpi_table_fadt, minor_revision) == 131);
static_assert(__builtin_offsetof(acpi_table_fadt, x_pm_timer_block) == 208);
static_assert(sizeof(acpi_table_fadt) == 220);

// Boot architecture flags.
constexpr u16 ACPI_FADT_LEGACY_DEVICES = 1 << 0;
constexpr u16 ACPI_FADT_8042 = 1 << 1;
constexpr u16 ACPI_FADT_NO_VGA = 1 << 2;
constexpr u16 ACPI_FADT_NO_CMOS_RTC = 1 << 5;
// Fixed feature flags.
constexpr u32 ACPI_FADT_HW_REDUCED = 1 << 20;

struct __packed acpi_table_madt {
	acpi_table_header header;
	u32 address; // local APIC
	u32 flags;   // bit 0: PC-AT compatible (8259 pair present)
};
static_assert(sizeof(acpi_table_madt) == 44);
constexpr u32 ACPI_MADT_PCAT_COMPAT = 1;

struct __packed acpi_subtable_header {
	u8 type;
	u8 length;
};

enum acpi_madt_type : u8 {
	ACPI_MADT_TYPE_LOCAL_APIC = 0,
	ACPI_MADT_TYPE_IO_APIC = 1,
	ACPI_MADT_TYPE_INTERRUPT_OVERRIDE = 2,
	ACPI_MADT_TYPE_NMI_SOURCE = 3,
	ACPI_MADT_TYPE_LOCAL_APIC_NMI = 4,
	ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE = 5,
	ACPI_MADT_TYPE_IO_SAPIC = 6,
	ACPI_MADT_TYPE_LOCAL_SAPIC = 7,
	ACPI_MADT_TYPE_INTERRUPT_SOURCE = 8,
	ACPI_MADT_TYPE_LOCAL_X2APIC = 9,
	ACPI_MADT_TYPE_LOCAL_X2APIC_NMI = 10,
	ACPI_MADT_TYPE_GENERIC_INTERRUPT = 11,
	ACPI_MADT_TYPE_GENERIC_DISTRIBUTOR = 12,
	ACPI_MADT_TYPE_CORE_PIC = 17,
	ACPI_MADT_TYPE_RINTC = 24,
};

struct __packed acpi_madt_local_apic {
	acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u32 lapic_flags; // bit 0 enabled, bit 1 online capable
};
static_assert(sizeof(acpi_madt_local_apic) == 8);
constexpr u32 ACPI_MADT_ENABLED = 1;
constexpr u32 ACPI_MADT_ONLINE_CAPABLE = 2;

struct __packed acpi_madt_io_apic {
	acpi_subtable_header header;
	u8 id;
	u8 reserved;
	u32 address;
	u32 global_irq_base;
};
static_assert(sizeof(acpi_madt_io_apic) == 12);

struct __packed acpi_madt_interrupt_override {
	acpi_subtable_header header;
	u8 bus;
	u8 source_irq;
	u32 global_irq;
	u16 inti_flags; // polarity bits 0-1, trigger bits 2-3
};
static_assert(sizeof(acpi_madt_interrupt_override) == 10);

struct __packed acpi_madt_nmi_source {
	acpi_subtable_header header;
	u16 inti_flags;
	u32 global_irq;
};
static_assert(sizeof(acpi_madt_nmi_source) == 8);

struct __packed acpi_madt_local_apic_nmi {
	acpi_subtable_header header;
	u8 processor_id;
	u16 inti_flags;
	u8 lint;
};
static_assert(sizeof(acpi_madt_local_apic_nmi) == 6);

struct __packed acpi_madt_local_apic_override {
	acpi_subtable_header header;
	u16 reserved;
	u64 address;
};
static_assert(sizeof(acpi_madt_local_apic_override) == 12);

struct __packed acpi_madt_local_sapic {
	acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u8 eid;
	u8 reserved[3];
	u32 lapic_flags;
	u32 uid;
	char uid_string[1];
};
static_assert(__builtin_offsetof(acpi_madt_local_sapic, uid) == 12);

struct __packed acpi_madt_interrupt_source {
	acpi_subtable_header header;
	u16 inti_flags;
	u8 type;
	u8 id;
	u8 eid;
	u8 io_sapic_vector;
	u32 global_irq;
	u32 flags;
};
static_assert(sizeof(acpi_madt_interrupt_source) == 16);

struct __packed acpi_madt_local_x2apic {
	acpi_subtable_header header;
	u16 reserved;
	u32 local_apic_id;
	u32 lapic_flags;
	u32 uid;
};
static_assert(sizeof(acpi_madt_local_x2apic) == 16);

struct __packed acpi_madt_local_x2apic_nmi {
	acpi_subtable_header header;
	u16 inti_flags;
	u32 uid;
	u8 lint;
	u8 reserved[3];
};
static_assert(sizeof(acpi_madt_local_x2apic_nmi) == 12);

// MPS interrupt flags as MADT entries carry them.
constexpr u16 ACPI_MADT_POLARITY_MASK = 3;
constexpr u16 ACPI_MADT_TRIGGER_MASK = 3 << 2;

struct __packed acpi_table_hpet {
	acpi_table_header header;
	u32 id; // event timer block ID
	acpi_generic_address address;
	u8 sequence;
	u16 minimum_tick;
	u8 flags;
};
static_assert(sizeof(acpi_table_hpet) == 56);

// Physical-memory access for the reader. The default maps through the
// direct map or an early window; host tests install their own.
struct acpi_os_ops {
	void *(*map)(u64 phys, u32 len);
	void (*unmap)(void *virt, u32 len);
};
extern const acpi_os_ops *acpi_os;
extern const acpi_os_ops acpi_os_early;

extern bool acpi_disabled;
extern bool acpi_pci_disabled;
// Take the RSDT even where an XSDT exists ("acpi=rsdt").
extern bool acpi_gbl_do_not_use_xsdt;
// Which MADT ("APIC") instance to use when firmware carries several.
extern int acpi_apic_instance;

// The root pointer from the boot record (0 when the loader gave none).
extern u64 acpi_boot_rsdp_phys;

// Finds the root pointer and reads the root table's list of tables. 0, or
// -ENODEV without a valid root pointer or root table.
[[nodiscard]] int acpi_table_init();
// Forgets the table list (host tests start over).
void acpi_table_reset();
// The physical address of table `sig` (instance `instance`, counted from
// 0), or 0. Tables whose checksum fails are skipped with a warning.
u64 acpi_find_table(const char *sig, int instance);
// Maps table `sig` (the configured instance for "APIC", else 0): a pointer
// to the whole table or null. acpi_put_table releases it.
acpi_table_header *acpi_get_table(const char *sig);
void acpi_put_table(acpi_table_header *table);
u8 acpi_checksum(const void *data, u32 len);

using acpi_tbl_table_handler = int (*)(acpi_table_header *table);
using acpi_tbl_entry_handler = int (*)(acpi_subtable_header *header, unsigned long end);
using acpi_tbl_entry_handler_arg = int (*)(acpi_subtable_header *header, void *arg, unsigned long end);

struct acpi_subtable_proc {
	int id;
	acpi_tbl_entry_handler handler;
	acpi_tbl_entry_handler_arg handler_arg;
	void *arg;
	int count;
};

// Calls `handler` with table `sig`: 0, -EINVAL without signature or
// handler, -ENODEV when ACPI is off or the table is missing.
int acpi_table_parse(const char *sig, acpi_tbl_table_handler handler);
// Walks the sub-tables after a fixed header of `table_size` bytes; returns
// the number handled or a negative error (see the .cpp).
int acpi_table_parse_entries_array(const char *sig, unsigned long table_size, acpi_subtable_proc *proc,
				   int proc_num, unsigned int max_entries);
int acpi_table_parse_entries(const char *sig, unsigned long table_size, int entry_id,
			     acpi_tbl_entry_handler handler, unsigned int max_entries);
int acpi_table_parse_madt(acpi_madt_type id, acpi_tbl_entry_handler handler, unsigned int max_entries);
void acpi_table_print_madt_entry(acpi_subtable_header *header);
// Warns when firmware carries a second MADT; otherwise resets the instance.
void acpi_check_multiple_madt();
} // namespace vorix
