// Interrupt-context queries. The interrupt descriptor table routes only
// processor exceptions so far: no device interrupt handler and no softirq
// ever runs, so no code is in interrupt context. The interrupt layer takes
// this over (with the counts it keeps) when it arrives.
#include <vorix/preempt.h>

namespace vorix {
bool in_interrupt() { return false; }
} // namespace vorix
