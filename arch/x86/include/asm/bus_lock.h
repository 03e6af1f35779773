// Split-lock and bus-lock detection: the boot decision, the per-processor
// programming and the state the trap handlers consult.
#pragma once
#include <vorix/ratelimit.h>
#include <vorix/sysctl.h>
#include <vorix/types.h>

#define MSR_TEST_CTRL 0x00000033
#define MSR_TEST_CTRL_SPLIT_LOCK_DETECT (1ULL << 29)
#define MSR_IA32_CORE_CAPS 0x000000cf
#define MSR_IA32_CORE_CAPS_SPLIT_LOCK_DETECT (1ULL << 5)
#define DEBUGCTLMSR_BUS_LOCK_DETECT (1ULL << 2)

namespace vorix {
struct x86_cpu_record;

enum sld_mode { SLD_OFF = 0, SLD_WARN = 1, SLD_FATAL = 2, SLD_RATELIMIT = 3 };

extern sld_mode split_lock_mode;
extern bool split_lock_model_ok;
extern u64 test_ctrl_cached;
extern ratelimit_state bus_lock_ratelimit;
extern unsigned int split_lock_mitigate;
// "split_lock_mitigate" under "kernel".
extern const ctl_table split_lock_sysctls[];
extern const unsigned int split_lock_sysctls_count;

// Boot processor, during early identification: probes the register,
// reads "split_lock_detect=", chooses the mode and announces it.
void split_lock_setup(x86_cpu_record *c);
// Toggles the detection bit and checks that it stuck.
bool split_lock_msr_check(bool on);
// Per processor, from the vendor set-up.
void split_lock_init();
void bus_lock_init();
// Teardown of a processor going offline: detection back on.
int split_lock_cpu_offline(unsigned int cpu);
// Forget the boot decision (tests).
void split_lock_reset();
} // namespace vorix
