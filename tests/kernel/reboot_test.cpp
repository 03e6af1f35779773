// "reboot=" parsing, sys-off handlers and the restart sequence; the
// delay-loop calibration roads.
#include <gtest/gtest.h>
#include <string>
#include "shim/klog.h"
#include "shim/printk.h"
#include <vorix/delay.h>
#include <vorix/err.h>
#include <vorix/reboot.h>
#include <vorix/string.h>

namespace vorix {
namespace {
TEST(Reboot, ParameterItems)
{
	reboot_possible_cpus = 3;
	char a[] = "panic_warm,s2,f";
	EXPECT_EQ(reboot_setup(a), 1);
	EXPECT_EQ(panic_reboot_mode_choice, REBOOT_WARM);
	EXPECT_EQ(reboot_mode, REBOOT_COLD);
	EXPECT_EQ(reboot_cpu_id, 2);
	EXPECT_EQ(reboot_forced, 1);
	EXPECT_EQ(reboot_from_defaults, 0);

	reboot_possible_cpus = 8;
	vorix_shim::printk_clear();
	char b[] = "smp9";
	reboot_setup(b);
	EXPECT_EQ(reboot_cpu_id, 2);
	EXPECT_NE(vorix_shim::printk_log().find(
			  "reboot: Ignoring the CPU number in reboot= option. CPU 9 exceeds possible cpu number 8"),
		  std::string::npos);
	char c[] = "k,s,h";
	reboot_setup(c);
	EXPECT_EQ(reboot_method, 'k');
	EXPECT_EQ(reboot_mode, REBOOT_HARD);	// 's' alone set soft, 'h' then hard
	char d[] = "t,x,panic_c";
	reboot_setup(d);
	EXPECT_EQ(reboot_method, 't');
	EXPECT_EQ(panic_reboot_mode_choice, REBOOT_COLD);
	reboot_possible_cpus = 1;
}

int off_calls;
void platform_off() { off_calls += 1; }
void other_off() { off_calls += 100; }
void legacy_off() { off_calls += 10; }
int restart_seen;
int on_restart(sys_off_call_data *d)
{
	restart_seen = d->mode + (d->cmd ? 1000 : 0);
	return NOTIFY_DONE;
}

TEST(Reboot, SysOffHandlers)
{
	EXPECT_FALSE(kernel_can_power_off());
	EXPECT_EQ(register_platform_power_off(platform_off), 0);
	EXPECT_EQ(register_platform_power_off(other_off), -EBUSY);
	EXPECT_TRUE(kernel_can_power_off());
	pm_power_off = legacy_off;
	run_power_off_handlers();
	EXPECT_EQ(off_calls, 11);
	unregister_platform_power_off(other_off);	// not the registered one: nothing
	run_power_off_handlers();
	EXPECT_EQ(off_calls, 22);
	unregister_platform_power_off(platform_off);
	pm_power_off = nullptr;
	EXPECT_FALSE(kernel_can_power_off());

	EXPECT_TRUE(IS_ERR(register_sys_off_handler(9, 0, on_restart, nullptr)));
	sys_off_record *r = register_sys_off_handler(SYS_OFF_MODE_RESTART, 5, on_restart, nullptr);
	ASSERT_FALSE(IS_ERR(r));
	EXPECT_EQ(PTR_ERR(register_sys_off_handler(SYS_OFF_MODE_RESTART, 5, on_restart, nullptr)), -EBUSY);
	char cmd[] = "again";
	reboot_mode = REBOOT_WARM;
	run_restart_handlers(cmd);
	EXPECT_EQ(restart_seen, 1001);
	unregister_sys_off_handler(r);
	restart_seen = 0;
	run_restart_handlers(cmd);
	EXPECT_EQ(restart_seen, 0);
	reboot_mode = REBOOT_COLD;
}

unsigned long notified;
int reboot_note(notifier_block *, unsigned long action, void *data)
{
	notified = action + (data ? 100 : 0);
	return NOTIFY_DONE;
}

TEST(Reboot, RestartSequence)
{
	notifier_block nb = { reboot_note, nullptr, 0 };
	EXPECT_EQ(register_reboot_notifier(&nb), 0);
	vorix_shim::printk_clear();
	int before = vorix_shim::machine_restarts;
	char cmd[] = "bootloader";
	kernel_restart(cmd);
	EXPECT_EQ(notified, 101u);
	EXPECT_EQ(system_state, SYSTEM_RESTART);
	EXPECT_EQ(vorix_shim::machine_restarts, before + 1);
	EXPECT_NE(vorix_shim::printk_log().find("reboot: Restarting system with command 'bootloader'"),
		  std::string::npos);
	kernel_power_off();
	EXPECT_EQ(notified, (unsigned long)SYS_POWER_OFF);
	EXPECT_EQ(system_state, SYSTEM_POWER_OFF);
	EXPECT_NE(vorix_shim::printk_log().find("reboot: Power down"), std::string::npos);
	EXPECT_EQ(unregister_reboot_notifier(&nb), 0);
	system_state = 0;
}

long fake_timer;
long fake_timer_read() { return ++fake_timer; }
unsigned long fake_jiffies() { return fake_timer / 1000; }

TEST(Calibrate, PresetValueSkipsTheMeasurement)
{
	calibrate_reset_for_test();
	vorix_shim::printk_clear();
	preset_lpj = 1000000;
	delay_loop_calibrate();
	EXPECT_EQ(loops_per_jiffy, 1000000u);
	EXPECT_NE(vorix_shim::printk_log().find("Calibrating delay loop (skipped) preset value.. "
						 "\001c2000.00 BogoMIPS (lpj=1000000)\n"),
		  std::string::npos)
		<< vorix_shim::printk_log();
	// Again on the same CPU: its value is reused, nothing is printed.
	vorix_shim::printk_clear();
	preset_lpj = 5;
	delay_loop_calibrate();
	EXPECT_EQ(loops_per_jiffy, 1000000u);
	EXPECT_EQ(vorix_shim::printk_log(), "");
}

TEST(Calibrate, DirectMeasurementAgainstTheTimer)
{
	calibrate_reset_for_test();
	vorix_shim::printk_clear();
	calibrate_timer_read = fake_timer_read;
	calibrate_jiffies_read = fake_jiffies;
	delay_loop_calibrate();
	// Each tick spans 1000 timer reads.
	EXPECT_GE(loops_per_jiffy, 990u);
	EXPECT_LE(loops_per_jiffy, 1010u);
	EXPECT_NE(vorix_shim::printk_log().find("Calibrating delay using timer specific routine.. "),
		  std::string::npos);
	calibrate_timer_read = nullptr;
	calibrate_jiffies_read = nullptr;
}

TEST(Calibrate, NoTickKeepsTheStartValue)
{
	calibrate_reset_for_test();
	vorix_shim::printk_clear();
	delay_loop_calibrate();
	EXPECT_EQ(loops_per_jiffy, 4096u);
	EXPECT_EQ(vorix_shim::printk_log(), "");
}
} // namespace
} // namespace vorix
