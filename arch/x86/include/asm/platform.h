// Machine-level hooks of a PC-compatible platform: the slots platform and
// hypervisor code may replace at start-up (written only then, before other
// CPUs run), the legacy-device flags the firmware tables fill, and the
// legacy I/O delay.
#pragma once
#include <vorix/types.h>

namespace vorix {
enum x86_legacy_i8042_state {
	X86_LEGACY_I8042_PLATFORM_ABSENT = 0,
	X86_LEGACY_I8042_FIRMWARE_ABSENT,
	X86_LEGACY_I8042_EXPECTED_PRESENT,
};

// Six words; the sixth (PnP BIOS present) is read by the DMA controller's
// resume registration.
struct x86_legacy_flags {
	u32 rtc;
	u32 warm_reset;
	u32 no_vga;
	u32 i8042;
	u32 reserve_bios_regions;
	u32 devices_pnpbios;
};

struct x86_hyper_hooks {
	void (*vcpu_pin)(unsigned int cpu);
	void (*hcall_prepare)();
	void (*hcall_finish)();
	bool (*mmio_is_private)(u64 address);
};

struct x86_guest_enc_hooks {
	bool (*enc_change_prepare)(unsigned long address, int pages, bool encrypted);
	bool (*enc_change_finish)(unsigned long address, int pages, bool encrypted);
	bool (*enc_tlb_flush_needed)(bool encrypted);
	bool (*enc_cache_flush_needed)();
};

struct x86_platform_hooks {
	unsigned long (*cpu_khz_calibrate)();
	unsigned long (*tsc_khz_calibrate)();
	void (*wallclock_read)(void *ts);
	int (*wallclock_write)(const void *ts);
	void (*iommu_stop)();
	bool (*pat_range_untracked)(u64 start, u64 end);
	void (*nmi_setup)();
	u8 (*nmi_reason_read)();
	void (*sched_clock_save)();
	void (*sched_clock_restore)();
	void (*apic_after_init)();
	x86_legacy_flags legacy_flags;
	void (*legacy_flags_set)();
	void (*trampoline_reserve)();
	void (*trampoline_setup)();
	x86_hyper_hooks hyper;
	x86_guest_enc_hooks guest;
};
extern x86_platform_hooks x86_platform;
#define apic_after_init_hook (::vorix::x86_platform.apic_after_init)

struct x86_cpu_init_hooks {
	void (*setup_percpu_clockev)();
	void (*early_percpu_clock_init)();
	void (*fixup_cpu_id)(void *c, int node);
	bool parallel_bringup;
};
extern x86_cpu_init_hooks x86_cpu_init_ops;
void x86_hook_noop();

bool x86_is_isa_hole_range(u64 start, u64 end);

// 0 port 0x80, 1 port 0xed, 2 a 2 us busy wait, 3 none; others as 0.
extern int io_delay_type;
void native_io_delay();
void io_delay_select_board_port(const char *ident);

// Start-up registrations of this file (the load-offset panic report).
void x86_platform_late_init();

// Sends the IRQ-work vector to this CPU when the boot CPU has an APIC.
void x86_irq_work_self_ipi();
} // namespace vorix
