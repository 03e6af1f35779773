// The busy-waiting lock words.
//
// spinlock_t is one 32-bit word, zero when free:
//   bits 0-7   locked byte (1 while held; the holder releases by storing 0)
//   bit  8     pending: one waiter spins on the word without queueing
//   bits 16-17 tail index: which of the tail CPU's four queue nodes is last
//   bits 18-31 tail CPU + 1 (0: nobody queued)
// The word is also written in parts (the pending byte, the locked+pending
// half word, the tail half word), hence the union.
//
// rwlock_t is a count word (writer byte 0xff, waiting-writer bit 0x100,
// readers in units of 0x200) plus an inner spin lock on which contended
// readers and writers queue.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct spinlock_t {
	union {
		u32 val;
		struct {
			u8 locked;
			u8 pending;
		};
		struct {
			u16 locked_pending;
			u16 tail;
		};
	};
};
static_assert(sizeof(spinlock_t) == 4);

#define _Q_LOCKED_VAL 0x1u
#define _Q_LOCKED_MASK 0xffu
#define _Q_PENDING_VAL 0x100u
#define _Q_PENDING_MASK 0xff00u
#define _Q_LOCKED_PENDING_MASK 0xffffu
#define _Q_TAIL_IDX_OFFSET 16
#define _Q_TAIL_IDX_MASK 0x30000u
#define _Q_TAIL_CPU_OFFSET 18
#define _Q_TAIL_MASK 0xffff0000u

struct rwlock_t {
	u32 cnts;
	spinlock_t wait_lock;
};
static_assert(sizeof(rwlock_t) == 8);

#define _QW_LOCKED 0xffu
#define _QW_WMASK 0x1ffu
#define _QW_WAITING 0x100u
#define _QR_BIAS 0x200u

#define __SPIN_LOCK_UNLOCKED(name) { { 0 } }
#define DEFINE_SPINLOCK(name) ::vorix::spinlock_t name = __SPIN_LOCK_UNLOCKED(name)
#define __RW_LOCK_UNLOCKED(name) { 0, { { 0 } } }
#define DEFINE_RWLOCK(name) ::vorix::rwlock_t name = __RW_LOCK_UNLOCKED(name)
} // namespace vorix
