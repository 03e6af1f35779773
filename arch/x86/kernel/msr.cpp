// Model-specific register helpers beyond the inline accessors: the
// register-block forms and single-bit changes. Local to the executing CPU;
// the cross-CPU forms come with the cross-CPU calls.
#include <asm/msr.h>

extern "C" int x86_msr_regs_access(vorix::u32 *regs, int write);

namespace vorix {
int rdmsr_safe_regs(u32 regs[8]) { return x86_msr_regs_access(regs, 0); }
int wrmsr_safe_regs(u32 regs[8]) { return x86_msr_regs_access(regs, 1); }

namespace {
int msr_change_bit(u32 reg, u8 bit, bool set)
{
	if (bit > 63)
		return -EINVAL;
	u64 val;
	int err = rdmsrl_safe(reg, &val);
	if (err)
		return err;
	u64 nval = set ? val | (1ULL << bit) : val & ~(1ULL << bit);
	if (nval == val)
		return 0;
	err = wrmsrl_safe(reg, nval);
	return err ? err : 1;
}
} // namespace

int msr_bit_on(u32 reg, u8 bit) { return msr_change_bit(reg, bit, true); }
int msr_bit_off(u32 reg, u8 bit) { return msr_change_bit(reg, bit, false); }
} // namespace vorix
