// The tick counter: incremented once per timer tick (1000 Hz).
#pragma once

namespace vorix {
extern volatile unsigned long jiffies;
} // namespace vorix
