// Model-specific register access on the executing CPU.
//
// rdmsr/wrmsr (unchecked): a fault is fixed up by the exception table,
// which warns once per boot, makes a read return 0 and continues after the
// instruction. rdmsr_safe/wrmsr_safe return 0 or -EIO; a faulting read
// gives 0. Each instruction carries its own exception-table entry.
// Beware: an emulator may read an absent register as 0 where hardware
// faults, so a successful read never proves that a feature exists.
//
// Tracing: while a probe is installed in msr_trace_probe, every access
// reports the register, the value and whether it faulted through the
// read_msr / write_msr / rdpmc event points (the points skip a CPU that is
// not online). The cross-CPU forms run these accessors on the target CPU.
#pragma once
#include <asm/extable_types.h>
#include <vorix/compiler.h>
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

using msr_trace_probe_t = void (*)(const char *event, u32 msr, u64 val, int failed);
extern msr_trace_probe_t msr_trace_probe;
void do_trace_read_msr(u32 msr, u64 val, int failed);
void do_trace_write_msr(u32 msr, u64 val, int failed);
void do_trace_rdpmc(u32 counter, u64 val, int failed);
// The events' text: "%x, value %llx" and " #GP" when the access faulted.
int msr_trace_format(char *buf, unsigned long size, u32 msr, u64 val, int failed);

inline u64 native_read_msr(u32 reg)
{
	u32 lo, hi;
	asm volatile(".Lrdmsr%=:\trdmsr\n"
		     ".Lrdmsr_end%=:\n" _ASM_EXTABLE_TYPE(.Lrdmsr%=, .Lrdmsr_end%=, FIXUP_RDMSR)
		     : "=a"(lo), "=d"(hi)
		     : "c"(reg));
	u64 val = ((u64)hi << 32) | lo;
	if (unlikely(msr_trace_probe))
		do_trace_read_msr(reg, val, 0);
	return val;
}

inline void native_write_msr(u32 reg, u32 lo, u32 hi)
{
	asm volatile(".Lwrmsr%=:\twrmsr\n"
		     ".Lwrmsr_end%=:\n" _ASM_EXTABLE_TYPE(.Lwrmsr%=, .Lwrmsr_end%=, FIXUP_WRMSR)
		     :
		     : "c"(reg), "a"(lo), "d"(hi)
		     : "memory");
	if (unlikely(msr_trace_probe))
		do_trace_write_msr(reg, ((u64)hi << 32) | lo, 0);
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
	u64 val = ((u64)hi << 32) | lo;
	if (unlikely(msr_trace_probe))
		do_trace_read_msr(reg, val, e);
	return val;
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
	if (unlikely(msr_trace_probe))
		do_trace_write_msr(reg, ((u64)hi << 32) | lo, e);
	return e;
}

// Performance-counter read (RDPMC), traced like the register accesses.
inline u64 native_read_pmc(u32 counter)
{
	u32 lo, hi;
	asm volatile("rdpmc" : "=a"(lo), "=d"(hi) : "c"(counter));
	u64 val = ((u64)hi << 32) | lo;
	if (unlikely(msr_trace_probe))
		do_trace_rdpmc(counter, val, 0);
	return val;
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

// The same accesses on another CPU (or a set of CPUs) through cross-CPU
// calls; they wait for the target, so the caller must be able to sleep.
// The call's own error (-ENXIO for a CPU that is not online) comes first;
// the outputs are 0 when the access did not run.
int rdmsr_on_cpu(unsigned int cpu, u32 reg, u32 *l, u32 *h);
int rdmsrl_on_cpu(unsigned int cpu, u32 reg, u64 *q);
int wrmsr_on_cpu(unsigned int cpu, u32 reg, u32 l, u32 h);
int wrmsrl_on_cpu(unsigned int cpu, u32 reg, u64 q);
int rdmsr_safe_on_cpu(unsigned int cpu, u32 reg, u32 *l, u32 *h);
int rdmsrl_safe_on_cpu(unsigned int cpu, u32 reg, u64 *q);
int wrmsr_safe_on_cpu(unsigned int cpu, u32 reg, u32 l, u32 h);
int wrmsrl_safe_on_cpu(unsigned int cpu, u32 reg, u64 q);
int rdmsr_safe_regs_on_cpu(unsigned int cpu, u32 regs[8]);
int wrmsr_safe_regs_on_cpu(unsigned int cpu, u32 regs[8]);
struct cpumask;
// msrs is a per-CPU array from msrs_alloc; each CPU uses its own entry.
void rdmsr_on_cpus(const cpumask *mask, u32 reg, msr *msrs);
void wrmsr_on_cpus(const cpumask *mask, u32 reg, msr *msrs);
msr *msrs_alloc();
void msrs_free(msr *msrs);
void wbinvd_on_cpu(unsigned int cpu);
void wbinvd_on_all_cpus();
} // namespace vorix
