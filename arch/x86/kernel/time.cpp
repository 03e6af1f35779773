// The architecture's part of time start-up: the TSC's frequency and its
// clock source. The PIT's tick on interrupt 0 joins once the legacy
// interrupt lines have descriptors.
#include <asm/tsc.h>

namespace vorix {
void time_init()
{
	tsc_start_early();
	tsc_start_late();
}
} // namespace vorix
