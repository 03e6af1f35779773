// The timekeeper: one record binds the current clock source to the wall,
// monotonic, boot-time, TAI and raw clocks. Readers interpolate from the
// last accumulation under a sequence count; the tick folds elapsed cycles
// in whole NTP intervals and steers the multiplier towards NTP's tick
// length; every writer brings the record up to date first.
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/clocksource.h>
#include <vorix/cpumask.h>
#include <vorix/irqflags.h>
#include <vorix/jiffies.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/timekeeping.h>
#include <vorix/timex.h>

namespace vorix {
namespace {
struct tk_read_base {
	clocksource *clock;
	u64 mask;
	u64 last_cycles;
	u32 mult;
	u32 shift;
	u64 shifted_nsec;
	ktime_t base;
	ktime_t base_wall;
};

struct timekeeper {
	tk_read_base mono;
	tk_read_base raw;
	u64 wall_sec;
	u32 mono_sec;
	timespec64 wall_to_mono;
	ktime_t offset_real;
	ktime_t offset_boot;
	ktime_t offset_tai;
	s32 tai_seconds;
	u32 clock_set_count;
	u8 clock_change_count;
	ktime_t next_leap_mono;
	u64 raw_seconds;
	timespec64 mono_to_boot;
	u64 tick_cycles;
	u64 wall_tick_nsec;
	s64 tick_remainder;
	u64 raw_tick_nsec;
	u64 ntp_tick_used;
	s64 ntp_drift;
	u32 ntp_drift_shift;
	u32 ntp_drift_mult;
	u32 skip_next_second;
};

constexpr unsigned int TK_CLEAR_NTP = 1;
constexpr unsigned int TK_MIRROR = 2;
constexpr unsigned int TK_CLOCK_WAS_SET = 4;
constexpr u64 NTP_INTERVAL_LENGTH = NSEC_PER_SEC / 1000; // one tick

u32 timekeeping_seq;
DEFINE_SPINLOCK(timekeeping_lock);
timekeeper tk_core;
timekeeper timekeeper_shadow;
bool timekeeping_is_suspended;

// Sequence count: odd while a writer changes the record.
inline u32 read_seqbegin()
{
	for (;;) {
		u32 s = __atomic_load_n(&timekeeping_seq, __ATOMIC_ACQUIRE);
		if (!(s & 1))
			return s;
		__builtin_ia32_pause();
	}
}
inline bool read_seqretry(u32 s)
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return __atomic_load_n(&timekeeping_seq, __ATOMIC_RELAXED) != s;
}
inline void write_seq_bump()
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&timekeeping_seq, timekeeping_seq + 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

inline u64 clamped_delta(const tk_read_base *tkr, u64 now)
{
	u64 delta = (now - tkr->last_cycles) & tkr->mask;
	// A counter a little behind the last accumulation (another CPU's
	// unsynchronised copy) must not look like a wrap of half its range.
	if (delta & ~(tkr->mask >> 1))
		return 0;
	return delta;
}

inline u64 read_ns(const tk_read_base *tkr)
{
	u64 now = tkr->clock->read(tkr->clock);
	u64 delta = clamped_delta(tkr, now);
	return (delta * tkr->mult + tkr->shifted_nsec) >> tkr->shift;
}

inline void warn_if_suspended() { WARN_ON_ONCE(timekeeping_is_suspended); }

void set_wall_to_mono(timekeeper *tk, timespec64 wtm)
{
	WARN_ON_ONCE(tk->offset_real != -timespec64_to_ns(&tk->wall_to_mono));
	tk->wall_to_mono = wtm;
	timespec64 neg;
	set_normalized_timespec64(&neg, -wtm.tv_sec, -(s64)wtm.tv_nsec);
	tk->offset_real = timespec64_to_ns(&neg);
	tk->offset_tai = ktime_add_safe(tk->offset_real, (s64)tk->tai_seconds * NSEC_PER_SEC);
}

void fold_seconds(timekeeper *tk)
{
	u64 nsps = (u64)NSEC_PER_SEC << tk->mono.shift;
	while (tk->mono.shifted_nsec >= nsps) {
		tk->mono.shifted_nsec -= nsps;
		tk->wall_sec++;
	}
	u64 rnsps = (u64)NSEC_PER_SEC << tk->raw.shift;
	while (tk->raw.shifted_nsec >= rnsps) {
		tk->raw.shifted_nsec -= rnsps;
		tk->raw_seconds++;
	}
}

void accumulate_now(timekeeper *tk)
{
	u64 now = tk->mono.clock->read(tk->mono.clock);
	u64 delta = clamped_delta(&tk->mono, now);
	tk->mono.last_cycles = tk->raw.last_cycles = now;
	tk->mono.shifted_nsec += delta * tk->mono.mult;
	tk->raw.shifted_nsec += delta * tk->raw.mult;
	fold_seconds(tk);
}

timespec64 wall_now(const timekeeper *tk)
{
	return {(time64_t)tk->wall_sec, (long)(tk->mono.shifted_nsec >> tk->mono.shift)};
}

void set_wall(timekeeper *tk, timespec64 ts)
{
	tk->wall_sec = ts.tv_sec;
	tk->mono.shifted_nsec = (u64)ts.tv_nsec << tk->mono.shift;
}

void publish(timekeeper *tk, unsigned int actions)
{
	if (actions & TK_CLEAR_NTP) {
		tk->ntp_drift = 0;
		ntp_reset();
	}
	s64 leap = ntp_next_leap_time();
	tk->next_leap_mono = leap == KTIME_MAX ? KTIME_MAX : leap - tk->offset_real;

	u64 s = tk->wall_sec + tk->wall_to_mono.tv_sec;
	tk->mono.base = (s64)s * NSEC_PER_SEC + tk->wall_to_mono.tv_nsec;
	tk->mono_sec = (u32)s;
	if ((tk->mono.shifted_nsec >> tk->mono.shift) + tk->wall_to_mono.tv_nsec >= (u64)NSEC_PER_SEC)
		tk->mono_sec++;
	tk->raw.base = (s64)tk->raw_seconds * NSEC_PER_SEC;
	tk->mono.base_wall = tk->mono.base + tk->offset_real;
	if (actions & TK_CLOCK_WAS_SET)
		tk->clock_set_count++;
	if (actions & TK_MIRROR)
		memcpy(&timekeeper_shadow, tk, sizeof(*tk));
}

void install_clock(timekeeper *tk, clocksource *cs)
{
	tk->clock_change_count++;
	u32 old_shift = tk->mono.clock ? tk->mono.shift : 0;
	bool had_clock = tk->mono.clock != nullptr;
	tk->mono.clock = tk->raw.clock = cs;
	tk->mono.mask = tk->raw.mask = cs->mask;
	tk->mono.last_cycles = tk->raw.last_cycles = cs->read(cs);

	u64 interval = (NTP_INTERVAL_LENGTH << cs->shift) + cs->mult / 2;
	interval = div_u64(interval, cs->mult);
	if (!interval)
		interval = 1;
	tk->tick_cycles = interval;
	tk->wall_tick_nsec = tk->raw_tick_nsec = interval * cs->mult;
	tk->tick_remainder = (s64)((NTP_INTERVAL_LENGTH << cs->shift) - tk->wall_tick_nsec);

	if (had_clock) {
		int diff = (int)cs->shift - (int)old_shift;
		if (diff < 0) {
			tk->mono.shifted_nsec >>= -diff;
			tk->raw.shifted_nsec >>= -diff;
		} else if (diff > 0) {
			tk->mono.shifted_nsec <<= diff;
			tk->raw.shifted_nsec <<= diff;
		}
	}
	tk->mono.shift = tk->raw.shift = cs->shift;
	tk->mono.mult = tk->raw.mult = cs->mult;
	tk->ntp_drift = 0;
	tk->ntp_drift_shift = 32 - cs->shift;
	tk->ntp_tick_used = (NTP_INTERVAL_LENGTH << cs->shift) << tk->ntp_drift_shift;
	tk->ntp_drift_mult = 0;
	tk->skip_next_second = 0;
}

// Seconds overflow with leap-second handling; returns the clock-was-set
// action when a leap was applied.
unsigned int overflow_seconds(timekeeper *tk)
{
	unsigned int action = 0;
	u64 nsps = (u64)NSEC_PER_SEC << tk->mono.shift;
	while (tk->mono.shifted_nsec >= nsps) {
		tk->mono.shifted_nsec -= nsps;
		tk->wall_sec++;
		if (tk->skip_next_second) {
			tk->skip_next_second = 0;
			continue;
		}
		int leap = ntp_second_overflow((s64)tk->wall_sec);
		if (leap) {
			tk->wall_sec += leap;
			timespec64 wtm = tk->wall_to_mono;
			wtm.tv_sec -= leap;
			set_wall_to_mono(tk, wtm);
			tk->tai_seconds -= leap;
			tk->offset_tai = ktime_add_safe(tk->offset_real, (s64)tk->tai_seconds * NSEC_PER_SEC);
			action = TK_CLOCK_WAS_SET;
		}
	}
	return action;
}

// Applies a one-unit multiplier change to the current interval.
void apply_adjustment(timekeeper *tk, u32 mult, u64 offset)
{
	s64 adj = (s64)mult - (s64)tk->mono.mult;
	if (!adj)
		return;
	s64 interval = (s64)tk->tick_cycles * adj;
	s64 off = (s64)offset * adj;
	if (adj > 0 && mult < tk->mono.mult) {
		WARN_ON_ONCE(1);
		return;
	}
	tk->mono.mult = mult;
	tk->wall_tick_nsec += interval;
	tk->mono.shifted_nsec -= off;
	tk->ntp_drift += off << tk->ntp_drift_shift;
}

void adjust_multiplier(timekeeper *tk, u64 offset)
{
	u32 mult;
	if (tk->ntp_tick_used == ntp_current_tick_length()) {
		mult = tk->mono.mult - tk->ntp_drift_mult;
	} else {
		tk->ntp_tick_used = ntp_current_tick_length();
		mult = (u32)div64_u64((tk->ntp_tick_used >> tk->ntp_drift_shift) - tk->tick_remainder,
				      tk->tick_cycles);
	}
	tk->ntp_drift_mult = tk->ntp_drift > 0 ? 1 : 0;
	mult += tk->ntp_drift_mult;
	apply_adjustment(tk, mult, offset);

	clocksource *cs = tk->mono.clock;
	if (cs->max_adjust) {
		s64 d = (s64)tk->mono.mult - cs->mult;
		if (d < 0)
			d = -d;
		if (d > cs->max_adjust) {
			static bool printed;
			if (!printed) {
				printed = true;
				pr_info("Adjusting %s more than 11%% (%ld vs %ld)\n", cs->name,
					(long)tk->mono.mult, (long)(cs->mult + cs->max_adjust));
			}
		}
	}

	// A negative remainder borrows a second; that second was already
	// handed to NTP once.
	if ((s64)tk->mono.shifted_nsec < 0) {
		tk->mono.shifted_nsec += (u64)NSEC_PER_SEC << tk->mono.shift;
		tk->wall_sec--;
		tk->skip_next_second = 1;
	}
}

u64 accumulate_interval(timekeeper *tk, u64 offset, int shift, unsigned int *actions)
{
	u64 interval = tk->tick_cycles << shift;
	if (offset < interval)
		return offset;
	offset -= interval;
	tk->mono.last_cycles += interval;
	tk->raw.last_cycles += interval;
	tk->mono.shifted_nsec += tk->wall_tick_nsec << shift;
	*actions |= overflow_seconds(tk);
	tk->raw.shifted_nsec += tk->raw_tick_nsec << shift;
	u64 rnsps = (u64)NSEC_PER_SEC << tk->raw.shift;
	while (tk->raw.shifted_nsec >= rnsps) {
		tk->raw.shifted_nsec -= rnsps;
		tk->raw_seconds++;
	}
	tk->ntp_drift += (s64)(tk->ntp_tick_used << shift) -
			 (s64)((tk->wall_tick_nsec + tk->tick_remainder) << (tk->ntp_drift_shift + shift));
	return offset;
}

int ilog2_u64(u64 v) { return v ? fls64(v) - 1 : 0; }

// The accumulation of Algorithms 2 with the lock held; whether the clock
// was set.
bool accumulate_locked(bool tick_mode)
{
	timekeeper *tk = &timekeeper_shadow;
	if (timekeeping_is_suspended)
		return false;
	u64 offset = clamped_delta(&tk->mono, tk->mono.clock->read(tk->mono.clock));
	if (offset < tk_core.tick_cycles && tick_mode)
		return false;

	int shift = ilog2_u64(offset) - ilog2_u64(tk->tick_cycles);
	if (shift < 0)
		shift = 0;
	int maxshift = (64 - (ilog2_u64(ntp_current_tick_length()) + 1)) - 1;
	if (shift > maxshift)
		shift = maxshift;
	unsigned int actions = 0;
	while (offset >= tk->tick_cycles) {
		offset = accumulate_interval(tk, offset, shift, &actions);
		if (offset < tk->tick_cycles << shift)
			shift--;
	}
	adjust_multiplier(tk, offset);
	actions |= overflow_seconds(tk);

	write_seq_bump();
	publish(tk, actions);
	memcpy(&tk_core, tk, sizeof(*tk));
	write_seq_bump();
	return actions & TK_CLOCK_WAS_SET;
}

bool accumulate(bool tick_mode)
{
	unsigned long flags;
	spin_lock_irqsave(&timekeeping_lock, flags);
	bool was_set = accumulate_locked(tick_mode);
	spin_unlock_irqrestore(&timekeeping_lock, flags);
	return was_set;
}

// Writers change the active record with the sequence odd.
unsigned long write_begin_locked()
{
	unsigned long flags;
	spin_lock_irqsave(&timekeeping_lock, flags);
	write_seq_bump();
	return flags;
}
void write_end_locked(unsigned long flags)
{
	write_seq_bump();
	spin_unlock_irqrestore(&timekeeping_lock, flags);
}

ktime_t offset_of(const timekeeper *tk, tk_offsets offs)
{
	switch (offs) {
	case TK_OFFS_BOOT:
		return tk->offset_boot;
	case TK_OFFS_TAI:
		return tk->offset_tai;
	default:
		return tk->offset_real;
	}
}
} // namespace

bool rtc_keeps_local_time;
bool persistent_clock_present;

unsigned long timekeeping_write_begin() { return write_begin_locked(); }
void timekeeping_write_end(unsigned long flags, bool clock_was_set)
{
	publish(&tk_core, TK_MIRROR | (clock_was_set ? TK_CLOCK_WAS_SET : 0));
	write_end_locked(flags);
}
int timekeeping_tai_offset() { return tk_core.tai_seconds; }
void timekeeping_set_tai_offset_locked(int tai)
{
	tk_core.tai_seconds = tai;
	tk_core.offset_tai = ktime_add_safe(tk_core.offset_real, (s64)tai * NSEC_PER_SEC);
}

ktime_t ktime_get()
{
	warn_if_suspended();
	ktime_t base;
	u64 ns;
	u32 seq;
	do {
		seq = read_seqbegin();
		base = tk_core.mono.base;
		ns = read_ns(&tk_core.mono);
	} while (read_seqretry(seq));
	return base + (s64)ns;
}

ktime_t ktime_get_with_offset(tk_offsets offs)
{
	warn_if_suspended();
	ktime_t base, off;
	u64 ns;
	u32 seq;
	do {
		seq = read_seqbegin();
		base = tk_core.mono.base;
		off = offset_of(&tk_core, offs);
		ns = read_ns(&tk_core.mono);
	} while (read_seqretry(seq));
	return base + off + (s64)ns;
}

ktime_t ktime_get_coarse_with_offset(tk_offsets offs)
{
	warn_if_suspended();
	ktime_t base;
	u64 ns;
	u32 seq;
	do {
		seq = read_seqbegin();
		base = tk_core.mono.base + offset_of(&tk_core, offs);
		ns = tk_core.mono.shifted_nsec >> tk_core.mono.shift;
	} while (read_seqretry(seq));
	return base + (s64)ns;
}

ktime_t ktime_mono_to_any(ktime_t tmono, tk_offsets offs)
{
	ktime_t off;
	u32 seq;
	do {
		seq = read_seqbegin();
		off = offset_of(&tk_core, offs);
	} while (read_seqretry(seq));
	return tmono + off;
}

ktime_t ktime_get_raw()
{
	ktime_t base;
	u64 ns;
	u32 seq;
	do {
		seq = read_seqbegin();
		base = tk_core.raw.base;
		ns = read_ns(&tk_core.raw);
	} while (read_seqretry(seq));
	return base + (s64)ns;
}

void ktime_get_real_ts64(timespec64 *ts)
{
	warn_if_suspended();
	u64 ns;
	u32 seq;
	do {
		seq = read_seqbegin();
		ts->tv_sec = tk_core.wall_sec;
		ns = read_ns(&tk_core.mono);
	} while (read_seqretry(seq));
	set_normalized_timespec64(ts, ts->tv_sec, (s64)ns);
}

void ktime_get_ts64(timespec64 *ts)
{
	warn_if_suspended();
	timespec64 tomono;
	u64 ns;
	time64_t sec;
	u32 seq;
	do {
		seq = read_seqbegin();
		sec = tk_core.wall_sec;
		ns = read_ns(&tk_core.mono);
		tomono = tk_core.wall_to_mono;
	} while (read_seqretry(seq));
	set_normalized_timespec64(ts, sec + tomono.tv_sec, (s64)ns + tomono.tv_nsec);
}

void ktime_get_raw_ts64(timespec64 *ts)
{
	u64 ns;
	time64_t sec;
	u32 seq;
	do {
		seq = read_seqbegin();
		sec = tk_core.raw_seconds;
		ns = read_ns(&tk_core.raw);
	} while (read_seqretry(seq));
	set_normalized_timespec64(ts, sec, (s64)ns);
}

void ktime_get_coarse_real_ts64(timespec64 *ts)
{
	u32 seq;
	do {
		seq = read_seqbegin();
		*ts = wall_now(&tk_core);
	} while (read_seqretry(seq));
}

void ktime_get_coarse_ts64(timespec64 *ts)
{
	timespec64 now, mono;
	u32 seq;
	do {
		seq = read_seqbegin();
		now = wall_now(&tk_core);
		mono = tk_core.wall_to_mono;
	} while (read_seqretry(seq));
	set_normalized_timespec64(ts, now.tv_sec + mono.tv_sec, (s64)now.tv_nsec + mono.tv_nsec);
}

time64_t ktime_get_real_seconds()
{
	time64_t s;
	u32 seq;
	do {
		seq = read_seqbegin();
		s = tk_core.wall_sec;
	} while (read_seqretry(seq));
	return s;
}

time64_t ktime_get_seconds()
{
	warn_if_suspended();
	return __atomic_load_n(&tk_core.mono_sec, __ATOMIC_RELAXED);
}

time64_t timekeeping_real_seconds_fast() { return (time64_t)tk_core.wall_sec; }

u32 ktime_get_resolution_ns()
{
	warn_if_suspended();
	u32 r;
	u32 seq;
	do {
		seq = read_seqbegin();
		r = tk_core.mono.mult >> tk_core.mono.shift;
	} while (read_seqretry(seq));
	return r;
}

void getboottime64(timespec64 *ts)
{
	*ts = ns_to_timespec64(tk_core.offset_real - tk_core.offset_boot);
}

bool timekeeping_clock_valid_for_hres()
{
	clocksource *cs = tk_core.mono.clock;
	return cs && (cs->flags & CLOCK_SOURCE_VALID_FOR_HRES);
}

u64 timekeeping_clock_max_idle_ns() { return tk_core.mono.clock ? tk_core.mono.clock->max_idle_ns : 0; }

u64 random_get_entropy_fallback()
{
	clocksource *cs = tk_core.mono.clock;
	if (timekeeping_is_suspended || !cs)
		return 0;
	return cs->read(cs);
}

ktime_t ktime_get_mono_and_offsets(unsigned int *seq_io, ktime_t *offs_real, ktime_t *offs_boot,
				   ktime_t *offs_tai)
{
	ktime_t base;
	u64 ns;
	u32 seq;
	do {
		seq = read_seqbegin();
		base = tk_core.mono.base;
		ns = read_ns(&tk_core.mono);
		base += (s64)ns;
		if (*seq_io != tk_core.clock_set_count) {
			*seq_io = tk_core.clock_set_count;
			*offs_real = tk_core.offset_real;
			*offs_boot = tk_core.offset_boot;
			*offs_tai = tk_core.offset_tai;
		}
		// Inside an inserted leap second the wall clock repeats one.
		if (base >= tk_core.next_leap_mono)
			*offs_real = tk_core.offset_real - NSEC_PER_SEC;
	} while (read_seqretry(seq));
	return base;
}

int do_settimeofday64(const timespec64 *ts)
{
	if (!timespec64_valid_settod(ts))
		return -EINVAL;
	unsigned long flags = write_begin_locked();
	timekeeper *tk = &tk_core;
	accumulate_now(tk);
	timespec64 xt = wall_now(tk);
	timespec64 delta = timespec64_sub(*ts, xt);
	int ret = 0;
	if (timespec64_compare(&tk->wall_to_mono, &delta) > 0) {
		// The new wall clock would lie before boot.
		ret = -EINVAL;
	} else {
		set_wall_to_mono(tk, timespec64_sub(tk->wall_to_mono, delta));
		set_wall(tk, *ts);
	}
	publish(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_end_locked(flags);
	return ret;
}

int timekeeping_shift_wall(const timespec64 *ts)
{
	if ((unsigned long)ts->tv_nsec >= (unsigned long)NSEC_PER_SEC)
		return -EINVAL;
	unsigned long flags = write_begin_locked();
	timekeeper *tk = &tk_core;
	accumulate_now(tk);
	timespec64 tmp = timespec64_add(wall_now(tk), *ts);
	int ret = 0;
	if (timespec64_compare(&tk->wall_to_mono, ts) > 0 || !timespec64_valid_settod(&tmp)) {
		ret = -EINVAL;
	} else {
		set_wall(tk, tmp);
		set_wall_to_mono(tk, timespec64_sub(tk->wall_to_mono, *ts));
	}
	publish(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_end_locked(flags);
	return ret;
}

void timekeeping_apply_rtc_local_offset()
{
	if (sys_tz.tz_minuteswest == 0)
		return;
	rtc_keeps_local_time = true;
	timespec64 adjust = {(time64_t)sys_tz.tz_minuteswest * 60, 0};
	timekeeping_shift_wall(&adjust);
}

void timekeeping_tick_update() { accumulate(true); }
bool timekeeping_freq_changed() { return accumulate(false); }

namespace {
// Runs with every other CPU stopped (here: interrupts off, one CPU up).
int switch_clock(clocksource *cs)
{
	if (cs->enable && cs->enable(cs))
		return -1;
	unsigned long flags = write_begin_locked();
	timekeeper *tk = &tk_core;
	clocksource *old = tk->mono.clock;
	accumulate_now(tk);
	install_clock(tk, cs);
	publish(tk, TK_CLEAR_NTP | TK_MIRROR | TK_CLOCK_WAS_SET);
	write_end_locked(flags);
	if (old && old != cs && old->disable)
		old->disable(old);
	return 0;
}
} // namespace

int timekeeping_change_clocksource(clocksource *cs)
{
	if (tk_core.mono.clock == cs)
		return 0;
	// Nothing may read the counter of a half-installed clock. Until other
	// CPUs can be stopped, the switch is only safe with one CPU online.
	WARN_ON_ONCE(cpumask_weight(cpu_online_mask) > 1);
	unsigned long flags;
	local_irq_save(flags);
	switch_clock(cs);
	local_irq_restore(flags);
	return tk_core.mono.clock == cs ? 0 : -1;
}

void timekeeping_init()
{
	timespec64 wall = {0, 0};
	persistent_clock_read(&wall);
	if (timespec64_valid_settod(&wall) && timespec64_to_ns(&wall) > 0) {
		persistent_clock_present = true;
	} else if (timespec64_to_ns(&wall) != 0) {
		pr_warn("Persistent clock returned invalid value");
		wall = {0, 0};
	}
	timespec64 boot = {0, 0};
	timespec64 wall_to_mono = timespec64_sub(boot, wall);

	unsigned long flags = write_begin_locked();
	timekeeper *tk = &tk_core;
	ntp_init();
	clocksource *cs = clocksource_default_clock();
	if (cs->enable)
		cs->enable(cs);
	install_clock(tk, cs);
	set_wall(tk, wall);
	tk->raw_seconds = 0;
	tk->raw.shifted_nsec = 0;
	set_wall_to_mono(tk, wall_to_mono);
	publish(tk, TK_MIRROR | TK_CLOCK_WAS_SET);
	write_end_locked(flags);
}

// ---- the 64-bit tick count ----
u64 jiffies_64 = 0;
namespace {
u32 jiffies_seq;
}

u64 get_jiffies_64()
{
	u64 ret;
	u32 s;
	do {
		while ((s = __atomic_load_n(&jiffies_seq, __ATOMIC_ACQUIRE)) & 1)
			__builtin_ia32_pause();
		ret = *(volatile u64 *)&jiffies_64;
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
	} while (__atomic_load_n(&jiffies_seq, __ATOMIC_RELAXED) != s);
	return ret;
}

void jiffies_advance(unsigned long ticks)
{
	__atomic_store_n(&jiffies_seq, jiffies_seq + 1, __ATOMIC_RELEASE);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	// Readers retry around the sequence count; the write needs no atomics.
	*(volatile u64 *)&jiffies_64 = jiffies_64 + ticks;
#ifdef __VORIX_HOST__
	// Host builds keep jiffies as a variable of its own.
	jiffies = (unsigned long)jiffies_64;
#endif
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&jiffies_seq, jiffies_seq + 1, __ATOMIC_RELEASE);
}
} // namespace vorix

#ifndef __VORIX_HOST__
// jiffies is the low word of jiffies_64 (little-endian), one object.
asm(".globl _ZN5vorix7jiffiesE\n\t.set _ZN5vorix7jiffiesE, _ZN5vorix10jiffies_64E");
#endif
