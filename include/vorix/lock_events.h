// Where the locks report that a task starts and stops waiting. The kinds of
// wait are flag bits; the end reports 0 or the error the lock call returns.
// A probe is attached by whoever records the events; with none attached the
// cost is one load and test.
#pragma once
#include <vorix/compiler.h>
#include <vorix/preempt.h>

#define LCB_F_SPIN 0x01u
#define LCB_F_READ 0x02u
#define LCB_F_WRITE 0x04u
#define LCB_F_RT 0x08u
#define LCB_F_PERCPU 0x10u
#define LCB_F_MUTEX 0x20u

namespace vorix {
struct lock_contention_probe {
	void (*begin)(void *lock, unsigned int flags);
	void (*end)(void *lock, int ret);
};

extern lock_contention_probe *lock_contention_probe_attached;

// Attaches (or with null detaches) the one probe.
inline void lock_contention_attach(lock_contention_probe *probe)
{
	__atomic_store_n(&lock_contention_probe_attached, probe, __ATOMIC_RELEASE);
}

inline void trace_contention_begin(void *lock, unsigned int flags)
{
	lock_contention_probe *p = __atomic_load_n(&lock_contention_probe_attached, __ATOMIC_ACQUIRE);
	if (unlikely(p)) {
		preempt_disable();
		p->begin(lock, flags);
		preempt_enable();
	}
}

inline void trace_contention_end(void *lock, int ret)
{
	lock_contention_probe *p = __atomic_load_n(&lock_contention_probe_attached, __ATOMIC_ACQUIRE);
	if (unlikely(p)) {
		preempt_disable();
		p->end(lock, ret);
		preempt_enable();
	}
}
} // namespace vorix
