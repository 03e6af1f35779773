// The lock entry points: each combines one attempt on a spin or
// reader-writer lock word with the variant's interrupt, preemption and
// bottom-half discipline. The lock side orders interrupts, then the
// preemption count, then the attempt; the unlock side releases first, then
// interrupts, then the count (whose last drop may reschedule).
//
// All entry points and the slow paths live in the lock text, so that the
// scheduler can tell lock functions from their callers when it reports
// where a task waits (in_lock_functions).
#include <vorix/bottom_half.h>
#include <vorix/lock_events.h>
#include <vorix/spinlock.h>

namespace vorix {
lock_contention_probe *lock_contention_probe_attached;

#define CALLER_IP ((unsigned long)__builtin_return_address(0))

namespace {
__always_inline void bh_lock_enter()
{
	preempt_count_add(SOFTIRQ_LOCK_OFFSET);
	barrier();
}

__always_inline bool queued_read_trylock(rwlock_t *lock)
{
	u32 cnts = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);
	if (cnts & _QW_WMASK)
		return false;
	cnts = __atomic_fetch_add(&lock->cnts, _QR_BIAS, __ATOMIC_ACQUIRE);
	if (likely(!(cnts & _QW_WMASK)))
		return true;
	__atomic_fetch_sub(&lock->cnts, _QR_BIAS, __ATOMIC_RELAXED);
	return false;
}

__always_inline void queued_read_lock(rwlock_t *lock)
{
	u32 cnts = __atomic_fetch_add(&lock->cnts, _QR_BIAS, __ATOMIC_ACQUIRE);
	if (likely(!(cnts & _QW_WMASK)))
		return;
	queued_read_lock_slowpath(lock);
}

__always_inline void queued_read_unlock(rwlock_t *lock) { __atomic_fetch_sub(&lock->cnts, _QR_BIAS, __ATOMIC_RELEASE); }

__always_inline bool queued_write_trylock(rwlock_t *lock)
{
	u32 cnts = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);
	if (cnts)
		return false;
	return __atomic_compare_exchange_n(&lock->cnts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

__always_inline void queued_write_lock(rwlock_t *lock)
{
	u32 cnts = 0;
	if (likely(__atomic_compare_exchange_n(&lock->cnts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
					       __ATOMIC_RELAXED)))
		return;
	queued_write_lock_slowpath(lock);
}

// Only the writer byte: a waiting writer's bit and arriving readers'
// biases share the word.
__always_inline void queued_write_unlock(rwlock_t *lock)
{
	__atomic_store_n(reinterpret_cast<u8 *>(&lock->cnts), 0, __ATOMIC_RELEASE);
}
} // namespace

// The generators keep the 29 entry points one table: kind (spin, read,
// write) times variant.
#define LOCK_ENTRIES(kind, T, lockop)                                                  \
	__lockfunc void _raw_##kind##_lock(T *lock)                                    \
	{                                                                              \
		preempt_disable();                                                     \
		lockop(lock);                                                          \
	}                                                                              \
	__lockfunc void _raw_##kind##_lock_irq(T *lock)                                \
	{                                                                              \
		local_irq_disable();                                                   \
		preempt_disable();                                                     \
		lockop(lock);                                                          \
	}                                                                              \
	__lockfunc unsigned long _raw_##kind##_lock_irqsave(T *lock)                   \
	{                                                                              \
		unsigned long flags;                                                   \
		local_irq_save(flags);                                                 \
		preempt_disable();                                                     \
		lockop(lock);                                                          \
		return flags;                                                          \
	}                                                                              \
	__lockfunc void _raw_##kind##_lock_bh(T *lock)                                 \
	{                                                                              \
		bh_lock_enter();                                                       \
		lockop(lock);                                                          \
	}

#define UNLOCK_ENTRIES(kind, T, unlockop)                                              \
	__lockfunc void _raw_##kind##_unlock(T *lock)                                  \
	{                                                                              \
		unlockop(lock);                                                        \
		preempt_enable();                                                      \
	}                                                                              \
	__lockfunc void _raw_##kind##_unlock_irq(T *lock)                              \
	{                                                                              \
		unlockop(lock);                                                        \
		local_irq_enable();                                                    \
		preempt_enable();                                                      \
	}                                                                              \
	__lockfunc void _raw_##kind##_unlock_irqrestore(T *lock, unsigned long flags)  \
	{                                                                              \
		unlockop(lock);                                                        \
		local_irq_restore(flags);                                              \
		preempt_enable();                                                      \
	}                                                                              \
	__lockfunc void _raw_##kind##_unlock_bh(T *lock)                               \
	{                                                                              \
		unlockop(lock);                                                        \
		__local_bh_enable_ip(CALLER_IP, SOFTIRQ_LOCK_OFFSET);                  \
	}

#define TRYLOCK_ENTRY(kind, T, tryop)                                                  \
	__lockfunc int _raw_##kind##_trylock(T *lock)                                  \
	{                                                                              \
		preempt_disable();                                                     \
		if (tryop(lock))                                                       \
			return 1;                                                      \
		preempt_enable();                                                      \
		return 0;                                                              \
	}

LOCK_ENTRIES(spin, spinlock_t, queued_spin_lock)
UNLOCK_ENTRIES(spin, spinlock_t, queued_spin_unlock)
TRYLOCK_ENTRY(spin, spinlock_t, queued_spin_trylock)
LOCK_ENTRIES(read, rwlock_t, queued_read_lock)
UNLOCK_ENTRIES(read, rwlock_t, queued_read_unlock)
TRYLOCK_ENTRY(read, rwlock_t, queued_read_trylock)
LOCK_ENTRIES(write, rwlock_t, queued_write_lock)
UNLOCK_ENTRIES(write, rwlock_t, queued_write_unlock)
TRYLOCK_ENTRY(write, rwlock_t, queued_write_trylock)

__lockfunc int _raw_spin_trylock_bh(spinlock_t *lock)
{
	bh_lock_enter();
	if (queued_spin_trylock(lock))
		return 1;
	__local_bh_enable_ip(CALLER_IP, SOFTIRQ_LOCK_OFFSET);
	return 0;
}

__lockfunc void _raw_write_lock_nested(rwlock_t *lock, int)
{
	preempt_disable();
	queued_write_lock(lock);
}

extern "C" char __start_lock_text[], __stop_lock_text[];

bool in_lock_functions(unsigned long addr)
{
	return addr >= (unsigned long)__start_lock_text && addr < (unsigned long)__stop_lock_text;
}
} // namespace vorix
