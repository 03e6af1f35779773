// The host shim: what kernel code compiled for the host calls instead of the
// kernel's own services. Each area keeps its stand-ins in a file of its own
// in this directory; this one holds what every test program needs.
#include "shim.h"

namespace vorix_shim {
int fail_allocations_after = -1;
} // namespace vorix_shim
