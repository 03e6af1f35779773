// Lockref operations: every one takes the lock for its whole duration.
#include <vorix/bug.h>
#include <vorix/lockref.h>

namespace vorix {
void lockref_get(lockref *lr)
{
	SpinGuard g(&lr->lock);
	lr->count++;
}

int lockref_get_not_zero(lockref *lr)
{
	SpinGuard g(&lr->lock);
	if (lr->count <= 0)
		return 0;
	lr->count++;
	return 1;
}

int lockref_get_not_dead(lockref *lr)
{
	SpinGuard g(&lr->lock);
	if (lr->count < 0)
		return 0;
	lr->count++;
	return 1;
}

int lockref_put_not_zero(lockref *lr)
{
	SpinGuard g(&lr->lock);
	if (lr->count <= 1)
		return 0;
	lr->count--;
	return 1;
}

// 0 leaves the lock held: the caller finishes the put under it.
int lockref_put_or_lock(lockref *lr)
{
	spin_lock(&lr->lock);
	if (lr->count <= 1)
		return 0;
	lr->count--;
	spin_unlock(&lr->lock);
	return 1;
}

int lockref_put_return(lockref *lr) { return -1; }

void lockref_mark_dead(lockref *lr)
{
	BUG_ON(!spin_is_locked(&lr->lock));
	lr->count = -128;
}
} // namespace vorix
