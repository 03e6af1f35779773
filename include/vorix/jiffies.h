// The tick counter: incremented once per timer tick (1000 Hz) by the CPU
// that holds the jiffies duty. jiffies is the low word of jiffies_64;
// values are compared by signed difference so that wrapping is harmless.
#pragma once
#include <vorix/types.h>

namespace vorix {
extern volatile unsigned long jiffies;

inline bool time_after(unsigned long a, unsigned long b) { return (long)(b - a) < 0; }
inline bool time_before(unsigned long a, unsigned long b) { return time_after(b, a); }
inline bool time_after_eq(unsigned long a, unsigned long b) { return (long)(a - b) >= 0; }
inline bool time_before_eq(unsigned long a, unsigned long b) { return time_after_eq(b, a); }
} // namespace vorix
