// A reference count that lives next to a spin lock and changes only under
// it. Counts below zero mean dead (lockref_mark_dead stores -128). There is
// no lock-free path: lockref_put_return always answers -1.
#pragma once
#include <vorix/spinlock.h>

namespace vorix {
struct lockref {
	spinlock_t lock;
	int count;
};

void lockref_get(lockref *lr);
int lockref_get_not_zero(lockref *lr);
int lockref_get_not_dead(lockref *lr);
int lockref_put_not_zero(lockref *lr);
int lockref_put_or_lock(lockref *lr);
int lockref_put_return(lockref *lr);
void lockref_mark_dead(lockref *lr);

inline bool __lockref_is_dead(const lockref *lr) { return lr->count < 0; }
} // namespace vorix
