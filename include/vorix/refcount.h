// Reference counts.
//
// refcount_t saturates instead of wrapping: misuse (increment from 0,
// overflow, underflow) pins the count at REFCOUNT_SATURATED, so the object
// leaks instead of being freed while in use, and the misuse is reported once
// per kind. The fast paths are inline here; reports and the dec-and-lock
// forms are out of line (lib/refcount.cpp). The dec-and-lock forms take the
// lock only around the 1 -> 0 transition.
#pragma once
#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/mutex.h>
#include <vorix/spinlock.h>

#define REFCOUNT_SATURATED ((int)0xC0000000)
#define REFCOUNT_MAX 0x7FFFFFFF

namespace vorix {
struct refcount_t {
	atomic_t refs;
};
#define REFCOUNT_INIT(n) { ATOMIC_INIT(n) }

// The numeric values are the interface of refcount_warn_saturate.
enum refcount_saturation_type {
	REFCOUNT_ADD_NOT_ZERO_OVF = 0,
	REFCOUNT_ADD_OVF = 1,
	REFCOUNT_ADD_UAF = 2,
	REFCOUNT_SUB_UAF = 3,
	REFCOUNT_DEC_LEAK = 4,
};

void refcount_warn_saturate(refcount_t *r, refcount_saturation_type t);
bool refcount_dec_if_one(refcount_t *r);
bool refcount_dec_not_one(refcount_t *r);
bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock);
bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags);
bool refcount_dec_and_mutex_lock(refcount_t *r, mutex *lock);

inline void refcount_set(refcount_t *r, int n) { atomic_set(&r->refs, n); }
inline unsigned int refcount_read(const refcount_t *r) { return (unsigned int)atomic_read(&r->refs); }

// Wrapping sums without signed overflow: a negative result means the count
// crossed into the saturation half.
inline int __refcount_wrap(int old, int i) { return (int)((unsigned int)old + (unsigned int)i); }

inline bool __refcount_add_not_zero(int i, refcount_t *r, int *oldp)
{
	int old = atomic_read(&r->refs);
	do {
		if (!old)
			break;
	} while (!atomic_try_cmpxchg(&r->refs, &old, __refcount_wrap(old, i)));
	if (oldp)
		*oldp = old;
	if (unlikely(old < 0 || __refcount_wrap(old, i) < 0))
		refcount_warn_saturate(r, REFCOUNT_ADD_NOT_ZERO_OVF);
	return old;
}
inline bool refcount_add_not_zero(int i, refcount_t *r) { return __refcount_add_not_zero(i, r, nullptr); }
inline bool refcount_inc_not_zero(refcount_t *r) { return __refcount_add_not_zero(1, r, nullptr); }

inline void __refcount_add(int i, refcount_t *r, int *oldp)
{
	int old = atomic_fetch_add(i, &r->refs);
	if (oldp)
		*oldp = old;
	if (unlikely(!old))
		refcount_warn_saturate(r, REFCOUNT_ADD_UAF);
	else if (unlikely(old < 0 || __refcount_wrap(old, i) < 0))
		refcount_warn_saturate(r, REFCOUNT_ADD_OVF);
}
inline void refcount_add(int i, refcount_t *r) { __refcount_add(i, r, nullptr); }
inline void refcount_inc(refcount_t *r) { __refcount_add(1, r, nullptr); }

inline bool __refcount_sub_and_test(int i, refcount_t *r, int *oldp)
{
	int old = atomic_fetch_sub(i, &r->refs);
	if (oldp)
		*oldp = old;
	if (old == i)
		return true;
	if (unlikely(old < 0 || __refcount_wrap(old, -i) < 0))
		refcount_warn_saturate(r, REFCOUNT_SUB_UAF);
	return false;
}
inline bool refcount_sub_and_test(int i, refcount_t *r) { return __refcount_sub_and_test(i, r, nullptr); }
inline bool refcount_dec_and_test(refcount_t *r) { return __refcount_sub_and_test(1, r, nullptr); }

inline void refcount_dec(refcount_t *r)
{
	if (unlikely(atomic_fetch_sub(1, &r->refs) <= 1))
		refcount_warn_saturate(r, REFCOUNT_DEC_LEAK);
}
} // namespace vorix
