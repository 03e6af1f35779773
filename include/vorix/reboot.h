// Restart, halt and power-off: the orderly sequences, the emergency
// restart, and the chains through which drivers and platform code take part.
#pragma once
#include <vorix/notifier.h>
#include <vorix/types.h>

#define SYS_DOWN 0x0001
#define SYS_RESTART SYS_DOWN
#define SYS_HALT 0x0002
#define SYS_POWER_OFF 0x0003

namespace vorix {
enum reboot_mode_t {
	REBOOT_UNDEFINED = -1,
	REBOOT_COLD = 0,
	REBOOT_WARM,
	REBOOT_HARD,
	REBOOT_SOFT,
	REBOOT_GPIO,
};

enum system_states {
	SYSTEM_BOOTING,
	SYSTEM_SCHEDULING,
	SYSTEM_FREEING_INITMEM,
	SYSTEM_RUNNING,
	SYSTEM_HALT,
	SYSTEM_POWER_OFF,
	SYSTEM_RESTART,
};
extern int system_state;

extern int reboot_mode;
extern int panic_reboot_mode_choice;
extern int reboot_method;
extern int reboot_cpu_id;
extern int reboot_forced;
extern int reboot_from_defaults;
extern void (*pm_power_off)();

int register_reboot_notifier(notifier_block *nb);
int unregister_reboot_notifier(notifier_block *nb);
int register_restart_handler(notifier_block *nb);
int unregister_restart_handler(notifier_block *nb);

[[noreturn]] void emergency_restart();
void kernel_restart(char *cmd);
void kernel_halt();
void kernel_power_off();
bool kernel_can_power_off();
void run_power_off_handlers();
void run_restart_handlers(char *cmd);

enum sys_off_mode {
	SYS_OFF_MODE_POWER_OFF_PREPARE,
	SYS_OFF_MODE_POWER_OFF,
	SYS_OFF_MODE_RESTART_PREPARE,
	SYS_OFF_MODE_RESTART,
};
#define SYS_OFF_PRIO_PLATFORM -256
#define SYS_OFF_PRIO_DEFAULT 0

struct sys_off_call_data {
	int mode;
	void *cb_data;
	const char *cmd;
};

struct sys_off_record {
	notifier_block nb;
	int (*sys_off_cb)(sys_off_call_data *data);
	void *cb_data;
	int mode;
	bool blocking;
	void *list;
};

sys_off_record *register_sys_off_handler(int mode, int priority, int (*callback)(sys_off_call_data *data),
					 void *cb_data);
void unregister_sys_off_handler(sys_off_record *handler);
int register_platform_power_off(void (*power_off)());
void unregister_platform_power_off(void (*power_off)());
// The "reboot=" word (also used by tests).
int reboot_setup(char *str);
extern int reboot_possible_cpus;

// The platform's acts (architecture code).
void arch_machine_restart(char *cmd);
void arch_machine_halt();
void arch_machine_power_off();
[[noreturn]] void machine_restart_emergency();
} // namespace vorix
