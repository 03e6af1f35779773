// Decrement an atomic counter and, only when it reaches zero, return 1 with
// the lock held (interrupt flags saved in the _irqsave forms). While the
// counter stays above one the lock is never touched.
#pragma once
#include <vorix/atomic.h>
#include <vorix/spinlock.h>

namespace vorix {
using raw_spinlock_t = spinlock_t;

int _atomic_dec_and_lock(atomic_t *cnt, spinlock_t *lock);
int _atomic_dec_and_lock_irqsave(atomic_t *cnt, spinlock_t *lock, unsigned long *flags);
int _atomic_dec_and_raw_lock(atomic_t *cnt, raw_spinlock_t *lock);
int _atomic_dec_and_raw_lock_irqsave(atomic_t *cnt, raw_spinlock_t *lock, unsigned long *flags);
} // namespace vorix
