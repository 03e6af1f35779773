// The platform hook table and its defaults, the per-CPU bring-up hooks, the
// legacy I/O delay with its "io_delay" option, the IRQ-work self-interrupt
// and the panic report of the load offset.
//
// The tables are written only at start-up on the boot CPU. Slots whose
// default lives in a subsystem that does not exist yet stay empty and are
// called through null checks by their users.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/io.h>
#include <asm/platform.h>
#include <vorix/delay.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/notifier.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

namespace vorix {
int io_delay_type;

namespace {
bool io_delay_override;

void iommu_stop_noop() {}
void nmi_setup_noop() {}
u8 default_nmi_reason() { return inb(0x61); }
void vcpu_pin_noop(unsigned int) {}
bool mmio_never_private(u64) { return false; }
bool enc_status_ok(unsigned long, int, bool) { return true; }
bool enc_tlb_no(bool) { return false; }
bool enc_cache_no() { return false; }

int parse_io_delay(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "0x80"))
		io_delay_type = 0;
	else if (!strcmp(s, "0xed"))
		io_delay_type = 1;
	else if (!strcmp(s, "udelay"))
		io_delay_type = 2;
	else if (!strcmp(s, "none"))
		io_delay_type = 3;
	else
		return -EINVAL;
	io_delay_override = true;
	return 0;
}
early_param("io_delay", parse_io_delay);

int kernel_offset_report(notifier_block *, unsigned long, void *)
{
	printk(KERN_EMERG "Kernel Offset: disabled\n");
	return 0;
}
notifier_block kernel_offset_notifier = { kernel_offset_report, nullptr, 0 };
} // namespace

void x86_hook_noop() {}

bool x86_is_isa_hole_range(u64 start, u64 end) { return start >= 0xa0000 && end <= 0x100000; }

x86_platform_hooks x86_platform = {
	.cpu_khz_calibrate = nullptr,
	.tsc_khz_calibrate = nullptr,
	.wallclock_read = nullptr,
	.wallclock_write = nullptr,
	.iommu_stop = iommu_stop_noop,
	.pat_range_untracked = x86_is_isa_hole_range,
	.nmi_setup = nmi_setup_noop,
	.nmi_reason_read = default_nmi_reason,
	.sched_clock_save = nullptr,
	.sched_clock_restore = nullptr,
	.apic_after_init = nullptr,
	.legacy_flags = {},
	.legacy_flags_set = nullptr,
	.trampoline_reserve = nullptr,
	.trampoline_setup = nullptr,
	.hyper = { vcpu_pin_noop, nullptr, nullptr, mmio_never_private },
	.guest = { enc_status_ok, enc_status_ok, enc_tlb_no, enc_cache_no },
};

x86_cpu_init_hooks x86_cpu_init_ops = {
	.setup_percpu_clockev = nullptr,
	.early_percpu_clock_init = x86_hook_noop,
	.fixup_cpu_id = nullptr,
	.parallel_bringup = true,
};

void native_io_delay()
{
	switch (io_delay_type) {
	default:
		outb(0, 0x80);
		break;
	case 1:
		outb(0, 0xed);
		break;
	case 2:
		udelay(2);
		break;
	case 3:
		break;
	}
}

// The board table's match (by DMI identification) calls this.
void io_delay_select_board_port(const char *ident)
{
	if (io_delay_override || io_delay_type != 0)
		return;
	printk(KERN_NOTICE "%s: using 0xed I/O delay port\n", ident);
	io_delay_type = 1;
}

void x86_irq_work_self_ipi()
{
	if (!boot_cpu_has(X86_FEATURE_APIC) || !lapic_accessible())
		return;
	apic->send_IPI_self(IRQ_WORK_VECTOR);
	apic->icr_wait_idle();
}

// A panic report names the load offset: this kernel is never moved.
void x86_platform_late_init()
{
	atomic_notifier_chain_register(&panic_notifier_list, &kernel_offset_notifier);
}
} // namespace vorix
