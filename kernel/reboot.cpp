// Restart, halt and power-off sequences and their chains.
//
// The orderly ends tell the reboot notifiers, set system_state, run the
// preparation chains and hand over to the platform; the emergency restart
// skips all of that. Device shutdown, user-mode helpers, CPU hotplug and
// the syscore hooks join the sequences when those subsystems exist.
#define pr_fmt(fmt) "reboot: " fmt
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kmsg_dump.h>
#include <vorix/printk.h>
#include <vorix/reboot.h>
#include <vorix/string.h>

namespace vorix {
int reboot_mode = REBOOT_COLD;
int panic_reboot_mode_choice = REBOOT_UNDEFINED;
int reboot_method = 'a';
int reboot_cpu_id;
int reboot_forced;
int reboot_from_defaults = 1;
int cad_restart_enabled = 1;
void (*pm_power_off)();

namespace {
BLOCKING_NOTIFIER_HEAD(reboot_notifier_chain);
BLOCKING_NOTIFIER_HEAD(restart_prepare_chain);
ATOMIC_NOTIFIER_HEAD(restart_handler_chain);
BLOCKING_NOTIFIER_HEAD(power_off_prepare_chain);
ATOMIC_NOTIFIER_HEAD(power_off_handler_chain);

void restart_prepare_common(unsigned long action, char *cmd, int state)
{
	blocking_notifier_call_chain(&reboot_notifier_chain, action, cmd);
	system_state = state;
}
} // namespace

int register_reboot_notifier(notifier_block *nb) { return blocking_notifier_chain_register(&reboot_notifier_chain, nb); }
int unregister_reboot_notifier(notifier_block *nb) { return blocking_notifier_chain_unregister(&reboot_notifier_chain, nb); }
int register_restart_handler(notifier_block *nb) { return atomic_notifier_chain_register(&restart_handler_chain, nb); }
int unregister_restart_handler(notifier_block *nb) { return atomic_notifier_chain_unregister(&restart_handler_chain, nb); }

void run_restart_handlers(char *cmd)
{
	atomic_notifier_call_chain(&restart_handler_chain, reboot_mode, cmd);
}

bool kernel_can_power_off()
{
	return !atomic_notifier_chain_is_empty(&power_off_handler_chain) || pm_power_off;
}

void run_power_off_handlers()
{
	atomic_notifier_call_chain(&power_off_handler_chain, 0, nullptr);
	if (pm_power_off)
		pm_power_off();
}

void emergency_restart()
{
	kmsg_dump_run(KMSG_DUMP_EMERG);
	system_state = SYSTEM_RESTART;
	machine_restart_emergency();
}

void kernel_restart(char *cmd)
{
	restart_prepare_common(SYS_RESTART, cmd, SYSTEM_RESTART);
	blocking_notifier_call_chain(&restart_prepare_chain, 0, nullptr);
	if (!cmd)
		pr_emerg("Restarting system\n");
	else
		pr_emerg("Restarting system with command '%s'\n", cmd);
	kmsg_dump_run(KMSG_DUMP_SHUTDOWN);
	arch_machine_restart(cmd);
}

void kernel_halt()
{
	restart_prepare_common(SYS_HALT, nullptr, SYSTEM_HALT);
	pr_emerg("System halted\n");
	kmsg_dump_run(KMSG_DUMP_SHUTDOWN);
	arch_machine_halt();
}

void kernel_power_off()
{
	restart_prepare_common(SYS_POWER_OFF, nullptr, SYSTEM_POWER_OFF);
	blocking_notifier_call_chain(&power_off_prepare_chain, 0, nullptr);
	pr_emerg("Power down\n");
	kmsg_dump_run(KMSG_DUMP_SHUTDOWN);
	arch_machine_power_off();
}
} // namespace vorix
