// The reader-writer spin lock's contended paths.
//
// Contended readers and writers line up on the inner queued spin lock, so
// waiting is fair between them; a writer that must wait for readers sets
// the waiting bit, which turns new task-context readers away from the fast
// path and into the queue behind it. Readers in interrupt context or with
// bottom halves disabled never queue and never wait for a waiting writer,
// only for a holding one: the reader they interrupted may hold the lock
// already, and the writer queued behind it would wait for it forever.
#include <asm/processor.h>
#include <vorix/lock_events.h>
#include <vorix/preempt.h>
#include <vorix/qspinlock.h>
#include <vorix/spinlock.h>

namespace vorix {
namespace {
inline u32 cnts_acquire(rwlock_t *lock) { return __atomic_load_n(&lock->cnts, __ATOMIC_ACQUIRE); }

void wait_for_writer_gone(rwlock_t *lock)
{
	while (cnts_acquire(lock) & _QW_LOCKED)
		cpu_relax();
}
} // namespace

// Entered with this reader's bias already added.
__lockfunc void queued_read_lock_slowpath(rwlock_t *lock)
{
	if (preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK)) {
		wait_for_writer_gone(lock);
		return;
	}
	__atomic_fetch_sub(&lock->cnts, _QR_BIAS, __ATOMIC_RELAXED);
	trace_contention_begin(lock, LCB_F_SPIN | LCB_F_READ);

	queued_spin_lock(&lock->wait_lock);
	__atomic_fetch_add(&lock->cnts, _QR_BIAS, __ATOMIC_ACQUIRE);
	// A writer that is only waiting is behind us in the queue.
	wait_for_writer_gone(lock);
	// Let the next queued reader in as well.
	queued_spin_unlock(&lock->wait_lock);

	trace_contention_end(lock, 0);
}

__lockfunc void queued_write_lock_slowpath(rwlock_t *lock)
{
	trace_contention_begin(lock, LCB_F_SPIN | LCB_F_WRITE);
	queued_spin_lock(&lock->wait_lock);

	u32 cnts = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);
	if (!cnts && __atomic_compare_exchange_n(&lock->cnts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
						 __ATOMIC_RELAXED))
		goto unlock;

	__atomic_fetch_or(&lock->cnts, _QW_WAITING, __ATOMIC_RELAXED);
	for (;;) {
		while ((cnts = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED)) != _QW_WAITING)
			cpu_relax();
		if (__atomic_compare_exchange_n(&lock->cnts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			break;
	}
unlock:
	queued_spin_unlock(&lock->wait_lock);
	trace_contention_end(lock, 0);
}
} // namespace vorix
