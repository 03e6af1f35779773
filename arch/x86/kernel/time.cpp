// The architecture's part of time start-up: the TSC's frequency and its
// clock source first; once interrupts are on, the local APIC timer as the
// boot processor's tick. (The PIT's tick on interrupt 0 joins once the
// legacy interrupt lines have descriptors.)
#include <asm/apic.h>
#include <asm/apic_timer.h>
#include <asm/tsc.h>

namespace vorix {
void time_init()
{
	tsc_start_early();
	tsc_start_late();
}

void late_time_init()
{
	if (apic_disabled || !lapic_accessible() || apic == &apic_noop)
		return;
	lapic_setup_boot_clock();
}
} // namespace vorix
