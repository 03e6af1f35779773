// The clocks on real hardware: the monotonic clock against the TSC, the
// wall clock against the battery-backed clock, the delay loop, and what
// reading time and arming timers cost.
#include <asm/tsc.h>
#include <vorix/clocksource.h>
#include <vorix/delay.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/kstrtox.h>
#include <vorix/ktest.h>
#include <vorix/math64.h>
#include <vorix/mc146818rtc.h>
#include <vorix/printk.h>
#include <vorix/timekeeping.h>
#include <vorix/timer.h>

namespace vorix {
namespace {
// The wall-clock second the machine's clock was started at, when the test
// is told ("time_ktest_base=").
s64 rtc_base = -1;
int rtc_base_setup(char *str)
{
	long long v;
	if (!kstrtoll(str, 0, &v))
		rtc_base = v;
	return 1;
}
__setup("time_ktest_base=", rtc_base_setup);

u64 tsc_ns(u64 cycles) { return div_u64(cycles * 1000000, tsc_khz ? tsc_khz : 1); }

void monotonic_follows_tsc(ktest *t)
{
	KTEST_EXPECT(t, tsc_khz != 0);
	clocksource *cs = clocksource_current_get();
	KTEST_EXPECT(t, cs && cs != clocksource_default_clock());
	if (!tsc_khz)
		return;
	// 200 ms of TSC time, each end read between two close TSC reads so
	// that a pause of the emulated processor cannot slip in between.
	auto pair = [](u64 *tsc, ktime_t *mono) {
		for (int i = 0; i < 100; i++) {
			u64 a = rdtsc();
			*mono = ktime_get();
			u64 b = rdtsc();
			*tsc = a + (b - a) / 2;
			if (b - a < (u64)tsc_khz / 50) // 20 us
				return;
		}
	};
	u64 span = (u64)tsc_khz * 200;
	u64 t0, t1;
	ktime_t m0, m1;
	pair(&t0, &m0);
	while (rdtsc() - t0 < span)
		;
	pair(&t1, &m1);
	s64 mono = m1 - m0;
	s64 tscns = (s64)tsc_ns(t1 - t0);
	s64 diff = mono > tscns ? mono - tscns : tscns - mono;
	printk(KERN_INFO "time_ktest: monotonic %lld ns over %lld ns of TSC time\n", mono, tscns);
	KTEST_EXPECT(t, diff * 1000 <= tscns); // within 0.1 %
	// The raw clock and the boot-time clock move with it.
	KTEST_EXPECT(t, ktime_get_raw() > 0);
	ktime_t now = ktime_get();
	KTEST_EXPECT(t, ktime_get_boottime() >= now);
}

void wall_clock_from_cmos(ktest *t)
{
	rtc_time tm = {};
	KTEST_EXPECT(t, mc146818_get_time(&tm, 1000) == 0);
	s64 cmos = rtc_tm_to_time64(&tm);
	s64 wall = ktime_get_real_seconds();
	printk(KERN_INFO "time_ktest: wall clock %lld, CMOS clock %lld\n", wall, cmos);
	KTEST_EXPECT(t, wall - cmos <= 1 && cmos - wall <= 1);
	if (rtc_base >= 0) {
		// The wall clock is the start date plus the time since start.
		s64 up = div_s64(ktime_get(), NSEC_PER_SEC);
		KTEST_EXPECT(t, wall >= rtc_base && wall <= rtc_base + up + 2);
	}
}

void mdelay_lasts_its_time(ktest *t)
{
	if (!tsc_khz)
		return;
	// Never short; the best of a few runs is reported.
	u64 best = ~0ull;
	for (int i = 0; i < 5; i++) {
		u64 t0 = rdtsc();
		mdelay(10);
		u64 ns = tsc_ns(rdtsc() - t0);
		KTEST_EXPECT(t, ns >= 9000000);
		if (ns < best)
			best = ns;
	}
	printk(KERN_INFO "time_ktest: mdelay(10) took %llu ns\n", best);
	// An idle host gives 10 ms within 10 %; a loaded one stretches every
	// run, so only a wrong loop count (several times too long) fails here.
	KTEST_EXPECT(t, best <= 30000000);
}

// Jiffies against the TSC over a second: the tick runs at 1000 Hz.
void jiffies_follow_tsc(ktest *t)
{
	if (!tsc_khz)
		return;
	u64 span = (u64)tsc_khz * 1000;
	unsigned long j0 = jiffies;
	u64 w = rdtsc();
	while (jiffies == j0 && rdtsc() - w < (u64)tsc_khz * 100)
		;
	KTEST_EXPECT(t, jiffies != j0); // a tick runs
	j0 = jiffies;
	u64 t0 = rdtsc();
	while (rdtsc() - t0 < span)
		;
	unsigned long j1 = jiffies;
	printk(KERN_INFO "time_ktest: %lu jiffies in one second of TSC time\n", j1 - j0);
	// Never faster than 1000 Hz. An emulated processor that falls behind
	// real time loses timer interrupts, so the shortfall is only reported.
	KTEST_EXPECT(t, j1 - j0 <= 1001);
}

// Random delays; each timer notes when it ran.
struct wheel_probe {
	wheel_timer timer;
	unsigned long due;
	unsigned long ran;
	unsigned long granule;
};
struct hr_probe {
	hrtimer timer;
	ktime_t due;
	ktime_t ran;
};
wheel_probe wheel_probes[1000];
hr_probe hr_probes[1000];
unsigned int probes_ran;

void wheel_probe_fn(wheel_timer *tm)
{
	wheel_probe *p = container_of(tm, wheel_probe, timer);
	p->ran = jiffies;
	__atomic_add_fetch(&probes_ran, 1, __ATOMIC_RELAXED);
}
hrtimer_restart hr_probe_fn(hrtimer *tm)
{
	hr_probe *p = container_of(tm, hr_probe, timer);
	p->ran = ktime_get();
	__atomic_add_fetch(&probes_ran, 1, __ATOMIC_RELAXED);
	return HRTIMER_NORESTART;
}

void timers_never_early(ktest *t)
{
	u32 seed = 12345;
	auto rnd = [&seed]() {
		seed = seed * 1103515245 + 12345;
		return seed >> 8;
	};
	probes_ran = 0;
	for (auto &p : wheel_probes) {
		timer_setup(&p.timer, wheel_probe_fn, 0);
		p.ran = 0;
		unsigned long j = jiffies;
		unsigned long d = 1 + rnd() % 700;
		p.due = j + d;
		p.granule = d < 63 ? 1 : d < 504 ? 8 : 64;
		mod_timer(&p.timer, p.due);
	}
	for (auto &p : hr_probes) {
		hrtimer_init(&p.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		p.timer.function = hr_probe_fn;
		p.ran = 0;
		ktime_t d = (ktime_t)(rnd() % 700000) * 1000;
		p.due = ktime_get() + d;
		hrtimer_start(&p.timer, d, HRTIMER_MODE_REL);
	}
	u64 start = rdtsc();
	while (__atomic_load_n(&probes_ran, __ATOMIC_RELAXED) < 2000 && rdtsc() - start < (u64)tsc_khz * 3000)
		__builtin_ia32_pause();
	KTEST_EXPECT(t, probes_ran == 2000);
	unsigned int early = 0, late = 0;
	for (auto &p : wheel_probes) {
		// Never before the expiry's jiffy is over; no later than the
		// bucket's granule plus a tick.
		if (!p.ran || time_before(p.ran, p.due + 1))
			early++;
		else if (p.ran - p.due > p.granule + 1)
			late++;
	}
	for (auto &p : hr_probes) {
		if (!p.ran || p.ran < p.due)
			early++;
		else if (p.ran - p.due > 1000000 + 100000)
			late++;
	}
	printk(KERN_INFO "time_ktest: 2000 timers: %u early, %u later than their granule\n", early, late);
	// Lateness follows lost ticks on an emulated processor and is only
	// reported; early is never allowed.
	KTEST_EXPECT(t, early == 0);
}

void timer_cb(wheel_timer *) {}
hrtimer_restart hr_cb(hrtimer *) { return HRTIMER_NORESTART; }

// Cycles per operation, the best of a few rounds.
void costs(ktest *t)
{
	constexpr int N = 1000;
	u64 best_rdtsc = ~0ull, best_ktime = ~0ull, best_wheel = ~0ull, best_hr = ~0ull;
	wheel_timer w;
	timer_setup(&w, timer_cb, 0);
	hrtimer h;
	hrtimer_init(&h, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	h.function = hr_cb;
	for (int round = 0; round < 5; round++) {
		unsigned long flags;
		local_irq_save(flags);
		u64 a = rdtsc();
		for (int i = 0; i < N; i++)
			(void)rdtsc();
		u64 b = rdtsc();
		for (int i = 0; i < N; i++)
			(void)ktime_get();
		u64 c = rdtsc();
		for (int i = 0; i < N; i++) {
			mod_timer(&w, jiffies + 100 + (i & 7) * 100);
			timer_delete(&w);
		}
		u64 d = rdtsc();
		for (int i = 0; i < N; i++) {
			hrtimer_start(&h, 1000000000, HRTIMER_MODE_REL);
			hrtimer_try_to_cancel(&h);
		}
		u64 e = rdtsc();
		local_irq_restore(flags);
		best_rdtsc = b - a < best_rdtsc ? b - a : best_rdtsc;
		best_ktime = c - b < best_ktime ? c - b : best_ktime;
		best_wheel = d - c < best_wheel ? d - c : best_wheel;
		best_hr = e - d < best_hr ? e - d : best_hr;
	}
	printk(KERN_INFO "time_ktest: cycles per call: rdtsc %llu, ktime_get %llu, wheel arm+cancel %llu, hrtimer arm+cancel %llu\n",
	       div_u64(best_rdtsc, N), div_u64(best_ktime, N), div_u64(best_wheel, N), div_u64(best_hr, N));
	KTEST_EXPECT(t, !timer_pending(&w) && !hrtimer_active(&h));
}
} // namespace

KTEST_SUITE(time, { "monotonic_follows_tsc", monotonic_follows_tsc },
	    { "jiffies_follow_tsc", jiffies_follow_tsc }, { "timers_never_early", timers_never_early },
	    { "wall_clock_from_cmos", wall_clock_from_cmos }, { "mdelay_lasts_its_time", mdelay_lasts_its_time },
	    { "costs", costs });
} // namespace vorix
