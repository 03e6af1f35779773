// Controls of the containers' host stand-ins (RCU grace periods, warnings).
#pragma once
#include <atomic>
#include <cstddef>
#include <string>

namespace vorix_shim {
// Waits for every read-side section open now to close, then runs the
// callbacks queued before the call.
void rcu_grace_period();
// Callbacks queued and not yet run.
long rcu_pending_callbacks();
// Warnings reported so far (WARN_ON and friends), counted in the captured log.
long warn_count();
// Text of the last warning reported with a message (WARN).
std::string last_warning();
// Pages handed out by the page allocator stand-in and not yet freed.
long pages_live();
// When non-zero, kvmalloc_node fails for larger sizes (large-table paths).
extern std::atomic<size_t> kvmalloc_fail_above;
} // namespace vorix_shim
