// Short busy waits, counted in delay-loop rounds (loops_per_jiffy rounds
// take one tick), and the delay-loop calibration that measures them.
#pragma once
#include <vorix/types.h>

#define HZ 1000

namespace vorix {
extern unsigned long loops_per_jiffy;
extern unsigned long preset_lpj;
extern unsigned long lpj_fine;

void __delay(unsigned long loops);
// From now on delays wait on the TSC: a loop is one TSC cycle.
void use_tsc_delay();
void udelay(unsigned long usecs);
void ndelay(unsigned long nsecs);
void mdelay(unsigned long msecs);

void delay_loop_calibrate();

// Hooks the clock and architecture code fill in: the current tick count
// (null while no tick exists), the timer the direct measurement reads
// (negative when the delay loop does not use it), a value known without
// measuring, and the calibration-done notice.
extern unsigned long (*calibrate_jiffies_read)();
extern long (*calibrate_timer_read)();
extern unsigned long (*calibrate_value_known)();
extern void (*calibrate_done)();
} // namespace vorix
