// The sleeping lock with a single owner.
//
// The owner word holds the owning task and three flags in its low bits
// (task records are aligned to 8 bytes), so taking and releasing a free
// mutex is one compare-and-exchange:
//   0x01 waiters  the wait list is not empty: unlock must wake someone
//   0x02 handoff  the first waiter asks that the next unlock gives it the lock
//   0x04 pickup   the lock was handed over; the named task still has to take it
// A contender first spins while the owner runs on another CPU (one spinner
// at a time, through the spinner queue), then sleeps on a first-in-first-
// out wait list guarded by wait_lock. All lock calls may sleep: task
// context only.
//
// C++ callers hold a mutex through MutexGuard, which releases it on every
// way out of the scope, or earlier with unlock().
#pragma once
#include <vorix/atomic.h>
#include <vorix/list.h>
#include <vorix/osq_lock.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

namespace vorix {
struct task_struct;
struct ww_lock_ticket;

struct mutex {
	unsigned long owner;
	spinlock_t wait_lock;
	spinner_queue osq;
	list_head wait_list;
};

struct mutex_wait_entry {
	list_head list;
	task_struct *task;
	ww_lock_ticket *ww_ctx;
};

#define MUTEX_FLAG_WAITERS 0x01ul
#define MUTEX_FLAG_HANDOFF 0x02ul
#define MUTEX_FLAG_PICKUP 0x04ul
#define MUTEX_FLAGS 0x07ul

#define __MUTEX_INITIALIZER(name) \
	{ 0, __SPIN_LOCK_UNLOCKED(name.wait_lock), SPINNER_QUEUE_UNLOCKED, LIST_HEAD_INIT(name.wait_list) }
#define DEFINE_MUTEX(name) ::vorix::mutex name = __MUTEX_INITIALIZER(name)

void __mutex_init(mutex *lock, const char *name, void *key);
inline void mutex_init(mutex *lock) { __mutex_init(lock, "mutex", nullptr); }
inline bool mutex_is_locked(const mutex *lock) { return __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) > MUTEX_FLAGS; }
// The owning task, or null.
inline task_struct *mutex_owner(const mutex *lock)
{
	return reinterpret_cast<task_struct *>(__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) & ~MUTEX_FLAGS);
}

void mutex_lock(mutex *lock);
// 0, or -EINTR when a signal (killable: SIGKILL only) ended the wait.
[[nodiscard]] int mutex_lock_interruptible(mutex *lock);
[[nodiscard]] int mutex_lock_killable(mutex *lock);
// Counts as waiting for I/O while it sleeps.
void mutex_lock_io(mutex *lock);
// 1 when taken; never sleeps.
[[nodiscard]] int mutex_trylock(mutex *lock);
void mutex_unlock(mutex *lock);
// Decrements *cnt; takes the mutex only for the decrement that reaches 0
// and returns 1 holding it then, else 0.
[[nodiscard]] int atomic_dec_and_mutex_lock(atomic_t *cnt, mutex *lock);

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
