// Clock event devices: the list of registered devices, conversion between
// nanoseconds and device ticks, the state machine, and programming the next
// event within the device's limits (raising the minimum when the hardware
// keeps refusing it).
#include <vorix/bug.h>
#include <vorix/clockchips.h>
#include <vorix/clocksource.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/math64.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>
#include <vorix/time64.h>

namespace vorix {
namespace {
LIST_HEAD(clockevent_devices);
LIST_HEAD(clockevents_released);
// Taken with interrupts off: registration, exchange and release.
DEFINE_SPINLOCK(clockevents_lock);

clock_event_dev *dev_of(list_head *l) { return list_entry(l, clock_event_dev, list); }

u64 cev_delta2ns(unsigned long latch, clock_event_dev *evt, bool ismax)
{
	u64 clc = (u64)latch << evt->shift;
	if (WARN_ON(!evt->mult))
		evt->mult = 1;
	u64 rnd = (u64)evt->mult - 1;
	// A shift that overflowed the latch gives the largest delta.
	if ((clc >> evt->shift) != (u64)latch)
		clc = ~0ull;
	// Round up, so that the ticks programmed cover at least the delta;
	// for the upper bound only when the multiplier keeps it exact.
	if ((~0ull - clc > rnd) && (!ismax || evt->mult <= (1ull << evt->shift)))
		clc += rnd;
	clc = div64_u64(clc, evt->mult);
	return clc > MIN_DELTA_FLOOR ? clc : MIN_DELTA_FLOOR;
}

int state_op(clock_event_dev *dev, clock_event_state state)
{
	switch (state) {
	case CLOCK_EVT_STATE_DETACHED:
	case CLOCK_EVT_STATE_SHUTDOWN:
		return dev->enter_shutdown ? dev->enter_shutdown(dev) : 0;
	case CLOCK_EVT_STATE_PERIODIC:
		if (!(dev->features & CLOCK_EVT_FEAT_PERIODIC))
			return -ENOSYS;
		return dev->enter_periodic ? dev->enter_periodic(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT:
		if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
			return -ENOSYS;
		return dev->enter_oneshot ? dev->enter_oneshot(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT_STOPPED:
		if (WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", (int)dev->state))
			return -EINVAL;
		return dev->enter_oneshot_stopped ? dev->enter_oneshot_stopped(dev) : -ENOSYS;
	}
	return -ENOSYS;
}

// Raises the minimum after repeated refusals: 5,000 ns first, then by
// half each time, up to one tick.
int increase_min_delta(clock_event_dev *dev)
{
	if (dev->min_delta_ns >= MIN_DELTA_LIMIT) {
		printk_deferred_msg(KERN_WARNING "CE: Reprogramming failure. Giving up\n");
		dev->next_event = KTIME_MAX;
		return -ETIME;
	}
	if (dev->min_delta_ns < MIN_DELTA_FIRST_RAISE)
		dev->min_delta_ns = MIN_DELTA_FIRST_RAISE;
	else
		dev->min_delta_ns += dev->min_delta_ns >> 1;
	if (dev->min_delta_ns > MIN_DELTA_LIMIT)
		dev->min_delta_ns = MIN_DELTA_LIMIT;
	printk_deferred_msg(KERN_WARNING "CE: %s increased min_delta_ns to %llu nsec\n",
			    dev->name ? dev->name : "?", (unsigned long long)dev->min_delta_ns);
	return 0;
}

int program_min_delta(clock_event_dev *dev)
{
	for (int i = 0;;) {
		u64 delta = dev->min_delta_ns;
		dev->next_event = ktime_add_safe(ktime_get(), (s64)delta);
		if (clockevent_state_shutdown(dev))
			return 0;
		dev->retries++;
		unsigned long clc = (unsigned long)((delta * dev->mult) >> dev->shift);
		if (dev->set_next_event(clc, dev) == 0)
			return 0;
		if (++i > 2) {
			if (increase_min_delta(dev))
				return -ETIME;
			i = 0;
		}
	}
}
} // namespace

void clockevents_noop_handler(clock_event_dev *) {}

u64 clockevent_delta2ns(unsigned long latch, clock_event_dev *evt) { return cev_delta2ns(latch, evt, false); }

int clockevents_set_state(clock_event_dev *dev, clock_event_state state)
{
	if (dev->state == state)
		return 0;
	if (dev->features & CLOCK_EVT_FEAT_DUMMY) {
		dev->state = state;
		return 0;
	}
	int ret = state_op(dev, state);
	if (ret)
		return ret;
	dev->state = state;
	if (state == CLOCK_EVT_STATE_ONESHOT && WARN_ONCE(!dev->mult, "Current state: %d\n", (int)state))
		dev->mult = 1;
	return 0;
}

void clockevents_stop(clock_event_dev *dev)
{
	clockevents_set_state(dev, CLOCK_EVT_STATE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

int clockevents_resume_tick(clock_event_dev *dev)
{
	return dev->on_tick_resume ? dev->on_tick_resume(dev) : 0;
}

int clockevents_program(clock_event_dev *dev, ktime_t expires, bool force)
{
	if (WARN_ON_ONCE(expires < 0))
		return -ETIME;
	dev->next_event = expires;
	if (clockevent_state_shutdown(dev))
		return 0;
	WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", (int)dev->state);
	if (dev->features & CLOCK_EVT_FEAT_KTIME)
		return dev->set_next_event_ktime(expires, dev);

	s64 delta = expires - ktime_get();
	if (delta <= 0)
		return force ? program_min_delta(dev) : -ETIME;
	u64 d = (u64)delta;
	if (d > dev->max_delta_ns)
		d = dev->max_delta_ns;
	if (d < dev->min_delta_ns)
		d = dev->min_delta_ns;
	unsigned long clc = (unsigned long)((d * dev->mult) >> dev->shift);
	int rc = dev->set_next_event(clc, dev);
	return (rc && force) ? program_min_delta(dev) : rc;
}

namespace {
void config(clock_event_dev *dev, u32 freq)
{
	if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
		return;
	u64 sec = dev->max_delta_cycles / freq;
	if (!sec)
		sec = 1;
	else if (sec > 600 && dev->max_delta_cycles > UINT32_MAX)
		sec = 600;
	clocks_calc_mult_shift(&dev->mult, &dev->shift, NSEC_PER_SEC, freq, (u32)sec);
	dev->min_delta_ns = cev_delta2ns(dev->min_delta_cycles, dev, false);
	dev->max_delta_ns = cev_delta2ns(dev->max_delta_cycles, dev, true);
}
} // namespace

void clockevents_register_device(clock_event_dev *dev)
{
	dev->state = CLOCK_EVT_STATE_DETACHED;
	if (!dev->cpumask) {
		WARN_ON(cpumask_weight(cpu_possible_mask) > 1);
		dev->cpumask = cpumask_of(smp_processor_id());
	}
	unsigned long flags;
	spin_lock_irqsave(&clockevents_lock, flags);
	list_add(&dev->list, &clockevent_devices);
	tick_offer_device(dev);
	// Devices a CPU gave back get another chance.
	while (!list_empty(&clockevents_released)) {
		clock_event_dev *d = dev_of(clockevents_released.next);
		list_move(&d->list, &clockevent_devices);
		tick_offer_device(d);
	}
	spin_unlock_irqrestore(&clockevents_lock, flags);
}

void clockevents_config_and_register(clock_event_dev *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta)
{
	dev->min_delta_cycles = min_delta;
	dev->max_delta_cycles = max_delta;
	config(dev, freq);
	clockevents_register_device(dev);
}

int clockevents_set_frequency(clock_event_dev *dev, u32 freq)
{
	unsigned long flags;
	local_irq_save(flags);
	config(dev, freq);
	int ret = 0;
	if (clockevent_state_oneshot(dev))
		ret = clockevents_program(dev, dev->next_event, false);
	else if (clockevent_state_periodic(dev))
		ret = (dev->features & CLOCK_EVT_FEAT_DUMMY) ? 0
		      : !(dev->features & CLOCK_EVT_FEAT_PERIODIC) ? -ENOSYS
		      : dev->enter_periodic ? dev->enter_periodic(dev) : 0;
	local_irq_restore(flags);
	return ret;
}

void clockevents_swap_device(clock_event_dev *old, clock_event_dev *newdev)
{
	if (old) {
		clockevents_set_state(old, CLOCK_EVT_STATE_DETACHED);
		list_move(&old->list, &clockevents_released);
	}
	if (newdev) {
		WARN_ON(!clockevent_state_detached(newdev));
		clockevents_stop(newdev);
	}
}

void clockevents_suspend_all()
{
	for (list_head *pos = clockevent_devices.prev; pos != &clockevent_devices; pos = pos->prev) {
		clock_event_dev *d = dev_of(pos);
		if (d->suspend && !clockevent_state_detached(d))
			d->suspend(d);
	}
}

void clockevents_resume_all()
{
	list_head *pos;
	list_for_each(pos, &clockevent_devices) {
		clock_event_dev *d = dev_of(pos);
		if (d->resume && !clockevent_state_detached(d))
			d->resume(d);
	}
}
} // namespace vorix
