// The architecture's part of time start-up: the TSC's frequency and its
// clock source. The tick device follows once the legacy timer interrupt
// is routed.
#include <asm/tsc.h>

namespace vorix {
void time_init()
{
	tsc_start_early();
	tsc_start_late();
}
} // namespace vorix
