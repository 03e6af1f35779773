// 64-bit atomics on CMPXCHG8B. Each read-modify-write loads the value
// with a locked compare-exchange and retries the locked compare-exchange
// until nothing changed in between; all are full barriers except set,
// whose aligned eight-byte store needs no lock.
#include <asm/checksum.h>
#include <vorix/spinlock.h>

namespace vorix {
namespace {
// Locked CMPXCHG8B: true when *v held *old (then it holds n); *old gets
// the value found either way.
inline bool cx8(atomic64 *v, u64 *old, u64 n)
{
	bool ok;
	u64 o = *old;
	asm volatile("lock cmpxchg8b %1\n\tsete %0"
		     : "=q"(ok), "+m"(v->counter), "+A"(o)
		     : "b"((u32)n), "c"((u32)(n >> 32))
		     : "memory", "cc");
	*old = o;
	return ok;
}

template <typename F> u64 update(atomic64 *v, F f)
{
	u64 old = atomic64_read_cx8(v);
	u64 n;
	do
		n = f(old);
	while (!cx8(v, &old, n));
	return n;
}
} // namespace

u64 atomic64_read_cx8(atomic64 *v)
{
	u64 old = 0;
	cx8(v, &old, 0);	// stores only what was already there
	return old;
}

void atomic64_set_cx8(atomic64 *v, u64 n)
{
	u64 old = v->counter;
	for (;;) {
		u64 o = old;
		bool ok;
		asm volatile("cmpxchg8b %1\n\tsete %0"
			     : "=q"(ok), "+m"(v->counter), "+A"(o)
			     : "b"((u32)n), "c"((u32)(n >> 32))
			     : "memory", "cc");
		if (ok)
			return;
		old = o;
	}
}

u64 atomic64_xchg_cx8(atomic64 *v, u64 n)
{
	u64 old = atomic64_read_cx8(v);
	while (!cx8(v, &old, n))
		;
	return old;
}

u64 atomic64_add_return_cx8(s64 a, atomic64 *v) { return update(v, [a](u64 o) { return o + (u64)a; }); }
u64 atomic64_sub_return_cx8(s64 a, atomic64 *v) { return update(v, [a](u64 o) { return o - (u64)a; }); }
u64 atomic64_inc_return_cx8(atomic64 *v) { return atomic64_add_return_cx8(1, v); }
u64 atomic64_dec_return_cx8(atomic64 *v) { return atomic64_sub_return_cx8(1, v); }

s64 atomic64_dec_if_positive_cx8(atomic64 *v)
{
	u64 old = atomic64_read_cx8(v);
	for (;;) {
		s64 n = (s64)old - 1;
		if (n < 0)
			return n;
		if (cx8(v, &old, (u64)n))
			return n;
	}
}

int atomic64_add_unless_cx8(atomic64 *v, s64 a, s64 unless)
{
	u64 old = atomic64_read_cx8(v);
	for (;;) {
		if (old == (u64)unless)
			return 0;
		if (cx8(v, &old, old + (u64)a))
			return 1;
	}
}

int atomic64_inc_not_zero_cx8(atomic64 *v) { return atomic64_add_unless_cx8(v, 1, 0); }

bool percpu_cmpxchg8b_emulated(u64 *var, u64 expected, u64 n, u64 *cur)
{
	unsigned long flags;
	local_irq_save(flags);
	bool ok = *var == expected;
	if (ok)
		*var = n;
	*cur = ok ? expected : *var;
	local_irq_restore(flags);
	return ok;
}
} // namespace vorix
