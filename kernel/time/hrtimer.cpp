// High-resolution timer queues: eight clock bases per CPU, ordered by hard
// expiry; starting, cancelling and forwarding timers, and running the due
// ones with the base lock dropped around each callback.
#include <vorix/bug.h>
#include <vorix/hrtimer.h>
#include <vorix/cpumask.h>
#include <vorix/interrupt.h>
#include <vorix/irqflags.h>
#include <vorix/math64.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/time64.h>
#include <vorix/timekeeping.h>

namespace vorix {
struct hrtimer_cpu_record;

struct hrtimer_clock_queue {
	hrtimer_cpu_record *cpu_record;
	u32 index;
	s32 clockid;
	u32 seq;
	hrtimer *running;
	timerqueue_head active;
	ktime_t (*get_time)();
	ktime_t offset;
};

struct hrtimer_cpu_record {
	spinlock_t lock;
	unsigned int cpu;
	u32 busy_queues;
	unsigned int clock_set_seen;
	bool hres_active;
	bool in_interrupt_run;
	bool hang_seen;
	bool soft_raised;
	bool online;
	u32 nr_events;
	u16 nr_retries;
	u16 nr_hangs;
	u32 max_hang_time;
	ktime_t expires_next;
	hrtimer *next_timer;
	ktime_t soft_expiry_next;
	hrtimer *soft_next_timer;
	hrtimer_clock_queue clock_queues[HRTIMER_MAX_CLOCK_BASES];
};

u32 hrtimer_resolution = 1000000;

namespace {
constexpr u32 MASK_HARD = 0x0F;
constexpr u32 MASK_SOFT = 0xF0;
constexpr u8 STATE_INACTIVE = 0;
constexpr u8 STATE_ENQUEUED = 1;

DEFINE_PER_CPU(hrtimer_cpu_record, hrtimer_bases);
// Stands in a timer's base pointer while it moves between CPUs.
hrtimer_clock_queue migration_base;

ktime_t get_real() { return ktime_get_real(); }
ktime_t get_boot() { return ktime_get_boottime(); }
ktime_t get_tai() { return ktime_get_clocktai(); }
ktime_t (*const base_clock[4])() = {ktime_get, get_real, get_boot, get_tai};
const s32 base_clockid[4] = {CLOCK_MONOTONIC, CLOCK_REALTIME, CLOCK_BOOTTIME, CLOCK_TAI};

int clockid_to_index(s32 id)
{
	switch (id) {
	case CLOCK_REALTIME:
		return 1;
	case CLOCK_MONOTONIC:
		return 0;
	case CLOCK_BOOTTIME:
		return 2;
	case CLOCK_TAI:
		return 3;
	}
	WARN(1, "Invalid clockid %d. Using MONOTONIC\n", id);
	return 0;
}

hrtimer_cpu_record *this_record() { return per_cpu_ptr(&hrtimer_bases, smp_processor_id()); }

hrtimer_clock_queue *lock_base(const hrtimer *timer, unsigned long *flags)
{
	for (;;) {
		hrtimer_clock_queue *base = __atomic_load_n(&timer->clock_queue, __ATOMIC_ACQUIRE);
		if (base == &migration_base) {
			__builtin_ia32_pause();
			continue;
		}
		spin_lock_irqsave(&base->cpu_record->lock, *flags);
		if (__atomic_load_n(&timer->clock_queue, __ATOMIC_RELAXED) == base)
			return base;
		spin_unlock_irqrestore(&base->cpu_record->lock, *flags);
	}
}

ktime_t refresh_offsets(hrtimer_cpu_record *cpu_base)
{
	hrtimer_clock_queue *q = cpu_base->clock_queues;
	ktime_t now = ktime_get_mono_and_offsets(&cpu_base->clock_set_seen, &q[1].offset, &q[2].offset,
						 &q[3].offset);
	q[5].offset = q[1].offset;
	q[6].offset = q[2].offset;
	q[7].offset = q[3].offset;
	return now;
}

bool enqueue(hrtimer *timer, hrtimer_clock_queue *base)
{
	WARN_ON_ONCE(!base->cpu_record->online);
	base->cpu_record->busy_queues |= 1u << base->index;
	__atomic_store_n(&timer->state, STATE_ENQUEUED, __ATOMIC_RELAXED);
	return timerqueue_add(&base->active, &timer->node);
}

ktime_t next_event_in(hrtimer_cpu_record *cpu_base, const hrtimer *exclude, u32 mask, ktime_t limit)
{
	u32 active = cpu_base->busy_queues & mask;
	while (active) {
		unsigned int idx = __builtin_ctz(active);
		active &= active - 1;
		hrtimer_clock_queue *base = &cpu_base->clock_queues[idx];
		timerqueue_node *next = timerqueue_getnext(&base->active);
		hrtimer *timer = container_of(next, hrtimer, node);
		if (timer == exclude) {
			next = timerqueue_iterate_next(next);
			if (!next)
				continue;
			timer = container_of(next, hrtimer, node);
		}
		ktime_t expires = timer->node.expires - base->offset;
		if (expires < limit) {
			limit = expires;
			if (!exclude) {
				if (timer->soft)
					cpu_base->soft_next_timer = timer;
				else
					cpu_base->next_timer = timer;
			}
		}
	}
	return limit < 0 ? 0 : limit;
}

ktime_t update_next(hrtimer_cpu_record *cpu_base)
{
	if (cpu_base->soft_raised) {
		cpu_base->next_timer = nullptr;
		return next_event_in(cpu_base, nullptr, MASK_HARD, KTIME_MAX);
	}
	cpu_base->soft_next_timer = nullptr;
	ktime_t soft = next_event_in(cpu_base, nullptr, MASK_SOFT, KTIME_MAX);
	cpu_base->soft_expiry_next = soft;
	cpu_base->next_timer = nullptr;
	ktime_t hard = next_event_in(cpu_base, nullptr, MASK_HARD, KTIME_MAX);
	if (soft < hard) {
		cpu_base->next_timer = cpu_base->soft_next_timer;
		return soft;
	}
	return hard;
}

void reprogram_cpu(hrtimer_cpu_record *cpu_base, bool skip_if_same)
{
	ktime_t t = update_next(cpu_base);
	if (skip_if_same && t == cpu_base->expires_next)
		return;
	cpu_base->expires_next = t;
	// Device programming comes with high-resolution mode; until then the
	// tick runs the queues.
}

void reprogram_for(hrtimer *timer, bool reprogram)
{
	hrtimer_cpu_record *cpu_base = this_record();
	hrtimer_clock_queue *base = timer->clock_queue;
	WARN_ON_ONCE(timer->node.expires < 0);
	ktime_t t = timer->node.expires - base->offset;
	if (t < 0)
		t = 0;
	if (timer->soft) {
		if (cpu_base->soft_raised || t >= cpu_base->soft_expiry_next)
			return;
		cpu_base->soft_next_timer = timer;
		cpu_base->soft_expiry_next = t;
		if (!(t < cpu_base->expires_next && reprogram))
			return;
	}
	if (base->cpu_record != cpu_base)
		return;
	if (t >= cpu_base->expires_next || cpu_base->in_interrupt_run)
		return;
	cpu_base->next_timer = timer;
	cpu_base->expires_next = t;
}

void remove(hrtimer *timer, hrtimer_clock_queue *base, u8 newstate, bool reprogram)
{
	u8 state = timer->state;
	__atomic_store_n(&timer->state, newstate, __ATOMIC_RELAXED);
	if (!(state & STATE_ENQUEUED))
		return;
	if (!timerqueue_del(&base->active, &timer->node))
		base->cpu_record->busy_queues &= ~(1u << base->index);
	if (reprogram && timer == base->cpu_record->next_timer)
		reprogram_cpu(base->cpu_record, true);
}

void run_expired(hrtimer_cpu_record *cpu_base, ktime_t now, unsigned long flags, u32 mask)
{
	u32 active = cpu_base->busy_queues & mask;
	while (active) {
		unsigned int idx = __builtin_ctz(active);
		active &= active - 1;
		hrtimer_clock_queue *base = &cpu_base->clock_queues[idx];
		ktime_t basenow = now + base->offset;
		timerqueue_node *node;
		while ((node = timerqueue_getnext(&base->active))) {
			hrtimer *timer = container_of(node, hrtimer, node);
			// Inside the window: batching lets soft expiries run early.
			if (basenow < timer->softexpires)
				break;
			__atomic_store_n(&base->seq, base->seq + 1, __ATOMIC_RELEASE);
			base->running = timer;
			__atomic_store_n(&base->seq, base->seq + 1, __ATOMIC_RELEASE);
			remove(timer, base, STATE_INACTIVE, false);
			hrtimer_restart (*fn)(hrtimer *) = timer->function;
			spin_unlock_irqrestore(&cpu_base->lock, flags);
			hrtimer_restart r = fn(timer);
			spin_lock_irq(&cpu_base->lock);
			if (r != HRTIMER_NORESTART && !(timer->state & STATE_ENQUEUED))
				enqueue(timer, base);
			__atomic_store_n(&base->seq, base->seq + 1, __ATOMIC_RELEASE);
			__atomic_store_n(&base->seq, base->seq + 1, __ATOMIC_RELEASE);
			WARN_ON_ONCE(base->running != timer);
			base->running = nullptr;
		}
	}
}
} // namespace

void hrtimer_init(hrtimer *timer, s32 clock_id, u32 mode)
{
	memset(timer, 0, sizeof(*timer));
	bool softtimer = mode & HRTIMER_MODE_SOFT;
	int base = softtimer ? 4 : 0;
	// A relative real-time timer must not follow clock steps.
	if (clock_id == CLOCK_REALTIME && (mode & HRTIMER_MODE_REL))
		clock_id = CLOCK_MONOTONIC;
	base += clockid_to_index(clock_id);
	timer->soft = softtimer;
	timer->hard = !!(mode & HRTIMER_MODE_HARD);
	// Any CPU's base will do until the timer is started.
	timer->clock_queue = &per_cpu_ptr(&hrtimer_bases, raw_smp_processor_id())->clock_queues[base];
	timerqueue_init(&timer->node);
}

ktime_t hrtimer_cb_get_time(const hrtimer *timer) { return timer->clock_queue->get_time(); }

void hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, u64 delta_ns, u32 mode)
{
	if (WARN_ON_ONCE(!timer->function))
		return;
	WARN_ON_ONCE(!(mode & HRTIMER_MODE_SOFT) != !timer->soft);
	unsigned long flags;
	hrtimer_clock_queue *base = lock_base(timer, &flags);
	hrtimer_cpu_record *this_base = this_record();
	bool was_armed = false;
	if (timer->state & STATE_ENQUEUED) {
		// Stays "queued" meanwhile, so hrtimer_active never sees a gap.
		remove(timer, base, STATE_ENQUEUED, base->cpu_record == this_base);
		was_armed = true;
	}
	(void)was_armed;
	if (mode & HRTIMER_MODE_REL)
		tim = ktime_add_safe(tim, base->get_time());
	timer->softexpires = tim;
	timer->node.expires = ktime_add_safe(tim, (ktime_t)(delta_ns > (u64)KTIME_MAX ? KTIME_MAX : delta_ns));

	// Timers stay on the arming CPU (no migration without tickless idle);
	// one armed elsewhere comes here unless its callback is running.
	hrtimer_clock_queue *target = &this_base->clock_queues[base->index];
	if (target != base && base->running != timer) {
		__atomic_store_n(&timer->clock_queue, &migration_base, __ATOMIC_RELEASE);
		spin_unlock(&base->cpu_record->lock);
		spin_lock(&this_base->lock);
		__atomic_store_n(&timer->clock_queue, target, __ATOMIC_RELEASE);
		base = target;
	}
	bool first = enqueue(timer, base);
	if (first && base->cpu_record == this_base && !this_base->in_interrupt_run)
		reprogram_for(timer, true);
	spin_unlock_irqrestore(&base->cpu_record->lock, flags);
}

int hrtimer_try_to_cancel(hrtimer *timer)
{
	if (!hrtimer_active(timer))
		return 0;
	unsigned long flags;
	hrtimer_clock_queue *base = lock_base(timer, &flags);
	int ret = -1;
	if (base->running != timer) {
		ret = 0;
		if (timer->state & STATE_ENQUEUED) {
			remove(timer, base, STATE_INACTIVE, base->cpu_record == this_record());
			ret = 1;
		}
	}
	spin_unlock_irqrestore(&base->cpu_record->lock, flags);
	return ret;
}

int hrtimer_cancel(hrtimer *timer)
{
	for (;;) {
		int ret = hrtimer_try_to_cancel(timer);
		if (ret >= 0)
			return ret;
		__builtin_ia32_pause();
	}
}

bool hrtimer_active(const hrtimer *timer)
{
	for (;;) {
		hrtimer_clock_queue *base = __atomic_load_n(&timer->clock_queue, __ATOMIC_ACQUIRE);
		u32 seq = __atomic_load_n(&base->seq, __ATOMIC_ACQUIRE);
		if (seq & 1) {
			__builtin_ia32_pause();
			continue;
		}
		if (__atomic_load_n(&timer->state, __ATOMIC_RELAXED) != STATE_INACTIVE ||
		    __atomic_load_n(&base->running, __ATOMIC_RELAXED) == timer)
			return true;
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		if (__atomic_load_n(&base->seq, __ATOMIC_RELAXED) == seq &&
		    __atomic_load_n(&timer->clock_queue, __ATOMIC_RELAXED) == base)
			return false;
	}
}

s64 __ktime_divns(ktime_t kt, s64 div)
{
	bool neg = kt < 0;
	u64 dclc = neg ? -(u64)kt : (u64)kt;
	u64 d = (u64)div;
	// Shift both until the divisor fits 32 bits.
	while (d >> 32) {
		d >>= 1;
		dclc >>= 1;
	}
	dclc = div_u64(dclc, (u32)d);
	return neg ? -(s64)dclc : (s64)dclc;
}

u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval)
{
	ktime_t delta = now - timer->node.expires;
	if (delta < 0)
		return 0;
	if (WARN_ON(timer->state & STATE_ENQUEUED))
		return 0;
	if (interval < (ktime_t)hrtimer_resolution)
		interval = hrtimer_resolution;
	u64 orun = 1;
	if (delta >= interval) {
		s64 incr = interval;
		orun = (u64)__ktime_divns(delta, incr);
		timer->node.expires = ktime_add_safe(timer->node.expires, incr * (s64)orun);
		timer->softexpires = ktime_add_safe(timer->softexpires, incr * (s64)orun);
		if (timer->node.expires > now)
			return orun;
		orun++;
	}
	timer->node.expires = ktime_add_safe(timer->node.expires, interval);
	timer->softexpires = ktime_add_safe(timer->softexpires, interval);
	return orun;
}

ktime_t __hrtimer_get_remaining(const hrtimer *timer, bool)
{
	unsigned long flags;
	hrtimer_clock_queue *base = lock_base(timer, &flags);
	ktime_t rem = timer->node.expires - base->get_time();
	spin_unlock_irqrestore(&base->cpu_record->lock, flags);
	return rem;
}

void hrtimer_softirq_handler()
{
	hrtimer_cpu_record *cpu_base = this_record();
	unsigned long flags;
	spin_lock_irqsave(&cpu_base->lock, flags);
	ktime_t now = refresh_offsets(cpu_base);
	run_expired(cpu_base, now, flags, MASK_SOFT);
	cpu_base->soft_raised = false;
	cpu_base->soft_next_timer = nullptr;
	next_event_in(cpu_base, nullptr, MASK_SOFT, KTIME_MAX);
	if (cpu_base->soft_next_timer)
		reprogram_for(cpu_base->soft_next_timer, true);
	spin_unlock_irqrestore(&cpu_base->lock, flags);
}

void hrtimer_tick_run()
{
	hrtimer_cpu_record *cpu_base = this_record();
	if (cpu_base->hres_active)
		return;
	unsigned long flags;
	spin_lock_irqsave(&cpu_base->lock, flags);
	ktime_t now = refresh_offsets(cpu_base);
	if (now >= cpu_base->soft_expiry_next) {
		cpu_base->soft_expiry_next = KTIME_MAX;
		cpu_base->soft_raised = true;
		softirq_raise_irqsave(HRTIMER_SOFTIRQ);
	}
	run_expired(cpu_base, now, flags, MASK_HARD);
	spin_unlock_irqrestore(&cpu_base->lock, flags);
}

ktime_t hrtimer_next_event_for_wheel()
{
	hrtimer_cpu_record *cpu_base = this_record();
	unsigned long flags;
	spin_lock_irqsave(&cpu_base->lock, flags);
	ktime_t expires = KTIME_MAX;
	if (!cpu_base->hres_active) {
		u32 mask = cpu_base->soft_raised ? MASK_HARD : (MASK_HARD | MASK_SOFT);
		expires = next_event_in(cpu_base, nullptr, mask, KTIME_MAX);
	}
	spin_unlock_irqrestore(&cpu_base->lock, flags);
	return expires;
}

ktime_t hrtimer_next_event_excluding(hrtimer *exclude)
{
	hrtimer_cpu_record *cpu_base = this_record();
	unsigned long flags;
	spin_lock_irqsave(&cpu_base->lock, flags);
	ktime_t expires = KTIME_MAX;
	if (cpu_base->hres_active) {
		u32 mask = cpu_base->soft_raised ? MASK_HARD : (MASK_HARD | MASK_SOFT);
		expires = next_event_in(cpu_base, exclude, mask, KTIME_MAX);
	}
	spin_unlock_irqrestore(&cpu_base->lock, flags);
	return expires;
}

int hrtimer_cpu_bring_online(unsigned int cpu)
{
	hrtimer_cpu_record *cpu_base = per_cpu_ptr(&hrtimer_bases, cpu);
	for (unsigned int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		hrtimer_clock_queue *q = &cpu_base->clock_queues[i];
		q->cpu_record = cpu_base;
		q->index = i;
		q->clockid = base_clockid[i & 3];
		q->get_time = base_clock[i & 3];
		q->running = nullptr;
		timerqueue_init_head(&q->active);
	}
	cpu_base->cpu = cpu;
	cpu_base->clock_set_seen = ~0u;
	cpu_base->busy_queues = 0;
	cpu_base->hres_active = false;
	cpu_base->hang_seen = false;
	cpu_base->soft_raised = false;
	cpu_base->expires_next = KTIME_MAX;
	cpu_base->soft_expiry_next = KTIME_MAX;
	cpu_base->next_timer = cpu_base->soft_next_timer = nullptr;
	cpu_base->online = true;
	return 0;
}

namespace {
void run_hrtimer_softirq(softirq_vector_entry *) { hrtimer_softirq_handler(); }
} // namespace

void hrtimers_init()
{
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		spin_lock_init(&per_cpu_ptr(&hrtimer_bases, cpu)->lock);
	hrtimer_cpu_bring_online(smp_processor_id());
	softirq_register_handler(HRTIMER_SOFTIRQ, run_hrtimer_softirq);
}
} // namespace vorix
