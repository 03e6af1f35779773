// Spin locks: a test-and-set lock over the compiler's atomics.
//
// spin_lock / spin_unlock take and release a plain lock and hold off
// preemption while it is held (a holder moved off its CPU would leave
// every other CPU spinning); the _irq, _bh and _irqsave forms add the
// interrupt or bottom-half discipline. The lock side orders interrupts,
// then the preemption count, then the attempt; the unlock side releases
// first, then interrupts, then the count.
//
// C++ callers hold locks through the scoped guards at the end (SpinGuard,
// SpinGuardIrqSave, SpinGuardBh): the lock is released on every way out of
// the scope, or earlier with unlock().
#pragma once
#include <vorix/bottom_half.h>
#include <vorix/compiler.h>
#include <vorix/irqflags.h>
#include <vorix/preempt.h>
#include <vorix/types.h>

namespace vorix {
struct spinlock_t {
	volatile u32 locked;
};

#define __SPIN_LOCK_UNLOCKED(name) { 0 }
#define DEFINE_SPINLOCK(name) ::vorix::spinlock_t name = __SPIN_LOCK_UNLOCKED(name)

inline void spin_lock_init(spinlock_t *lock) { __atomic_store_n(&lock->locked, 0, __ATOMIC_RELAXED); }

inline bool arch_spin_trylock(spinlock_t *lock)
{
	return __atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE) == 0;
}
inline void arch_spin_lock(spinlock_t *lock)
{
	while (__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE)) {
		while (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED))
			__builtin_ia32_pause();
	}
}
inline void arch_spin_unlock(spinlock_t *lock) { __atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE); }

inline void spin_lock(spinlock_t *lock)
{
	preempt_disable();
	arch_spin_lock(lock);
}
inline bool spin_trylock(spinlock_t *lock)
{
	preempt_disable();
	if (arch_spin_trylock(lock))
		return true;
	preempt_enable();
	return false;
}
inline void spin_unlock(spinlock_t *lock)
{
	arch_spin_unlock(lock);
	preempt_enable();
}

inline bool spin_is_locked(spinlock_t *lock) { return __atomic_load_n(&lock->locked, __ATOMIC_RELAXED); }

inline void spin_lock_irq(spinlock_t *lock)
{
	local_irq_disable();
	spin_lock(lock);
}
inline void spin_unlock_irq(spinlock_t *lock)
{
	arch_spin_unlock(lock);
	local_irq_enable();
	preempt_enable();
}

inline void spin_lock_bh(spinlock_t *lock)
{
	preempt_count_add(SOFTIRQ_LOCK_OFFSET);
	asm volatile("" ::: "memory");
	arch_spin_lock(lock);
}
__attribute__((always_inline)) inline void spin_unlock_bh(spinlock_t *lock)
{
	arch_spin_unlock(lock);
	__local_bh_enable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_LOCK_OFFSET);
}

inline unsigned long _spin_lock_irqsave(spinlock_t *lock)
{
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(lock);
	return flags;
}
#define spin_lock_irqsave(lock, flags) ((flags) = ::vorix::_spin_lock_irqsave(lock))
inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	arch_spin_unlock(lock);
	local_irq_restore(flags);
	preempt_enable();
}

// Scoped holders for C++ callers. unlock() releases early; the destructor
// then does nothing.
class SpinGuard {
public:
	explicit SpinGuard(spinlock_t *lock) : lock_(lock) { spin_lock(lock_); }
	~SpinGuard() { unlock(); }
	void unlock()
	{
		if (lock_)
			spin_unlock(lock_);
		lock_ = nullptr;
	}
	SpinGuard(const SpinGuard &) = delete;
	SpinGuard &operator=(const SpinGuard &) = delete;

private:
	spinlock_t *lock_;
};

class SpinGuardIrqSave {
public:
	explicit SpinGuardIrqSave(spinlock_t *lock) : lock_(lock) { spin_lock_irqsave(lock_, flags_); }
	~SpinGuardIrqSave() { unlock(); }
	void unlock()
	{
		if (lock_)
			spin_unlock_irqrestore(lock_, flags_);
		lock_ = nullptr;
	}
	SpinGuardIrqSave(const SpinGuardIrqSave &) = delete;
	SpinGuardIrqSave &operator=(const SpinGuardIrqSave &) = delete;

private:
	spinlock_t *lock_;
	unsigned long flags_;
};

class SpinGuardBh {
public:
	explicit SpinGuardBh(spinlock_t *lock) : lock_(lock) { spin_lock_bh(lock_); }
	~SpinGuardBh() { unlock(); }
	void unlock()
	{
		if (lock_)
			spin_unlock_bh(lock_);
		lock_ = nullptr;
	}
	SpinGuardBh(const SpinGuardBh &) = delete;
	SpinGuardBh &operator=(const SpinGuardBh &) = delete;

private:
	spinlock_t *lock_;
};
} // namespace vorix
