// The PIT's channel 0: the boot processor's first tick device, and a
// clock source that interpolates between jiffies while it runs at the
// tick rate.
#include <asm/io.h>
#include <vorix/clocksource.h>
#include <vorix/i8253.h>
#include <vorix/jiffies.h>
#include <vorix/percpu.h>

namespace vorix {
DEFINE_SPINLOCK(i8253_lock);

namespace {
// Every port access is followed by the platform's short delay.
inline void pit_out(u8 v, u16 port)
{
	outb(v, port);
	io_delay();
}
inline u8 pit_in(u16 port)
{
	u8 v = inb(port);
	io_delay();
	return v;
}

void pit_program_periodic_locked()
{
	pit_out(0x34, 0x43);
	pit_out(PIT_LATCH & 0xff, 0x40);
	pit_out(PIT_LATCH >> 8, 0x40);
}

int pit_set_next_event(unsigned long delta, clock_event_dev *)
{
	spin_lock(&i8253_lock);
	pit_out(delta & 0xff, 0x40);
	pit_out((delta >> 8) & 0xff, 0x40);
	spin_unlock(&i8253_lock);
	return 0;
}

int pit_set_periodic(clock_event_dev *)
{
	spin_lock(&i8253_lock);
	pit_program_periodic_locked();
	spin_unlock(&i8253_lock);
	return 0;
}

int pit_set_oneshot(clock_event_dev *)
{
	spin_lock(&i8253_lock);
	pit_out(0x38, 0x43);
	spin_unlock(&i8253_lock);
	return 0;
}

int pit_shutdown(clock_event_dev *dev)
{
	if (clockevent_state_periodic(dev) || clockevent_state_oneshot(dev))
		pit_disable();
	return 0;
}

int old_count;
u32 old_jifs;

// The count within the current jiffy, made monotonic: the counter may
// underflow before jiffies moves on.
u64 pit_read(clocksource *)
{
	unsigned long flags;
	spin_lock_irqsave(&i8253_lock, flags);
	u32 jifs = (u32)jiffies;
	pit_out(0x00, 0x43);
	int count = pit_in(0x40);
	count |= pit_in(0x40) << 8;
	if (count > (int)PIT_LATCH) {
		pit_program_periodic_locked();
		count = PIT_LATCH - 1;
	}
	if (count > old_count && jifs == old_jifs)
		count = old_count;
	old_count = count;
	old_jifs = jifs;
	spin_unlock_irqrestore(&i8253_lock, flags);
	count = (PIT_LATCH - 1) - count;
	return (u64)(u32)(jifs * PIT_LATCH) + (s64)count;
}

} // namespace

clocksource pit_clocksource = {
	.read = pit_read,
	.mask = CLOCKSOURCE_MASK(32),
	.name = "pit",
	.rating = 110,
};

clock_event_dev pit_clockevent = {
	.set_next_event = pit_set_next_event,
	.features = CLOCK_EVT_FEAT_PERIODIC,
	.enter_periodic = pit_set_periodic,
	.enter_shutdown = pit_shutdown,
	.name = "pit",
	.rating = 0,
	.irq = 0,
};

void pit_disable()
{
	unsigned long flags;
	spin_lock_irqsave(&i8253_lock, flags);
	pit_out(0x30, 0x43);
	pit_out(0, 0x40);
	pit_out(0, 0x40);
	pit_out(0x30, 0x43);
	spin_unlock_irqrestore(&i8253_lock, flags);
}

void pit_clockevent_init(bool one_shot)
{
	if (one_shot) {
		pit_clockevent.features |= CLOCK_EVT_FEAT_ONESHOT;
		pit_clockevent.enter_oneshot = pit_set_oneshot;
	}
	pit_clockevent.cpumask = cpumask_of(smp_processor_id());
	clockevents_config_and_register(&pit_clockevent, PIT_TICK_RATE, 0xF, 0x7FFF);
}

int pit_clocksource_init() { return __clocksource_register_scale(&pit_clocksource, 1, PIT_TICK_RATE); }
} // namespace vorix
