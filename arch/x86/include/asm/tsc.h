// The time-stamp counter: its frequency from start-up calibration, its
// clock sources, and the calibration's measuring roads.
#pragma once
#include <vorix/types.h>

namespace vorix {
extern u32 tsc_khz;
extern u32 cpu_khz;
extern u32 tsc_early_khz;
extern int tsc_marked_unstable;
extern bool tsc_known_freq;

inline u64 rdtsc()
{
#ifdef __VORIX_HOST__
	return __builtin_ia32_rdtsc();
#else
	u32 lo, hi;
	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return (u64)hi << 32 | lo;
#endif
}

// The measuring roads behind the calibration against timers: the PIT
// loop (kHz, or all ones when it failed), a reference read (the TSC around
// it, or all ones when no quiet reading was possible), and the reference
// conversion (kHz from a TSC delta, all ones when the reference failed).
struct tsc_calibration_ops {
	u64 (*pit_loop)(u32 latch, u32 ms, int loopmin);
	u64 (*read_reference)(u64 *ref);
	u64 (*reference_khz)(u64 deltatsc, u64 ref1, u64 ref2);
	bool has_legacy_pic;
	bool reference_is_hpet;
};
unsigned long tsc_calibrate_with(const tsc_calibration_ops *ops);
unsigned long tsc_calibrate_against_timers();
unsigned long tsc_quick_pit_calibrate();
unsigned long tsc_calibrate_from_cpuid();
unsigned long tsc_calibrate_cpu_early();
unsigned long tsc_calibrate_cpu();
bool tsc_determine_frequencies(bool early);
// PM-timer ticks between two 24-bit readings as nanoseconds' worth of
// reference, the conversion the calibration uses.
u64 tsc_pmtimer_reference_khz(u64 deltatsc, u64 pm1, u64 pm2);

void tsc_start_early();
void tsc_start_late();
void mark_tsc_unstable(const char *reason);
int check_tsc_unstable();
} // namespace vorix
