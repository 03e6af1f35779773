// Timers that run a callback at a jiffies time, kept per CPU in a hashed
// wheel of nine levels whose buckets get coarser with distance: arming and
// cancelling touch one bucket, and a timer never fires before its expiry
// (it may fire up to one bucket granule late).
#pragma once
#include <vorix/jiffies.h>
#include <vorix/types.h>

namespace vorix {
struct wheel_timer {
	// Bucket list link: the next timer, and the address of the pointer
	// that points at this one (null exactly when not pending).
	wheel_timer *next;
	wheel_timer **pprev;
	u32 expires;
	void (*function)(wheel_timer *timer);
	u32 flags;
};

constexpr u32 WHEEL_TIMER_CPU_MASK = 0x0003FFFF;
constexpr u32 WHEEL_TIMER_MIGRATING = 0x00040000;
constexpr u32 WHEEL_TIMER_DEFERRABLE = 0x00080000;
constexpr u32 WHEEL_TIMER_PINNED = 0x00100000;
constexpr u32 WHEEL_TIMER_IRQSAFE = 0x00200000;
constexpr u32 WHEEL_TIMER_INIT_FLAGS = 0x00380000;
constexpr u32 WHEEL_TIMER_INDEX_SHIFT = 22;

constexpr int TIMER_MODIFY_PENDING_ONLY = 1;
constexpr int TIMER_MODIFY_REDUCE = 2;
constexpr int TIMER_MODIFY_NOT_PENDING = 4;

// Wheel geometry: 9 levels of 64 buckets, level L holding granules of 8^L.
constexpr unsigned int WHEEL_LVL_BITS = 6;
constexpr unsigned int WHEEL_LVL_SIZE = 1u << WHEEL_LVL_BITS;
constexpr unsigned int WHEEL_LVL_CLK_SHIFT = 3;
constexpr unsigned int WHEEL_DEPTH = 9;
constexpr unsigned int WHEEL_SIZE = WHEEL_LVL_SIZE * WHEEL_DEPTH;
constexpr u32 WHEEL_TIMEOUT_CUTOFF = 0x3F000000;
constexpr u32 WHEEL_TIMEOUT_MAX = 0x3E000000;
constexpr u32 WHEEL_NEXT_NONE = 0x3FFFFFFF; // added to clk: nothing pending

void init_timer_key(wheel_timer *timer, void (*function)(wheel_timer *), u32 flags);
inline void timer_setup(wheel_timer *timer, void (*function)(wheel_timer *), u32 flags)
{
	init_timer_key(timer, function, flags);
}
inline bool timer_pending(const wheel_timer *timer)
{
	return __atomic_load_n(&timer->pprev, __ATOMIC_RELAXED) != nullptr;
}

int timer_modify_core(wheel_timer *timer, u32 expires, int options);
inline int mod_timer(wheel_timer *timer, u32 expires) { return timer_modify_core(timer, expires, 0); }
inline int mod_timer_pending(wheel_timer *timer, u32 expires)
{
	return timer_modify_core(timer, expires, TIMER_MODIFY_PENDING_ONLY);
}
inline int timer_reduce(wheel_timer *timer, u32 expires)
{
	return timer_modify_core(timer, expires, TIMER_MODIFY_REDUCE);
}
void add_timer(wheel_timer *timer);
void add_timer_on(wheel_timer *timer, unsigned int cpu);
int timer_delete(wheel_timer *timer);
int try_to_del_timer_sync(wheel_timer *timer);
int timer_delete_sync(wheel_timer *timer);
int timer_shutdown_sync(wheel_timer *timer);
int timer_shutdown(wheel_timer *timer);

// Where a timer expiring at expires is filed against a base clock clk: the
// bucket index and the jiffy at which that bucket is run.
struct timer_slot {
	unsigned int index;
	u32 slot_expiry;
};
timer_slot timer_wheel_slot(u32 expires, u32 clk);

void timer_softirq_handler();
// The tick's per-CPU hook (hard-interrupt context).
void timer_tick_account(bool in_user_mode);
// Runs the given CPU's due timers (both bases), as its softirq does.
void timer_run_bases(unsigned int cpu);
// Whether the current CPU's bases have a timer due at the current jiffy.
bool timer_bases_due();
void init_timers();
int timer_wheel_cpu_prepare(unsigned int cpu);
int timer_wheel_cpu_dead(unsigned int cpu);

unsigned long __round_jiffies(unsigned long j, int cpu);
unsigned long __round_jiffies_up(unsigned long j, int cpu);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);
} // namespace vorix
