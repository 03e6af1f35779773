// Model-specific register access on the executing CPU.
//
// rdmsr/wrmsr (unchecked): a fault is fixed up by the exception table,
// which warns once per boot, makes a read return 0 and continues after the
// instruction. rdmsr_safe/wrmsr_safe return 0 or -EIO; a faulting read
// gives 0. Each instruction carries its own exception-table entry.
// Beware: an emulator may read an absent register as 0 where hardware
// faults, so a successful read never proves that a feature exists.
#pragma once
#include <asm/extable_types.h>
#include <vorix/errno.h>
#include <vorix/types.h>

#define MSR_IA32_APICBASE 0x0000001b
#define MSR_IA32_FEAT_CTL 0x0000003a
#define MSR_IA32_SPEC_CTRL 0x00000048
#define MSR_IA32_PRED_CMD 0x00000049
#define MSR_IA32_UCODE_REV 0x0000008b
#define MSR_IA32_ARCH_CAPABILITIES 0x0000010a
#define MSR_IA32_TSX_CTRL 0x00000122
#define MSR_IA32_SYSENTER_CS 0x00000174
#define MSR_IA32_SYSENTER_ESP 0x00000175
#define MSR_IA32_SYSENTER_EIP 0x00000176
#define MSR_IA32_MISC_ENABLE 0x000001a0
#define MSR_IA32_DEBUGCTLMSR 0x000001d9
#define MSR_IA32_CR_PAT 0x00000277
#define MSR_AMD64_DE_CFG 0xc0011029
#define MSR_AMD64_LS_CFG 0xc0011020

namespace vorix {
struct msr {
	u32 l;
	u32 h;
};

inline u64 native_read_msr(u32 reg)
{
	u32 lo, hi;
	asm volatile(".Lrdmsr%=:\trdmsr\n"
		     ".Lrdmsr_end%=:\n" _ASM_EXTABLE_TYPE(.Lrdmsr%=, .Lrdmsr_end%=, FIXUP_RDMSR)
		     : "=a"(lo), "=d"(hi)
		     : "c"(reg));
	return ((u64)hi << 32) | lo;
}

inline void native_write_msr(u32 reg, u32 lo, u32 hi)
{
	asm volatile(".Lwrmsr%=:\twrmsr\n"
		     ".Lwrmsr_end%=:\n" _ASM_EXTABLE_TYPE(.Lwrmsr%=, .Lwrmsr_end%=, FIXUP_WRMSR)
		     :
		     : "c"(reg), "a"(lo), "d"(hi)
		     : "memory");
}

// The error lands in ebx (register 3 of the entry's data word).
inline u64 native_read_msr_safe(u32 reg, int *err)
{
	u32 lo, hi;
	int e;
	asm volatile(".Lrdmsr_s%=:\trdmsr\n"
		     "\txorl %%ebx, %%ebx\n"
		     ".Lrdmsr_s_end%=:\n" _ASM_EXTABLE_TYPE(.Lrdmsr_s%=, .Lrdmsr_s_end%=,
							    FIXUP_DATA(FIXUP_RDMSR_SAFE, FIXUP_REG_BX, 0))
		     : "=a"(lo), "=d"(hi), "=b"(e)
		     : "c"(reg));
	*err = e;
	return ((u64)hi << 32) | lo;
}

inline int native_write_msr_safe(u32 reg, u32 lo, u32 hi)
{
	int e;
	asm volatile(".Lwrmsr_s%=:\twrmsr\n"
		     "\txorl %%ebx, %%ebx\n"
		     ".Lwrmsr_s_end%=:\n" _ASM_EXTABLE_TYPE(.Lwrmsr_s%=, .Lwrmsr_s_end%=,
							    FIXUP_DATA(FIXUP_WRMSR_SAFE, FIXUP_REG_BX, 0))
		     : "=b"(e)
		     : "c"(reg), "a"(lo), "d"(hi)
		     : "memory");
	return e;
}

#define rdmsr(reg, low, high)                                       \
	do {                                                        \
		u64 __val = ::vorix::native_read_msr((reg));        \
		(void)((low) = (u32)__val);                         \
		(void)((high) = (u32)(__val >> 32));                \
	} while (0)
#define rdmsrl(reg, val) ((val) = ::vorix::native_read_msr((reg)))

inline void wrmsr(u32 reg, u32 lo, u32 hi) { native_write_msr(reg, lo, hi); }
inline void wrmsrl(u32 reg, u64 val) { native_write_msr(reg, (u32)val, (u32)(val >> 32)); }

inline int rdmsr_safe(u32 reg, u32 *lo, u32 *hi)
{
	int err;
	u64 v = native_read_msr_safe(reg, &err);
	*lo = (u32)v;
	*hi = (u32)(v >> 32);
	return err;
}

inline int rdmsrl_safe(u32 reg, u64 *val)
{
	int err;
	*val = native_read_msr_safe(reg, &err);
	return err;
}

inline int wrmsr_safe(u32 reg, u32 lo, u32 hi) { return native_write_msr_safe(reg, lo, hi); }
inline int wrmsrl_safe(u32 reg, u64 val) { return native_write_msr_safe(reg, (u32)val, (u32)(val >> 32)); }

// Register-block access: regs holds eax, ecx, edx, ebx, (unused), ebp,
// esi, edi; all are loaded, the instruction runs and all are stored back.
int rdmsr_safe_regs(u32 regs[8]);
int wrmsr_safe_regs(u32 regs[8]);

// Sets or clears one bit (0-63): 0 when it already had that value, 1 after
// a successful write, else a negative error.
int msr_bit_on(u32 reg, u8 bit);
int msr_bit_off(u32 reg, u8 bit);
} // namespace vorix
