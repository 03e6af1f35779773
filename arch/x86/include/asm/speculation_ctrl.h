// Speculative-execution mitigations: the selection, made once on the boot
// processor after its flaw bits are known, and the vulnerability reports.
//
// A report never claims a defence the kernel does not carry out: the
// choices that depend on code this build lacks (retpoline thunks, buffer
// clearing on the way back to user mode, per-task controls, barriers on
// address-space switches, firmware-call brackets) fall back to their
// "Vulnerable" states. x86_mitigation_build says what exists.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct mitigation_build {
	bool retpoline;		// indirect calls through retpoline thunks
	bool cpu_buffer_clear;	// VERW on return to user mode
	bool usercopy_barriers; // user-pointer sanitisation and barriers
	bool task_controls;	// per-task speculation controls (prctl/seccomp)
	bool mm_switch_ibpb;	// barrier when switching address spaces
	bool firmware_calls;	// brackets around firmware calls
	bool rsb_fill;		// return-stack refill on context switch
	bool exit_to_user_ibpb; // barrier before the exit to user mode
	bool vm_exit;		// sequences on the way out of a guest
};
extern mitigation_build x86_mitigation_build;
} // namespace vorix

// Read by the entry code's return paths: nonzero when every return to user
// mode clears the processor's buffers (VERW). Written by the selection.
extern "C" vorix::u8 x86_clear_buffers_on_user_return;

namespace vorix {

// What the rest of the system says about SMT and unprivileged BPF.
struct mitigation_env {
	bool smt_possible;
	bool smt_active;
	bool unprivileged_bpf;
	bool hypervisor_xen_pv;
};
extern mitigation_env x86_mitigation_env;

extern u64 x86_spec_ctrl_base;
extern u64 x86_pred_cmd;
// Set when the selection asked for SMT to be switched off (forced or not).
extern bool mitigation_smt_off_requested, mitigation_smt_off_forced;

void mitigations_reset();
void mitigations_select_from(const char *cmdline);
// One report line ("Not affected\n", ...) for a file of the
// vulnerabilities directory; -EINVAL for an unknown name.
int cpu_vuln_report(const char *name, char *buf, size_t size);
extern const char *const cpu_vuln_files[17];

bool spectre_v2_module_check(bool has_retpoline);
void bpf_unprivileged_changed(int new_state);
bool gds_ucode_mitigated();
} // namespace vorix
