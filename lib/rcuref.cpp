// Slow paths of rcuref_get and rcuref_put: the saturation and dead zones.
#include <vorix/bug.h>
#include <vorix/rcuref.h>

namespace vorix {
bool rcuref_get_slowpath(rcuref_t *ref)
{
	unsigned int cnt = (unsigned int)atomic_read(&ref->refcnt);
	if (cnt >= RCUREF_RELEASED) {
		atomic_set(&ref->refcnt, (int)RCUREF_DEAD);
		return false;
	}
	if (WARN_ONCE(cnt > RCUREF_MAXREF, "rcuref saturated - leaking memory"))
		atomic_set(&ref->refcnt, (int)RCUREF_SATURATED);
	return true;
}

bool rcuref_put_slowpath(rcuref_t *ref, unsigned int cnt)
{
	if (likely(cnt == RCUREF_NOREF)) {
		int expect = (int)RCUREF_NOREF;
		// A concurrent get may have revived the count; then it is not ours.
		return atomic_try_cmpxchg(&ref->refcnt, &expect, (int)RCUREF_DEAD);
	}
	if (WARN_ONCE(cnt >= RCUREF_RELEASED, "rcuref - imbalanced put()")) {
		atomic_set(&ref->refcnt, (int)RCUREF_DEAD);
		return false;
	}
	if (cnt > RCUREF_MAXREF)
		atomic_set(&ref->refcnt, (int)RCUREF_SATURATED);
	return false;
}
} // namespace vorix
