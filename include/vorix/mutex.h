// Sleeping locks. mutex_lock may sleep; the holder may sleep.
// Provided by the scheduler (host builds: tests/shim).
#pragma once
#include <vorix/types.h>

namespace vorix {
struct mutex {
	u32 locked;
	const char *name;
};

void __mutex_init(mutex *lock, const char *name, void *key);
inline void mutex_init(mutex *lock) { __mutex_init(lock, "mutex", nullptr); }
void mutex_lock(mutex *lock);
void mutex_unlock(mutex *lock);
inline bool mutex_is_locked(const mutex *lock) { return __atomic_load_n(&lock->locked, __ATOMIC_RELAXED); }
} // namespace vorix
