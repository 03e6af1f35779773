// Controls of the containers' host stand-ins (RCU grace periods, warnings).
#pragma once

namespace vorix_shim {
// Waits for every read-side section open now to close, then runs the
// callbacks queued before the call.
void rcu_grace_period();
// Callbacks queued and not yet run.
long rcu_pending_callbacks();
// Warnings reported so far (WARN_ON and friends).
extern long warn_count;
} // namespace vorix_shim
