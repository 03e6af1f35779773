// Host stand-ins for what the kernel log, parameters and panic code call:
// the platform's restart acts, the start-up state and the allocator's
// readiness flag.
#include <cstdio>
#include <cstdlib>
#include "klog.h"
#include <vorix/reboot.h>

namespace vorix_shim {
bool slab_available;
int machine_restarts;
} // namespace vorix_shim

namespace vorix {
int system_state;

bool slab_is_available() { return vorix_shim::slab_available; }

void arch_machine_restart(char *) { vorix_shim::machine_restarts++; }
void arch_machine_halt() {}
void arch_machine_power_off() {}
void machine_restart_emergency()
{
	fprintf(stderr, "host shim: emergency restart\n");
	abort();
}
} // namespace vorix
