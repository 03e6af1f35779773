// Monotonic time in nanoseconds.
#pragma once
#include <vorix/types.h>

namespace vorix {
using ktime_t = s64;
ktime_t ktime_get();
inline u64 ktime_get_ns() { return (u64)ktime_get(); }
} // namespace vorix
