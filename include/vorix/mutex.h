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

// Scoped holder for C++ callers; unlock() releases early.
class MutexGuard {
public:
	explicit MutexGuard(mutex *lock) : lock_(lock) { mutex_lock(lock_); }
	~MutexGuard() { unlock(); }
	void unlock()
	{
		if (lock_)
			mutex_unlock(lock_);
		lock_ = nullptr;
	}
	MutexGuard(const MutexGuard &) = delete;
	MutexGuard &operator=(const MutexGuard &) = delete;

private:
	mutex *lock_;
};
} // namespace vorix
