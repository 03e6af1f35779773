// The kernel's clocks: wall, monotonic, boot-time, TAI and raw time kept
// from the current clock source, accumulated every tick with NTP steering,
// and the persistent (battery-backed) clock that seeds the wall clock.
#pragma once
#include <vorix/ktime.h>
#include <vorix/time64.h>

namespace vorix {
struct clocksource;

enum tk_offsets { TK_OFFS_REAL = 0, TK_OFFS_BOOT = 1, TK_OFFS_TAI = 2 };

// Readers: never block, retry while a writer is active.
ktime_t ktime_get_with_offset(tk_offsets offs);
ktime_t ktime_get_raw();
ktime_t ktime_get_coarse_with_offset(tk_offsets offs);
ktime_t ktime_mono_to_any(ktime_t tmono, tk_offsets offs);
void ktime_get_real_ts64(timespec64 *ts);
void ktime_get_ts64(timespec64 *ts);
void ktime_get_raw_ts64(timespec64 *ts);
void ktime_get_coarse_real_ts64(timespec64 *ts);
void ktime_get_coarse_ts64(timespec64 *ts);
time64_t ktime_get_real_seconds();
time64_t ktime_get_seconds();
time64_t timekeeping_real_seconds_fast();
u32 ktime_get_resolution_ns();
void getboottime64(timespec64 *ts);
bool timekeeping_clock_valid_for_hres();
u64 timekeeping_clock_max_idle_ns();
u64 random_get_entropy_fallback();
inline ktime_t ktime_get_real() { return ktime_get_with_offset(TK_OFFS_REAL); }
inline ktime_t ktime_get_boottime() { return ktime_get_with_offset(TK_OFFS_BOOT); }
inline ktime_t ktime_get_clocktai() { return ktime_get_with_offset(TK_OFFS_TAI); }
// Monotonic now, and (when *seq differs from the clock-set count) the three
// offsets with the new count.
ktime_t ktime_get_mono_and_offsets(unsigned int *seq, ktime_t *offs_real, ktime_t *offs_boot,
				   ktime_t *offs_tai);

// Writers.
int do_settimeofday64(const timespec64 *ts);
int timekeeping_shift_wall(const timespec64 *ts);
void timekeeping_apply_rtc_local_offset();
void timekeeping_tick_update();
// Accumulates now with a fresh multiplier (after an NTP frequency change);
// whether the clock was set.
bool timekeeping_freq_changed();
int timekeeping_change_clocksource(clocksource *cs);
void timekeeping_init();
// TAI - UTC; the caller holds the timekeeping write side (NTP).
int timekeeping_tai_offset();
void timekeeping_set_tai_offset_locked(int tai);

// The 64-bit tick count; jiffies is its low word.
extern u64 jiffies_64;
u64 get_jiffies_64();
void jiffies_advance(unsigned long ticks);

// The write side, for NTP's tuning call, which changes state the tick
// accumulation reads.
unsigned long timekeeping_write_begin();
void timekeeping_write_end(unsigned long flags, bool clock_was_set);

extern bool rtc_keeps_local_time;
extern bool persistent_clock_present;

// The architecture's battery-backed clock (the CMOS clock on a PC).
extern void (*wallclock_read)(timespec64 *now);
extern int (*wallclock_write)(const timespec64 *now);
void persistent_clock_read(timespec64 *ts);
int persistent_clock_write(timespec64 now);
} // namespace vorix
