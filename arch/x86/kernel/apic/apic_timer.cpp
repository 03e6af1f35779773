// The local APIC timer as each CPU's tick device: periodic or one-shot at
// divider 16, or one-shot against the TSC where the deadline mode exists.
// Its rate is measured once at start-up over 100 ticks of the TSC (or of
// jiffies), cross-checked with the ACPI PM timer.
#include <asm/apic.h>
#include <asm/apic_timer.h>
#include <asm/cpufeature.h>
#include <asm/hw_irq.h>
#include <asm/msr.h>
#include <asm/tsc.h>
#include <vorix/acpi_pmtmr.h>
#include <vorix/clockchips.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/math64.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>

namespace vorix {
u32 lapic_tick_count;
bool apic_timer_disabled;
bool local_apic_timer_c2_ok;

namespace {
// Always-running APIC timer (CPUID 6 EAX bit 2, word 14 of the features).
constexpr unsigned int FEATURE_ARAT = 14 * 32 + 2;
constexpr u32 APIC_DIVISOR = 16;
constexpr u32 TSC_DIVISOR = 8;
constexpr u32 MSR_IA32_TSC_DEADLINE = 0x6e0;
constexpr int LAPIC_CAL_LOOPS = 100; // ticks of the 1000 Hz rate: 100 ms

DEFINE_PER_CPU(clock_event_dev, lapic_events);

bool deadline_mode() { return boot_cpu_has(X86_FEATURE_TSC_DEADLINE_TIMER); }

void lapic_program_lvtt(u32 clocks, bool oneshot, bool irqen)
{
	u32 lvtt = LOCAL_TIMER_VECTOR;
	if (!oneshot)
		lvtt |= APIC_LVT_TIMER_PERIODIC;
	else if (deadline_mode())
		lvtt |= APIC_LVT_TIMER_TSCDEADLINE;
	if (!lapic_is_integrated())
		lvtt |= APIC_LVT_TIMER_BASE_DIV;
	if (!irqen)
		lvtt |= APIC_LVT_MASKED;
	apic_reg_write(APIC_LVTT, lvtt);
	if (lvtt & APIC_LVT_TIMER_TSCDEADLINE) {
		// The deadline write that follows must not pass the mode switch.
		asm volatile("mfence" ::: "memory");
		return;
	}
	apic_reg_write(APIC_TDCR, (apic_reg_read(APIC_TDCR) & ~0xfu) | 0x3); // divide by 16
	if (!oneshot)
		apic_reg_write(APIC_TMICT, clocks / APIC_DIVISOR);
}

int lapic_next_event(unsigned long delta, clock_event_dev *)
{
	apic_reg_write(APIC_TMICT, (u32)delta);
	return 0;
}

int lapic_next_deadline(unsigned long delta, clock_event_dev *)
{
	asm volatile("mfence; lfence" ::: "memory");
	wrmsrl(MSR_IA32_TSC_DEADLINE, rdtsc() + (u64)delta * TSC_DIVISOR);
	return 0;
}

int lapic_timer_shutdown(clock_event_dev *evt)
{
	if (evt->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;
	apic_reg_write(APIC_LVTT, APIC_LVT_MASKED | LOCAL_TIMER_VECTOR);
	if (deadline_mode())
		wrmsrl(MSR_IA32_TSC_DEADLINE, 0);
	else
		apic_reg_write(APIC_TMICT, 0);
	return 0;
}

int lapic_timer_set(clock_event_dev *evt, bool oneshot)
{
	if (evt->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;
	lapic_program_lvtt(lapic_tick_count, oneshot, true);
	return 0;
}
int lapic_timer_set_periodic(clock_event_dev *evt) { return lapic_timer_set(evt, false); }
int lapic_timer_set_oneshot(clock_event_dev *evt) { return lapic_timer_set(evt, true); }

void lapic_timer_broadcast(const cpumask *mask) { apic->send_IPI_mask(mask, LOCAL_TIMER_VECTOR); }

clock_event_dev lapic_clockevent = {
	.set_next_event = lapic_next_event,
	.shift = 32,
	.features = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_C3STOP | CLOCK_EVT_FEAT_DUMMY,
	.enter_periodic = lapic_timer_set_periodic,
	.enter_oneshot = lapic_timer_set_oneshot,
	.enter_oneshot_stopped = lapic_timer_shutdown,
	.enter_shutdown = lapic_timer_shutdown,
	.broadcast = lapic_timer_broadcast,
	.name = "lapic",
	.rating = 100,
	.irq = -1,
};

void local_apic_timer_interrupt(pt_regs *)
{
	apic_eoi();
	unsigned int cpu = smp_processor_id();
	clock_event_dev *evt = per_cpu_ptr(&lapic_events, cpu);
	if (!evt->event_handler) {
		pr_warn("Spurious LAPIC timer interrupt on cpu %d\n", cpu);
		lapic_timer_shutdown(evt);
		return;
	}
	per_cpu(irq_stat, cpu).apic_timer_irqs++;
	evt->event_handler(evt);
}

int noapictimer_setup(char *)
{
	apic_timer_disabled = true;
	return 1;
}
__setup("noapictimer", noapictimer_setup);
int nolapic_timer_setup(char *str) { return noapictimer_setup(str); }
__setup("nolapic_timer", nolapic_timer_setup);

int lapic_timer_c2_ok_setup(char *)
{
	local_apic_timer_c2_ok = true;
	return 1;
}
__setup("lapic_timer_c2_ok", lapic_timer_c2_ok_setup);

void set_device_limits(clock_event_dev *evt)
{
	evt->mult = (u32)div_u64((u64)(lapic_tick_count / APIC_DIVISOR) << evt->shift, 1000000);
	evt->max_delta_ns = clockevent_delta2ns(0x7FFFFFFF, evt);
	evt->max_delta_cycles = 0x7FFFFFFF;
	evt->min_delta_ns = clockevent_delta2ns(0xF, evt);
	evt->min_delta_cycles = 0xF;
}

struct cal_sample {
	u32 count;
	u32 pm;
	u64 tsc;
	unsigned long jif;
};

cal_sample take_sample()
{
	return {apic_reg_read(APIC_TMCCT), acpi_pm_read_early(), boot_cpu_has(X86_FEATURE_TSC) ? rdtsc() : 0,
		jiffies};
}

// Waits for the next "tick": 1 ms of TSC time when its rate is known,
// else a change of jiffies.
void wait_tick(u64 *last_tsc, unsigned long *last_jif)
{
	if (tsc_khz) {
		u64 per_tick = tsc_khz; // cycles a millisecond
		while (rdtsc() - *last_tsc < per_tick)
			__builtin_ia32_pause();
		*last_tsc += per_tick;
	} else {
		while (jiffies == *last_jif)
			__builtin_ia32_pause();
		*last_jif = jiffies;
	}
}

bool calibrate_apic_clock(clock_event_dev *evt)
{
	pr_info("Using local APIC timer interrupts.\ncalibrating APIC timer ...\n");
	// Without the TSC's rate the ticks to count are jiffies, and those only
	// move while another device runs the tick: none means no measurement.
	if (!tsc_khz && !tick_device_of(smp_processor_id())->event_device)
		return false;
	unsigned long flags;
	local_irq_save(flags);
	lapic_program_lvtt(0xffffffff, false, false);
	u64 last_tsc = rdtsc();
	unsigned long last_jif = jiffies;
	local_irq_restore(flags);

	cal_sample start = {}, end = {};
	for (int i = 0; i <= LAPIC_CAL_LOOPS; i++) {
		wait_tick(&last_tsc, &last_jif);
		local_irq_save(flags);
		cal_sample s = take_sample();
		local_irq_restore(flags);
		if (i == 0)
			start = s;
		else if (i == LAPIC_CAL_LOOPS)
			end = s;
	}
	local_irq_save(flags);
	lapic_timer_shutdown(evt);
	long delta = (long)(start.count - end.count);
	u64 deltatsc = end.tsc - start.tsc;
	pr_info("... lapic delta = %ld\n", delta);

	bool pm_referenced = false;
	if (start.pm || end.pm) {
		u32 pm_end = end.pm < start.pm ? end.pm + 0x1000000 : end.pm;
		long pmdelta = (long)(pm_end - start.pm);
		pr_info("... PM-Timer delta = %ld\n", pmdelta);
		if (pmdelta) {
			pm_referenced = true;
			if (apic_timer_pm_delta_ok(pmdelta)) {
				pr_info("... PM-Timer result ok\n");
			} else {
				// Measured with the PM timer's own rate: mult in 2^-22 ns.
				u64 mult = div_u64(1000000000ull * (1u << 22) + 1789772, PMTMR_TICKS_PER_SEC);
				u64 ms = div_u64(((u64)pmdelta * mult) >> 22, 1000000);
				pr_warn("APIC calibration not consistent with PM-Timer: %ldms instead of 100ms\n", (long)ms);
				long old = delta;
				delta = (long)div_u64((u64)delta * APIC_PM_100MS, (u32)pmdelta);
				pr_info("APIC delta adjusted to PM-Timer: %lu (%ld)\n", (unsigned long)delta, old);
				if (boot_cpu_has(X86_FEATURE_TSC))
					deltatsc = div_u64(deltatsc * APIC_PM_100MS, (u32)pmdelta);
			}
		}
	}

	lapic_tick_count = (u32)delta * APIC_DIVISOR / LAPIC_CAL_LOOPS;
	set_device_limits(evt);
	pr_info("..... delta %ld\n", delta);
	pr_info("..... mult: %u\n", evt->mult);
	pr_info("..... calibration result: %u\n", lapic_tick_count);
	if (boot_cpu_has(X86_FEATURE_TSC)) {
		u32 rem;
		u64 mhz = div_u64_rem(div_u64(deltatsc, LAPIC_CAL_LOOPS), 1000, &rem);
		pr_info("..... CPU clock speed is %ld.%04ld MHz.\n", (long)mhz, (long)rem);
	}
	pr_info("..... host bus clock speed is %u.%04u MHz.\n", lapic_tick_count / 1000, lapic_tick_count % 1000);

	if (!apic_timer_tick_count_ok(lapic_tick_count)) {
		local_irq_restore(flags);
		pr_warn("APIC frequency too slow, disabling apic timer\n");
		return false;
	}
	evt->features &= ~CLOCK_EVT_FEAT_DUMMY;
	// Without the PM timer's word, count 100 of the timer's own interrupts
	// against jiffies (which another device's tick must be advancing).
	if (!pm_referenced && tick_device_of(smp_processor_id())->event_device) {
		pr_info("... verify APIC timer\n");
		unsigned long j0 = jiffies;
		u32 irqs0 = per_cpu(irq_stat, smp_processor_id()).apic_timer_irqs;
		void (*old_handler)(clock_event_dev *) = evt->event_handler;
		evt->event_handler = clockevents_noop_handler;
		lapic_timer_set_periodic(evt);
		local_irq_restore(flags);
		while (per_cpu(irq_stat, smp_processor_id()).apic_timer_irqs - irqs0 <= LAPIC_CAL_LOOPS)
			__builtin_ia32_pause();
		local_irq_save(flags);
		lapic_timer_shutdown(evt);
		evt->event_handler = old_handler;
		long jd = (long)(jiffies - j0);
		pr_info("... jiffies delta = %lu\n", (unsigned long)jd);
		if (apic_timer_jiffies_ok(jd))
			pr_info("... jiffies result ok\n");
		else
			evt->features |= CLOCK_EVT_FEAT_DUMMY;
	}
	local_irq_restore(flags);
	if (evt->features & CLOCK_EVT_FEAT_DUMMY) {
		pr_warn("APIC timer disabled due to verification failure\n");
		return false;
	}
	return true;
}
} // namespace

void lapic_timer_setup_cpu()
{
	if (boot_cpu_has(FEATURE_ARAT)) {
		lapic_clockevent.features &= ~CLOCK_EVT_FEAT_C3STOP;
		lapic_clockevent.rating = 150;
	}
	clock_event_dev *levt = this_cpu_ptr(&lapic_events);
	*levt = lapic_clockevent;
	levt->cpumask = cpumask_of(smp_processor_id());
	if (deadline_mode()) {
		levt->name = "lapic-deadline";
		levt->features &= ~(CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_DUMMY);
		levt->set_next_event = lapic_next_deadline;
		clockevents_config_and_register(levt, tsc_khz * (1000 / TSC_DIVISOR), 0xF, ~0ul);
	} else {
		clockevents_register_device(levt);
	}
}

void lapic_setup_boot_clock()
{
	sysvec_install(LOCAL_TIMER_VECTOR, local_apic_timer_interrupt);
	if (apic_timer_disabled) {
		pr_info("Disabling APIC timer\n");
		if (cpumask_weight(cpu_possible_mask) > 1) {
			lapic_clockevent.mult = 1;
			lapic_timer_setup_cpu();
		}
		return;
	}
	if (deadline_mode()) {
		lapic_clockevent.features &= ~CLOCK_EVT_FEAT_DUMMY;
		lapic_timer_setup_cpu();
		return;
	}
	clock_event_dev *evt = &lapic_clockevent;
	bool ok;
	if (lapic_tick_count) {
		set_device_limits(evt);
		pr_info("lapic timer already calibrated %d\n", lapic_tick_count);
		ok = true;
	} else {
		ok = calibrate_apic_clock(evt);
	}
	if (!ok) {
		if (cpumask_weight(cpu_possible_mask) > 1)
			lapic_timer_setup_cpu();
		return;
	}
	lapic_clockevent.features &= ~CLOCK_EVT_FEAT_DUMMY;
	lapic_timer_setup_cpu();
}
} // namespace vorix
