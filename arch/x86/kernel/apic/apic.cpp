// The local APIC of each CPU: mapping it at start-up, choosing the
// machine's interrupt delivery mode, putting a CPU's APIC into a known
// state (LVT entries, task priority, stale in-service bits), the spurious
// and error vectors, the extended LVT reservations, CPU registration by
// APIC ID, sleep save/restore and the boot options.
//
// All register access goes through the installed driver (apic_reg_read /
// apic_reg_write). Per-CPU routines touch the calling CPU's APIC with
// interrupts off; registration runs at start-up on the boot CPU. The
// extended LVT reservations are shared and change only by compare-and-swap.
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/platform.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/msr.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/kstrtox.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/string.h>

namespace vorix {
int apic_log_level;
bool apic_disabled;
bool apic_force_enable;
int apic_irq_mode;
int apic_extnmi_mode;
u64 lapic_phys_addr;
unsigned long lapic_virt_base;
u32 boot_cpu_physical_apicid = 0xffffffffu;
u8 boot_apic_version;
bool lapic_enabled_by_kernel;
bool imcr_pic_mode;
bool firmware_smp_config;
unsigned long present_apic_ids[256 / 32];
unsigned int registered_cpus, ignored_cpus, logical_cpu_count = 1;
constexpr u32 APICID_UNSET = 0xffffffffu;
u32 logical_cpu_apicid[NR_CPUS] = { APICID_UNSET, APICID_UNSET, APICID_UNSET, APICID_UNSET,
				    APICID_UNSET, APICID_UNSET, APICID_UNSET, APICID_UNSET };
u32 ignored_cpu_apicid = APICID_UNSET;
unsigned int apic_errors;
// "nosmp" and "maxcpus=" of the CPU bring-up code lower it.
unsigned int setup_max_cpus = NR_CPUS;
u16 x86_cpu_to_apicid[NR_CPUS] = { BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID,
				   BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID };
u32 x86_cpu_to_acpiid[NR_CPUS];

namespace {
constexpr int APIC_QUIET = 0, APIC_VERBOSE = 1, APIC_DEBUG = 2;
int show_lapic = 1;
bool lapic_address_registered;
u32 eilvt_offsets[4];

struct sleep_image {
	bool active;
	u32 apic_id, apic_taskpri, apic_ldr, apic_dfr, apic_spiv, apic_lvtt, apic_lvtpc, apic_lvt0, apic_lvt1,
		apic_lvterr, apic_tmict, apic_tdcr, apic_thmr, apic_cmci;
} lapic_sleep_image;

#define apic_printk(level, fmt, ...)                              \
	do {                                                      \
		if (apic_log_level >= (level))                    \
			printk(fmt, ##__VA_ARGS__);               \
	} while (0)

#ifdef __VORIX_HOST__
} // namespace
u64 host_apicbase_msr;
namespace {
u64 apicbase_read() { return host_apicbase_msr; }
void apicbase_write(u64 v) { host_apicbase_msr = v; }
#else
u64 apicbase_read()
{
	u64 v;
	rdmsrl(MSR_IA32_APICBASE, v);
	return v;
}
void apicbase_write(u64 v) { wrmsrl(MSR_IA32_APICBASE, v); }
#endif

void imcr_write(u8 v)
{
	outb(0x70, 0x22);
	outb(v, 0x23);
}

bool family_6_plus() { return boot_cpu_data.family >= 6; }

// Masked entries and the bare mask bit may always be replaced; otherwise
// only the same vector and type may be offered again.
bool eilvt_entry_changeable(u32 old, u32 newv)
{
	return (old & APIC_LVT_MASKED) || newv == APIC_LVT_MASKED || (newv & ~APIC_LVT_MASKED) == old;
}

u32 reserve_eilvt_offset(int offset, u32 newv)
{
	if (offset >= 4)
		return ~0u;
	u32 rsvd = __atomic_load_n(&eilvt_offsets[offset], __ATOMIC_RELAXED);
	u32 vector;
	do {
		vector = rsvd & ~APIC_LVT_MASKED;
		if (vector && !eilvt_entry_changeable(vector, newv))
			return rsvd;
	} while (!__atomic_compare_exchange_n(&eilvt_offsets[offset], &rsvd, newv, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	rsvd = newv & ~APIC_LVT_MASKED;
	if (rsvd && rsvd != vector)
		printk(KERN_INFO "LVT offset %d assigned for vector 0x%02x\n", offset, rsvd);
	return newv;
}

void set_present_apicid(u32 id)
{
	if (id < 256)
		present_apic_ids[id / 32] |= 1ul << (id % 32);
}

bool lapic_detect()
{
	if (apic_disabled)
		return false;
	const x86_cpu_record &c = boot_cpu_data;
	bool ok = false;
	switch (c.vendor) {
	case X86_VENDOR_AMD:
		ok = (c.family == 6 && c.model > 1) || c.family >= 15;
		break;
	case X86_VENDOR_HYGON:
		ok = true;
		break;
	case X86_VENDOR_INTEL:
		ok = c.family == 6 || c.family == 15 || (c.family == 5 && boot_cpu_has(X86_FEATURE_APIC));
		break;
	}
	if (!ok) {
		printk(KERN_INFO "No local APIC present or hardware disabled\n");
		return false;
	}
	u64 address = APIC_DEFAULT_PHYS_BASE;
	if (!boot_cpu_has(X86_FEATURE_APIC)) {
		if (!apic_force_enable) {
			printk(KERN_INFO "Local APIC disabled by BIOS -- you can enable it with \"lapic\"\n");
			return false;
		}
		if (family_6_plus()) {
			u64 base = apicbase_read();
			if (!(base & MSR_IA32_APICBASE_ENABLE)) {
				printk(KERN_INFO "Local APIC disabled by BIOS -- reenabling.\n");
				base &= ~(u64)MSR_IA32_APICBASE_BASE;
				base |= MSR_IA32_APICBASE_ENABLE | address;
				apicbase_write(base);
				lapic_enabled_by_kernel = true;
			}
		}
		if (!(cpuid_edx(1) & (1u << 9))) {
			printk(KERN_WARNING "Could not enable APIC!\n");
			return false;
		}
		cpu_cap_set(&boot_cpu_data, X86_FEATURE_APIC);
	}
	if (family_6_plus()) {
		u64 base = apicbase_read();
		if (base & MSR_IA32_APICBASE_ENABLE)
			address = base & MSR_IA32_APICBASE_BASE;
	}
	lapic_register_address(address);
	printk(KERN_INFO "Found and enabled local APIC!\n");
	lapic_sleep_image.active = true;
	return true;
}

void clear_stale_vectors()
{
	unsigned long irr[8], isr[8];
	for (int pass = 0; pass < 512; pass++) {
		bool any = false;
		for (int i = 7; i >= 0; i--) {
			irr[i] = apic_reg_read(APIC_IRR + i * 0x10);
			isr[i] = apic_reg_read(APIC_ISR + i * 0x10);
			if (irr[i] || isr[i])
				any = true;
			for (unsigned long v = isr[i]; v; v &= v - 1)
				apic_eoi();
		}
		if (!any)
			return;
	}
	printk(KERN_WARNING "APIC: Stale IRR: %256pb ISR: %256pb\n", irr, isr);
}

int parse_lapic(char *arg)
{
	if (arg && !strcmp(arg, "notscdeadline"))
		cpu_cap_force_clear(X86_FEATURE_TSC_DEADLINE_TIMER);
	else if (!arg)
		apic_force_enable = true;
	return 0;
}
early_param("lapic", parse_lapic);

int parse_nolapic(char *)
{
	apic_disabled = true;
	cpu_cap_force_clear(X86_FEATURE_APIC);
	cpu_cap_clear(&boot_cpu_data, X86_FEATURE_APIC);
	return 0;
}
early_param("nolapic", parse_nolapic);
__setup_param("disableapic", parse_disableapic, parse_nolapic, 1);

int parse_apic_extnmi(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strncmp("all", arg, 3))
		apic_extnmi_mode = 1;
	else if (!strncmp("none", arg, 4))
		apic_extnmi_mode = 2;
	else if (!strncmp("bsp", arg, 3))
		apic_extnmi_mode = 0;
	else {
		printk(KERN_WARNING "Unknown external NMI delivery mode `%s' ignored\n", arg);
		return -EINVAL;
	}
	return 0;
}
early_param("apic_extnmi", parse_apic_extnmi);

int parse_disable_cpu_apicid(char *arg)
{
	int v;
	if (!arg || kstrtoint(arg, 0, &v) != 0)
		return -EINVAL;
	ignored_cpu_apicid = (u32)v;
	return 0;
}
early_param("disable_cpu_apicid", parse_disable_cpu_apicid);

int parse_apic_verbosity(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "debug"))
		apic_log_level = APIC_DEBUG;
	else if (!strcmp(arg, "verbose"))
		apic_log_level = APIC_VERBOSE;
	return 0;
}
early_param("apic", parse_apic_verbosity);

int parse_show_lapic(char *arg)
{
	int v;
	if (arg && !strcmp(arg, "all"))
		show_lapic = NR_CPUS;
	else if (arg && kstrtoint(arg, 0, &v) == 0)
		show_lapic = v;
	return 1;
}
__setup("show_lapic=", parse_show_lapic);
} // namespace

bool apic_cpu_has_apic() { return boot_cpu_has(X86_FEATURE_APIC); }
bool lapic_accessible() { return lapic_virt_base != 0; }
bool lapic_is_integrated() { return (apic_reg_read(APIC_LVR) & 0xff) >= 0x10; }

int lapic_max_lvt()
{
	u32 v = apic_reg_read(APIC_LVR);
	return (v & 0xff) >= 0x10 ? (int)((v >> 16) & 0xff) : 2;
}

u32 lapic_physical_broadcast()
{
	const x86_cpu_record &c = boot_cpu_data;
	if ((c.vendor == X86_VENDOR_AMD && c.family >= 15) || c.vendor == X86_VENDOR_HYGON)
		return 0xff;
	return (apic_reg_read(APIC_LVR) & 0xff) >= 0x14 ? 0xff : 0x0f;
}

bool lapic_vector_pending(unsigned int vector)
{
	return (apic_reg_read(APIC_IRR + (vector / 32) * 0x10) >> (vector % 32)) & 1;
}

bool lapic_vector_in_service(unsigned int vector)
{
	return (apic_reg_read(APIC_ISR + (vector / 32) * 0x10) >> (vector % 32)) & 1;
}

void lapic_register_address(u64 address)
{
	WARN_ON_ONCE(lapic_address_registered);
	lapic_address_registered = true;
	lapic_phys_addr = address;
#ifdef __VORIX_HOST__
	// Host tests point lapic_virt_base at their own register page first.
#else
	x86_fixmap_set_slot(FIX_APIC_BASE, (phys_addr_t)address, PAGE_KERNEL | _PAGE_PCD | _PAGE_PWT);
	lapic_virt_base = fix_to_virt(FIX_APIC_BASE);
#endif
	apic_printk(APIC_VERBOSE, KERN_DEBUG "mapped APIC to %16lx (%16llx)\n", lapic_virt_base,
		    (unsigned long long)address);
	if (boot_cpu_physical_apicid == 0xffffffffu) {
		boot_cpu_physical_apicid = apic->decode_apic_id(apic_reg_read(APIC_ID));
		boot_apic_version = (u8)apic_reg_read(APIC_LVR);
	}
	if (logical_cpu_apicid[0] == APICID_UNSET) {
		logical_cpu_apicid[0] = boot_cpu_physical_apicid;
		cpu_record_apic(0, boot_cpu_physical_apicid);
	}
}

void lapic_check_x2apic()
{
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return;
	if (apicbase_read() & X2APIC_ENABLE) {
		printk(KERN_ERR "Kernel does not support x2APIC, please recompile with CONFIG_X86_X2APIC.\n");
		printk(KERN_ERR "Disabling APIC, expect reduced performance and functionality.\n");
		apic_disabled = true;
		cpu_cap_force_clear(X86_FEATURE_APIC);
		cpu_cap_clear(&boot_cpu_data, X86_FEATURE_APIC);
	}
}

void lapic_init_mappings()
{
	if (boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER))
		printk(KERN_INFO "TSC deadline timer available\n");
	if (!firmware_smp_config && !lapic_detect()) {
		printk(KERN_INFO "APIC: disable apic facility\n");
		apic_driver_install(&apic_noop);
	}
	registered_cpus = 1;
}

int apic_select_irq_mode()
{
	if (apic_disabled) {
		printk(KERN_INFO "APIC disabled via kernel command line\n");
		return APIC_PIC;
	}
	if (!boot_cpu_has(X86_FEATURE_APIC) && !firmware_smp_config) {
		apic_disabled = true;
		return APIC_PIC;
	}
	if (!boot_cpu_has(X86_FEATURE_APIC) && boot_apic_version > 0x0f) {
		apic_disabled = true;
		printk(KERN_ERR "[Firmware Bug]: Local APIC not detected, force emulation\n");
		return APIC_PIC;
	}
	if (!firmware_smp_config) {
		ioapic_support_off();
		if (!acpi_lapics_found) {
			printk(KERN_INFO "APIC: ACPI MADT or MP tables are not detected\n");
			return APIC_VIRTUAL_WIRE_NO_CONFIG;
		}
		return APIC_VIRTUAL_WIRE;
	}
	if (setup_max_cpus == 0) {
		printk(KERN_INFO "APIC: SMP mode deactivated\n");
		return APIC_SYMMETRIC_IO_NO_ROUTING;
	}
	return APIC_SYMMETRIC_IO;
}

void apic_init_irq_mode()
{
	switch (apic_irq_mode) {
	case APIC_PIC:
		printk(KERN_INFO "APIC: Keep in PIC mode(8259)\n");
		return;
	case APIC_VIRTUAL_WIRE:
		printk(KERN_INFO "APIC: Switch to virtual wire mode setup\n");
		break;
	case APIC_VIRTUAL_WIRE_NO_CONFIG:
		printk(KERN_INFO "APIC: Switch to virtual wire mode setup with no configuration\n");
		break;
	case APIC_SYMMETRIC_IO:
		printk(KERN_INFO "APIC: Switch to symmetric I/O mode setup\n");
		break;
	case APIC_SYMMETRIC_IO_NO_ROUTING:
		printk(KERN_INFO "APIC: Switch to symmetric I/O mode setup in no SMP routine\n");
		break;
	}
	if (apic_after_init_hook)
		apic_after_init_hook();
	if (imcr_pic_mode) {
		lapic_clear();
		apic_printk(APIC_VERBOSE, KERN_INFO "leaving PIC mode, enabling APIC mode.\n");
		imcr_write(0x01);
	}
	if (apic_irq_mode == APIC_VIRTUAL_WIRE_NO_CONFIG) {
		memset(present_apic_ids, 0, sizeof(present_apic_ids));
		set_present_apicid(boot_cpu_physical_apicid);
	}
	lapic_setup_cpu();
	ioapic_enable();
	lapic_end_setup();
	if (apic_irq_mode == APIC_SYMMETRIC_IO || apic_irq_mode == APIC_SYMMETRIC_IO_NO_ROUTING)
		ioapic_setup();
}

void lapic_init_virtual_wire()
{
	if (firmware_smp_config || !boot_cpu_has(X86_FEATURE_APIC))
		return;
	lapic_clear();
	u32 v = apic_reg_read(APIC_SPIV);
	v &= ~0xffu;
	v |= APIC_SPIV_APIC_ENABLED | SPURIOUS_APIC_VECTOR;
	if (boot_cpu_data.vendor == X86_VENDOR_INTEL && boot_cpu_data.family == 15)
		v &= ~APIC_SPIV_FOCUS_DISABLED;
	else
		v |= APIC_SPIV_FOCUS_DISABLED;
	apic_reg_write(APIC_SPIV, v);
	apic_reg_write(APIC_LVT0, APIC_DM_EXTINT);
	v = APIC_DM_NMI;
	if (!lapic_is_integrated())
		v |= APIC_LVT_LEVEL_TRIGGER;
	if (apic_extnmi_mode == 2)
		v |= APIC_LVT_MASKED;
	apic_reg_write(APIC_LVT1, v);
}

void lapic_setup_cpu()
{
	unsigned int cpu = smp_processor_id();
	if (apic_disabled) {
		ioapic_support_off();
		return;
	}
	apic_reg_write(APIC_SPIV, apic_reg_read(APIC_SPIV) & ~APIC_SPIV_APIC_ENABLED);
	if (lapic_is_integrated() && (apic->flags & APIC_FLAG_NO_ESR))
		for (int i = 0; i < 4; i++)
			apic_reg_write(APIC_ESR, 0);
	if (apic->apic_id_known && !apic->apic_id_known())
		panic("APIC: CPU%u APIC ID not registered", cpu);
	if (apic->init_logical_id)
		apic->init_logical_id();
	apic_reg_write(APIC_TASKPRI, (apic_reg_read(APIC_TASKPRI) & ~0xffu) | 0x10);
	clear_stale_vectors();
	u32 v = apic_reg_read(APIC_SPIV);
	v &= ~(0xffu | APIC_SPIV_FOCUS_DISABLED);
	v |= APIC_SPIV_APIC_ENABLED | SPURIOUS_APIC_VECTOR;
	apic_reg_write(APIC_SPIV, v);

	u32 lint0 = apic_reg_read(APIC_LVT0) & APIC_LVT_MASKED;
	if (cpu == 0 && (imcr_pic_mode || !lint0 || ioapic_disabled)) {
		apic_reg_write(APIC_LVT0, APIC_DM_EXTINT);
		apic_printk(APIC_VERBOSE, KERN_INFO "enabled ExtINT on CPU#%d\n", cpu);
	} else {
		apic_reg_write(APIC_LVT0, APIC_DM_EXTINT | APIC_LVT_MASKED);
		apic_printk(APIC_VERBOSE, KERN_INFO "masked ExtINT on CPU#%d\n", cpu);
	}
	v = APIC_DM_NMI;
	if (!((cpu == 0 && apic_extnmi_mode != 2) || apic_extnmi_mode == 1))
		v |= APIC_LVT_MASKED;
	if (!lapic_is_integrated())
		v |= APIC_LVT_LEVEL_TRIGGER;
	apic_reg_write(APIC_LVT1, v);
}

void lapic_end_setup()
{
	if (!lapic_is_integrated()) {
		printk(KERN_INFO "No ESR for 82489DX.\n");
	} else if (apic->flags & APIC_FLAG_NO_ESR) {
		printk(KERN_INFO "Leaving ESR disabled.\n");
	} else {
		int maxlvt = lapic_max_lvt();
		if (maxlvt > 3)
			apic_reg_write(APIC_ESR, 0);
		u32 before = apic_reg_read(APIC_ESR);
		apic_reg_write(APIC_LVTERR, ERROR_APIC_VECTOR);
		if (maxlvt > 3)
			apic_reg_write(APIC_ESR, 0);
		u32 after = apic_reg_read(APIC_ESR);
		if (before != after)
			apic_printk(APIC_VERBOSE, KERN_DEBUG "ESR value before enabling vector: 0x%08x  after: 0x%08x\n",
				    before, after);
	}
	apic_reg_write(APIC_LVTT, apic_reg_read(APIC_LVTT) | APIC_LVT_MASKED | LOCAL_TIMER_VECTOR);
	lapic_sleep_image.active = true;
}

void lapic_ap_setup()
{
	lapic_setup_cpu();
	lapic_end_setup();
}

void lapic_clear()
{
	if (!lapic_accessible())
		return;
	int maxlvt = lapic_max_lvt();
	if (maxlvt >= 3)
		apic_reg_write(APIC_LVTERR, ERROR_APIC_VECTOR | APIC_LVT_MASKED);
	apic_reg_write(APIC_LVTT, apic_reg_read(APIC_LVTT) | APIC_LVT_MASKED);
	apic_reg_write(APIC_LVT0, apic_reg_read(APIC_LVT0) | APIC_LVT_MASKED);
	apic_reg_write(APIC_LVT1, apic_reg_read(APIC_LVT1) | APIC_LVT_MASKED);
	if (maxlvt >= 4)
		apic_reg_write(APIC_LVTPC, apic_reg_read(APIC_LVTPC) | APIC_LVT_MASKED);
	if (maxlvt >= 5)
		apic_reg_write(APIC_LVTTHMR, apic_reg_read(APIC_LVTTHMR) | APIC_LVT_MASKED);
	if (maxlvt >= 6) {
		u32 v = apic_reg_read(APIC_LVTCMCI);
		if (!(v & APIC_LVT_MASKED))
			apic_reg_write(APIC_LVTCMCI, v | APIC_LVT_MASKED);
	}
	apic_reg_write(APIC_LVTT, APIC_LVT_MASKED);
	apic_reg_write(APIC_LVT0, APIC_LVT_MASKED);
	apic_reg_write(APIC_LVT1, APIC_LVT_MASKED);
	if (maxlvt >= 3)
		apic_reg_write(APIC_LVTERR, APIC_LVT_MASKED);
	if (maxlvt >= 4)
		apic_reg_write(APIC_LVTPC, APIC_LVT_MASKED);
	if (lapic_is_integrated()) {
		if (maxlvt > 3)
			apic_reg_write(APIC_ESR, 0);
		apic_reg_read(APIC_ESR);
	}
}

void lapic_soft_disable()
{
	lapic_clear();
	apic_reg_write(APIC_SPIV, apic_reg_read(APIC_SPIV) & ~APIC_SPIV_APIC_ENABLED);
}

void lapic_disable()
{
	if (!lapic_accessible())
		return;
	lapic_soft_disable();
	if (lapic_enabled_by_kernel)
		apicbase_write(apicbase_read() & ~(u64)MSR_IA32_APICBASE_ENABLE);
}

void lapic_quiesce()
{
	if (!boot_cpu_has(X86_FEATURE_APIC) && !(firmware_smp_config && !apic_disabled))
		return;
	unsigned long flags;
	local_irq_save(flags);
	if (!lapic_enabled_by_kernel)
		lapic_clear();
	else
		lapic_disable();
	local_irq_restore(flags);
}

void lapic_disconnect_bsp(bool virt_wire_setup)
{
	if (imcr_pic_mode) {
		apic_printk(APIC_VERBOSE, KERN_INFO "disabling APIC mode, entering PIC mode.\n");
		imcr_write(0x00);
		return;
	}
	u32 v = apic_reg_read(APIC_SPIV);
	v &= ~0xffu;
	v |= APIC_SPIV_APIC_ENABLED | 0x0f;
	apic_reg_write(APIC_SPIV, v);
	constexpr u32 lvt_bits = 0x700u | 0x1f000u;
	if (!virt_wire_setup) {
		v = apic_reg_read(APIC_LVT0);
		v &= ~lvt_bits;
		v |= APIC_DM_EXTINT;
		apic_reg_write(APIC_LVT0, v | 0x5000);
	} else {
		apic_reg_write(APIC_LVT0, APIC_LVT_MASKED);
	}
	v = apic_reg_read(APIC_LVT1);
	v &= ~lvt_bits;
	apic_reg_write(APIC_LVT1, v | APIC_DM_NMI | 0x5000);
}

void lapic_sleep_save()
{
	sleep_image &s = lapic_sleep_image;
	if (!s.active)
		return;
	int maxlvt = lapic_max_lvt();
	s.apic_id = apic_reg_read(APIC_ID);
	s.apic_taskpri = apic_reg_read(APIC_TASKPRI);
	s.apic_ldr = apic_reg_read(APIC_LDR);
	s.apic_dfr = apic_reg_read(APIC_DFR);
	s.apic_spiv = apic_reg_read(APIC_SPIV);
	s.apic_lvtt = apic_reg_read(APIC_LVTT);
	if (maxlvt >= 4)
		s.apic_lvtpc = apic_reg_read(APIC_LVTPC);
	s.apic_lvt0 = apic_reg_read(APIC_LVT0);
	s.apic_lvt1 = apic_reg_read(APIC_LVT1);
	s.apic_lvterr = apic_reg_read(APIC_LVTERR);
	s.apic_tmict = apic_reg_read(APIC_TMICT);
	s.apic_tdcr = apic_reg_read(APIC_TDCR);
	if (maxlvt >= 5)
		s.apic_thmr = apic_reg_read(APIC_LVTTHMR);
	if (maxlvt >= 6)
		s.apic_cmci = apic_reg_read(APIC_LVTCMCI);
	unsigned long flags;
	local_irq_save(flags);
	ioapic_entries_save_mask();
	lapic_disable();
	local_irq_restore(flags);
}

void lapic_sleep_restore()
{
	sleep_image &s = lapic_sleep_image;
	if (!s.active)
		return;
	unsigned long flags;
	local_irq_save(flags);
	ioapic_entries_save_mask();
	legacy_pic->pic_mask_all();
	if (family_6_plus()) {
		u64 base = apicbase_read();
		base &= ~(u64)MSR_IA32_APICBASE_BASE;
		base |= MSR_IA32_APICBASE_ENABLE | lapic_phys_addr;
		apicbase_write(base);
	}
	int maxlvt = lapic_max_lvt();
	apic_reg_write(APIC_LVTERR, ERROR_APIC_VECTOR | APIC_LVT_MASKED);
	apic_reg_write(APIC_ID, s.apic_id);
	apic_reg_write(APIC_DFR, s.apic_dfr);
	apic_reg_write(APIC_LDR, s.apic_ldr);
	apic_reg_write(APIC_TASKPRI, s.apic_taskpri);
	apic_reg_write(APIC_SPIV, s.apic_spiv);
	apic_reg_write(APIC_LVT0, s.apic_lvt0);
	apic_reg_write(APIC_LVT1, s.apic_lvt1);
	if (maxlvt >= 5)
		apic_reg_write(APIC_LVTTHMR, s.apic_thmr);
	if (maxlvt >= 6)
		apic_reg_write(APIC_LVTCMCI, s.apic_cmci);
	if (maxlvt >= 4)
		apic_reg_write(APIC_LVTPC, s.apic_lvtpc);
	apic_reg_write(APIC_LVTT, s.apic_lvtt);
	apic_reg_write(APIC_TDCR, s.apic_tdcr);
	apic_reg_write(APIC_TMICT, s.apic_tmict);
	apic_reg_write(APIC_ESR, 0);
	apic_reg_read(APIC_ESR);
	apic_reg_write(APIC_LVTERR, s.apic_lvterr);
	apic_reg_write(APIC_ESR, 0);
	apic_reg_read(APIC_ESR);
	ioapic_entries_restore();
	local_irq_restore(flags);
}

int setup_APIC_eilvt(u8 offset, u8 vector, u8 msg_type, u8 mask)
{
	unsigned int cpu = smp_processor_id();
	u32 newv = (u32)mask << 16 | (u32)msg_type << 8 | vector;
	if (offset > 3) {
		printk(KERN_ERR "[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on another cpu\n",
		       cpu, (unsigned long)APIC_EILVTn(offset), offset, newv, 0xffffffffu);
		return -EINVAL;
	}
	u32 reg = APIC_EILVTn(offset);
	u32 old = apic_reg_read(reg);
	u32 reserved = reserve_eilvt_offset(offset, newv);
	if (reserved != newv) {
		printk(KERN_ERR "[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on another cpu\n",
		       cpu, (unsigned long)reg, offset, newv, reserved);
		return -EBUSY;
	}
	if (!eilvt_entry_changeable(old, newv)) {
		printk(KERN_ERR "[Firmware Bug]: cpu %d, try to use APIC%lX (LVT offset %d) for vector 0x%x, but the register is already in use for vector 0x%x on this cpu\n",
		       cpu, (unsigned long)reg, offset, newv, old);
		return -EBUSY;
	}
	apic_reg_write(reg, newv);
	return 0;
}

// A CPU seen again (a firmware table listing one APIC ID twice) is not
// counted twice: the count bounds how many CPUs may register.
void cpu_record_apic(unsigned int cpu, u32 apicid)
{
	bool again = cpumask_test_cpu(cpu, cpu_present_mask) && x86_cpu_to_apicid[cpu] == apicid;
	x86_cpu_to_apicid[cpu] = (u16)apicid;
	cpumask_set_cpu(cpu, cpu_possible_mask);
	cpumask_set_cpu(cpu, cpu_present_mask);
	set_present_apicid(apicid);
	if (!again)
		registered_cpus++;
}

int cpu_register_apicid(u32 apicid)
{
	if (logical_cpu_apicid[0] == APICID_UNSET)
		panic("Boot CPU APIC not registered yet\n");
	if (apicid == boot_cpu_physical_apicid)
		return 0;
	if (apicid == ignored_cpu_apicid) {
		printk(KERN_WARNING "APIC: Disabling requested cpu. Processor %d/0x%x ignored.\n",
		       registered_cpus + ignored_cpus, apicid);
		ignored_cpus++;
		return -ENODEV;
	}
	if (registered_cpus >= nr_cpu_ids) {
		printk(KERN_WARNING "APIC: NR_CPUS/possible_cpus limit of %i reached. Processor %d/0x%x ignored.\n",
		       nr_cpu_ids, nr_cpu_ids + ignored_cpus, apicid);
		ignored_cpus++;
		return -EINVAL;
	}
	unsigned int cpu;
	for (cpu = 0; cpu < logical_cpu_count; cpu++)
		if (logical_cpu_apicid[cpu] == apicid)
			break;
	if (cpu == logical_cpu_count) {
		if (logical_cpu_count >= nr_cpu_ids) {
			static bool warned;
			if (!warned) {
				warned = true;
				printk(KERN_WARNING "APIC: NR_CPUS/possible_cpus limit of %u reached. Processor %d/0x%x and the rest are ignored.\n",
				       nr_cpu_ids, logical_cpu_count, apicid);
			}
			ignored_cpus++;
			return -EINVAL;
		}
		logical_cpu_apicid[logical_cpu_count++] = apicid;
	}
	cpu_record_apic(cpu, apicid);
	return (int)cpu;
}

bool cpu_phys_id_matches(unsigned int cpu, u64 phys_id)
{
	return cpu < NR_CPUS && (u64)(s64)(s32)logical_cpu_apicid[cpu] == phys_id;
}

void apic_reset_for_tests()
{
	lapic_address_registered = false;
	boot_cpu_physical_apicid = 0xffffffffu;
	for (unsigned int i = 0; i < NR_CPUS; i++) {
		logical_cpu_apicid[i] = APICID_UNSET;
		x86_cpu_to_apicid[i] = BAD_APICID;
	}
	logical_cpu_count = 1;
	registered_cpus = ignored_cpus = 0;
	ignored_cpu_apicid = APICID_UNSET;
	memset(present_apic_ids, 0, sizeof(present_apic_ids));
	memset(eilvt_offsets, 0, sizeof(eilvt_offsets));
	firmware_smp_config = false;
	apic_disabled = false;
	apic_extnmi_mode = 0;
}

void setup_nr_cpu_ids()
{
	unsigned int last = 0;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (cpumask_test_cpu(cpu, cpu_possible_mask))
			last = cpu;
	nr_cpu_ids = last + 1;
}

void lapic_error_interrupt()
{
	static const char *const error_text[] = {
		"Send CS error", "Receive CS error", "Send accept error", "Receive accept error",
		"Redirectable IPI", "Send illegal vector", "Received illegal vector", "Illegal register address",
	};
	if (lapic_max_lvt() > 3)
		apic_reg_write(APIC_ESR, 0);
	u32 v = apic_reg_read(APIC_ESR);
	apic_eoi();
	__atomic_fetch_add(&apic_errors, 1, __ATOMIC_RELAXED);
	if (apic_log_level >= APIC_DEBUG) {
		printk(KERN_DEBUG "APIC error on CPU%d: %02x", smp_processor_id(), v);
		for (int i = 0; i < 8; i++)
			if (v & (1u << i))
				printk(KERN_CONT " : %s", error_text[i]);
		printk(KERN_CONT "\n");
	}
}

void lapic_spurious_interrupt(unsigned int v)
{
	unsigned int cpu = smp_processor_id();
	per_cpu(irq_stat, cpu).irq_spurious_count++;
	if (v == SPURIOUS_APIC_VECTOR) {
		printk(KERN_INFO "Spurious APIC interrupt (vector 0xFF) on CPU#%d, should never happen.\n", cpu);
	} else if (lapic_vector_in_service(v)) {
		printk(KERN_INFO "Spurious interrupt (vector 0x%02x) on CPU#%d. Acked\n", v, cpu);
		apic_eoi();
	} else {
		printk(KERN_INFO "Spurious interrupt (vector 0x%02x) on CPU#%d. Not pending!\n", v, cpu);
	}
}

void apic_dump_controllers()
{
	if (apic_log_level == APIC_QUIET)
		return;
	legacy_pic_dump();
	if (!lapic_accessible())
		return;
	unsigned int cpu, shown = 0;
	for_each_online_cpu(cpu) {
		if ((int)shown++ >= show_lapic)
			break;
		if (cpu != smp_processor_id())
			continue; // other CPUs print through a cross-CPU call once they run
		u32 id = apic_reg_read(APIC_ID);
		printk(KERN_DEBUG "printing local APIC contents on CPU#%d/%d:\n", cpu, apic->decode_apic_id(id));
		printk(KERN_INFO "... APIC ID:      %08x (%01x)\n", id, apic->decode_apic_id(id));
		printk(KERN_INFO "... APIC VERSION: %08x\n", apic_reg_read(APIC_LVR));
		printk(KERN_DEBUG "... APIC TASKPRI: %08x\n", apic_reg_read(APIC_TASKPRI));
		printk(KERN_DEBUG "... APIC SPIV: %08x\n", apic_reg_read(APIC_SPIV));
		printk(KERN_DEBUG "... APIC LVT0: %08x LVT1: %08x LVTERR: %08x\n", apic_reg_read(APIC_LVT0),
		       apic_reg_read(APIC_LVT1), apic_reg_read(APIC_LVTERR));
	}
	ioapic_dump_all();
}
} // namespace vorix
