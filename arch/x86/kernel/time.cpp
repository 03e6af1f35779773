// The architecture's part of time start-up: the TSC's frequency and its
// clock source first; once interrupts are on, the local APIC timer as the
// boot processor's tick, or the PIT on interrupt 0 when that timer is off.
#include <asm/apic.h>
#include <asm/apic_timer.h>
#include <asm/tsc.h>
#include <vorix/clockchips.h>
#include <vorix/i8253.h>
#include <vorix/interrupt.h>
#include <vorix/irq.h>
#include <vorix/printk.h>

namespace vorix {
namespace {
irq_result_t timer_interrupt(int, void *)
{
	if (pit_clockevent.event_handler)
		pit_clockevent.event_handler(&pit_clockevent);
	return IRQ_CLAIMED;
}

// Without the local APIC timer nothing else ticks, so the PIT keeps the
// boot processor's periodic tick.
void setup_pit_tick()
{
	pit_clockevent_init(false);
	// The start-up check of line 0 borrows it with a chained handler,
	// which leaves it closed to requests.
	irq_clear_status_flags(0, IRQ_NOREQUEST);
	if (request_irq(0, timer_interrupt, IRQ_FLAG_TIMER, "timer", nullptr))
		pr_err("Failed to register legacy timer interrupt\n");
}
} // namespace

void time_init()
{
	tsc_start_early();
	tsc_start_late();
}

void late_time_init()
{
	if (apic_disabled || !lapic_accessible() || apic == &apic_noop) {
		setup_pit_tick();
		return;
	}
	lapic_setup_boot_clock();
	if (apic_timer_disabled)
		setup_pit_tick();
}
} // namespace vorix
