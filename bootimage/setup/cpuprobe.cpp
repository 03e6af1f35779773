// The processor probes of the set-up: the real instructions behind
// cpu_probe_ops, and setup_validate_cpu(), which checks and reports.
#include "realmode.h"

namespace vorix {

setup_cpu cpu;

namespace {

bool probe_has_eflag(u32 mask)
{
	u32 f0, f1;

	asm volatile("pushfl\n\t"
		     "pushfl\n\t"
		     "popl %0\n\t"
		     "movl %0, %1\n\t"
		     "xorl %2, %1\n\t"
		     "pushl %1\n\t"
		     "popfl\n\t"
		     "pushfl\n\t"
		     "popl %1\n\t"
		     "popfl"
		     : "=&r"(f0), "=&r"(f1)
		     : "ri"(mask));
	return (f0 ^ f1) & mask;
}

bool probe_has_fpu()
{
	constexpr u32 CR0_EM = 1u << 2, CR0_TS = 1u << 3;
	u16 fcw = 0xffff, fsw = 0xffff;
	u32 cr0;

	asm volatile("movl %%cr0, %0" : "=r"(cr0));
	if (cr0 & (CR0_EM | CR0_TS)) {
		cr0 &= ~(CR0_EM | CR0_TS);
		asm volatile("movl %0, %%cr0" : : "r"(cr0));
	}
	asm volatile("fninit; fnstsw %0; fnstcw %1" : "+m"(fsw), "+m"(fcw));
	return fsw == 0 && (fcw & 0x103f) == 0x003f;
}

void probe_cpuid(u32 leaf, u32 *a, u32 *b, u32 *c, u32 *d)
{
	asm volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "0"(leaf), "2"(0));
}

u64 probe_rdmsr(u32 msr)
{
	u32 lo, hi;
	asm volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(msr));
	return (u64)hi << 32 | lo;
}

void probe_wrmsr(u32 msr, u64 val)
{
	asm volatile("wrmsr" : : "c"(msr), "a"((u32)val), "d"((u32)(val >> 32)));
}

} // namespace

const cpu_probe_ops x86_cpu_probe_ops = {
	.has_eflag = probe_has_eflag,
	.has_fpu = probe_has_fpu,
	.cpuid = probe_cpuid,
	.rdmsr = probe_rdmsr,
	.wrmsr = probe_wrmsr,
};

int setup_validate_cpu()
{
	u32 err_flags[NCAPINTS];
	cpu_check_result res;

	setup_check_cpu(&x86_cpu_probe_ops, &cpu, err_flags, &res);
	return setup_report_cpu(&res);
}

} // namespace vorix
