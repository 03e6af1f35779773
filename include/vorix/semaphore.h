// The counting semaphore: units available and a first-in-first-out list of
// sleepers, both under one spin lock taken with interrupts off. up() hands
// a unit straight to the longest sleeper instead of raising the count, so
// a newcomer cannot take the unit that sleeper was woken for. up() and
// down_trylock() may be called from any context, the sleeping forms only
// from task context.
#pragma once
#include <vorix/list.h>
#include <vorix/spinlock.h>

namespace vorix {
struct semaphore {
	spinlock_t lock;
	unsigned int count;
	list_head wait_list;
};

#define __SEMAPHORE_INITIALIZER(name, n) { __SPIN_LOCK_UNLOCKED(name.lock), (n), LIST_HEAD_INIT(name.wait_list) }
#define DEFINE_SEMAPHORE(name, n) ::vorix::semaphore name = __SEMAPHORE_INITIALIZER(name, n)

inline void sema_init(semaphore *sem, unsigned int val)
{
	spin_lock_init(&sem->lock);
	sem->count = val;
	INIT_LIST_HEAD(&sem->wait_list);
}

void down(semaphore *sem);
// 0, or -EINTR when a signal (killable: SIGKILL only) ended the wait.
[[nodiscard]] int down_interruptible(semaphore *sem);
[[nodiscard]] int down_killable(semaphore *sem);
// 0, or -ETIME after `jiffies` ticks without a unit.
[[nodiscard]] int down_timeout(semaphore *sem, long jiffies);
// 0 when a unit was taken, 1 when none was available.
[[nodiscard]] int down_trylock(semaphore *sem);
void up(semaphore *sem);
} // namespace vorix
