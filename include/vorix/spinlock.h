// Spin locks: a test-and-set lock over the compiler's atomics.
//
// spin_lock / spin_unlock take and release a plain lock; the _irq, _bh and
// _irqsave forms add the interrupt or bottom-half discipline. Until the
// scheduler and interrupt layers exist, preemption and bottom-half control
// are no-ops, and interrupt masking is done directly on the processor
// (never in host builds, where the lock alone matters).
#pragma once
#include <vorix/compiler.h>
#include <vorix/irqflags.h>
#include <vorix/types.h>

namespace vorix {
struct spinlock_t {
	volatile u32 locked;
};

#define __SPIN_LOCK_UNLOCKED(name) { 0 }
#define DEFINE_SPINLOCK(name) ::vorix::spinlock_t name = __SPIN_LOCK_UNLOCKED(name)

inline void spin_lock_init(spinlock_t *lock) { __atomic_store_n(&lock->locked, 0, __ATOMIC_RELAXED); }

inline bool spin_trylock(spinlock_t *lock)
{
	return __atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE) == 0;
}

inline void spin_lock(spinlock_t *lock)
{
	while (__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE)) {
		while (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED))
			__builtin_ia32_pause();
	}
}

inline void spin_unlock(spinlock_t *lock) { __atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE); }

inline bool spin_is_locked(spinlock_t *lock) { return __atomic_load_n(&lock->locked, __ATOMIC_RELAXED); }


inline void spin_lock_irq(spinlock_t *lock)
{
	arch_local_irq_disable();
	spin_lock(lock);
}
inline void spin_unlock_irq(spinlock_t *lock)
{
	spin_unlock(lock);
	arch_local_irq_enable();
}
inline void spin_lock_bh(spinlock_t *lock) { spin_lock(lock); }
inline void spin_unlock_bh(spinlock_t *lock) { spin_unlock(lock); }
#define spin_lock_irqsave(lock, flags)                        \
	do {                                                  \
		(flags) = ::vorix::arch_local_irq_save();     \
		::vorix::spin_lock(lock);                     \
	} while (0)
inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	spin_unlock(lock);
	arch_local_irq_restore(flags);
}

// Scoped holder of a plain spin lock for C++ callers.
class SpinGuard {
public:
	explicit SpinGuard(spinlock_t *lock) : lock_(lock) { spin_lock(lock_); }
	~SpinGuard() { spin_unlock(lock_); }
	SpinGuard(const SpinGuard &) = delete;
	SpinGuard &operator=(const SpinGuard &) = delete;

private:
	spinlock_t *lock_;
};
} // namespace vorix
