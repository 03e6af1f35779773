// The APIC driver record and inter-processor interrupts: the "default"
// (flat logical), "bigsmp" (physical) and "noop" drivers, their selection
// and installation, the interrupt command register, the destination
// shorthands and the rule for when they may be used, and the scheduler's
// and cross-CPU calls' IPI entry points.
//
// Senders run with interrupts off on the sending CPU; the command register
// is per CPU, so no lock is needed. The record changes only at start-up.
// The ICR's high word (destination) is always written before the low word,
// whose write sends.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/hw_irq.h>
#include <vorix/bug.h>
#include <vorix/delay.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/kstrtox.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/string.h>

namespace vorix {
bool ipi_shorthand_allowed;
int ipi_shorthand_disabled;
apic_driver apic_overrides;
cpumask cpus_booted_once_mask;
bool (*dmi_bios_match_hook)(const char *vendor_part, const char *version_part);

namespace {
bool driver_named_on_cmdline;

volatile u32 *reg(u32 offset) { return reinterpret_cast<volatile u32 *>(lapic_virt_base + offset); }

u32 native_apic_mem_read(u32 r) { return *reg(r); }
void native_apic_mem_write(u32 r, u32 v) { *reg(r) = v; }
void native_apic_mem_eoi() { *reg(APIC_EOI) = 0; }

void native_icr_wait_idle()
{
	while (*reg(APIC_ICR) & APIC_ICR_BUSY)
		__builtin_ia32_pause();
}

u32 native_icr_wait_idle_bounded()
{
	for (int i = 0; i < 1000; i++) {
		if (!(apic_reg_read(APIC_ICR) & APIC_ICR_BUSY))
			return 0;
		per_cpu(irq_stat, smp_processor_id()).icr_read_retry_count++;
		udelay(100);
	}
	return APIC_ICR_BUSY;
}

u64 native_icr_get() { return (u64)apic_reg_read(APIC_ICR2) << 32 | apic_reg_read(APIC_ICR); }
void native_icr_set(u32 low, u32 dest)
{
	apic_reg_write(APIC_ICR2, dest << 24);
	apic_reg_write(APIC_ICR, low);
}

// The NMI is sent even when the ICR stays busy: waiting longer would only
// lose it.
void icr_wait_for(int vector)
{
	if (vector == NMI_VECTOR)
		apic->icr_wait_idle_bounded();
	else
		apic->icr_wait_idle();
}

u32 icr_low(int vector) { return vector == NMI_VECTOR ? APIC_DM_NMI : (u32)vector; }

void send_dest_field(u32 dest, int vector, u32 dest_mode)
{
	icr_wait_for(vector);
	apic_reg_write(APIC_ICR2, dest << 24);
	apic_reg_write(APIC_ICR, dest_mode | icr_low(vector));
}

void send_shorthand(u32 shorthand, int vector)
{
	icr_wait_for(vector);
	apic_reg_write(APIC_ICR, shorthand | icr_low(vector));
}

void warn_offline(const cpumask *mask)
{
	cpumask off;
	if (cpumask_andnot(&off, mask, cpu_online_mask))
		WARN_ONCE(1, "IPI to offline CPUs %lx\n", off.bits[0]);
}

// "default": flat logical destinations, one bit per CPU.
void flat_send_IPI_mask(const cpumask *mask, int vector)
{
	unsigned long bits = mask->bits[0] & 0xff;
	if (!bits)
		return;
	warn_offline(mask);
	unsigned long flags;
	local_irq_save(flags);
	send_dest_field((u32)bits, vector, APIC_DEST_LOGICAL);
	local_irq_restore(flags);
}

void flat_send_IPI(unsigned int cpu, int vector)
{
	cpumask m = { { 1ul << cpu } };
	flat_send_IPI_mask(&m, vector);
}

void flat_send_IPI_mask_allbutself(const cpumask *mask, int vector)
{
	unsigned int self = smp_processor_id(), cpu;
	unsigned long flags;
	local_irq_save(flags);
	for_each_cpu(cpu, mask)
		if (cpu != self)
			send_dest_field(1u << cpu, vector, APIC_DEST_LOGICAL);
	local_irq_restore(flags);
}

void shorthand_allbutself(int vector) { send_shorthand(APIC_DEST_ALLBUT, vector); }
void shorthand_all(int vector) { send_shorthand(APIC_DEST_ALLINC, vector); }
void shorthand_self(int vector) { send_shorthand(APIC_DEST_SELF, vector); }

u32 flat_dest_id(unsigned int cpu) { return 1u << cpu; }

bool present_bit(const unsigned long *set, u32 id) { return id < 256 && ((set[id / 32] >> (id % 32)) & 1); }

bool default_apic_id_known()
{
	return present_bit(present_apic_ids, apic->decode_apic_id(apic_reg_read(APIC_ID)));
}
bool default_apicid_in_use(const unsigned long *set, u32 id) { return present_bit(set, id); }
bool never_in_use(const unsigned long *, u32) { return false; }

void flat_init_logical_id()
{
	apic_reg_write(APIC_DFR, 0xffffffffu);
	u32 v = apic_reg_read(APIC_LDR) & 0x00ffffffu;
	apic_reg_write(APIC_LDR, v | (1u << smp_processor_id()) << 24);
}

void copy_id_map(const unsigned long *present, unsigned long *result)
{
	memcpy(result, present, 256 / 8);
}
void low_eight_id_map(const unsigned long *, unsigned long *result)
{
	memset(result, 0, 256 / 8);
	result[0] = 0xff;
}

u32 package_shift(u32 apicid, int bits) { return apicid >> bits; }
u32 package_zero(u32, int) { return 0; }

u32 default_decode_apic_id(u32 v)
{
	if ((apic_reg_read(APIC_LVR) & 0xff) >= 0x14 || boot_cpu_has(X86_FEATURE_EXTD_APICID))
		return v >> 24;
	return (v >> 24) & 0x0f;
}
u32 full_decode_apic_id(u32 v) { return v >> 24; }

int default_probe() { return 1; }

// "bigsmp": physical destinations, one write per CPU.
void physflat_send_IPI(unsigned int cpu, int vector)
{
	unsigned long flags;
	local_irq_save(flags);
	send_dest_field(x86_cpu_to_apicid[cpu], vector, APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

void physflat_send_IPI_mask(const cpumask *mask, int vector)
{
	unsigned int cpu;
	unsigned long flags;
	local_irq_save(flags);
	for_each_cpu(cpu, mask)
		send_dest_field(x86_cpu_to_apicid[cpu], vector, APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

// Without this the slot would be empty and an all-but-self IPI sent while
// shorthands are off would reach nobody.
void physflat_send_IPI_mask_allbutself(const cpumask *mask, int vector)
{
	unsigned int self = smp_processor_id(), cpu;
	unsigned long flags;
	local_irq_save(flags);
	for_each_cpu(cpu, mask)
		if (cpu != self)
			send_dest_field(x86_cpu_to_apicid[cpu], vector, APIC_DEST_PHYSICAL);
	local_irq_restore(flags);
}

void physflat_send_IPI_allbutself(int vector) { physflat_send_IPI_mask_allbutself(cpu_online_mask, vector); }
void physflat_send_IPI_all(int vector) { physflat_send_IPI_mask(cpu_online_mask, vector); }
u32 physflat_dest_id(unsigned int cpu) { return x86_cpu_to_apicid[cpu]; }

struct bigsmp_machine {
	const char *name, *bios_vendor, *bios_version;
};
const bigsmp_machine bigsmp_machines[] = {
	{ "HP ProLiant DL760 G2", "HP", "P44-" },
	{ "HP ProLiant DL740", "HP", "P47-" },
};

int bigsmp_probe()
{
	if (!dmi_bios_match_hook)
		return 0;
	for (const bigsmp_machine &m : bigsmp_machines) {
		if (dmi_bios_match_hook(m.bios_vendor, m.bios_version)) {
			printk(KERN_NOTICE "%s detected: force use of apic=bigsmp\n", m.name);
			return 1;
		}
	}
	return 0;
}

// "noop": nothing reaches the hardware; register access on a machine that
// has a usable APIC is a bug worth one warning.
void noop_void() {}
void noop_write(u32, u32) { WARN_ON_ONCE(boot_cpu_has(X86_FEATURE_APIC) && !apic_disabled); }
u32 noop_read(u32)
{
	WARN_ON_ONCE(boot_cpu_has(X86_FEATURE_APIC) && !apic_disabled);
	return 0;
}
void noop_send_IPI(unsigned int, int) {}
void noop_send_IPI_mask(const cpumask *, int) {}
void noop_send_vector(int) {}
u64 noop_icr_get() { return 0; }
void noop_icr_set(u32, u32) {}
u32 noop_decode(u32) { return 0; }
int noop_wakeup(u32, unsigned long) { return -1; }

apic_driver *const probe_list[] = { &apic_bigsmp, &apic_default };

int parse_apic_driver(char *arg)
{
	if (!arg)
		return -EINVAL;
	for (apic_driver *d : probe_list) {
		if (!strcmp(d->name, arg)) {
			apic_driver_install(d);
			driver_named_on_cmdline = true;
			break;
		}
	}
	return 0;
}
early_param("apic", parse_apic_driver);

int parse_no_ipi_broadcast(char *arg)
{
	int v;
	if (arg && kstrtoint(arg, 0, &v) == 0)
		ipi_shorthand_disabled = v;
	return 1;
}
__setup("no_ipi_broadcast=", parse_no_ipi_broadcast);
} // namespace

apic_driver apic_default = {
	.eoi = native_apic_mem_eoi,
	.eoi_hw = native_apic_mem_eoi,
	.write = native_apic_mem_write,
	.read = native_apic_mem_read,
	.icr_wait_idle = native_icr_wait_idle,
	.icr_wait_idle_bounded = native_icr_wait_idle_bounded,
	.send_IPI = flat_send_IPI,
	.send_IPI_mask = flat_send_IPI_mask,
	.send_IPI_mask_allbutself = flat_send_IPI_mask_allbutself,
	.send_IPI_allbutself = shorthand_allbutself,
	.send_IPI_all = shorthand_all,
	.send_IPI_self = shorthand_self,
	.irq_delivery_mode = 0,
	.flags = APIC_FLAG_LOGICAL_DEST,
	.dest_id = flat_dest_id,
	.icr_get = native_icr_get,
	.icr_set = native_icr_set,
	.apic_id_limit = 0xfe,
	.probe = default_probe,
	.madt_oem_check = nullptr,
	.apic_id_known = default_apic_id_known,
	.apicid_in_use = default_apicid_in_use,
	.init_logical_id = flat_init_logical_id,
	.ioapic_id_map = copy_id_map,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.package_id = package_shift,
	.decode_apic_id = default_decode_apic_id,
	.encode_apic_id = nullptr,
	.wakeup_cpu = nullptr,
	.wakeup_cpu_64 = nullptr,
	.name = "default",
};

apic_driver apic_bigsmp = {
	.eoi = native_apic_mem_eoi,
	.eoi_hw = native_apic_mem_eoi,
	.write = native_apic_mem_write,
	.read = native_apic_mem_read,
	.icr_wait_idle = native_icr_wait_idle,
	.icr_wait_idle_bounded = native_icr_wait_idle_bounded,
	.send_IPI = physflat_send_IPI,
	.send_IPI_mask = physflat_send_IPI_mask,
	.send_IPI_mask_allbutself = physflat_send_IPI_mask_allbutself,
	.send_IPI_allbutself = physflat_send_IPI_allbutself,
	.send_IPI_all = physflat_send_IPI_all,
	.send_IPI_self = shorthand_self,
	.irq_delivery_mode = 0,
	.flags = APIC_FLAG_NO_ESR,
	.dest_id = physflat_dest_id,
	.icr_get = native_icr_get,
	.icr_set = native_icr_set,
	.apic_id_limit = 0xfe,
	.probe = bigsmp_probe,
	.madt_oem_check = nullptr,
	.apic_id_known = nullptr,
	.apicid_in_use = never_in_use,
	.init_logical_id = nullptr,
	.ioapic_id_map = low_eight_id_map,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.package_id = package_shift,
	.decode_apic_id = full_decode_apic_id,
	.encode_apic_id = nullptr,
	.wakeup_cpu = nullptr,
	.wakeup_cpu_64 = nullptr,
	.name = "bigsmp",
};

apic_driver apic_noop = {
	.eoi = noop_void,
	.eoi_hw = noop_void,
	.write = noop_write,
	.read = noop_read,
	.icr_wait_idle = noop_void,
	.icr_wait_idle_bounded = nullptr,
	.send_IPI = noop_send_IPI,
	.send_IPI_mask = noop_send_IPI_mask,
	.send_IPI_mask_allbutself = noop_send_IPI_mask,
	.send_IPI_allbutself = noop_send_vector,
	.send_IPI_all = noop_send_vector,
	.send_IPI_self = noop_send_vector,
	.irq_delivery_mode = 0,
	.flags = APIC_FLAG_LOGICAL_DEST,
	.dest_id = flat_dest_id,
	.icr_get = noop_icr_get,
	.icr_set = noop_icr_set,
	.apic_id_limit = 0xfe,
	.probe = nullptr,
	.madt_oem_check = nullptr,
	.apic_id_known = nullptr,
	.apicid_in_use = default_apicid_in_use,
	.init_logical_id = nullptr,
	.ioapic_id_map = copy_id_map,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.package_id = package_zero,
	.decode_apic_id = noop_decode,
	.encode_apic_id = nullptr,
	.wakeup_cpu = noop_wakeup,
	.wakeup_cpu_64 = nullptr,
	.name = "noop",
};

apic_driver *apic = &apic_default;

u32 default_cpu_present_to_apicid(unsigned int cpu)
{
	if (cpu < nr_cpu_ids && cpumask_test_cpu(cpu, cpu_present_mask))
		return x86_cpu_to_apicid[cpu];
	return 0xff;
}

void apic_driver_install(apic_driver *driver)
{
	if (apic == driver)
		return;
	apic = driver;
	if (!driver->eoi_hw)
		driver->eoi_hw = driver->eoi;
#define APPLY_OVERRIDE(slot)                 \
	if (apic_overrides.slot)             \
		driver->slot = apic_overrides.slot
	APPLY_OVERRIDE(eoi);
	APPLY_OVERRIDE(eoi_hw);
	APPLY_OVERRIDE(write);
	APPLY_OVERRIDE(read);
	APPLY_OVERRIDE(send_IPI);
	APPLY_OVERRIDE(send_IPI_mask);
	APPLY_OVERRIDE(send_IPI_mask_allbutself);
	APPLY_OVERRIDE(send_IPI_allbutself);
	APPLY_OVERRIDE(send_IPI_all);
	APPLY_OVERRIDE(send_IPI_self);
	APPLY_OVERRIDE(icr_get);
	APPLY_OVERRIDE(icr_set);
	APPLY_OVERRIDE(wakeup_cpu);
	APPLY_OVERRIDE(wakeup_cpu_64);
#undef APPLY_OVERRIDE
	printk(KERN_INFO "APIC: Switched APIC routing to: %s\n", driver->name);
}

void apic_probe_driver()
{
	if (driver_named_on_cmdline)
		return;
	for (apic_driver *d : probe_list) {
		if (d->probe && d->probe()) {
			apic_driver_install(d);
			return;
		}
	}
	panic("Didn't find an APIC driver");
}

void lapic_icr_write(u32 low, u32 id)
{
	unsigned long flags;
	local_irq_save(flags);
	apic_reg_write(APIC_ICR2, id << 24);
	apic_reg_write(APIC_ICR, low);
	local_irq_restore(flags);
}

u64 lapic_icr_read() { return (u64)apic_reg_read(APIC_ICR2) << 32 | apic_reg_read(APIC_ICR); }

void apic_send_to_others(int vector)
{
	if (cpumask_weight(cpu_online_mask) < 2)
		return;
	if (ipi_shorthand_allowed)
		apic->send_IPI_allbutself(vector);
	else
		apic->send_IPI_mask_allbutself(cpu_online_mask, vector);
}

void smp_send_reschedule_native(unsigned int cpu)
{
	if (!cpumask_test_cpu(cpu, cpu_online_mask)) {
		WARN(1, "sched: Unexpected reschedule of offline CPU#%d!\n", cpu);
		return;
	}
	apic->send_IPI(cpu, RESCHEDULE_VECTOR);
}

void send_call_func_single_ipi_native(unsigned int cpu) { apic->send_IPI(cpu, CALL_FUNCTION_SINGLE_VECTOR); }

void send_call_func_ipi_native(const cpumask *mask)
{
	if (ipi_shorthand_allowed) {
		unsigned int self = smp_processor_id();
		cpumask with_self;
		cpumask_copy(&with_self, mask);
		cpumask_set_cpu(self, &with_self);
		if ((with_self.bits[0] & cpumask_valid_bits()) == (cpu_online_mask->bits[0] & cpumask_valid_bits())) {
			if (cpumask_test_cpu(self, mask))
				apic->send_IPI_all(CALL_FUNCTION_VECTOR);
			else if (cpumask_weight(cpu_online_mask) > 1)
				apic->send_IPI_allbutself(CALL_FUNCTION_VECTOR);
			return;
		}
	}
	apic->send_IPI_mask(mask, CALL_FUNCTION_VECTOR);
}

void apic_update_ipi_shorthand()
{
	cpumask not_booted;
	bool all_booted = !cpumask_andnot(&not_booted, cpu_present_mask, &cpus_booted_once_mask) ||
			  cpumask_empty(&not_booted);
	ipi_shorthand_allowed = ipi_shorthand_disabled == 0 && cpumask_weight(cpu_online_mask) > 1 && all_booted;
}

unsigned int cpu_id_from_apic()
{
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return 0;
	u32 id = apic->decode_apic_id(apic_reg_read(APIC_ID));
	if (id == 0xff)
		return 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		if (x86_cpu_to_apicid[cpu] == id)
			return cpu;
	return 0;
}

void apic_ipi_shorthand_report()
{
	printk(KERN_INFO "IPI shorthand broadcast: %s\n", ipi_shorthand_disabled ? "disabled" : "enabled");
}
} // namespace vorix
