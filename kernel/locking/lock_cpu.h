// Which CPU a lock waiter runs on, for the per-CPU queue nodes of the
// queued spin lock and the spinner queue. A waiter stays on its CPU while
// it waits (preemption is off), so the number is stable for the wait.
//
// Host builds run the lock code on threads that stand for CPUs: each
// thread gets a number of its own from the host's stand-in, and the nodes
// live in plain arrays of LOCK_CPUS entries instead of per-CPU data.
#pragma once
#include <vorix/compiler.h>
#include <vorix/percpu.h>

namespace vorix {
#ifdef __VORIX_HOST__
constexpr unsigned int LOCK_CPUS = 1024;
unsigned int lock_host_cpu();
inline unsigned int lock_this_cpu() { return lock_host_cpu(); }
#else
constexpr unsigned int LOCK_CPUS = NR_CPUS;
inline unsigned int lock_this_cpu() { return smp_processor_id(); }
#endif
} // namespace vorix
