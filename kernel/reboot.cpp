// Restart, halt and power-off sequences and their chains.
//
// The orderly ends tell the reboot notifiers, set system_state, run the
// preparation chains and hand over to the platform; the emergency restart
// skips all of that. Device shutdown, user-mode helpers, CPU hotplug and
// the syscore hooks join the sequences when those subsystems exist.
#define pr_fmt(fmt) "reboot: " fmt
#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/kstrtox.h>
#include <vorix/slab.h>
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
int reboot_possible_cpus = 1;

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

namespace {
sys_off_record platform_sys_off_slot;
sys_off_record *platform_power_off_handler;

int sys_off_dispatch(notifier_block *nb, unsigned long mode, void *cmd)
{
	sys_off_record *handler = container_of(nb, sys_off_record, nb);
	sys_off_call_data data = { (int)mode, handler->cb_data, static_cast<const char *>(cmd) };
	return handler->sys_off_cb(&data);
}

int platform_power_off_call(sys_off_call_data *data)
{
	reinterpret_cast<void (*)()>(data->cb_data)();
	return NOTIFY_DONE;
}

int legacy_power_off_call(sys_off_call_data *)
{
	if (pm_power_off)
		pm_power_off();
	return NOTIFY_DONE;
}

void free_sys_off_record(sys_off_record *handler)
{
	if (handler == &platform_sys_off_slot)
		memset(handler, 0, sizeof(*handler));
	else
		kfree(handler);
}
} // namespace

sys_off_record *register_sys_off_handler(int mode, int priority, int (*callback)(sys_off_call_data *data),
					 void *cb_data)
{
	sys_off_record *handler;
	if (priority == SYS_OFF_PRIO_PLATFORM) {
		if (platform_sys_off_slot.cb_data)
			return ERR_PTR<sys_off_record>(-EBUSY);
		handler = &platform_sys_off_slot;
	} else {
		handler = static_cast<sys_off_record *>(kzalloc(sizeof(*handler), system_state > SYSTEM_RUNNING ? GFP_ATOMIC : GFP_KERNEL));
		if (!handler)
			return ERR_PTR<sys_off_record>(-ENOMEM);
	}
	switch (mode) {
	case SYS_OFF_MODE_POWER_OFF_PREPARE:
		handler->list = &power_off_prepare_chain;
		handler->blocking = true;
		break;
	case SYS_OFF_MODE_POWER_OFF:
		handler->list = &power_off_handler_chain;
		break;
	case SYS_OFF_MODE_RESTART_PREPARE:
		handler->list = &restart_prepare_chain;
		handler->blocking = true;
		break;
	case SYS_OFF_MODE_RESTART:
		handler->list = &restart_handler_chain;
		break;
	default:
		free_sys_off_record(handler);
		return ERR_PTR<sys_off_record>(-EINVAL);
	}
	handler->nb.notifier_call = sys_off_dispatch;
	handler->nb.priority = priority;
	handler->sys_off_cb = callback;
	handler->cb_data = cb_data;
	handler->mode = mode;
	int err;
	if (handler->blocking) {
		auto *h = static_cast<blocking_notifier_head *>(handler->list);
		err = priority == SYS_OFF_PRIO_DEFAULT ? blocking_notifier_chain_register(h, &handler->nb)
						       : blocking_notifier_chain_register_unique_prio(h, &handler->nb);
	} else {
		auto *h = static_cast<atomic_notifier_head *>(handler->list);
		err = priority == SYS_OFF_PRIO_DEFAULT ? atomic_notifier_chain_register(h, &handler->nb)
						       : atomic_notifier_chain_register_unique_prio(h, &handler->nb);
	}
	if (err) {
		free_sys_off_record(handler);
		return ERR_PTR<sys_off_record>(err);
	}
	return handler;
}

void unregister_sys_off_handler(sys_off_record *handler)
{
	if (IS_ERR_OR_NULL(handler))
		return;
	int err;
	if (handler->blocking)
		err = blocking_notifier_chain_unregister(static_cast<blocking_notifier_head *>(handler->list), &handler->nb);
	else
		err = atomic_notifier_chain_unregister(static_cast<atomic_notifier_head *>(handler->list), &handler->nb);
	if (err)
		printk(KERN_WARNING "reboot: sys-off handler %p was not registered\n", (void *)handler);
	free_sys_off_record(handler);
}

int register_platform_power_off(void (*power_off)())
{
	sys_off_record *handler = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_PLATFORM,
							   platform_power_off_call, reinterpret_cast<void *>(power_off));
	if (IS_ERR(handler))
		return PTR_ERR(handler);
	platform_power_off_handler = handler;
	return 0;
}

void unregister_platform_power_off(void (*power_off)())
{
	if (platform_power_off_handler && platform_power_off_handler->cb_data == reinterpret_cast<void *>(power_off)) {
		unregister_sys_off_handler(platform_power_off_handler);
		platform_power_off_handler = nullptr;
	}
}

void run_power_off_handlers()
{
	sys_off_record *legacy = nullptr;
	if (pm_power_off)
		legacy = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_DEFAULT, legacy_power_off_call, nullptr);
	atomic_notifier_call_chain(&power_off_handler_chain, 0, nullptr);
	unregister_sys_off_handler(legacy);
}

int reboot_setup(char *str)
{
	for (;;) {
		int *mode;
		reboot_from_defaults = 0;
		if (!strncmp(str, "panic_", 6)) {
			mode = &panic_reboot_mode_choice;
			str += 6;
		} else {
			mode = &reboot_mode;
		}
		switch (*str) {
		case 'w':
			*mode = REBOOT_WARM;
			break;
		case 'c':
			*mode = REBOOT_COLD;
			break;
		case 'h':
			*mode = REBOOT_HARD;
			break;
		case 's':
			if (!strncmp(str, "smp", 3))
				str += 3;
			else
				str += 1;
			if (*str >= '0' && *str <= '9') {
				int cpu = (int)simple_strtoul(str, nullptr, 0);
				if (cpu >= reboot_possible_cpus)
					pr_err("Ignoring the CPU number in reboot= option. CPU %d exceeds possible cpu number %d\n",
					       cpu, reboot_possible_cpus);
				else
					reboot_cpu_id = cpu;
			} else {
				*mode = REBOOT_SOFT;
			}
			break;
		case 'g':
			*mode = REBOOT_GPIO;
			break;
		case 'a':
		case 'b':
		case 'e':
		case 'k':
		case 'p':
		case 't':
			reboot_method = *str;
			break;
		case 'f':
			reboot_forced = 1;
			break;
		}
		str = strchr(str, ',');
		if (!str)
			break;
		str++;
	}
	return 1;
}
__setup("reboot=", reboot_setup);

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
