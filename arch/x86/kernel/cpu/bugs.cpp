// Speculative-execution mitigation selection and the vulnerability
// reports. Runs once on the boot processor, after its flaw bits are set and
// before code patching; secondary processors copy the MSR results.
//
// Every flaw has a state whose value indexes its report text. Choices that
// need code this build does not carry (see x86_mitigation_build) end in the
// flaw's vulnerable state instead of claiming a mitigation.
#include <asm/cmdline.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/speculation_ctrl.h>
#include <vorix/errno.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace vorix {
// What this build's code really does: the entry code's return paths to user
// mode (IRET, SYSEXIT and the NMI return) clear the buffers with VERW when
// asked to; nothing else on the list exists yet. In particular the entry
// stubs' CLAC slots stay no-ops, so nothing here may lean on SMAP.
mitigation_build x86_mitigation_build = {
	.retpoline = false,
	.cpu_buffer_clear = true,
	.usercopy_barriers = false,
	.task_controls = false,
	.mm_switch_ibpb = false,
	.firmware_calls = false,
	.rsb_fill = false,
	.exit_to_user_ibpb = false,
	.vm_exit = false,
};
mitigation_env x86_mitigation_env;
u64 x86_spec_ctrl_base;
u64 x86_pred_cmd = 1;
bool mitigation_smt_off_requested, mitigation_smt_off_forced;

namespace {
constexpr u64 SPEC_CTRL_IBRS = 1 << 0, SPEC_CTRL_STIBP = 1 << 1, SPEC_CTRL_SSBD = 1 << 2,
	      SPEC_CTRL_RRSBA_DIS_S = 1 << 6, SPEC_CTRL_BHI_DIS_S = 1 << 10;
constexpr u64 ARCH_CAP_MDS_NO = 1ULL << 5, ARCH_CAP_TSX_CTRL_MSR = 1ULL << 7,
	      ARCH_CAP_FBSDP_NO = 1ULL << 14, ARCH_CAP_FB_CLEAR = 1ULL << 17, ARCH_CAP_RRSBA = 1ULL << 19,
	      ARCH_CAP_GDS_CTRL = 1ULL << 25, ARCH_CAP_RFDS_CLEAR = 1ULL << 28;
constexpr u32 MSR_IA32_MCU_OPT_CTRL = 0x123;
constexpr u32 MSR_EFER = 0xc0000080;

// Report texts, indexed by state.
const char *const spectre_v1_strings[] = {
	"Vulnerable: __user pointer sanitization and usercopy barriers only; no swapgs barriers",
	"Mitigation: usercopy/swapgs barriers and __user pointer sanitization",
};
const char *const spectre_v2_strings[] = {
	"Vulnerable", "Mitigation: Retpolines", "Vulnerable: LFENCE",
	"Mitigation: Enhanced / Automatic IBRS", "Mitigation: Enhanced / Automatic IBRS + Retpolines",
	"Mitigation: Enhanced / Automatic IBRS + LFENCE", "Mitigation: IBRS",
};
const char *const spectre_v2_user_strings[] = {
	"User space: Vulnerable", "User space: Mitigation: STIBP protection",
	"User space: Mitigation: STIBP always-on protection", "User space: Mitigation: STIBP via prctl",
	"User space: Mitigation: STIBP via seccomp and prctl",
};
const char *const retbleed_strings[] = {
	"Vulnerable", "Mitigation: untrained return thunk", "Mitigation: IBPB", "Mitigation: IBRS",
	"Mitigation: Enhanced IBRS", "Mitigation: Stuffing",
};
const char *const ssb_strings[] = {
	"Vulnerable", "Mitigation: Speculative Store Bypass disabled",
	"Mitigation: Speculative Store Bypass disabled via prctl",
	"Mitigation: Speculative Store Bypass disabled via prctl and seccomp",
};
const char *const mds_strings[] = { "Vulnerable", "Mitigation: Clear CPU buffers",
				    "Vulnerable: Clear CPU buffers attempted, no microcode" };
const char *const taa_strings[] = { "Vulnerable", "Vulnerable: Clear CPU buffers attempted, no microcode",
				    "Mitigation: Clear CPU buffers", "Mitigation: TSX disabled" };
const char *const mmio_strings[] = { "Vulnerable", "Vulnerable: Clear CPU buffers attempted, no microcode",
				     "Mitigation: Clear CPU buffers" };
const char *const rfds_strings[] = { "Vulnerable", "Mitigation: Clear Register File", "Vulnerable: No microcode" };
const char *const srbds_strings[] = { "Vulnerable", "Vulnerable: No microcode", "Mitigation: Microcode",
				      "Mitigation: TSX disabled", "Unknown: Dependent on hypervisor status" };
const char *const srso_strings[] = {
	"Vulnerable", "Vulnerable: No microcode", "Vulnerable: Safe RET, no microcode",
	"Vulnerable: Microcode, no safe RET", "Mitigation: Safe RET", "Mitigation: IBPB",
	"Mitigation: IBPB on VMEXIT only",
};
const char *const gds_strings[] = {
	"Vulnerable", "Vulnerable: No microcode", "Mitigation: AVX disabled, no microcode",
	"Mitigation: Microcode", "Mitigation: Microcode (locked)", "Unknown: Dependent on hypervisor status",
};
const char *const its_strings[] = { "Vulnerable", "Mitigation: Vulnerable, KVM: Not affected",
				    "Mitigation: Aligned branch/return thunks",
				    "Mitigation: Retpolines, Stuffing RSB" };
const char *const tsa_strings[] = { "Vulnerable", "Vulnerable: Clear CPU buffers attempted, no microcode",
				    "Mitigation: Clear CPU buffers: user/kernel boundary",
				    "Mitigation: Clear CPU buffers: VM", "Mitigation: Clear CPU buffers" };
const char *const vmscape_strings[] = { "Vulnerable", "", "Mitigation: IBPB before exit to userspace",
					"Mitigation: IBPB on VMEXIT" };

enum v2_choice { V2_NONE, V2_AUTO, V2_FORCE, V2_RETPOLINE, V2_RETPOLINE_GENERIC, V2_RETPOLINE_LFENCE,
		 V2_EIBRS, V2_EIBRS_RETPOLINE, V2_EIBRS_LFENCE, V2_IBRS };
enum v2_mode { MODE_NONE, MODE_RETPOLINE, MODE_LFENCE, MODE_EIBRS, MODE_EIBRS_RETPOLINE, MODE_EIBRS_LFENCE,
	       MODE_IBRS };
enum v2_user_choice { U_NONE, U_AUTO, U_FORCE, U_PRCTL, U_PRCTL_IBPB, U_SECCOMP, U_SECCOMP_IBPB };
enum v2_user_mode { USER_NONE, USER_STRICT, USER_STRICT_PREFERRED, USER_PRCTL, USER_SECCOMP };

struct state {
	int spectre_v1 = 1;
	int spectre_v2_choice = V2_NONE;
	int spectre_v2 = MODE_NONE;
	int v2_user_ibpb = USER_NONE, v2_user_stibp = USER_NONE;
	int retbleed_choice = 1, retbleed = 0;
	int ssb = 0;
	int l1tf = 2;
	int mds = 1, taa = 2, mmio = 2, rfds = 1;
	int srbds = 2;
	int srso_choice = 2, srso = 0;
	int gds = 3;
	int its = 2, its_choice = 0;
	int tsa = 4;
	int vmscape = 0;
	int bhi_choice = 1;
	bool mds_smt_off = false, taa_smt_off = false, mmio_smt_off = false, retbleed_smt_off = false;
	bool srbds_forced_off = false, l1d_flush_requested = false, kernel_rrsba_off = false,
	     v2_unsafe_module_loaded = false;
	bool mm_switch_ibpb_cond = false, mm_switch_ibpb_always = false, task_switch_stibp_cond = false,
	     cpu_buf_idle_clear = false;
	bool mmio_stale_data_clear = false, mm_switch_l1d_flush = false, bpf_ibpb_enabled = false;
	bool mitigations_off = false, mitigations_auto_nosmt = false;
};
// The kernel runs no constructors: the defaults above must be in the image.
constinit state st;
const char *cmdline_now = "";

bool has(unsigned int bit) { return boot_cpu_has(bit); }

// The value of "name=..." (up to size-1 characters) or null when absent.
const char *opt(const char *name, char *buf, int size)
{
	int len = raw_cmdline_option_value(cmdline_now, name, buf, size);
	return len < 0 ? nullptr : buf;
}
bool word(const char *name) { return raw_cmdline_has_word(cmdline_now, name) > 0; }

void cpu_smt_disable(bool force)
{
	mitigation_smt_off_requested = true;
	mitigation_smt_off_forced |= force;
}

const char *smt_text() { return x86_mitigation_env.smt_active ? "vulnerable" : "disabled"; }

void spec_ctrl_write(u64 val)
{
	if (cpu_hw.write_msr)
		cpu_hw.write_msr(MSR_IA32_SPEC_CTRL, val);
}

void kernel_rrsba_disable()
{
	if (st.kernel_rrsba_off)
		return;
	if (!(x86_arch_cap_value & ARCH_CAP_RRSBA)) {
		st.kernel_rrsba_off = true;
		return;
	}
	if (!has(X86_FEATURE_RRSBA_CTRL))
		return;
	x86_spec_ctrl_base |= SPEC_CTRL_RRSBA_DIS_S;
	spec_ctrl_write(x86_spec_ctrl_base);
	st.kernel_rrsba_off = true;
}

void amd_ssb_disable()
{
	if (has(X86_FEATURE_VIRT_SSBD))
		cpu_hw.write_msr(0xc001011f, 4);
	else if (has(X86_FEATURE_LS_CFG_SSBD))
		cpu_hw.write_msr(MSR_AMD64_LS_CFG, 1ULL << 10);
}

// Early options.
void parse_options()
{
	char v[64];
	if (word("nospectre_v1"))
		st.spectre_v1 = 0;
	if (opt("spectre_bhi", v, sizeof(v))) {
		if (!strcmp(v, "off"))
			st.bhi_choice = 0;
		else if (!strcmp(v, "on"))
			st.bhi_choice = 1;
		else
			printk(KERN_ERR "Spectre V2 : Ignoring unknown spectre_bhi option (%s)", v);
	}
	if (opt("retbleed", v, sizeof(v))) {
		char *p = v;
		while (p) {
			char *tok = p;
			char *comma = strchr(p, ',');
			if (comma)
				*comma++ = '\0';
			p = comma;
			if (!strcmp(tok, "off")) st.retbleed_choice = 0;
			else if (!strcmp(tok, "auto")) st.retbleed_choice = 1;
			else if (!strcmp(tok, "unret")) st.retbleed_choice = 2;
			else if (!strcmp(tok, "ibpb")) st.retbleed_choice = 3;
			else if (!strcmp(tok, "stuff")) st.retbleed_choice = 4;
			else if (!strcmp(tok, "nosmt")) st.retbleed_smt_off = true;
			else if (!strcmp(tok, "force")) cpu_bug_force_set(X86_BUG_RETBLEED);
			else printk(KERN_ERR "RETBleed: Ignoring unknown retbleed option (%s).", tok);
		}
	}
	if (opt("l1tf", v, sizeof(v)) && has(X86_BUG_L1TF)) {
		static const char *const vals[] = { "off", "flush,nowarn", "flush", "flush,nosmt", "full", "full,force" };
		for (int i = 0; i < 6; i++)
			if (!strcmp(v, vals[i]))
				st.l1tf = i;
	}
	if (opt("mds", v, sizeof(v)) && has(X86_BUG_MDS)) {
		if (!strcmp(v, "off")) st.mds = 0;
		else if (!strcmp(v, "full")) st.mds = 1;
		else if (!strcmp(v, "full,nosmt")) { st.mds = 1; st.mds_smt_off = true; }
	}
	if (opt("tsx_async_abort", v, sizeof(v)) && has(X86_BUG_TAA)) {
		if (!strcmp(v, "off")) st.taa = 0;
		else if (!strcmp(v, "full")) st.taa = 2;
		else if (!strcmp(v, "full,nosmt")) { st.taa = 2; st.taa_smt_off = true; }
	}
	if (opt("mmio_stale_data", v, sizeof(v)) && has(X86_BUG_MMIO_STALE_DATA)) {
		if (!strcmp(v, "off")) st.mmio = 0;
		else if (!strcmp(v, "full")) st.mmio = 2;
		else if (!strcmp(v, "full,nosmt")) { st.mmio = 2; st.mmio_smt_off = true; }
	}
	if (opt("reg_file_data_sampling", v, sizeof(v)) && has(X86_BUG_RFDS)) {
		if (!strcmp(v, "off")) st.rfds = 0;
		else if (!strcmp(v, "on")) st.rfds = 1;
	}
	if (opt("srbds", v, sizeof(v)) && has(X86_BUG_SRBDS))
		st.srbds_forced_off = !strcmp(v, "off");
	if (opt("l1d_flush", v, sizeof(v)) && !strcmp(v, "on"))
		st.l1d_flush_requested = true;
	if (opt("gather_data_sampling", v, sizeof(v)) && has(X86_BUG_GDS)) {
		if (!strcmp(v, "off")) st.gds = 0;
		else if (!strcmp(v, "force")) st.gds = 2;
	}
	if (opt("spec_rstack_overflow", v, sizeof(v))) {
		static const char *const vals[] = { "off", "microcode", "safe-ret", "ibpb", "ibpb-vmexit" };
		int found = -1;
		for (int i = 0; i < 5; i++)
			if (!strcmp(v, vals[i]))
				found = i;
		if (found < 0)
			printk(KERN_ERR "Speculative Return Stack Overflow: Ignoring unknown SRSO option (%s).", v);
		else
			st.srso_choice = found;
	}
	if (opt("indirect_target_selection", v, sizeof(v)))
		printk(KERN_ERR "ITS: Mitigation disabled at compile time, ignoring option (%s)", v);
	if (opt("tsa", v, sizeof(v))) {
		if (!strcmp(v, "off")) st.tsa = 0;
		else if (!strcmp(v, "on")) st.tsa = 4;
		else if (!strcmp(v, "user")) st.tsa = 2;
		else if (!strcmp(v, "vm")) st.tsa = 3;
		else printk(KERN_ERR "Transient Scheduler Attacks: Ignoring unknown tsa=%s option.", v);
	}
	if (opt("vmscape", v, sizeof(v))) {
		if (!strcmp(v, "off")) st.vmscape = 0;
		else if (!strcmp(v, "ibpb")) st.vmscape = 2;
		else if (!strcmp(v, "force")) { cpu_bug_force_set(X86_BUG_VMSCAPE); st.vmscape = 1; }
		else printk(KERN_ERR "VMSCAPE: Ignoring unknown vmscape=%s option.", v);
	}
	if (opt("mitigations", v, sizeof(v))) {
		if (!strcmp(v, "off"))
			st.mitigations_off = true;
		else if (!strcmp(v, "auto,nosmt"))
			st.mitigations_auto_nosmt = true;
	}
}

void spectre_v1_select()
{
	if (!has(X86_BUG_SPECTRE_V1) || st.mitigations_off) {
		st.spectre_v1 = 0;
		if (!has(X86_BUG_SPECTRE_V1))
			return;
	}
	// The barriers and pointer sanitisation are not in this build.
	if (!x86_mitigation_build.usercopy_barriers)
		st.spectre_v1 = 0;
	if (st.spectre_v1 == 1 &&
	    (has(X86_FEATURE_FSGSBASE) || !has(X86_FEATURE_SMAP) || has(X86_BUG_CPU_MELTDOWN))) {
		if (has(X86_BUG_SWAPGS) && !has(X86_FEATURE_PTI))
			cpu_cap_force_set(X86_FEATURE_SWAPGS_FENCE_USER);
		cpu_cap_force_set(X86_FEATURE_SWAPGS_FENCE_KERNEL);
	}
	printk(KERN_INFO "Spectre V1 : %s\n", spectre_v1_strings[st.spectre_v1]);
}

struct v2_option {
	const char *text;
	int choice;
	bool secure;
};
const v2_option v2_options[] = {
	{ "off", V2_NONE, false },		  { "on", V2_FORCE, true },
	{ "retpoline", V2_RETPOLINE, false },	  { "retpoline,amd", V2_RETPOLINE_LFENCE, false },
	{ "retpoline,lfence", V2_RETPOLINE_LFENCE, false }, { "retpoline,generic", V2_RETPOLINE_GENERIC, false },
	{ "eibrs", V2_EIBRS, false },		  { "eibrs,lfence", V2_EIBRS_LFENCE, false },
	{ "eibrs,retpoline", V2_EIBRS_RETPOLINE, false }, { "auto", V2_AUTO, false },
	{ "ibrs", V2_IBRS, false },
};

int spectre_v2_parse()
{
	char arg[21];
	if (word("nospectre_v2") || st.mitigations_off)
		return V2_NONE;
	if (!opt("spectre_v2", arg, sizeof(arg)))
		return V2_AUTO;
	const v2_option *o = nullptr;
	for (const v2_option &x : v2_options)
		if (!strcmp(arg, x.text))
			o = &x;
	if (!o) {
		printk(KERN_ERR "Spectre V2 : unknown option (%s). Switching to AUTO select\n", arg);
		return V2_AUTO;
	}
	int c = o->choice;
	if ((c == V2_EIBRS || c == V2_EIBRS_LFENCE || c == V2_EIBRS_RETPOLINE) && !has(X86_FEATURE_IBRS_ENHANCED)) {
		printk(KERN_ERR "Spectre V2 : %s selected but CPU doesn't have Enhanced or Automatic IBRS. Switching to AUTO select\n",
		       o->text);
		return V2_AUTO;
	}
	if ((c == V2_RETPOLINE_LFENCE || c == V2_EIBRS_LFENCE) && !has(X86_FEATURE_LFENCE_RDTSC)) {
		printk(KERN_ERR "Spectre V2 : %s selected, but CPU doesn't have a serializing LFENCE. Switching to AUTO select\n",
		       o->text);
		return V2_AUTO;
	}
	if (c == V2_IBRS) {
		printk(KERN_ERR "Spectre V2 : %s selected but not compiled in. Switching to AUTO select\n", o->text);
		return V2_AUTO;
	}
	if (o->secure != has(X86_BUG_SPECTRE_V2))
		printk(KERN_INFO "Spectre V2 : %s selected on command line.\n", o->text);
	return c;
}

bool eibrs_mode(int m) { return m == MODE_EIBRS || m == MODE_EIBRS_RETPOLINE || m == MODE_EIBRS_LFENCE; }

void spectre_v2_select()
{
	int cmd = spectre_v2_parse();
	int mode = MODE_NONE;
	if (!has(X86_BUG_SPECTRE_V2) && (cmd == V2_NONE || cmd == V2_AUTO))
		return;
	if (cmd == V2_NONE)
		return;
	switch (cmd) {
	case V2_AUTO:
	case V2_FORCE:
	case V2_EIBRS:
		if (has(X86_FEATURE_IBRS_ENHANCED)) {
			mode = MODE_EIBRS;
			if (x86_mitigation_env.unprivileged_bpf)
				printk(KERN_ERR "Spectre V2 : WARNING: Unprivileged eBPF is enabled with eIBRS on, data leaks possible via Spectre v2 BHB attacks!\n");
		} else {
			mode = MODE_RETPOLINE;
		}
		break;
	case V2_RETPOLINE:
	case V2_RETPOLINE_GENERIC:
		mode = MODE_RETPOLINE;
		break;
	case V2_RETPOLINE_LFENCE:
		printk(KERN_ERR "Spectre V2 : WARNING: LFENCE mitigation is not recommended for this CPU, data leaks possible!\n");
		mode = MODE_LFENCE;
		break;
	case V2_EIBRS_RETPOLINE:
		mode = MODE_EIBRS_RETPOLINE;
		break;
	case V2_EIBRS_LFENCE:
		mode = MODE_EIBRS_LFENCE;
		break;
	}
	// Without retpoline thunks the thunk modes leave only what the
	// processor itself does: enhanced IBRS, or nothing.
	if (!x86_mitigation_build.retpoline) {
		if (mode == MODE_RETPOLINE || mode == MODE_LFENCE)
			mode = MODE_NONE;
		else if (mode == MODE_EIBRS_RETPOLINE || mode == MODE_EIBRS_LFENCE)
			mode = MODE_EIBRS;
	}
	if (eibrs_mode(mode)) {
		if (!has(X86_FEATURE_AUTOIBRS)) {
			x86_spec_ctrl_base |= SPEC_CTRL_IBRS;
			spec_ctrl_write(x86_spec_ctrl_base);
		} else {
			u64 efer;
			if (!cpu_hw.read_msr(MSR_EFER, &efer))
				cpu_hw.write_msr(MSR_EFER, efer | (1ULL << 21));
		}
	}
	if (mode == MODE_RETPOLINE || mode == MODE_EIBRS_RETPOLINE)
		cpu_cap_force_set(X86_FEATURE_RETPOLINE);
	if (mode == MODE_LFENCE || mode == MODE_EIBRS_LFENCE) {
		cpu_cap_force_set(X86_FEATURE_RETPOLINE_LFENCE);
		cpu_cap_force_set(X86_FEATURE_RETPOLINE);
	}
	if (mode == MODE_RETPOLINE || mode == MODE_EIBRS_RETPOLINE || mode == MODE_EIBRS_LFENCE)
		kernel_rrsba_disable();
	if (has(X86_BUG_BHI) && st.bhi_choice && has(X86_FEATURE_RETPOLINE) && !has(X86_FEATURE_RETPOLINE_LFENCE))
		kernel_rrsba_disable();
	st.spectre_v2 = mode;
	printk(KERN_INFO "Spectre V2 : %s\n", spectre_v2_strings[mode]);
	if ((mode == MODE_RETPOLINE || mode == MODE_LFENCE) && x86_mitigation_build.rsb_fill) {
		cpu_cap_force_set(X86_FEATURE_RSB_CTXSW);
		cpu_cap_force_set(X86_FEATURE_RSB_VMEXIT);
		printk(KERN_INFO "Spectre V2 : Spectre v2 / SpectreRSB: Filling RSB on context switch and VMEXIT\n");
	} else if (eibrs_mode(mode) && has(X86_BUG_EIBRS_PBRSB) && x86_mitigation_build.vm_exit) {
		cpu_cap_force_set(X86_FEATURE_RSB_VMEXIT_LITE);
		printk(KERN_INFO "Spectre V2 : Spectre v2 / PBRSB-eIBRS: Retire a single CALL on VMEXIT\n");
	}
	if (x86_mitigation_build.firmware_calls) {
		u8 v = boot_cpu_data.vendor;
		if (has(X86_BUG_RETBLEED) && has(X86_FEATURE_IBPB) &&
		    (v == X86_VENDOR_AMD || v == X86_VENDOR_HYGON)) {
			if (st.retbleed_choice != 3) {
				cpu_cap_force_set(X86_FEATURE_USE_IBPB_FW);
				printk(KERN_INFO "Spectre V2 : Enabling Speculation Barrier for firmware calls\n");
			}
		} else if (has(X86_FEATURE_IBRS) && !eibrs_mode(mode)) {
			cpu_cap_force_set(X86_FEATURE_USE_IBRS_FW);
			printk(KERN_INFO "Spectre V2 : Enabling Restricted Speculation for firmware calls\n");
		}
	}
	st.spectre_v2_choice = cmd;
}

void retbleed_select()
{
	if (!has(X86_BUG_RETBLEED) || st.mitigations_off)
		return;
	switch (st.retbleed_choice) {
	case 0:
		return;
	case 2:
		printk(KERN_ERR "RETBleed: WARNING: kernel not compiled with CPU_UNRET_ENTRY.\n");
		break;
	case 3:
		if (!has(X86_FEATURE_IBPB))
			printk(KERN_ERR "RETBleed: WARNING: CPU does not support IBPB.\n");
		else
			printk(KERN_ERR "RETBleed: WARNING: kernel not compiled with CPU_IBPB_ENTRY.\n");
		break;
	case 4:
		printk(KERN_ERR "RETBleed: WARNING: kernel not compiled with CALL_DEPTH_TRACKING.\n");
		break;
	}
	if (boot_cpu_data.vendor == X86_VENDOR_INTEL) {
		if (st.spectre_v2 == MODE_IBRS)
			st.retbleed = 3;
		else if (eibrs_mode(st.spectre_v2))
			st.retbleed = 4;
		else {
			st.retbleed = 0;
			printk(KERN_ERR "RETBleed: WARNING: Spectre v2 mitigation leaves CPU vulnerable to RETBleed attacks, data leaks possible!\n");
		}
	}
	printk(KERN_INFO "RETBleed: %s\n", retbleed_strings[st.retbleed]);
}

struct user_option {
	const char *text;
	int choice;
	bool secure;
};
const user_option user_options[] = {
	{ "auto", U_AUTO, false }, { "off", U_NONE, false }, { "on", U_FORCE, true },
	{ "prctl", U_PRCTL, false }, { "prctl,ibpb", U_PRCTL_IBPB, false },
	{ "seccomp", U_SECCOMP, false }, { "seccomp,ibpb", U_SECCOMP_IBPB, false },
};

void spectre_v2_user_select()
{
	if (!has(X86_FEATURE_IBPB) && !has(X86_FEATURE_STIBP))
		return;
	bool smt_possible = x86_mitigation_env.smt_possible;
	int cmd;
	if (st.spectre_v2_choice == V2_NONE) {
		cmd = U_NONE;
	} else if (st.spectre_v2_choice == V2_FORCE) {
		cmd = U_FORCE;
	} else {
		char arg[21];
		cmd = U_AUTO;
		if (opt("spectre_v2_user", arg, sizeof(arg))) {
			const user_option *o = nullptr;
			for (const user_option &x : user_options)
				if (!strcmp(arg, x.text))
					o = &x;
			if (!o) {
				printk(KERN_ERR "Spectre V2 : Unknown user space protection option (%s). Switching to AUTO select\n", arg);
			} else {
				cmd = o->choice;
				if (o->secure != has(X86_BUG_SPECTRE_V2))
					printk(KERN_INFO "Spectre V2 : spectre_v2_user=%s forced on command line.\n", arg);
			}
		}
	}
	int mode;
	switch (cmd) {
	case U_NONE:
		printk(KERN_INFO "Spectre V2 : %s\n", spectre_v2_user_strings[USER_NONE]);
		return;
	case U_FORCE: mode = USER_STRICT; break;
	case U_SECCOMP: case U_SECCOMP_IBPB: mode = USER_SECCOMP; break;
	default: mode = USER_PRCTL; break;
	}
	// The per-task controls and the address-space switch barrier do not
	// exist yet: nothing is done for user space, and nothing is claimed.
	if (!x86_mitigation_build.task_controls && (mode == USER_PRCTL || mode == USER_SECCOMP))
		mode = USER_NONE;
	if (!x86_mitigation_build.mm_switch_ibpb) {
		printk(KERN_INFO "Spectre V2 : %s\n", spectre_v2_user_strings[USER_NONE]);
		return;
	}
	if (has(X86_FEATURE_IBPB) && mode != USER_NONE) {
		cpu_cap_force_set(X86_FEATURE_USE_IBPB);
		st.v2_user_ibpb = mode;
		if (cmd == U_AUTO || cmd == U_PRCTL || cmd == U_SECCOMP) {
			st.mm_switch_ibpb_cond = true;
		} else {
			st.mm_switch_ibpb_always = true;
			st.v2_user_ibpb = USER_STRICT;
		}
		printk(KERN_INFO "Spectre V2 : mitigation: Enabling %s Indirect Branch Prediction Barrier\n",
		       st.mm_switch_ibpb_always ? "always-on" : "conditional");
	}
	if (!has(X86_FEATURE_STIBP) || !smt_possible || (eibrs_mode(st.spectre_v2) && !has(X86_FEATURE_AUTOIBRS)))
		return;
	if (mode == USER_STRICT) {
		if (st.retbleed == 1 || st.retbleed == 2)
			mode = USER_STRICT_PREFERRED;
	} else if (mode != USER_NONE) {
		if (has(X86_FEATURE_AMD_STIBP_ALWAYS_ON)) {
			mode = USER_STRICT_PREFERRED;
		} else if (st.retbleed == 1 || st.retbleed == 2) {
			printk(KERN_INFO "Spectre V2 : Selecting STIBP always-on mode to complement retbleed mitigation\n");
			mode = USER_STRICT_PREFERRED;
		}
	}
	st.v2_user_stibp = mode;
	printk(KERN_INFO "Spectre V2 : %s\n", spectre_v2_user_strings[mode]);
}

void ssb_select()
{
	int cmd = 0;
	if (has(X86_FEATURE_SSBD)) {
		char arg[21];
		if (word("nospec_store_bypass_disable") || st.mitigations_off) {
			cmd = 0;
		} else if (!opt("spec_store_bypass_disable", arg, sizeof(arg))) {
			cmd = 1;
		} else {
			static const char *const vals[] = { "off", "auto", "on", "prctl", "seccomp" };
			cmd = -1;
			for (int i = 0; i < 5; i++)
				if (!strcmp(arg, vals[i]))
					cmd = i;
			if (cmd < 0) {
				printk(KERN_ERR "Speculative Store Bypass: unknown option (%s). Switching to AUTO select\n", arg);
				cmd = 1;
			}
		}
	}
	if (!has(X86_BUG_SPEC_STORE_BYPASS) && (cmd == 0 || cmd == 1)) {
		st.ssb = 0;
		return;
	}
	switch (cmd) {
	case 1: case 3: st.ssb = 2; break;
	case 4: st.ssb = 3; break;
	case 2: st.ssb = 1; break;
	default: st.ssb = 0; break;
	}
	// prctl and seccomp need the per-task controls.
	if ((st.ssb == 2 || st.ssb == 3) && !x86_mitigation_build.task_controls)
		st.ssb = 0;
	if (st.ssb == 1) {
		cpu_cap_force_set(X86_FEATURE_SPEC_STORE_BYPASS_DISABLE);
		if (has(X86_FEATURE_SPEC_CTRL_SSBD) || has(X86_FEATURE_AMD_SSBD)) {
			x86_spec_ctrl_base |= SPEC_CTRL_SSBD;
			spec_ctrl_write(x86_spec_ctrl_base);
		} else {
			amd_ssb_disable();
		}
	}
	if (has(X86_BUG_SPEC_STORE_BYPASS))
		printk(KERN_INFO "Speculative Store Bypass: %s\n", ssb_strings[st.ssb]);
}

void l1tf_select()
{
	if (!has(X86_BUG_L1TF))
		return;
	if (st.mitigations_off)
		st.l1tf = 0;
	else if (st.mitigations_auto_nosmt)
		st.l1tf = 3;
	const x86_cpu_record *c = &boot_cpu_data;
	if (c->vendor == X86_VENDOR_INTEL && c->family == 6) {
		switch (c->model) {
		case 0x1e: case 0x25: case 0x2a: case 0x3a: case 0x3c: case 0x3d: case 0x45:
		case 0x46: case 0x47: case 0x4e: case 0x5e: case 0x8e: case 0x9e:
			if (boot_cpu_data.cache_bits < 44)
				boot_cpu_data.cache_bits = 44;
			break;
		}
	}
	if (st.l1tf == 3 || st.l1tf == 4)
		cpu_smt_disable(false);
	else if (st.l1tf == 5)
		cpu_smt_disable(true);
	printk(KERN_WARNING "L1TF: Kernel not compiled for PAE. No mitigation for L1TF\n");
}

void mds_select()
{
	if (!has(X86_BUG_MDS) || st.mitigations_off) {
		st.mds = 0;
		return;
	}
	if (st.mds == 1) {
		if (!has(X86_FEATURE_MD_CLEAR))
			st.mds = 2;
		cpu_cap_force_set(X86_FEATURE_CLEAR_CPU_BUF);
		if (!has(X86_BUG_MSBDS_ONLY) && (st.mds_smt_off || st.mitigations_auto_nosmt))
			cpu_smt_disable(false);
	}
}

void taa_select()
{
	if (!has(X86_BUG_TAA)) {
		st.taa = 0;
		return;
	}
	if (!has(X86_FEATURE_RTM)) {
		st.taa = 3;
		return;
	}
	if (st.mitigations_off)
		st.taa = 0;
	if (st.taa == 0 && st.mds == 0)
		return;
	st.taa = has(X86_FEATURE_MD_CLEAR) ? 2 : 1;
	if ((x86_arch_cap_value & ARCH_CAP_MDS_NO) && !(x86_arch_cap_value & ARCH_CAP_TSX_CTRL_MSR))
		st.taa = 1;
	cpu_cap_force_set(X86_FEATURE_CLEAR_CPU_BUF);
	if (st.taa_smt_off || st.mitigations_auto_nosmt)
		cpu_smt_disable(false);
}

void mmio_select()
{
	if (!has(X86_BUG_MMIO_STALE_DATA) || has(X86_BUG_MMIO_UNKNOWN) || st.mitigations_off)
		st.mmio = 0;
	if (st.mmio == 0)
		return;
	if (has(X86_BUG_MDS) || (has(X86_BUG_TAA) && has(X86_FEATURE_RTM)))
		cpu_cap_force_set(X86_FEATURE_CLEAR_CPU_BUF);
	st.mmio_stale_data_clear = !has(X86_FEATURE_CLEAR_CPU_BUF);
	if (!(x86_arch_cap_value & ARCH_CAP_FBSDP_NO))
		st.cpu_buf_idle_clear = true;
	if ((x86_arch_cap_value & ARCH_CAP_FB_CLEAR) ||
	    (has(X86_FEATURE_MD_CLEAR) && has(X86_FEATURE_FLUSH_L1D) && !(x86_arch_cap_value & ARCH_CAP_MDS_NO)))
		st.mmio = 2;
	else
		st.mmio = 1;
	if (st.mmio_smt_off || st.mitigations_auto_nosmt)
		cpu_smt_disable(false);
}

void rfds_select()
{
	if (!has(X86_BUG_RFDS) || st.mitigations_off)
		st.rfds = 0;
	if (st.rfds == 0)
		return;
	if (x86_arch_cap_value & ARCH_CAP_RFDS_CLEAR)
		cpu_cap_force_set(X86_FEATURE_CLEAR_CPU_BUF);
	else
		st.rfds = 2;
}

// The buffer clearing the entry code performs on every return to user mode.
bool verw_on_user_return() { return x86_mitigation_build.cpu_buffer_clear && has(X86_FEATURE_CLEAR_CPU_BUF); }

void buffer_clear_update_and_print()
{
	if (st.mitigations_off)
		return;
	if (has(X86_FEATURE_CLEAR_CPU_BUF)) {
		if (st.mds == 0 && has(X86_BUG_MDS)) {
			st.mds = 1;
			mds_select();
		}
		if (st.taa == 0 && has(X86_BUG_TAA)) {
			st.taa = 2;
			taa_select();
		}
		if (has(X86_BUG_MMIO_STALE_DATA)) {
			st.mmio = 2;
			mmio_select();
		}
		if (st.rfds == 0 && has(X86_BUG_RFDS)) {
			st.rfds = 1;
			rfds_select();
		}
	}
	// Buffer clearing happens on the way back to user mode; a state may
	// claim it only when the entry code will really execute the VERW. The
	// stale-data state can also come from the clearing at guest entry
	// alone, which this kernel never performs.
	if (!verw_on_user_return()) {
		if (st.mds == 1)
			st.mds = 0;
		if (st.taa == 2)
			st.taa = 0;
		if (st.mmio == 2)
			st.mmio = 0;
		if (st.rfds == 1)
			st.rfds = 0;
	}
	if (has(X86_BUG_MDS))
		printk(KERN_INFO "MDS: %s\n", mds_strings[st.mds]);
	if (has(X86_BUG_TAA))
		printk(KERN_INFO "TAA: %s\n", taa_strings[st.taa]);
	if (has(X86_BUG_MMIO_STALE_DATA))
		printk(KERN_INFO "MMIO Stale Data: %s\n", mmio_strings[st.mmio]);
	else if (has(X86_BUG_MMIO_UNKNOWN))
		printk(KERN_INFO "MMIO Stale Data: Unknown: No mitigations\n");
	if (has(X86_BUG_RFDS))
		printk(KERN_INFO "Register File Data Sampling: %s\n", rfds_strings[st.rfds]);
}

void srbds_msr_update()
{
	if (!has(X86_BUG_SRBDS) || has(X86_FEATURE_HYPERVISOR) || !has(X86_FEATURE_SRBDS_CTRL))
		return;
	u64 v;
	if (cpu_hw.read_msr(MSR_IA32_MCU_OPT_CTRL, &v))
		return;
	if (st.srbds == 0 || st.srbds == 3)
		v |= 1;
	else if (st.srbds == 2)
		v &= ~1ULL;
	cpu_hw.write_msr(MSR_IA32_MCU_OPT_CTRL, v);
}

void srbds_select()
{
	if (!has(X86_BUG_SRBDS))
		return;
	if ((x86_arch_cap_value & ARCH_CAP_MDS_NO) && !has(X86_FEATURE_RTM) && !has(X86_BUG_MMIO_STALE_DATA))
		st.srbds = 3;
	else if (has(X86_FEATURE_HYPERVISOR))
		st.srbds = 4;
	else if (!has(X86_FEATURE_SRBDS_CTRL))
		st.srbds = 1;
	else if (st.mitigations_off || st.srbds_forced_off)
		st.srbds = 0;
	srbds_msr_update();
	printk(KERN_INFO "SRBDS: %s\n", srbds_strings[st.srbds]);
}

void l1d_flush_select()
{
	if (st.l1d_flush_requested && has(X86_FEATURE_FLUSH_L1D)) {
		st.mm_switch_l1d_flush = true;
		printk(KERN_INFO "L1D Flush : Conditional flush on switch_mm() enabled\n");
	}
}

const char srso_doc[] = "Please see the documentation of the spec_rstack_overflow option.";

void srso_select()
{
	if (has(X86_BUG_SRSO) && !st.mitigations_off) {
		if (!has(X86_FEATURE_IBPB_BRTYPE)) {
			printk(KERN_WARNING "Speculative Return Stack Overflow: IBPB-extending microcode not applied!\n");
			printk(KERN_WARNING "Speculative Return Stack Overflow: %s\n", srso_doc);
			st.srso = 1;
			switch (st.srso_choice) {
			case 3: case 4:
				printk(KERN_ERR "Speculative Return Stack Overflow: WARNING: kernel not compiled with CPU_IBPB_ENTRY.\n");
				break;
			case 2:
				printk(KERN_ERR "Speculative Return Stack Overflow: WARNING: kernel not compiled with CPU_SRSO.\n");
				break;
			case 1:
				printk(KERN_INFO "Speculative Return Stack Overflow: %s\n", srso_strings[1]);
				break;
			}
		} else if (boot_cpu_data.family <= 0x18 && !x86_mitigation_env.smt_possible) {
			cpu_cap_force_set(X86_FEATURE_SRSO_NO);
			return;
		} else if (st.retbleed == 2) {
			st.srso = 5;
			printk(KERN_INFO "Speculative Return Stack Overflow: %s\n", srso_strings[5]);
		} else {
			switch (st.srso_choice) {
			case 1:
				st.srso = 3;
				printk(KERN_WARNING "Speculative Return Stack Overflow: %s\n", srso_doc);
				printk(KERN_INFO "Speculative Return Stack Overflow: %s\n", srso_strings[3]);
				break;
			case 2:
				printk(KERN_ERR "Speculative Return Stack Overflow: WARNING: kernel not compiled with CPU_SRSO.\n");
				break;
			case 3: case 4:
				printk(KERN_ERR "Speculative Return Stack Overflow: WARNING: kernel not compiled with CPU_IBPB_ENTRY.\n");
				break;
			}
		}
	}
	if ((!has(X86_BUG_SRSO) || st.srso_choice == 0) && has(X86_FEATURE_SBPB))
		x86_pred_cmd = 0x80;
}

bool gds_warned;

void gds_msr_update()
{
	u64 v;
	if (cpu_hw.read_msr(MSR_IA32_MCU_OPT_CTRL, &v))
		return;
	if (st.gds == 0)
		v |= 1ULL << 4;
	else if (st.gds == 3 || st.gds == 4)
		v &= ~(1ULL << 4);
	else
		return;
	cpu_hw.write_msr(MSR_IA32_MCU_OPT_CTRL, v);
	u64 back;
	if (!cpu_hw.read_msr(MSR_IA32_MCU_OPT_CTRL, &back) && back != v && !gds_warned) {
		gds_warned = true;
		printk(KERN_WARNING "GDS: MCU_OPT_CTRL was not written as expected\n");
	}
}

void gds_select()
{
	if (!has(X86_BUG_GDS))
		return;
	if (has(X86_FEATURE_HYPERVISOR)) {
		st.gds = 5;
	} else {
		if (st.mitigations_off)
			st.gds = 0;
		if (!(x86_arch_cap_value & ARCH_CAP_GDS_CTRL)) {
			if (st.gds == 2) {
				cpu_cap_force_clear(X86_FEATURE_AVX);
				printk(KERN_WARNING "GDS: Microcode update needed! Disabling AVX as mitigation.\n");
			} else {
				st.gds = 1;
			}
		} else {
			if (st.gds == 2)
				st.gds = 3;
			u64 v = 0;
			cpu_hw.read_msr(MSR_IA32_MCU_OPT_CTRL, &v);
			if (v & (1ULL << 5)) {
				if (st.gds == 0)
					printk(KERN_WARNING "GDS: Mitigation locked. Disable failed.\n");
				st.gds = 4;
			}
			gds_msr_update();
		}
	}
	printk(KERN_INFO "GDS: %s\n", gds_strings[st.gds]);
}

void its_select()
{
	if (!has(X86_BUG_ITS) || st.mitigations_off) {
		st.its = 0;
		return;
	}
	if (has(X86_FEATURE_RETPOLINE) && has(X86_FEATURE_CALL_DEPTH)) {
		st.its = 3;
	} else {
		if (st.its_choice) {
			if (st.spectre_v2 == MODE_NONE)
				printk(KERN_ERR "ITS: WARNING: Spectre-v2 mitigation is off, disabling ITS\n");
			else
				printk(KERN_ERR "ITS: WARNING: ITS mitigation depends on retpoline and rethunk support\n");
		}
		st.its = 0;
	}
	printk(KERN_INFO "ITS: %s\n", its_strings[st.its]);
}

void tsa_select()
{
	if (st.tsa == 0)
		return;
	if (st.mitigations_off || !has(X86_BUG_TSA)) {
		st.tsa = 0;
		return;
	}
	if (!has(X86_FEATURE_VERW_CLEAR))
		st.tsa = 1;
	switch (st.tsa) {
	case 2:
		cpu_cap_force_set(X86_FEATURE_CLEAR_CPU_BUF);
		break;
	case 3:
		cpu_cap_force_set(X86_FEATURE_CLEAR_CPU_BUF_VM);
		break;
	case 1:
		if (!has(X86_FEATURE_HYPERVISOR))
			break;
		printk(KERN_NOTICE "Transient Scheduler Attacks: Forcing mitigation on in a VM\n");
		[[fallthrough]];
	case 4:
		cpu_cap_force_set(X86_FEATURE_CLEAR_CPU_BUF);
		cpu_cap_force_set(X86_FEATURE_CLEAR_CPU_BUF_VM);
		break;
	}
	if (!verw_on_user_return() && (st.tsa == 2 || st.tsa == 4))
		st.tsa = 0;
	// Clearing before entering a guest: this kernel runs no guests, so
	// nothing would ever be cleared.
	if (st.tsa == 3)
		st.tsa = 0;
	printk(KERN_INFO "Transient Scheduler Attacks: %s\n", tsa_strings[st.tsa]);
}

void vmscape_select()
{
	if (st.mitigations_off || !has(X86_BUG_VMSCAPE) || !has(X86_FEATURE_IBPB)) {
		st.vmscape = 0;
		return;
	}
	if (st.vmscape == 1)
		st.vmscape = 2;
	// The barrier on leaving a guest needs guests; without them the choice
	// protects nothing.
	if ((st.retbleed == 2 || st.srso == 6) && x86_mitigation_build.vm_exit)
		st.vmscape = 3;
	if (st.vmscape == 2) {
		if (x86_mitigation_build.exit_to_user_ibpb)
			cpu_cap_force_set(X86_FEATURE_IBPB_EXIT_TO_USER);
		else
			st.vmscape = 0;
	}
	printk(KERN_INFO "VMSCAPE: %s\n", vmscape_strings[st.vmscape]);
}

// Reports.
int emit(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int emit(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

int not_affected(char *buf, size_t size) { return emit(buf, size, "Not affected\n"); }

int spectre_v2_report(char *buf, size_t size)
{
	int m = st.spectre_v2;
	if (m == MODE_EIBRS && x86_mitigation_env.unprivileged_bpf)
		return emit(buf, size, "Vulnerable: eIBRS with unprivileged eBPF\n");
	if (m == MODE_EIBRS_LFENCE && x86_mitigation_env.smt_active && x86_mitigation_env.unprivileged_bpf)
		return emit(buf, size, "Vulnerable: eIBRS+LFENCE with unprivileged eBPF and SMT\n");
	const char *ibpb = "";
	if (has(X86_FEATURE_IBPB))
		ibpb = st.mm_switch_ibpb_always ? "; IBPB: always-on"
		       : st.mm_switch_ibpb_cond ? "; IBPB: conditional"
						: "; IBPB: disabled";
	const char *stibp = "";
	if (!(eibrs_mode(m) && !has(X86_FEATURE_AUTOIBRS))) {
		switch (st.v2_user_stibp) {
		case USER_NONE: stibp = "; STIBP: disabled"; break;
		case USER_STRICT: stibp = "; STIBP: forced"; break;
		case USER_STRICT_PREFERRED: stibp = "; STIBP: always-on"; break;
		default: stibp = st.task_switch_stibp_cond ? "; STIBP: conditional" : ""; break;
		}
	}
	const char *pbrsb = !has(X86_BUG_EIBRS_PBRSB) ? "; PBRSB-eIBRS: Not affected"
			    : (has(X86_FEATURE_RSB_VMEXIT_LITE) || has(X86_FEATURE_RSB_VMEXIT))
				    ? "; PBRSB-eIBRS: SW sequence"
				    : "; PBRSB-eIBRS: Vulnerable";
	const char *bhi;
	if (!has(X86_BUG_BHI))
		bhi = "; BHI: Not affected";
	else if (has(X86_FEATURE_CLEAR_BHB_HW))
		bhi = "; BHI: BHI_DIS_S";
	else if (has(X86_FEATURE_CLEAR_BHB_LOOP))
		bhi = "; BHI: SW loop, KVM: SW loop";
	else if (has(X86_FEATURE_RETPOLINE) && !has(X86_FEATURE_RETPOLINE_LFENCE) && st.kernel_rrsba_off)
		bhi = "; BHI: Retpoline";
	else if (has(X86_FEATURE_CLEAR_BHB_LOOP_ON_VMEXIT))
		bhi = "; BHI: Vulnerable, KVM: SW loop";
	else
		bhi = "; BHI: Vulnerable";
	return emit(buf, size, "%s%s%s%s%s%s%s%s\n", spectre_v2_strings[m], ibpb,
		    has(X86_FEATURE_USE_IBRS_FW) ? "; IBRS_FW" : "", stibp,
		    has(X86_FEATURE_RSB_CTXSW) ? "; RSB filling" : "", pbrsb, bhi,
		    st.v2_unsafe_module_loaded ? " - vulnerable module loaded" : "");
}

int smt_report(char *buf, size_t size, const char *text)
{
	if (has(X86_FEATURE_HYPERVISOR))
		return emit(buf, size, "%s; SMT Host state unknown\n", text);
	return emit(buf, size, "%s; SMT %s\n", text, smt_text());
}
} // namespace

const char *const cpu_vuln_files[17] = {
	"meltdown", "spectre_v1", "spectre_v2", "spec_store_bypass", "l1tf", "mds", "tsx_async_abort",
	"itlb_multihit", "srbds", "mmio_stale_data", "retbleed", "spec_rstack_overflow",
	"gather_data_sampling", "reg_file_data_sampling", "indirect_target_selection", "tsa", "vmscape",
};

int cpu_vuln_report(const char *name, char *buf, size_t size)
{
	auto simple = [&](unsigned int bug, const char *text) {
		return has(bug) ? emit(buf, size, "%s\n", text) : not_affected(buf, size);
	};
	if (!strcmp(name, "meltdown")) {
		if (!has(X86_BUG_CPU_MELTDOWN))
			return not_affected(buf, size);
		if (has(X86_FEATURE_PTI))
			return emit(buf, size, "Mitigation: PTI\n");
		if (x86_mitigation_env.hypervisor_xen_pv)
			return emit(buf, size, "Unknown (XEN PV detected, hypervisor mitigation required)\n");
		return emit(buf, size, "Vulnerable\n");
	}
	if (!strcmp(name, "spectre_v1"))
		return simple(X86_BUG_SPECTRE_V1, spectre_v1_strings[st.spectre_v1]);
	if (!strcmp(name, "spectre_v2"))
		return has(X86_BUG_SPECTRE_V2) ? spectre_v2_report(buf, size) : not_affected(buf, size);
	if (!strcmp(name, "spec_store_bypass"))
		return simple(X86_BUG_SPEC_STORE_BYPASS, ssb_strings[st.ssb]);
	if (!strcmp(name, "l1tf")) {
		if (!has(X86_BUG_L1TF))
			return not_affected(buf, size);
		if (has(X86_FEATURE_L1TF_PTEINV))
			return emit(buf, size, "Mitigation: PTE Inversion\n");
		return emit(buf, size, "Vulnerable\n");
	}
	if (!strcmp(name, "mds")) {
		if (!has(X86_BUG_MDS))
			return not_affected(buf, size);
		if (has(X86_FEATURE_HYPERVISOR))
			return emit(buf, size, "%s; SMT Host state unknown\n", mds_strings[st.mds]);
		if (has(X86_BUG_MSBDS_ONLY))
			return emit(buf, size, "%s; SMT %s\n", mds_strings[st.mds],
				    st.mds == 0 ? "vulnerable" : x86_mitigation_env.smt_active ? "mitigated" : "disabled");
		return emit(buf, size, "%s; SMT %s\n", mds_strings[st.mds], smt_text());
	}
	if (!strcmp(name, "tsx_async_abort")) {
		if (!has(X86_BUG_TAA))
			return not_affected(buf, size);
		if (st.taa == 0 || st.taa == 3)
			return emit(buf, size, "%s\n", taa_strings[st.taa]);
		return smt_report(buf, size, taa_strings[st.taa]);
	}
	if (!strcmp(name, "itlb_multihit"))
		return simple(X86_BUG_ITLB_MULTIHIT, "Processor vulnerable");
	if (!strcmp(name, "srbds"))
		return simple(X86_BUG_SRBDS, srbds_strings[st.srbds]);
	if (!strcmp(name, "mmio_stale_data")) {
		if (!has(X86_BUG_MMIO_STALE_DATA) && !has(X86_BUG_MMIO_UNKNOWN))
			return not_affected(buf, size);
		if (has(X86_BUG_MMIO_UNKNOWN))
			return emit(buf, size, "Unknown: No mitigations\n");
		if (st.mmio == 0)
			return emit(buf, size, "Vulnerable\n");
		return smt_report(buf, size, mmio_strings[st.mmio]);
	}
	if (!strcmp(name, "retbleed")) {
		if (!has(X86_BUG_RETBLEED))
			return not_affected(buf, size);
		if (st.retbleed == 1 || st.retbleed == 2) {
			u8 v = boot_cpu_data.vendor;
			if (v != X86_VENDOR_AMD && v != X86_VENDOR_HYGON)
				return emit(buf, size, "Vulnerable: untrained return thunk / IBPB on non-AMD based uarch\n");
			const char *smt = !x86_mitigation_env.smt_active ? "disabled"
					  : (st.v2_user_stibp == USER_STRICT || st.v2_user_stibp == USER_STRICT_PREFERRED)
						  ? "enabled with STIBP protection"
						  : "vulnerable";
			return emit(buf, size, "%s; SMT %s\n", retbleed_strings[st.retbleed], smt);
		}
		return emit(buf, size, "%s\n", retbleed_strings[st.retbleed]);
	}
	if (!strcmp(name, "spec_rstack_overflow")) {
		if (!has(X86_BUG_SRSO))
			return not_affected(buf, size);
		if (has(X86_FEATURE_SRSO_NO))
			return emit(buf, size, "Mitigation: SMT disabled\n");
		return emit(buf, size, "%s\n", srso_strings[st.srso]);
	}
	if (!strcmp(name, "gather_data_sampling"))
		return simple(X86_BUG_GDS, gds_strings[st.gds]);
	if (!strcmp(name, "reg_file_data_sampling"))
		return simple(X86_BUG_RFDS, rfds_strings[st.rfds]);
	if (!strcmp(name, "indirect_target_selection"))
		return simple(X86_BUG_ITS, its_strings[st.its]);
	if (!strcmp(name, "tsa"))
		return simple(X86_BUG_TSA, tsa_strings[st.tsa]);
	if (!strcmp(name, "vmscape"))
		return simple(X86_BUG_VMSCAPE, vmscape_strings[st.vmscape]);
	return -EINVAL;
}

void mitigations_reset()
{
	st = state{};
	x86_spec_ctrl_base = 0;
	x86_pred_cmd = 1;
	mitigation_smt_off_requested = mitigation_smt_off_forced = false;
	gds_warned = false;
	x86_clear_buffers_on_user_return = 0;
}

void mitigations_select_from(const char *cmdline)
{
	cmdline_now = cmdline ? cmdline : "";
	parse_options();
	if (has(X86_FEATURE_MSR_SPEC_CTRL)) {
		u64 v = 0;
		cpu_hw.read_msr(MSR_IA32_SPEC_CTRL, &v);
		x86_spec_ctrl_base = v & ~(SPEC_CTRL_IBRS | SPEC_CTRL_STIBP | SPEC_CTRL_SSBD |
					   SPEC_CTRL_RRSBA_DIS_S | SPEC_CTRL_BHI_DIS_S);
	}
	spectre_v1_select();
	spectre_v2_select();
	retbleed_select();
	spectre_v2_user_select();
	ssb_select();
	l1tf_select();
	mds_select();
	taa_select();
	mmio_select();
	rfds_select();
	buffer_clear_update_and_print();
	srbds_select();
	l1d_flush_select();
	srso_select();
	gds_select();
	its_select();
	tsa_select();
	vmscape_select();
	x86_clear_buffers_on_user_return = verw_on_user_return();
}

bool spectre_v2_module_check(bool has_retpoline)
{
	if (has_retpoline || st.spectre_v2 == MODE_NONE)
		return true;
	printk(KERN_ERR "Spectre V2 : System may be vulnerable to spectre v2\n");
	st.v2_unsafe_module_loaded = true;
	return false;
}

void bpf_unprivileged_changed(int new_state)
{
	if (new_state)
		return;
	if (st.spectre_v2 == MODE_EIBRS)
		printk(KERN_ERR "Spectre V2 : WARNING: Unprivileged eBPF is enabled with eIBRS on, data leaks possible via Spectre v2 BHB attacks!\n");
	else if (st.spectre_v2 == MODE_EIBRS_LFENCE && x86_mitigation_env.smt_active)
		printk(KERN_ERR "Spectre V2 : WARNING: Unprivileged eBPF is enabled with eIBRS+LFENCE mitigation and SMT, data leaks possible via Spectre v2 BHB attacks!\n");
}

bool gds_ucode_mitigated() { return st.gds == 3 || st.gds == 4; }
} // namespace vorix
