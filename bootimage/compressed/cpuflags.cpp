// The processor's feature words as the kernel numbers them: word 0 = CPUID 1
// EDX, 1 = 0x80000001 EDX, 4 = 1 ECX, 6 = 0x80000001 ECX, 16 = 7 ECX, and
// word 8 bit 4 from 0x8000001F EBX bit 31. Filled on first use.
#include "misc.h"

namespace vorix::boot {

uint32_t boot_cpu_flags[CPUFLAG_WORDS];
namespace {

bool flags_filled;
uint32_t cpu_family, cpu_model;

void cpuid(uint32_t leaf, uint32_t sub, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d)
{
	asm volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "0"(leaf), "2"(sub));
}

bool has_eflag(uint32_t mask)
{
	uint32_t f0, f1;

	asm volatile("pushfl; pushfl; popl %0; movl %0,%1; xorl %2,%1; pushl %1; popfl;"
		     "pushfl; popl %1; popfl"
		     : "=&r"(f0), "=&r"(f1)
		     : "ri"(mask));
	return (f0 ^ f1) & mask;
}

void fill_flags()
{
	uint32_t a, b, c, d, max, ext;

#ifndef __VORIX_HOST__
	uint32_t cr0;
	asm volatile("movl %%cr0,%0" : "=r"(cr0));
	if (cr0 & (0x4 | 0x8)) {
		cr0 &= ~(0x4u | 0x8u);
		asm volatile("movl %0,%%cr0" : : "r"(cr0));
	}
#endif
	boot_cpu_flags[0] |= 1;	// a floating-point unit is present
	if (!has_eflag(1u << 21))
		return;

	cpuid(0, 0, &max, &b, &c, &d);
	if (max >= 1 && max <= 0xffff) {
		cpuid(1, 0, &a, &b, &c, &d);
		boot_cpu_flags[0] = d;
		boot_cpu_flags[4] = c;
		cpu_family = (a >> 8) & 15;
		cpu_model = (a >> 4) & 15;
		if (cpu_family > 5)	// the extended model counts from family 6 on
			cpu_model += ((a >> 16) & 15) << 4;
		if (max > 6) {
			cpuid(7, 0, &a, &b, &c, &d);
			boot_cpu_flags[16] = c;
		}
	}
	cpuid(0x80000000, 0, &ext, &b, &c, &d);
	if (ext >= 0x80000001 && ext <= 0x8000ffff) {
		cpuid(0x80000001, 0, &a, &b, &c, &d);
		boot_cpu_flags[1] = d;
		boot_cpu_flags[6] = c;
		if (ext >= 0x8000001f) {
			cpuid(0x8000001f, 0, &a, &b, &c, &d);
			if (b & (1u << 31))
				boot_cpu_flags[8] |= 1u << 4;
		}
	}
}

} // namespace

bool boot_has_cpuflag(int flag)
{
	if (flag < 0 || flag >= CPUFLAG_WORDS * 32)
		return false;
	if (!flags_filled) {
		fill_flags();
		flags_filled = true;
	}
	return boot_cpu_flags[flag / 32] & (1u << (flag % 32));
}

} // namespace vorix::boot
