// High-resolution timers: nanosecond expiries on the monotonic, real,
// boot-time and TAI clocks, kept per CPU in eight time-ordered queues
// (four run from the timer interrupt or the tick, four from the HRTIMER
// softirq). A timer may run anywhere in [soft expiry, hard expiry].
#pragma once
#include <vorix/ktime.h>
#include <vorix/timerqueue.h>
#include <vorix/types.h>

namespace vorix {
enum hrtimer_restart { HRTIMER_NORESTART = 0, HRTIMER_RESTART = 1 };

enum hrtimer_mode : u32 {
	HRTIMER_MODE_ABS = 0x00,
	HRTIMER_MODE_REL = 0x01,
	HRTIMER_MODE_PINNED = 0x02,
	HRTIMER_MODE_SOFT = 0x04,
	HRTIMER_MODE_HARD = 0x08,
	HRTIMER_MODE_ABS_PINNED = 0x02,
	HRTIMER_MODE_REL_PINNED = 0x03,
	HRTIMER_MODE_ABS_SOFT = 0x04,
	HRTIMER_MODE_REL_SOFT = 0x05,
	HRTIMER_MODE_ABS_PINNED_SOFT = 0x06,
	HRTIMER_MODE_REL_PINNED_SOFT = 0x07,
	HRTIMER_MODE_ABS_HARD = 0x08,
	HRTIMER_MODE_REL_HARD = 0x09,
	HRTIMER_MODE_ABS_PINNED_HARD = 0x0a,
	HRTIMER_MODE_REL_PINNED_HARD = 0x0b,
};

constexpr s32 CLOCK_REALTIME = 0;
constexpr s32 CLOCK_MONOTONIC = 1;
constexpr s32 CLOCK_BOOTTIME = 7;
constexpr s32 CLOCK_TAI = 11;
constexpr unsigned int HRTIMER_MAX_CLOCK_BASES = 8;

struct hrtimer_clock_queue;

struct hrtimer {
	timerqueue_node node; // node.expires: the hard expiry
	ktime_t softexpires;
	hrtimer_restart (*function)(hrtimer *timer);
	hrtimer_clock_queue *clock_queue;
	u8 state;
	u8 soft;
	u8 hard;
};

extern u32 hrtimer_resolution;

void hrtimer_init(hrtimer *timer, s32 clock_id, u32 mode);
void hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, u64 delta_ns, u32 mode);
inline void hrtimer_start(hrtimer *timer, ktime_t tim, u32 mode) { hrtimer_start_range_ns(timer, tim, 0, mode); }
int hrtimer_try_to_cancel(hrtimer *timer);
int hrtimer_cancel(hrtimer *timer);
bool hrtimer_active(const hrtimer *timer);
inline bool hrtimer_is_queued(const hrtimer *timer) { return __atomic_load_n(&timer->state, __ATOMIC_RELAXED); }
u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval);
ktime_t __hrtimer_get_remaining(const hrtimer *timer, bool adjust);
inline ktime_t hrtimer_get_expires(const hrtimer *t) { return t->node.expires; }
inline ktime_t hrtimer_get_softexpires(const hrtimer *t) { return t->softexpires; }
// The clock the timer's base reads.
ktime_t hrtimer_cb_get_time(const hrtimer *timer);

void hrtimer_softirq_handler();
// Low-resolution road: the tick runs the hard queues that are due.
void hrtimer_tick_run();
ktime_t hrtimer_next_event_for_wheel();
ktime_t hrtimer_next_event_excluding(hrtimer *exclude);
int hrtimer_cpu_bring_online(unsigned int cpu);
void hrtimers_init();
} // namespace vorix
