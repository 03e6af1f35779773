// Out-of-line reference-count operations: saturation reports, the
// conditional decrements and the dec-and-lock forms, for refcount_t and for
// plain atomic counters.
//
// Each report kind has its own reported-once flag, a plain byte set before
// printing (two CPUs racing on the first report may both print); the flags
// are never cleared. The saturation value is stored before reporting, so a
// report never leaves a count that can reach zero again.
#include <vorix/bug.h>
#include <vorix/dec_and_lock.h>
#include <vorix/refcount.h>

namespace vorix {
namespace {
bool warned_kind[6];
bool warned_dec_not_one;

void report_once(bool *flag, const char *msg)
{
	if (*flag)
		return;
	*flag = true;
	WARN(1, "%s", msg);
}
} // namespace

void refcount_warn_saturate(refcount_t *r, refcount_saturation_type t)
{
	refcount_set(r, REFCOUNT_SATURATED);
	switch (t) {
	case REFCOUNT_ADD_NOT_ZERO_OVF:
		report_once(&warned_kind[0], "refcount_t: saturated; leaking memory.\n");
		break;
	case REFCOUNT_ADD_OVF:
		report_once(&warned_kind[1], "refcount_t: saturated; leaking memory.\n");
		break;
	case REFCOUNT_ADD_UAF:
		report_once(&warned_kind[2], "refcount_t: addition on 0; use-after-free.\n");
		break;
	case REFCOUNT_SUB_UAF:
		report_once(&warned_kind[3], "refcount_t: underflow; use-after-free.\n");
		break;
	case REFCOUNT_DEC_LEAK:
		report_once(&warned_kind[4], "refcount_t: decrement hit 0; leaking memory.\n");
		break;
	default:
		report_once(&warned_kind[5], "refcount_t: unknown saturation event!?.\n");
		break;
	}
}

bool refcount_dec_if_one(refcount_t *r)
{
	int val = 1;
	return atomic_try_cmpxchg(&r->refs, &val, 0);
}

bool refcount_dec_not_one(refcount_t *r)
{
	int val = atomic_read(&r->refs);
	do {
		if (unlikely(val == REFCOUNT_SATURATED))
			return true;
		if (val == 1)
			return false;
		if (unlikely(val == 0)) {
			report_once(&warned_dec_not_one, "refcount_t: underflow; use-after-free.\n");
			return true;
		}
	} while (!atomic_try_cmpxchg(&r->refs, &val, val - 1));
	return true;
}

namespace {
// The final decrement under the lock: true keeps the lock held.
bool dec_locked(refcount_t *r)
{
	int old = atomic_fetch_sub(1, &r->refs);
	if (old == 1)
		return true;
	if (old <= 0) {
		refcount_set(r, REFCOUNT_SATURATED);
		report_once(&warned_kind[REFCOUNT_SUB_UAF], "refcount_t: underflow; use-after-free.\n");
	}
	return false;
}
} // namespace

bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock)
{
	if (refcount_dec_not_one(r))
		return false;
	spin_lock(lock);
	if (dec_locked(r))
		return true;
	spin_unlock(lock);
	return false;
}

bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags)
{
	if (refcount_dec_not_one(r))
		return false;
	spin_lock_irqsave(lock, *flags);
	if (dec_locked(r))
		return true;
	spin_unlock_irqrestore(lock, *flags);
	return false;
}

bool refcount_dec_and_mutex_lock(refcount_t *r, mutex *lock)
{
	if (refcount_dec_not_one(r))
		return false;
	mutex_lock(lock);
	if (dec_locked(r))
		return true;
	mutex_unlock(lock);
	return false;
}

namespace {
// Decrements unless that would take the counter from 1 to 0.
bool dec_not_one(atomic_t *cnt)
{
	int val = atomic_read(cnt);
	while (val != 1)
		if (atomic_try_cmpxchg(cnt, &val, val - 1))
			return true;
	return false;
}
} // namespace

int _atomic_dec_and_lock(atomic_t *cnt, spinlock_t *lock)
{
	if (dec_not_one(cnt))
		return 0;
	spin_lock(lock);
	if (atomic_dec_and_test(cnt))
		return 1;
	spin_unlock(lock);
	return 0;
}

int _atomic_dec_and_lock_irqsave(atomic_t *cnt, spinlock_t *lock, unsigned long *flags)
{
	if (dec_not_one(cnt))
		return 0;
	spin_lock_irqsave(lock, *flags);
	if (atomic_dec_and_test(cnt))
		return 1;
	spin_unlock_irqrestore(lock, *flags);
	return 0;
}

// Raw and ordinary spin locks are the same lock type in this kernel.
int _atomic_dec_and_raw_lock(atomic_t *cnt, raw_spinlock_t *lock) { return _atomic_dec_and_lock(cnt, lock); }

int _atomic_dec_and_raw_lock_irqsave(atomic_t *cnt, raw_spinlock_t *lock, unsigned long *flags)
{
	return _atomic_dec_and_lock_irqsave(cnt, lock, flags);
}
} // namespace vorix
