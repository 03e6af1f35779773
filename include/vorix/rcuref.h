// Reference counts for objects found under RCU.
//
// The word holds references minus one, read unsigned: 0..0x7FFFFFFF valid,
// 0x80000000..0xBFFFFFFF saturated (RCUREF_SATURATED in the middle),
// 0xC0000000..0xFFFFFFFF dead (RCUREF_DEAD in the middle). A reader racing
// with the final put cannot resurrect the object: a get that lands in the
// dead zone fails and re-marks it dead.
#pragma once
#include <vorix/atomic.h>
#include <vorix/compiler.h>

#define RCUREF_ONEREF 0x00000000U
#define RCUREF_MAXREF 0x7FFFFFFFU
#define RCUREF_SATURATED 0xA0000000U
#define RCUREF_RELEASED 0xC0000000U
#define RCUREF_DEAD 0xE0000000U
#define RCUREF_NOREF 0xFFFFFFFFU

namespace vorix {
struct rcuref_t {
	atomic_t refcnt;
};
#define RCUREF_INIT(i) { ATOMIC_INIT((int)((i) - 1)) }

bool rcuref_get_slowpath(rcuref_t *ref);
bool rcuref_put_slowpath(rcuref_t *ref, unsigned int cnt);

inline void rcuref_init(rcuref_t *ref, unsigned int cnt) { atomic_set(&ref->refcnt, (int)(cnt - 1)); }
inline unsigned int rcuref_read(rcuref_t *ref)
{
	unsigned int c = (unsigned int)atomic_read(&ref->refcnt);
	return c >= RCUREF_RELEASED ? 0 : c + 1;
}

inline bool rcuref_get(rcuref_t *ref)
{
	if (likely(atomic_add_return(1, &ref->refcnt) >= 0))
		return true;
	return rcuref_get_slowpath(ref);
}

// True when the caller dropped the last reference and must release the
// object (after a grace period). Preemption must be disabled around it.
inline bool rcuref_put(rcuref_t *ref)
{
	int cnt = atomic_add_return(-1, &ref->refcnt);
	if (likely(cnt >= 0))
		return false;
	return rcuref_put_slowpath(ref, (unsigned int)cnt);
}
} // namespace vorix
