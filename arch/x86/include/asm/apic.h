// The local APIC: register layout, the APIC driver record through which
// every register access and IPI goes, and the per-CPU and start-up
// routines of the local APIC code.
//
// The driver record is chosen once at start-up ("default", "bigsmp" or
// "noop"); after start-up its slots do not change. Register accessors work
// on the calling CPU's APIC and must run with interrupts off or in
// interrupt context.
#pragma once
#include <asm/msr.h>
#include <vorix/cpumask.h>
#include <vorix/types.h>

// Register offsets.
#define APIC_ID 0x20
#define APIC_LVR 0x30
#define APIC_TASKPRI 0x80
#define APIC_EOI 0xb0
#define APIC_LDR 0xd0
#define APIC_DFR 0xe0
#define APIC_SPIV 0xf0
#define APIC_ISR 0x100
#define APIC_TMR 0x180
#define APIC_IRR 0x200
#define APIC_ESR 0x280
#define APIC_LVTCMCI 0x2f0
#define APIC_ICR 0x300
#define APIC_ICR2 0x310
#define APIC_LVTT 0x320
#define APIC_LVTTHMR 0x330
#define APIC_LVTPC 0x340
#define APIC_LVT0 0x350
#define APIC_LVT1 0x360
#define APIC_LVTERR 0x370
#define APIC_TMICT 0x380
#define APIC_TMCCT 0x390
#define APIC_TDCR 0x3e0
#define APIC_EILVTn(n) (0x500 + 0x10 * (n))

// Register bits.
#define APIC_SPIV_APIC_ENABLED 0x100u
#define APIC_SPIV_FOCUS_DISABLED 0x200u
#define APIC_DM_FIXED 0x000u
#define APIC_DM_NMI 0x400u
#define APIC_DM_INIT 0x500u
#define APIC_DM_STARTUP 0x600u
#define APIC_DM_EXTINT 0x700u
#define APIC_DEST_LOGICAL 0x800u
#define APIC_DEST_PHYSICAL 0x000u
#define APIC_ICR_BUSY 0x1000u
#define APIC_INPUT_POLARITY 0x2000u
#define APIC_LVT_REMOTE_IRR 0x4000u
#define APIC_INT_ASSERT 0x4000u
#define APIC_LVT_LEVEL_TRIGGER 0x8000u
#define APIC_LVT_MASKED 0x10000u
#define APIC_LVT_TIMER_PERIODIC 0x20000u
#define APIC_LVT_TIMER_TSCDEADLINE 0x40000u
#define APIC_LVT_TIMER_BASE_DIV 0x80000u
#define APIC_DEST_SELF 0x40000u
#define APIC_DEST_ALLINC 0x80000u
#define APIC_DEST_ALLBUT 0xc0000u
#define APIC_TDR_DIV_16 0x3u
#define APIC_DEFAULT_PHYS_BASE 0xfee00000u
#define MSR_IA32_APICBASE_ENABLE (1u << 11)
#define X2APIC_ENABLE (1u << 10)
#define MSR_IA32_APICBASE_BASE 0xfffff000u
#define BAD_APICID 0xffffu

// Fixed vectors.
#define LOCAL_TIMER_VECTOR 0xec
#define MANAGED_IRQ_SHUTDOWN_VECTOR 0xef
#define POSTED_INTR_NESTED_VECTOR 0xf0
#define POSTED_INTR_WAKEUP_VECTOR 0xf1
#define POSTED_INTR_VECTOR 0xf2
#define HYPERVISOR_CALLBACK_VECTOR 0xf3
#define DEFERRED_ERROR_VECTOR 0xf4
#define IRQ_WORK_VECTOR 0xf6
#define X86_PLATFORM_IPI_VECTOR 0xf7
#define REBOOT_VECTOR 0xf8
#define THRESHOLD_APIC_VECTOR 0xf9
#define THERMAL_APIC_VECTOR 0xfa
#define CALL_FUNCTION_SINGLE_VECTOR 0xfb
#define CALL_FUNCTION_VECTOR 0xfc
#define RESCHEDULE_VECTOR 0xfd
#define ERROR_APIC_VECTOR 0xfe
#define SPURIOUS_APIC_VECTOR 0xff
#define NMI_VECTOR 0x02
#ifndef X86_FEATURE_TSC_DEADLINE_TIMER
#define X86_FEATURE_TSC_DEADLINE_TIMER (4 * 32 + 24)
#endif
#ifndef X86_FEATURE_EXTD_APICID
#define X86_FEATURE_EXTD_APICID (6 * 32 + 3)
#endif
#define ISA_IRQ_VECTOR(irq) (0x30 + (irq))

namespace vorix {
struct apic_driver {
	void (*eoi)();
	void (*eoi_hw)();
	void (*write)(u32 reg, u32 v);
	u32 (*read)(u32 reg);
	void (*icr_wait_idle)();
	u32 (*icr_wait_idle_bounded)();
	void (*send_IPI)(unsigned int cpu, int vector);
	void (*send_IPI_mask)(const cpumask *mask, int vector);
	void (*send_IPI_mask_allbutself)(const cpumask *mask, int vector);
	void (*send_IPI_allbutself)(int vector);
	void (*send_IPI_all)(int vector);
	void (*send_IPI_self)(int vector);
	u32 irq_delivery_mode;
	u32 flags;
	u32 (*dest_id)(unsigned int cpu);
	u64 (*icr_get)();
	void (*icr_set)(u32 low, u32 dest);
	u32 apic_id_limit;
	int (*probe)();
	int (*madt_oem_check)(const char *oem_id, const char *oem_table_id);
	bool (*apic_id_known)();
	bool (*apicid_in_use)(const unsigned long *apic_id_set, u32 apicid);
	void (*init_logical_id)();
	void (*ioapic_id_map)(const unsigned long *present, unsigned long *result);
	u32 (*cpu_present_to_apicid)(unsigned int cpu);
	u32 (*package_id)(u32 apicid, int bits);
	u32 (*decode_apic_id)(u32 id_reg);
	u32 (*encode_apic_id)(u32 apicid);
	int (*wakeup_cpu)(u32 apicid, unsigned long start);
	int (*wakeup_cpu_64)(u32 apicid, unsigned long start);
	const char *name;
};
constexpr u32 APIC_FLAG_NO_ESR = 1u << 0;
constexpr u32 APIC_FLAG_LOGICAL_DEST = 1u << 1;

extern apic_driver *apic;
extern apic_driver apic_default, apic_bigsmp, apic_noop;

inline u32 apic_reg_read(u32 reg) { return apic->read(reg); }
inline void apic_reg_write(u32 reg, u32 v) { apic->write(reg, v); }
inline void apic_eoi() { apic->eoi(); }

// Machine-wide state of the local APIC code.
enum apic_intr_mode {
	APIC_PIC,
	APIC_VIRTUAL_WIRE,
	APIC_VIRTUAL_WIRE_NO_CONFIG,
	APIC_SYMMETRIC_IO,
	APIC_SYMMETRIC_IO_NO_ROUTING,
};
extern int apic_log_level; // 0 quiet, 1 verbose, 2 debug
extern bool apic_disabled;
extern bool apic_force_enable;
extern int apic_irq_mode;
extern int apic_extnmi_mode; // 0 bsp, 1 all, 2 none
extern u64 lapic_phys_addr;
extern unsigned long lapic_virt_base;
extern u32 boot_cpu_physical_apicid;
extern u8 boot_apic_version;
extern bool lapic_enabled_by_kernel;
extern bool imcr_pic_mode;
extern bool firmware_smp_config;
extern unsigned long present_apic_ids[256 / 32];
extern unsigned int registered_cpus, ignored_cpus, logical_cpu_count;
extern u32 logical_cpu_apicid[NR_CPUS];
extern u32 ignored_cpu_apicid;
extern unsigned int apic_errors;
extern unsigned int setup_max_cpus;
// The APIC ID of each CPU (before per-CPU data: the same table).
extern u16 x86_cpu_to_apicid[NR_CPUS];
extern u32 x86_cpu_to_acpiid[NR_CPUS];

// Register helpers.
bool lapic_accessible();
bool lapic_is_integrated();
int lapic_max_lvt();
u32 lapic_physical_broadcast();
bool lapic_vector_pending(unsigned int vector);  // request register
bool lapic_vector_in_service(unsigned int vector);

// Start-up and per-CPU set-up.
void lapic_register_address(u64 address);
void lapic_init_mappings();
void lapic_check_x2apic();
int apic_select_irq_mode();
void apic_init_irq_mode();
void lapic_init_virtual_wire();
void lapic_setup_cpu();
void lapic_end_setup();
void lapic_ap_setup();
void lapic_clear();
void lapic_soft_disable();
void lapic_disable();
void lapic_quiesce();
void lapic_disconnect_bsp(bool virt_wire_setup);
void lapic_sleep_save();
void lapic_sleep_restore();
int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask);
int cpu_register_apicid(u32 apicid);
void cpu_record_apic(unsigned int cpu, u32 apicid);
bool cpu_phys_id_matches(unsigned int cpu, u64 phys_id);
void apic_dump_controllers();
// Trims nr_cpu_ids to the highest possible CPU once the tables are read.
void setup_nr_cpu_ids();
void apic_reset_for_tests();
// Handlers of the error and spurious vectors.
void lapic_error_interrupt();
void lapic_spurious_interrupt(unsigned int vector);

// Driver record, selection and IPIs.
void apic_driver_install(apic_driver *driver);
void apic_probe_driver();
void lapic_icr_write(u32 low, u32 id);
u64 lapic_icr_read();
void apic_send_to_others(int vector);
void smp_send_reschedule_native(unsigned int cpu);
void send_call_func_single_ipi_native(unsigned int cpu);
void send_call_func_ipi_native(const cpumask *mask);
void apic_update_ipi_shorthand();
unsigned int cpu_id_from_apic();
u32 default_cpu_present_to_apicid(unsigned int cpu);
void apic_ipi_shorthand_report();
extern bool ipi_shorthand_allowed;
extern int ipi_shorthand_disabled;
// Replacement slots set by paravirtual code; they survive driver changes.
extern apic_driver apic_overrides;
// CPUs brought up at least once (the shorthand rule asks for all present).
extern cpumask cpus_booted_once_mask;
// The firmware identification's BIOS vendor and version contain both texts
// (installed by the DMI code).
extern bool (*dmi_bios_match_hook)(const char *vendor_part, const char *version_part);

// Host tests and the IO-APIC share this view of the boot processor.
bool apic_cpu_has_apic();
} // namespace vorix
