// Error-sequence words, lock-free: every change is one compare-and-exchange.
// The counter advances only when the previous error had been seen, so an
// error nobody looked at yet is not counted twice.
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/errseq.h>

namespace vorix {
namespace {
constexpr errseq_t ERRNO_MASK = 0xFFF;
constexpr errseq_t SEEN = 1u << 12;
constexpr errseq_t CTR_INC = 1u << 13;
} // namespace

errseq_t errseq_set(errseq_t *eseq, int err)
{
	if (WARN(unlikely(err == 0 || (unsigned int)-err > MAX_ERRNO), "err = %d\n", err))
		return 0;
	errseq_t old = __atomic_load_n(eseq, __ATOMIC_RELAXED);
	for (;;) {
		errseq_t n = (old & ~(ERRNO_MASK | SEEN)) | (errseq_t)-err;
		if (old & SEEN)
			n += CTR_INC;
		if (n == old)
			return n;
		errseq_t cur = old;
		if (__atomic_compare_exchange_n(eseq, &cur, n, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return n;
		if (cur == n) // someone stored the same value
			return cur;
		old = cur;
	}
}

errseq_t errseq_sample(errseq_t *eseq)
{
	errseq_t old = __atomic_load_n(eseq, __ATOMIC_ACQUIRE);
	// An error never seen is still to be reported to this sampler.
	return (old & SEEN) ? old : 0;
}

int errseq_check(errseq_t *eseq, errseq_t since)
{
	errseq_t cur = __atomic_load_n(eseq, __ATOMIC_ACQUIRE);
	if (likely(cur == since))
		return 0;
	return -(int)(cur & ERRNO_MASK);
}

int errseq_check_and_advance(errseq_t *eseq, errseq_t *since)
{
	errseq_t old = __atomic_load_n(eseq, __ATOMIC_ACQUIRE);
	if (old == *since)
		return 0;
	errseq_t n = old | SEEN;
	if (n != old) {
		errseq_t expect = old;
		__atomic_compare_exchange_n(eseq, &expect, n, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
	}
	*since = n;
	return -(int)(n & ERRNO_MASK);
}
} // namespace vorix
