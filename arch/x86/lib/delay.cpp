// The delay loop: a counted decrement loop whose speed the calibration
// measures (loops_per_jiffy rounds per tick), or, once the TSC's frequency
// is known, a wait on the TSC itself (loops are then TSC cycles).
#include <asm/tsc.h>
#include <vorix/delay.h>

namespace vorix {
namespace {
bool delay_uses_tsc;

void delay_tsc(unsigned long cycles)
{
	u64 start = rdtsc();
	while (rdtsc() - start < cycles)
		__builtin_ia32_pause();
}
} // namespace

void use_tsc_delay() { delay_uses_tsc = true; }

void __delay(unsigned long loops)
{
	if (delay_uses_tsc) {
		delay_tsc(loops);
		return;
	}
#ifdef __VORIX_HOST__
	for (unsigned long i = loops; i; i--)
		asm volatile("");
#else
	asm volatile("test %0,%0; jz 3f; .align 16; 1: jmp 2f; .align 16; 2: dec %0; jnz 2b; 3:"
		     : "+a"(loops) : : "cc");
#endif
}

namespace {
// usecs * 2^32 / 10^6 rounds up: the multiplier for microseconds.
void const_udelay(unsigned long xloops)
{
	unsigned long long loops = (unsigned long long)xloops * loops_per_jiffy * HZ;
	__delay((unsigned long)(loops >> 32) + 1);
}
} // namespace

void udelay(unsigned long usecs)
{
	while (usecs > 20000) {
		const_udelay(20000ul * 0x10c7);
		usecs -= 20000;
	}
	const_udelay(usecs * 0x10c7);
}

void ndelay(unsigned long nsecs)
{
	const_udelay(nsecs * 5);
}

void mdelay(unsigned long msecs)
{
	while (msecs--)
		udelay(1000);
}
} // namespace vorix
