// Controls of the stand-ins in crypto.cpp.
#pragma once

namespace vorix_shim {
// What ktime_get returns.
extern long long ktime_ns;
// Work items queued so far (they are marked pending and not run).
extern int work_queued;
} // namespace vorix_shim
