// The legacy programmable interval timer: channel 0 as the clock event
// device "pit" and, while it runs periodically, the clock source "pit".
#pragma once
#include <vorix/clockchips.h>
#include <vorix/clocksource.h>
#include <vorix/spinlock.h>

namespace vorix {
constexpr u32 PIT_TICK_RATE = 1193182;
constexpr u32 PIT_LATCH = (PIT_TICK_RATE + 500) / 1000; // one tick: 1193

extern spinlock_t i8253_lock;
extern clock_event_dev pit_clockevent;
extern clocksource pit_clocksource;
void pit_clockevent_init(bool one_shot);
int pit_clocksource_init();
void pit_disable();
} // namespace vorix
