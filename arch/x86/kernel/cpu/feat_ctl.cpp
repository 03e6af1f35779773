// Feature control: MSR 0x3a decides whether VMX and SGX may be used and,
// once locked, stays so until reset. Firmware that left it open gets it
// locked with nothing enabled. Where VMX is allowed, its capability words
// are recorded for the processor information file; the kernel itself
// enables neither VMX nor SGX. Runs on the processor being set up.
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <vorix/bug.h>

namespace vorix {
namespace {
constexpr u64 FEAT_CTL_LOCKED = 1u << 0;
constexpr u64 FEAT_CTL_VMX_OUTSIDE_SMX = 1u << 2;
constexpr u64 FEAT_CTL_SGX = 1u << 18;

constexpr u32 MSR_VMX_PINBASED_CTLS = 0x481;
constexpr u32 MSR_VMX_PROCBASED_CTLS = 0x482;
constexpr u32 MSR_VMX_PROCBASED_CTLS2 = 0x48b;
constexpr u32 MSR_VMX_EPT_VPID_CAP = 0x48c;
constexpr u32 MSR_VMX_VMFUNC = 0x491;
constexpr u32 MSR_VMX_PROCBASED_CTLS3 = 0x492;

u64 read_or_zero(u32 msr)
{
	u64 v;
	return cpu_hw.read_msr(msr, &v) ? 0 : v;
}

void read_vmx_caps(x86_cpu_record *c)
{
	u32 primary = (u32)(read_or_zero(MSR_VMX_PROCBASED_CTLS) >> 32);
	u32 secondary = (u32)(read_or_zero(MSR_VMX_PROCBASED_CTLS2) >> 32);
	u64 tertiary = read_or_zero(MSR_VMX_PROCBASED_CTLS3);
	u32 pin = (u32)(read_or_zero(MSR_VMX_PINBASED_CTLS) >> 32);
	u32 vmfunc = (u32)(read_or_zero(MSR_VMX_VMFUNC) >> 32);
	u64 ept_vpid = read_or_zero(MSR_VMX_EPT_VPID_CAP);
	u32 ept = (u32)ept_vpid, vpid = (u32)(ept_vpid >> 32);

	c->vmx_caps[1] = primary;
	c->vmx_caps[2] = secondary;
	c->vmx_caps[3] = (u32)tertiary;
	c->vmx_caps[4] = (u32)(tertiary >> 32);
	WARN_ONCE(pin & ~0xffffu, "pin-based VMX controls beyond bit 15: 0x%x\n", pin);
	WARN_ONCE(vmfunc & ~0xfu, "VM functions beyond bit 3: 0x%x\n", vmfunc);
	u32 w0 = pin & 0xffff;
	if (vpid & 1)
		w0 |= 1u << 16;
	w0 |= (vmfunc & 0xf) << 28;
	if (ept & 1)
		w0 |= 1u << 17;
	if (ept & (1u << 21))
		w0 |= 1u << 18;
	if (ept & (1u << 17))
		w0 |= 1u << 19;
	if (primary & (1u << 21)) {
		if (secondary & 1)
			w0 |= 1u << 24;
		if ((secondary & (1u << 8)) && (secondary & (1u << 9)) && (w0 & (1u << 7)))
			w0 |= 1u << 25;
		cpu_cap_set(c, X86_FEATURE_TPR_SHADOW);
	}
	c->vmx_caps[0] = w0;
	if (w0 & (1u << 24))
		cpu_cap_set(c, X86_FEATURE_FLEXPRIORITY);
	if (w0 & (1u << 5))
		cpu_cap_set(c, X86_FEATURE_VNMI);
	if (secondary & (1u << 1))
		cpu_cap_set(c, X86_FEATURE_EPT);
	if (w0 & (1u << 18))
		cpu_cap_set(c, X86_FEATURE_EPT_AD);
	if (secondary & (1u << 5))
		cpu_cap_set(c, X86_FEATURE_VPID);
}
} // namespace

void feature_control_setup(x86_cpu_record *c)
{
	u64 msr;
	if (cpu_hw.read_msr(MSR_IA32_FEAT_CTL, &msr)) {
		cpu_cap_clear(c, X86_FEATURE_VMX);
		cpu_cap_clear(c, X86_FEATURE_SGX);
		return;
	}
	bool found_locked = msr & FEAT_CTL_LOCKED;
	if (!found_locked) {
		cpu_hw.write_msr(MSR_IA32_FEAT_CTL, FEAT_CTL_LOCKED);
		msr = FEAT_CTL_LOCKED;
	}
	cpu_cap_set(c, X86_FEATURE_MSR_IA32_FEAT_CTL);
	if (cpu_cap_test(c, X86_FEATURE_VMX)) {
		if (msr & FEAT_CTL_VMX_OUTSIDE_SMX)
			read_vmx_caps(c);
		else
			cpu_cap_clear(c, X86_FEATURE_VMX);
	}
	if (!(found_locked && (msr & FEAT_CTL_SGX)))
		cpu_cap_clear(c, X86_FEATURE_SGX);
}
} // namespace vorix
