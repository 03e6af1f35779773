// The sleeping lock for many readers or one writer.
//
// count: bit 0 writer holds it, bit 1 waiters, bit 2 handoff (the first
// waiter demanded it: no stealing), bits 8-31 readers in units of 0x100
// (bit 31 doubles as the read-fail bit: an overflowing reader count sends
// every later reader through the slow path). owner: the writer, or a hint
// naming the last reader with bit 0 (reader-owned) set; bit 1 tells
// writers not to spin. Uncontended reads and writes are one atomic
// instruction; waiters sleep on one list in arrival order under wait_lock,
// which is always taken with interrupts off.
#pragma once
#include <vorix/list.h>
#include <vorix/osq_lock.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

namespace vorix {
struct task_struct;

struct rwsem {
	long count;
	unsigned long owner;
	spinner_queue osq;
	spinlock_t wait_lock;
	list_head wait_list;
};

#define RWSEM_WRITER_LOCKED 0x1l
#define RWSEM_FLAG_WAITERS 0x2l
#define RWSEM_FLAG_HANDOFF 0x4l
#define RWSEM_READER_BIAS 0x100l
#define RWSEM_READER_SHIFT 8
#define RWSEM_READER_MASK (~(RWSEM_READER_BIAS - 1))
#define RWSEM_LOCK_MASK (RWSEM_WRITER_LOCKED | RWSEM_READER_MASK)
#define RWSEM_READ_FAILED_MASK ((long)0x80000007u)
#define RWSEM_OWNER_READER 0x1ul
#define RWSEM_OWNER_NONSPINNABLE 0x2ul
#define RWSEM_OWNER_FLAGS 0x3ul

#define __RWSEM_INITIALIZER(name) \
	{ 0, 0, SPINNER_QUEUE_UNLOCKED, __SPIN_LOCK_UNLOCKED(name.wait_lock), LIST_HEAD_INIT(name.wait_list) }
#define DECLARE_RWSEM(name) ::vorix::rwsem name = __RWSEM_INITIALIZER(name)

void __init_rwsem(rwsem *sem, const char *name, void *key);
inline void init_rwsem(rwsem *sem) { __init_rwsem(sem, "rwsem", nullptr); }
inline bool rwsem_is_locked(rwsem *sem) { return __atomic_load_n(&sem->count, __ATOMIC_RELAXED) != 0; }

void down_read(rwsem *sem);
[[nodiscard]] int down_read_interruptible(rwsem *sem);
[[nodiscard]] int down_read_killable(rwsem *sem);
[[nodiscard]] int down_read_trylock(rwsem *sem);
void up_read(rwsem *sem);
void down_write(rwsem *sem);
[[nodiscard]] int down_write_killable(rwsem *sem);
[[nodiscard]] int down_write_trylock(rwsem *sem);
void up_write(rwsem *sem);
// Turns a held write lock into a read lock, letting queued readers in.
void downgrade_write(rwsem *sem);
} // namespace vorix
