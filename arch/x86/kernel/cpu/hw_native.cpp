// The processor as the identification code reads it: CPUID, the safe MSR
// accessors, the EFLAGS probes and CR4; and the final processor step of
// the start-up.
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/setup.h>
#include <asm/speculation_ctrl.h>
#include <vorix/utsname.h>
#include <vorix/panic.h>
#include <vorix/printk.h>

namespace vorix {
namespace {
void native_cpuid(u32 leaf, u32 sub, u32 *a, u32 *b, u32 *c, u32 *d)
{
	asm volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "a"(leaf), "c"(sub));
}

int native_rdmsr(u32 msr, u64 *val) { return rdmsrl_safe(msr, val); }
int native_wrmsr(u32 msr, u64 val) { return wrmsrl_safe(msr, val); }

bool flag_toggles(u32 mask)
{
	u32 f1, f2;
	asm volatile("pushfl\n\t"
		     "pushfl\n\t"
		     "popl %0\n\t"
		     "movl %0, %1\n\t"
		     "xorl %2, %0\n\t"
		     "pushl %0\n\t"
		     "popfl\n\t"
		     "pushfl\n\t"
		     "popl %0\n\t"
		     "popfl"
		     : "=&r"(f1), "=&r"(f2)
		     : "ir"(mask));
	return (f1 ^ f2) & mask;
}

bool native_has_cpuid() { return flag_toggles(1u << 21); }
bool native_ac_toggles() { return flag_toggles(1u << 18); }

unsigned long native_read_cr4()
{
	unsigned long v;
	asm volatile("movl %%cr4, %0" : "=r"(v));
	return v;
}

void native_write_cr4(unsigned long v) { asm volatile("movl %0, %%cr4" ::"r"(v) : "memory"); }
void raw_write_cr0(unsigned long v) { asm volatile("movl %0, %%cr0" ::"r"(v) : "memory"); }

bool native_rdrand(unsigned long *v)
{
	bool ok;
	asm volatile("rdrand %0\n\tsetc %1" : "=r"(*v), "=qm"(ok) : : "cc");
	return ok;
}
} // namespace

// The final architecture step for the processor: full identification of
// the boot processor, then the mitigation choice, before anything is
// patched.
void x86_cpu_finalize()
{
	cpu_identify_boot();
	mitigations_select();
	if (boot_cpu_data.family < 4)
		panic("Kernel requires i486+ for 'invlpg' and other features");
	init_utsname()->machine[1] = static_cast<char>('0' + (boot_cpu_data.family > 6 ? 6 : boot_cpu_data.family));
}

x86_cpu_hw_ops cpu_hw = { native_cpuid, native_rdmsr, native_wrmsr, native_has_cpuid,
			  native_ac_toggles, native_read_cr4, native_write_cr4, native_rdrand,
			  raw_write_cr0 };
} // namespace vorix

namespace vorix {
void mitigations_select() { mitigations_select_from(boot_command_line); }
} // namespace vorix
