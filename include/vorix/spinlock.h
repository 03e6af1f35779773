// Spin locks and reader-writer spin locks.
//
// spin_lock / spin_unlock take and release a plain lock and hold off
// preemption while it is held (a holder moved off its CPU would leave
// every other CPU spinning); the _irq, _bh and _irqsave forms add the
// interrupt or bottom-half discipline. Each call goes to one of the lock
// entry points (_raw_spin_lock and its variants), which live together in
// the lock text; the lock word itself is the queued spin lock of
// qspinlock.h. read_lock / write_lock and their variants do the same for
// rwlock_t, which admits many readers or one writer.
//
// C++ callers hold locks through the scoped guards at the end (SpinGuard,
// SpinGuardIrqSave, SpinGuardBh): the lock is released on every way out of
// the scope, or earlier with unlock().
#pragma once
#include <vorix/bottom_half.h>
#include <vorix/compiler.h>
#include <vorix/irqflags.h>
#include <vorix/preempt.h>
#include <vorix/qspinlock.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>

namespace vorix {
inline void spin_lock_init(spinlock_t *lock) { __atomic_store_n(&lock->val, 0, __ATOMIC_RELAXED); }
inline void rwlock_init(rwlock_t *lock)
{
	__atomic_store_n(&lock->cnts, 0, __ATOMIC_RELAXED);
	spin_lock_init(&lock->wait_lock);
}

// The bare lock word: no preemption or interrupt change.
inline bool arch_spin_trylock(spinlock_t *lock) { return queued_spin_trylock(lock); }
inline void arch_spin_lock(spinlock_t *lock) { queued_spin_lock(lock); }
inline void arch_spin_unlock(spinlock_t *lock) { queued_spin_unlock(lock); }

// The entry points.
void _raw_spin_lock(spinlock_t *lock);
void _raw_spin_lock_irq(spinlock_t *lock);
unsigned long _raw_spin_lock_irqsave(spinlock_t *lock);
void _raw_spin_lock_bh(spinlock_t *lock);
int _raw_spin_trylock(spinlock_t *lock);
int _raw_spin_trylock_bh(spinlock_t *lock);
void _raw_spin_unlock(spinlock_t *lock);
void _raw_spin_unlock_irq(spinlock_t *lock);
void _raw_spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);
void _raw_spin_unlock_bh(spinlock_t *lock);
void _raw_read_lock(rwlock_t *lock);
void _raw_read_lock_irq(rwlock_t *lock);
unsigned long _raw_read_lock_irqsave(rwlock_t *lock);
void _raw_read_lock_bh(rwlock_t *lock);
int _raw_read_trylock(rwlock_t *lock);
void _raw_read_unlock(rwlock_t *lock);
void _raw_read_unlock_irq(rwlock_t *lock);
void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags);
void _raw_read_unlock_bh(rwlock_t *lock);
void _raw_write_lock(rwlock_t *lock);
void _raw_write_lock_nested(rwlock_t *lock, int subclass);
void _raw_write_lock_irq(rwlock_t *lock);
unsigned long _raw_write_lock_irqsave(rwlock_t *lock);
void _raw_write_lock_bh(rwlock_t *lock);
int _raw_write_trylock(rwlock_t *lock);
void _raw_write_unlock(rwlock_t *lock);
void _raw_write_unlock_irq(rwlock_t *lock);
void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags);
void _raw_write_unlock_bh(rwlock_t *lock);

// Whether a code address lies in the lock text.
bool in_lock_functions(unsigned long addr);

inline void spin_lock(spinlock_t *lock) { _raw_spin_lock(lock); }
inline bool spin_trylock(spinlock_t *lock) { return _raw_spin_trylock(lock); }
inline void spin_unlock(spinlock_t *lock) { _raw_spin_unlock(lock); }
inline bool spin_is_locked(spinlock_t *lock) { return queued_spin_is_locked(lock); }
inline void spin_lock_irq(spinlock_t *lock) { _raw_spin_lock_irq(lock); }
inline void spin_unlock_irq(spinlock_t *lock) { _raw_spin_unlock_irq(lock); }
inline void spin_lock_bh(spinlock_t *lock) { _raw_spin_lock_bh(lock); }
inline bool spin_trylock_bh(spinlock_t *lock) { return _raw_spin_trylock_bh(lock); }
inline void spin_unlock_bh(spinlock_t *lock) { _raw_spin_unlock_bh(lock); }
#define spin_lock_irqsave(lock, flags) ((flags) = ::vorix::_raw_spin_lock_irqsave(lock))
inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	_raw_spin_unlock_irqrestore(lock, flags);
}

inline void read_lock(rwlock_t *lock) { _raw_read_lock(lock); }
inline bool read_trylock(rwlock_t *lock) { return _raw_read_trylock(lock); }
inline void read_unlock(rwlock_t *lock) { _raw_read_unlock(lock); }
inline void read_lock_irq(rwlock_t *lock) { _raw_read_lock_irq(lock); }
inline void read_unlock_irq(rwlock_t *lock) { _raw_read_unlock_irq(lock); }
inline void read_lock_bh(rwlock_t *lock) { _raw_read_lock_bh(lock); }
inline void read_unlock_bh(rwlock_t *lock) { _raw_read_unlock_bh(lock); }
#define read_lock_irqsave(lock, flags) ((flags) = ::vorix::_raw_read_lock_irqsave(lock))
inline void read_unlock_irqrestore(rwlock_t *lock, unsigned long flags) { _raw_read_unlock_irqrestore(lock, flags); }
inline void write_lock(rwlock_t *lock) { _raw_write_lock(lock); }
inline bool write_trylock(rwlock_t *lock) { return _raw_write_trylock(lock); }
inline void write_unlock(rwlock_t *lock) { _raw_write_unlock(lock); }
inline void write_lock_irq(rwlock_t *lock) { _raw_write_lock_irq(lock); }
inline void write_unlock_irq(rwlock_t *lock) { _raw_write_unlock_irq(lock); }
inline void write_lock_bh(rwlock_t *lock) { _raw_write_lock_bh(lock); }
inline void write_unlock_bh(rwlock_t *lock) { _raw_write_unlock_bh(lock); }
#define write_lock_irqsave(lock, flags) ((flags) = ::vorix::_raw_write_lock_irqsave(lock))
inline void write_unlock_irqrestore(rwlock_t *lock, unsigned long flags)
{
	_raw_write_unlock_irqrestore(lock, flags);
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
