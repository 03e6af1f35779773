// The timer wheel: per-CPU bases of 576 hashed buckets over nine levels of
// growing granularity. Arming files a timer in one bucket; the expiry pass
// jumps the base clock straight to the next non-empty bucket and collects
// only the buckets of the current clock position on each level.
#include <vorix/bitops.h>
#include <vorix/delay.h>
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/find.h>
#include <vorix/hardirq.h>
#include <vorix/hrtimer.h>
#include <vorix/init.h>
#include <vorix/interrupt.h>
#include <vorix/irqflags.h>
#include <vorix/sched.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>
#include <vorix/timer.h>

namespace vorix {
namespace {
wheel_timer *const TIMER_POISON = reinterpret_cast<wheel_timer *>(0x122);
constexpr unsigned int BASE_STD = 0;
constexpr unsigned int BASE_DEF = 1;
constexpr unsigned int NR_BASES = 2;
constexpr u32 KEEP_ON_BASE_CHANGE = 0xFFF80000;
constexpr u32 KEEP_ON_BUCKET_CHANGE = 0x003FFFFF;
constexpr unsigned int BITS_PER_LONG_ = sizeof(unsigned long) * 8;

struct alignas(64) timer_wheel_base {
	spinlock_t lock;
	wheel_timer *running;
	u32 clk;
	u32 earliest_expiry;
	unsigned int cpu;
	bool rescan_needed;
	bool idle;
	bool any_pending;
	unsigned long pending_bits[WHEEL_SIZE / BITS_PER_LONG_];
	wheel_timer *buckets[WHEEL_SIZE];
};

DEFINE_PER_CPU(timer_wheel_base[NR_BASES], timer_bases);

timer_wheel_base *base_of(unsigned int cpu, u32 tflags)
{
	return &per_cpu_ptr(&timer_bases, cpu)[0][(tflags & WHEEL_TIMER_DEFERRABLE) ? BASE_DEF : BASE_STD];
}

// The first distance level lvl does not hold (the lowest of level lvl + 1):
// one granule short of 64, so that a timer never wraps around its level.
constexpr u32 level_limit(unsigned int lvl)
{
	return 63u << (WHEEL_LVL_CLK_SHIFT * lvl);
}

void base_reset(timer_wheel_base *base, unsigned int cpu)
{
	base->cpu = cpu;
	base->clk = jiffies;
	base->earliest_expiry = base->clk + WHEEL_NEXT_NONE;
	base->any_pending = base->rescan_needed = base->idle = false;
}

void timer_base_catch_up(timer_wheel_base *base)
{
	u32 jnow = jiffies;
	if (!time_after(jnow, base->clk))
		return;
	if (time_before(jnow, base->earliest_expiry)) {
		base->clk = jnow;
	} else {
		// Never move the clock past a bucket that still holds timers.
		if (WARN_ON_ONCE(time_before(base->earliest_expiry, base->clk)))
			return;
		base->clk = base->earliest_expiry;
	}
}

void timer_base_insert(timer_wheel_base *base, wheel_timer *timer, timer_slot slot)
{
	wheel_timer **head = &base->buckets[slot.index];
	timer->next = *head;
	if (timer->next)
		timer->next->pprev = &timer->next;
	*head = timer;
	__atomic_store_n(&timer->pprev, head, __ATOMIC_RELAXED);
	__set_bit(slot.index, base->pending_bits);
	timer->flags = (timer->flags & KEEP_ON_BUCKET_CHANGE) | (slot.index << WHEEL_TIMER_INDEX_SHIFT);

	if (time_before(slot.slot_expiry, base->earliest_expiry)) {
		base->earliest_expiry = slot.slot_expiry;
		base->any_pending = true;
		base->rescan_needed = false;
	}
}

void detach_timer(wheel_timer *timer, bool clear_pending)
{
	wheel_timer **pprev = timer->pprev;
	*pprev = timer->next;
	if (timer->next)
		timer->next->pprev = pprev;
	timer->next = TIMER_POISON;
	if (clear_pending)
		__atomic_store_n(&timer->pprev, (wheel_timer **)nullptr, __ATOMIC_RELAXED);
}

int timer_unlink_if_pending(wheel_timer *timer, timer_wheel_base *base, bool clear_pending)
{
	if (!timer_pending(timer))
		return 0;
	unsigned int idx = timer->flags >> WHEEL_TIMER_INDEX_SHIFT;
	if (!timer->next && timer->pprev == &base->buckets[idx]) {
		__clear_bit(idx, base->pending_bits);
		base->rescan_needed = true;
	}
	detach_timer(timer, clear_pending);
	return 1;
}

// Locks the base that holds the timer now; a timer on its way to another
// base is waited for.
timer_wheel_base *timer_base_lock(wheel_timer *timer, unsigned long *irqflags)
{
	for (;;) {
		u32 tf = __atomic_load_n(&timer->flags, __ATOMIC_ACQUIRE);
		if (tf & WHEEL_TIMER_MIGRATING) {
			__builtin_ia32_pause();
			continue;
		}
		timer_wheel_base *base = base_of(tf & WHEEL_TIMER_CPU_MASK, tf);
		spin_lock_irqsave(&base->lock, *irqflags);
		if (__atomic_load_n(&timer->flags, __ATOMIC_RELAXED) == tf)
			return base;
		spin_unlock_irqrestore(&base->lock, *irqflags);
	}
}

// Moves the timer's ownership to target while holding base's lock; returns
// with only the target's lock held.
timer_wheel_base *switch_base(wheel_timer *timer, timer_wheel_base *base, timer_wheel_base *target)
{
	__atomic_store_n(&timer->flags, timer->flags | WHEEL_TIMER_MIGRATING, __ATOMIC_RELEASE);
	spin_unlock(&base->lock);
	spin_lock(&target->lock);
	__atomic_store_n(&timer->flags, (timer->flags & KEEP_ON_BASE_CHANGE) | target->cpu,
			 __ATOMIC_RELEASE);
	return target;
}

// Timers stay on the arming CPU: moving them to a busier one only pays
// once idle CPUs stop their tick.
unsigned int pick_target_cpu(const wheel_timer *timer) { return smp_processor_id(); }

void timer_invoke_callback(wheel_timer *timer, void (*fn)(wheel_timer *), u32 baseclk)
{
	int count = preempt_count() & 0x7fffffff;
	(void)baseclk;
	fn(timer);
	int now = preempt_count() & 0x7fffffff;
	if (count != now) {
		WARN_ONCE(1, "timer: %pS preempt leak: %08x -> %08x\n", (void *)fn, count, now);
		// Give the callers below their own count back.
		if (now > count)
			preempt_count_sub(now - count);
		else
			preempt_count_add(count - now);
	}
}

void expire_list(timer_wheel_base *base, wheel_timer **head)
{
	u32 baseclk = base->clk - 1;
	while (*head) {
		wheel_timer *timer = *head;
		base->running = timer;
		detach_timer(timer, true);
		void (*fn)(wheel_timer *) = timer->function;
		if (WARN_ON_ONCE(!fn)) {
			base->running = nullptr;
			continue;
		}
		if (timer->flags & WHEEL_TIMER_IRQSAFE) {
			spin_unlock(&base->lock);
			timer_invoke_callback(timer, fn, baseclk);
			spin_lock(&base->lock);
		} else {
			spin_unlock_irq(&base->lock);
			timer_invoke_callback(timer, fn, baseclk);
			spin_lock_irq(&base->lock);
		}
		base->running = nullptr;
	}
}

int collect_expired(timer_wheel_base *base, wheel_timer **heads)
{
	u32 clk = base->clk;
	int levels = 0;
	for (unsigned int lvl = 0; lvl < WHEEL_DEPTH; lvl++) {
		unsigned int idx = (clk & (WHEEL_LVL_SIZE - 1)) + lvl * WHEEL_LVL_SIZE;
		if (__test_and_clear_bit(idx, base->pending_bits)) {
			// Take the whole bucket: its first element points back at a
			// local head from now on.
			heads[lvl] = base->buckets[idx];
			base->buckets[idx] = nullptr;
			heads[lvl]->pprev = &heads[lvl];
			levels = lvl + 1;
		}
		// A higher level is due only when every lower clock bit is zero.
		if (clk & ((1u << WHEEL_LVL_CLK_SHIFT) - 1))
			break;
		clk >>= WHEEL_LVL_CLK_SHIFT;
	}
	return levels;
}

u32 timer_base_scan_next(timer_wheel_base *base)
{
	u32 next = base->clk + WHEEL_NEXT_NONE;
	u32 clk = base->clk;
	unsigned int shift = 0;
	for (unsigned int lvl = 0; lvl < WHEEL_DEPTH; lvl++, shift += WHEEL_LVL_CLK_SHIFT) {
		unsigned int offset = lvl * WHEEL_LVL_SIZE;
		unsigned int start = clk & (WHEEL_LVL_SIZE - 1);
		unsigned int end = offset + WHEEL_LVL_SIZE;
		unsigned long pos = _find_next_bit(base->pending_bits, end, offset + start);
		int dist = -1;
		if (pos < end) {
			dist = pos - start - offset;
		} else {
			pos = _find_next_bit(base->pending_bits, offset + start, offset);
			if (pos < offset + start)
				dist = pos + WHEEL_LVL_SIZE - start - offset;
		}
		if (dist >= 0) {
			u32 candidate = (clk + dist) << shift;
			if (time_before(candidate, next))
				next = candidate;
			// A hit within this level's remaining granule of the level
			// above cannot be beaten by any higher level.
			if ((unsigned int)dist <= ((8 - (clk & 7)) & 7))
				break;
		}
		clk = (clk >> WHEEL_LVL_CLK_SHIFT) + ((clk & 7) ? 1 : 0);
	}
	base->rescan_needed = false;
	base->any_pending = next != base->clk + WHEEL_NEXT_NONE;
	return next;
}

void timer_base_expire(timer_wheel_base *base)
{
	if (time_before(jiffies, __atomic_load_n(&base->earliest_expiry, __ATOMIC_RELAXED)))
		return;
	spin_lock_irq(&base->lock);
	while (time_after_eq(jiffies, base->clk) && time_after_eq(jiffies, base->earliest_expiry)) {
		wheel_timer *heads[WHEEL_DEPTH] = {};
		base->clk = base->earliest_expiry;
		int levels = collect_expired(base, heads);
		base->clk++;
		bool had_pending = base->any_pending, stale = base->rescan_needed;
		base->earliest_expiry = timer_base_scan_next(base);
		WARN_ON_ONCE(!levels && !stale && had_pending);
		while (levels--)
			expire_list(base, &heads[levels]);
	}
	spin_unlock_irq(&base->lock);
}

int timer_delete_wait(wheel_timer *timer, bool shutdown)
{
	// Only a timer whose callback runs with interrupts off can be waited
	// for from an interrupt without risking a deadlock on this CPU.
	WARN_ON(in_hardirq() && !(timer->flags & WHEEL_TIMER_IRQSAFE));
	for (;;) {
		unsigned long irqflags;
		timer_wheel_base *base = timer_base_lock(timer, &irqflags);
		int ret;
		if (base->running == timer) {
			ret = -1;
		} else {
			ret = timer_unlink_if_pending(timer, base, true);
			if (shutdown)
				timer->function = nullptr;
		}
		spin_unlock_irqrestore(&base->lock, irqflags);
		if (ret >= 0)
			return ret;
		__builtin_ia32_pause();
	}
}
} // namespace

timer_slot timer_wheel_slot(u32 expires, u32 clk)
{
	s32 delta = (s32)(expires - clk);
	if (delta < 0)
		return {clk & (WHEEL_LVL_SIZE - 1), clk};
	if ((u32)delta >= WHEEL_TIMEOUT_CUTOFF)
		expires = clk + WHEEL_TIMEOUT_MAX;
	u32 d = expires - clk;
	unsigned int lvl = 0;
	while (lvl < WHEEL_DEPTH - 1 && d >= level_limit(lvl))
		lvl++;
	unsigned int shift = lvl * WHEEL_LVL_CLK_SHIFT;
	// One granule up: no timer is run before its expiry, at level 0 too.
	u32 g = (expires >> shift) + 1;
	return {lvl * WHEEL_LVL_SIZE + (g & (WHEEL_LVL_SIZE - 1)), g << shift};
}

void init_timer_key(wheel_timer *timer, void (*function)(wheel_timer *), u32 flags)
{
	if (WARN_ON_ONCE(flags & ~WHEEL_TIMER_INIT_FLAGS))
		flags &= WHEEL_TIMER_INIT_FLAGS;
	timer->pprev = nullptr;
	timer->next = nullptr;
	timer->function = function;
	// Any CPU will do as the first home: the arming call moves it.
	timer->flags = flags | raw_smp_processor_id();
}

int timer_modify_core(wheel_timer *timer, u32 expires, int options)
{
	timer_wheel_base *base, *target;
	unsigned long irqflags;
	timer_slot slot = {~0u, 0};
	u32 slot_clk = 0;
	int ret = 0;

	if (!(options & TIMER_MODIFY_NOT_PENDING) && timer_pending(timer)) {
		// Unchanged or (when only reducing) later: nothing to do, no lock.
		if (timer->expires == expires)
			return 1;
		if ((options & TIMER_MODIFY_REDUCE) && !time_before(expires, timer->expires))
			return 1;
		base = timer_base_lock(timer, &irqflags);
		if (!timer->function) {
			spin_unlock_irqrestore(&base->lock, irqflags);
			return 0;
		}
		timer_base_catch_up(base);
		if (timer_pending(timer) && (options & TIMER_MODIFY_REDUCE) &&
		    !time_after(timer->expires, expires)) {
			spin_unlock_irqrestore(&base->lock, irqflags);
			return 1;
		}
		slot = timer_wheel_slot(expires, base->clk);
		slot_clk = base->clk;
		// Same bucket: only the expiry changes.
		if (timer_pending(timer) && slot.index == (timer->flags >> WHEEL_TIMER_INDEX_SHIFT)) {
			if (!(options & TIMER_MODIFY_REDUCE) || time_before(expires, timer->expires))
				timer->expires = expires;
			spin_unlock_irqrestore(&base->lock, irqflags);
			return 1;
		}
	} else {
		base = timer_base_lock(timer, &irqflags);
		if (!timer->function) {
			spin_unlock_irqrestore(&base->lock, irqflags);
			return 0;
		}
		timer_base_catch_up(base);
	}

	ret = timer_unlink_if_pending(timer, base, false);
	if (!ret && (options & TIMER_MODIFY_PENDING_ONLY)) {
		spin_unlock_irqrestore(&base->lock, irqflags);
		return 0;
	}

	target = base_of(pick_target_cpu(timer), timer->flags);
	if (base != target) {
		// A running callback keeps its timer here, so that it never runs
		// on two CPUs at once.
		if (base->running != timer) {
			base = switch_base(timer, base, target);
			timer_base_catch_up(base);
		}
	}

	timer->expires = expires;
	if (slot.index == ~0u || slot_clk != base->clk)
		slot = timer_wheel_slot(expires, base->clk);
	timer_base_insert(base, timer, slot);
	spin_unlock_irqrestore(&base->lock, irqflags);
	return ret;
}

void add_timer(wheel_timer *timer)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	timer_modify_core(timer, timer->expires, TIMER_MODIFY_NOT_PENDING);
}

void add_timer_on(wheel_timer *timer, unsigned int cpu)
{
	if (WARN_ON_ONCE(timer_pending(timer)))
		return;
	unsigned long irqflags;
	timer_wheel_base *base = timer_base_lock(timer, &irqflags);
	if (!timer->function) {
		spin_unlock_irqrestore(&base->lock, irqflags);
		return;
	}
	timer_wheel_base *target = base_of(cpu, timer->flags);
	if (base != target)
		base = switch_base(timer, base, target);
	timer_base_catch_up(base);
	timer_base_insert(base, timer, timer_wheel_slot(timer->expires, base->clk));
	spin_unlock_irqrestore(&base->lock, irqflags);
}

int timer_delete(wheel_timer *timer)
{
	if (!timer_pending(timer))
		return 0;
	unsigned long irqflags;
	timer_wheel_base *base = timer_base_lock(timer, &irqflags);
	int ret = timer_unlink_if_pending(timer, base, true);
	spin_unlock_irqrestore(&base->lock, irqflags);
	return ret;
}

int try_to_del_timer_sync(wheel_timer *timer)
{
	unsigned long irqflags;
	timer_wheel_base *base = timer_base_lock(timer, &irqflags);
	int ret = -1;
	if (base->running != timer)
		ret = timer_unlink_if_pending(timer, base, true);
	spin_unlock_irqrestore(&base->lock, irqflags);
	return ret;
}

int timer_delete_sync(wheel_timer *timer) { return timer_delete_wait(timer, false); }
int timer_shutdown_sync(wheel_timer *timer) { return timer_delete_wait(timer, true); }

int timer_shutdown(wheel_timer *timer)
{
	unsigned long irqflags;
	timer_wheel_base *base = timer_base_lock(timer, &irqflags);
	int ret = timer_unlink_if_pending(timer, base, true);
	timer->function = nullptr;
	spin_unlock_irqrestore(&base->lock, irqflags);
	return ret;
}

void timer_run_bases(unsigned int cpu)
{
	timer_base_expire(base_of(cpu, 0));
	timer_base_expire(base_of(cpu, WHEEL_TIMER_DEFERRABLE));
}

void timer_softirq_handler() { timer_run_bases(smp_processor_id()); }

namespace {
void run_timer_softirq(softirq_vector_entry *) { timer_softirq_handler(); }
} // namespace

void timer_tick_account(bool in_user_mode)
{
	// Process-time accounting and the RCU tick join as those layers arrive.
	(void)in_user_mode;
	hrtimer_tick_run();
	sched_periodic_tick();
	if (timer_bases_due())
		softirq_raise_irqsave(TIMER_SOFTIRQ);
}

bool timer_bases_due()
{
	unsigned int cpu = smp_processor_id();
	return time_after_eq(jiffies, base_of(cpu, 0)->earliest_expiry) ||
	       time_after_eq(jiffies, base_of(cpu, WHEEL_TIMER_DEFERRABLE)->earliest_expiry);
}

int timer_wheel_cpu_prepare(unsigned int cpu)
{
	for (unsigned int b = 0; b < NR_BASES; b++)
		base_reset(&per_cpu_ptr(&timer_bases, cpu)[0][b], cpu);
	return 0;
}

int timer_wheel_cpu_dead(unsigned int cpu)
{
	for (unsigned int b = 0; b < NR_BASES; b++) {
		preempt_disable();
		timer_wheel_base *old_base = &per_cpu_ptr(&timer_bases, cpu)[0][b];
		timer_wheel_base *new_base = &per_cpu_ptr(&timer_bases, smp_processor_id())[0][b];
		spin_lock_irq(&new_base->lock);
		spin_lock(&old_base->lock);
		timer_base_catch_up(new_base);
		WARN_ON_ONCE(old_base->running);
		old_base->running = nullptr;
		for (unsigned int i = 0; i < WHEEL_SIZE; i++) {
			while (wheel_timer *timer = old_base->buckets[i]) {
				detach_timer(timer, false);
				timer->flags = (timer->flags & KEEP_ON_BASE_CHANGE) | new_base->cpu;
				timer_base_insert(new_base, timer, timer_wheel_slot(timer->expires, new_base->clk));
			}
			__clear_bit(i, old_base->pending_bits);
		}
		old_base->rescan_needed = true;
		spin_unlock(&old_base->lock);
		spin_unlock_irq(&new_base->lock);
		preempt_enable();
	}
	return 0;
}

void init_timers()
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		for (unsigned int b = 0; b < NR_BASES; b++)
			spin_lock_init(&per_cpu_ptr(&timer_bases, cpu)[0][b].lock);
		timer_wheel_cpu_prepare(cpu);
	}
	softirq_register_handler(TIMER_SOFTIRQ, run_timer_softirq);
}
namespace {
// Whole-second expiries, skewed by 3 jiffies per CPU so that the CPUs'
// batches do not all fire on the same tick; never a time in the past.
unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	int rem;
	j += cpu * 3;
	rem = j % HZ;
	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= cpu * 3;
	return time_after(j, jiffies) ? j : original;
}

unsigned long round_relative(unsigned long j, int cpu, bool force_up)
{
	unsigned long j0 = jiffies;
	unsigned long r = round_jiffies_common(j + j0, cpu, force_up);
	return time_after(r, j0) ? r - j0 : j;
}
} // namespace

unsigned long __round_jiffies(unsigned long j, int cpu) { return round_jiffies_common(j, cpu, false); }
unsigned long __round_jiffies_up(unsigned long j, int cpu) { return round_jiffies_common(j, cpu, true); }
unsigned long __round_jiffies_relative(unsigned long j, int cpu) { return round_relative(j, cpu, false); }
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu) { return round_relative(j, cpu, true); }
unsigned long round_jiffies(unsigned long j) { return __round_jiffies(j, smp_processor_id()); }
unsigned long round_jiffies_up(unsigned long j) { return __round_jiffies_up(j, smp_processor_id()); }
unsigned long round_jiffies_relative(unsigned long j) { return __round_jiffies_relative(j, smp_processor_id()); }
unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, smp_processor_id());
}
} // namespace vorix
