// The host shim: what kernel code compiled for the host calls instead of the
// kernel's own services. Each area keeps its stand-ins in a file of its own
// in this directory; this one holds what every test program needs.
#include "shim.h"

namespace vorix_shim {
int fail_allocations_after = -1;
} // namespace vorix_shim

namespace vorix {
// Processors and per-CPU offsets on the host: eight possible CPUs whose
// per-CPU copies all alias the static one (weak: the per-CPU allocator's
// own tests link its definitions).
__attribute__((weak)) unsigned int nr_cpu_ids = 8;
__attribute__((weak)) unsigned long __per_cpu_offset[8];
} // namespace vorix
