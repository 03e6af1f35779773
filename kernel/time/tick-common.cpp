// Tick devices: each CPU takes the best clock event device that can serve
// it, the periodic handler runs the tick, and exactly one CPU advances
// jiffies and timekeeping.
#include <vorix/bug.h>
#include <vorix/clockchips.h>
#include <vorix/delay.h>
#include <vorix/hardirq.h>
#include <vorix/jiffies.h>
#include <vorix/percpu.h>
#include <vorix/spinlock.h>
#include <vorix/timekeeping.h>
#include <vorix/timer.h>

namespace vorix {
int tick_jiffies_owner_cpu = -2;
bool (*tick_interrupted_user_mode)();

namespace {
constexpr s64 TICK_NSEC = 1000000;
DEFINE_PER_CPU(tick_device_slot, tick_cpu_device);
DEFINE_SPINLOCK(jiffies_update_lock);
u32 jiffies_update_seq;
ktime_t tick_next_period_time;

unsigned long read_jiffies() { return jiffies; }

void tick_periodic_step(unsigned int cpu)
{
	if ((int)cpu == tick_jiffies_owner_cpu) {
		spin_lock(&jiffies_update_lock);
		__atomic_store_n(&jiffies_update_seq, jiffies_update_seq + 1, __ATOMIC_RELEASE);
		tick_next_period_time += TICK_NSEC;
		jiffies_advance(1);
		__atomic_store_n(&jiffies_update_seq, jiffies_update_seq + 1, __ATOMIC_RELEASE);
		spin_unlock(&jiffies_update_lock);
		// Outside the jiffies lock: readers of time never wait on it.
		timekeeping_tick_update();
	}
	timer_tick_account(tick_interrupted_user_mode && tick_interrupted_user_mode());
}

bool device_serves_cpu(clock_event_dev *cur, clock_event_dev *newdev, unsigned int cpu)
{
	if (!cpumask_test_cpu(cpu, newdev->cpumask))
		return false;
	if (cpumask_equal(newdev->cpumask, cpumask_of(cpu)))
		return true;
	// A device of this CPU alone stays against a shared one.
	if (cur && cpumask_equal(cur->cpumask, cpumask_of(cpu)))
		return false;
	return true;
}

void tick_bind_device(tick_device_slot *td, clock_event_dev *newdev, unsigned int cpu)
{
	clock_event_dev *old = td->event_device;
	void (*handler)(clock_event_dev *) = nullptr;
	ktime_t next_event = 0;
	if (!old) {
		if (tick_jiffies_owner_cpu == -2) {
			tick_jiffies_owner_cpu = cpu;
			tick_next_period_time = ktime_get();
			calibrate_jiffies_read = read_jiffies;
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		handler = old->event_handler;
		next_event = old->next_event;
		old->event_handler = clockevents_noop_handler;
	}
	td->event_device = newdev;
	if (td->mode == TICKDEV_MODE_PERIODIC) {
		tick_start_periodic(newdev, false);
	} else {
		newdev->event_handler = handler;
		clockevents_set_state(newdev, CLOCK_EVT_STATE_ONESHOT);
		clockevents_program(newdev, next_event, true);
	}
}
} // namespace

tick_device_slot *tick_device_of(unsigned int cpu) { return per_cpu_ptr(&tick_cpu_device, cpu); }

ktime_t tick_next_period()
{
	ktime_t t;
	u32 s;
	do {
		while ((s = __atomic_load_n(&jiffies_update_seq, __ATOMIC_ACQUIRE)) & 1)
			__builtin_ia32_pause();
		t = tick_next_period_time;
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
	} while (__atomic_load_n(&jiffies_update_seq, __ATOMIC_RELAXED) != s);
	return t;
}

bool tick_device_better(clock_event_dev *cur, clock_event_dev *newdev)
{
	if (!(newdev->features & CLOCK_EVT_FEAT_ONESHOT)) {
		if (cur && (cur->features & CLOCK_EVT_FEAT_ONESHOT))
			return false;
		if (tick_device_of(smp_processor_id())->mode == TICKDEV_MODE_ONESHOT)
			return false;
	}
	return !cur || newdev->rating > cur->rating || !cpumask_equal(newdev->cpumask, cur->cpumask);
}

void tick_offer_device(clock_event_dev *newdev)
{
	unsigned int cpu = smp_processor_id();
	tick_device_slot *td = tick_device_of(cpu);
	clock_event_dev *cur = td->event_device;
	if (!device_serves_cpu(cur, newdev, cpu) || !tick_device_better(cur, newdev))
		return; // stays registered for a later user
	clockevents_swap_device(cur, newdev);
	tick_bind_device(td, newdev, cpu);
}

void tick_start_periodic(clock_event_dev *dev, bool broadcast)
{
	dev->event_handler = tick_periodic_handler;
	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return;
	if (dev->features & CLOCK_EVT_FEAT_PERIODIC) {
		clockevents_set_state(dev, CLOCK_EVT_STATE_PERIODIC);
		return;
	}
	// One-shot hardware emulates the period event by event.
	ktime_t next = tick_next_period();
	if (clockevents_set_state(dev, CLOCK_EVT_STATE_ONESHOT))
		return;
	for (;;) {
		if (!clockevents_program(dev, next, false))
			return;
		next += TICK_NSEC;
	}
}

void tick_periodic_handler(clock_event_dev *dev)
{
	unsigned int cpu = smp_processor_id();
	ktime_t next = dev->next_event;
	tick_periodic_step(cpu);
	if (dev->event_handler != tick_periodic_handler || !clockevent_state_oneshot(dev))
		return;
	for (;;) {
		next += TICK_NSEC;
		if (!clockevents_program(dev, next, false))
			return;
		// Missed ticks are accounted only when the clock can tell they
		// really passed.
		if (timekeeping_clock_valid_for_hres())
			tick_periodic_step(cpu);
	}
}

void tick_handover_timekeeping_duty()
{
	if (tick_jiffies_owner_cpu == (int)smp_processor_id())
		tick_jiffies_owner_cpu = (int)cpumask_first(cpu_online_mask);
}

void tick_release_cpu_device(unsigned int cpu)
{
	tick_device_slot *td = tick_device_of(cpu);
	clock_event_dev *dev = td->event_device;
	td->mode = TICKDEV_MODE_PERIODIC;
	if (dev) {
		dev->state = CLOCK_EVT_STATE_DETACHED;
		clockevents_swap_device(dev, nullptr);
		dev->event_handler = clockevents_noop_handler;
		td->event_device = nullptr;
	}
}
} // namespace vorix
