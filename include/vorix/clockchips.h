// Clock event devices: programmable timers that interrupt at a requested
// time (the local APIC timer, the PIT), driven through their states and
// programmed in device ticks within their delta limits.
#pragma once
#include <vorix/cpumask.h>
#include <vorix/ktime.h>
#include <vorix/list.h>
#include <vorix/types.h>

namespace vorix {
struct module;

enum clock_event_state : u32 {
	CLOCK_EVT_STATE_DETACHED = 0,
	CLOCK_EVT_STATE_SHUTDOWN = 1,
	CLOCK_EVT_STATE_PERIODIC = 2,
	CLOCK_EVT_STATE_ONESHOT = 3,
	CLOCK_EVT_STATE_ONESHOT_STOPPED = 4,
};

constexpr unsigned int CLOCK_EVT_FEAT_PERIODIC = 0x01;
constexpr unsigned int CLOCK_EVT_FEAT_ONESHOT = 0x02;
constexpr unsigned int CLOCK_EVT_FEAT_KTIME = 0x04;
constexpr unsigned int CLOCK_EVT_FEAT_C3STOP = 0x08;
constexpr unsigned int CLOCK_EVT_FEAT_DUMMY = 0x10;
constexpr unsigned int CLOCK_EVT_FEAT_DYNIRQ = 0x20;
constexpr unsigned int CLOCK_EVT_FEAT_PERCPU = 0x40;
constexpr unsigned int CLOCK_EVT_FEAT_HRTIMER = 0x80;

// Programming limits: the minimum delta grows from 5,000 ns by half each
// time up to one tick; conversions never give less than 1,000 ns.
constexpr u64 MIN_DELTA_LIMIT = 1000000;
constexpr u64 MIN_DELTA_FIRST_RAISE = 5000;
constexpr u64 MIN_DELTA_FLOOR = 1000;

struct clock_event_dev {
	void (*event_handler)(clock_event_dev *dev);
	int (*set_next_event)(unsigned long cycles, clock_event_dev *dev);
	int (*set_next_event_ktime)(ktime_t expires, clock_event_dev *dev);
	ktime_t next_event;
	u64 max_delta_ns;
	u64 min_delta_ns;
	u32 mult;
	u32 shift;
	clock_event_state state;
	unsigned int features;
	unsigned long retries;
	int (*enter_periodic)(clock_event_dev *dev);
	int (*enter_oneshot)(clock_event_dev *dev);
	int (*enter_oneshot_stopped)(clock_event_dev *dev);
	int (*enter_shutdown)(clock_event_dev *dev);
	int (*on_tick_resume)(clock_event_dev *dev);
	void (*broadcast)(const ::vorix::cpumask *mask);
	void (*suspend)(clock_event_dev *dev);
	void (*resume)(clock_event_dev *dev);
	unsigned long min_delta_cycles;
	unsigned long max_delta_cycles;
	const char *name;
	int rating;
	int irq;
	int bound_cpu;
	const ::vorix::cpumask *cpumask;
	list_head list;
	module *owner;
};

inline bool clockevent_state_shutdown(const clock_event_dev *d) { return d->state == CLOCK_EVT_STATE_SHUTDOWN; }
inline bool clockevent_state_periodic(const clock_event_dev *d) { return d->state == CLOCK_EVT_STATE_PERIODIC; }
inline bool clockevent_state_oneshot(const clock_event_dev *d) { return d->state == CLOCK_EVT_STATE_ONESHOT; }
inline bool clockevent_state_detached(const clock_event_dev *d) { return d->state == CLOCK_EVT_STATE_DETACHED; }

void clockevents_register_device(clock_event_dev *dev);
void clockevents_config_and_register(clock_event_dev *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta);
int clockevents_set_frequency(clock_event_dev *dev, u32 freq);
u64 clockevent_delta2ns(unsigned long latch, clock_event_dev *dev);
int clockevents_set_state(clock_event_dev *dev, clock_event_state state);
void clockevents_stop(clock_event_dev *dev);
int clockevents_resume_tick(clock_event_dev *dev);
int clockevents_program(clock_event_dev *dev, ktime_t expires, bool force);
void clockevents_swap_device(clock_event_dev *old, clock_event_dev *newdev);
void clockevents_suspend_all();
void clockevents_resume_all();
// A handler for devices nobody uses.
void clockevents_noop_handler(clock_event_dev *dev);

// Tick devices: one per CPU, chosen among the registered devices.
enum tick_device_mode : u32 { TICKDEV_MODE_PERIODIC = 0, TICKDEV_MODE_ONESHOT = 1 };
struct tick_device_slot {
	clock_event_dev *event_device;
	tick_device_mode mode;
};
tick_device_slot *tick_device_of(unsigned int cpu);
void tick_offer_device(clock_event_dev *dev);
bool tick_device_better(clock_event_dev *cur, clock_event_dev *newdev);
void tick_periodic_handler(clock_event_dev *dev);
void tick_start_periodic(clock_event_dev *dev, bool broadcast);
void tick_handover_timekeeping_duty();
void tick_release_cpu_device(unsigned int cpu);
// The CPU that advances jiffies and timekeeping: -2 until the first tick
// device is bound, -1 while nobody holds it.
extern int tick_jiffies_owner_cpu;
ktime_t tick_next_period();
// Whether the interrupted code ran in user mode, for time accounting; the
// architecture's tick interrupt sets it around the handler.
extern bool (*tick_interrupted_user_mode)();
} // namespace vorix
