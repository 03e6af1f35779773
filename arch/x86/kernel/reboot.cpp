// The platform end of restart, halt and power-off on a PC.
//
// Restart walks the reset methods, each falling back to the next while the
// machine still runs: ACPI reset register, keyboard controller, EFI, BIOS,
// port 0xCF9, triple fault. Methods whose firmware interface does not exist
// yet (ACPI, EFI, the BIOS real-mode restart) fall through at once. With
// QEMU's -no-reboot, the keyboard-controller reset ends the run.
#define pr_fmt(fmt) "reboot: " fmt
#include <asm/io.h>
#include <asm/page.h>
#include <vorix/printk.h>
#include <vorix/irqflags.h>
#include <vorix/reboot.h>

namespace vorix {
void udelay(unsigned long usecs);

bool reboot_no_quiesce;
u8 cf9_reset_safe;

namespace {
void pc_shutdown()
{
	// IO-APIC, other CPUs, local APIC and HPET join here when they exist.
	local_irq_disable();
}

[[noreturn]] void stop_and_halt()
{
	for (;;)
		asm volatile("cli; hlt");
}

void kb_wait()
{
	for (int i = 0; i < 0x10000; i++) {
		if (!(inb(0x64) & 0x02))
			break;
		udelay(2);
	}
}

[[noreturn]] void pc_emergency_restart()
{
	int entry_method = reboot_method;
	bool kbd_retried = false;
	*static_cast<volatile u16 *>(__va(0x472)) = reboot_mode == REBOOT_WARM ? 0x1234 : 0;
	for (;;) {
		switch (reboot_method) {
		case 'k':
			for (int i = 0; i < 10; i++) {
				kb_wait();
				udelay(50);
				outb(0xfe, 0x64);
				udelay(50);
			}
			if (!kbd_retried && entry_method == 'a') {
				kbd_retried = true;
				reboot_method = 'a';
			} else {
				reboot_method = 'e';
			}
			break;
		case 'e':
			// No EFI runtime services yet.
			reboot_method = 'b';
			break;
		case 'b':
			// The real-mode restart blob is not built; the triple
			// fault resets the processor just as well.
			reboot_method = 't';
			break;
		case 'a':
			// No ACPI reset register yet.
			reboot_method = 'k';
			break;
		case 'p':
			cf9_reset_safe = 1;
			[[fallthrough]];
		case 'q':
			if (cf9_reset_safe) {
				u8 reboot_code = reboot_mode == REBOOT_WARM ? 0x06 : 0x0e;
				u8 cf9 = inb(0xcf9) & ~reboot_code;
				outb(cf9 | 2, 0xcf9);
				udelay(50);
				outb(cf9 | reboot_code, 0xcf9);
				udelay(50);
			}
			reboot_method = 't';
			break;
		case 't': {
			struct __attribute__((packed)) {
				u16 size;
				u32 address;
			} no_idt = { 0, 0 };
			asm volatile("lidt %0; int3" ::"m"(no_idt));
			reboot_method = 'k';
			break;
		}
		default:
			for (;;)
				asm volatile("pause");
		}
	}
}

void pc_restart(char *)
{
	pr_notice("machine restart\n");
	if (!reboot_no_quiesce)
		pc_shutdown();
	pc_emergency_restart();
}

void pc_halt()
{
	pc_shutdown();
	stop_and_halt();
}

void pc_power_off()
{
	if (!kernel_can_power_off())
		return;
	if (!reboot_no_quiesce)
		pc_shutdown();
	run_power_off_handlers();
}
} // namespace

void arch_machine_restart(char *cmd) { pc_restart(cmd); }
void arch_machine_halt() { pc_halt(); }
void arch_machine_power_off() { pc_power_off(); }
void machine_restart_emergency() { pc_emergency_restart(); }
} // namespace vorix
