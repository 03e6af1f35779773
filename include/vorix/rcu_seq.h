// Grace-period sequence numbers.
//
// One 32-bit word: the low two bits say whether a grace period is running
// (1) or not (0), the bits above count grace periods, so one grace period
// is 4. Every comparison goes through the signed difference, which lets the
// counters wrap: a CPU that slept through 2^31 counts must be caught by the
// caller (the wrap guard), the arithmetic alone cannot tell.
#pragma once
#include <vorix/compiler.h>

namespace vorix {
inline constexpr unsigned long RCU_SEQ_CTR_SHIFT = 2;
inline constexpr unsigned long RCU_SEQ_STATE_MASK = (1UL << RCU_SEQ_CTR_SHIFT) - 1;

// a is at or after b / strictly before b, with wrap-around.
inline constexpr bool rcu_seq_ge(unsigned long a, unsigned long b) { return static_cast<long>(a - b) >= 0; }
inline constexpr bool rcu_seq_lt(unsigned long a, unsigned long b) { return static_cast<long>(a - b) < 0; }

inline constexpr unsigned long rcu_seq_ctr(unsigned long s) { return s >> RCU_SEQ_CTR_SHIFT; }
inline constexpr unsigned long rcu_seq_state(unsigned long s) { return s & RCU_SEQ_STATE_MASK; }

// Value of s once the grace period it is in (or the idle span) has ended.
inline constexpr unsigned long rcu_seq_endval(unsigned long s) { return (s | RCU_SEQ_STATE_MASK) + 1; }

// The number whose completion proves a whole grace period elapsed after s
// was read: if one is running, the next one after it.
inline constexpr unsigned long rcu_seq_snap_of(unsigned long s)
{
	return (s + 2 * RCU_SEQ_STATE_MASK + 1) & ~RCU_SEQ_STATE_MASK;
}

inline unsigned long rcu_seq_read(const unsigned long *sp) { return __atomic_load_n(sp, __ATOMIC_RELAXED); }

inline void rcu_seq_start(unsigned long *sp)
{
	__atomic_store_n(sp, *sp + 1, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

inline void rcu_seq_end(unsigned long *sp)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_store_n(sp, rcu_seq_endval(*sp), __ATOMIC_RELAXED);
}

inline unsigned long rcu_seq_snap(const unsigned long *sp)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return rcu_seq_snap_of(rcu_seq_read(sp));
}

inline constexpr bool rcu_seq_done_at(unsigned long cur, unsigned long s) { return rcu_seq_ge(cur, s); }
inline bool rcu_seq_done(const unsigned long *sp, unsigned long s) { return rcu_seq_done_at(rcu_seq_read(sp), s); }

// Has the grace period that s asks for already begun at cur?
inline constexpr bool rcu_seq_started_at(unsigned long cur, unsigned long s)
{
	return rcu_seq_lt((s - 1) & ~RCU_SEQ_STATE_MASK, cur);
}

// Has a grace period ended / begun between old and new?
inline constexpr bool rcu_seq_completed_gp(unsigned long old, unsigned long cur)
{
	return rcu_seq_lt(old, cur & ~RCU_SEQ_STATE_MASK);
}
inline constexpr bool rcu_seq_new_gp(unsigned long old, unsigned long cur)
{
	return rcu_seq_lt((old + RCU_SEQ_STATE_MASK) & ~RCU_SEQ_STATE_MASK, cur);
}

// Cookie test for the polled interface. A cookie is only ever at most two
// grace periods (8) ahead of the counter it was taken from, so a counter
// that lies 1..7 below it has not got there yet; anything else, including a
// counter that wrapped a long way past it, is complete.
inline constexpr bool rcu_seq_done_exact_at(unsigned long cur, unsigned long c)
{
	return static_cast<unsigned long>(cur - c) < 0xfffffff9UL;
}
inline bool rcu_seq_done_exact(const unsigned long *sp, unsigned long c) { return rcu_seq_done_exact_at(rcu_seq_read(sp), c); }

// A cookie that never needs waiting for: its holder has nothing to wait on.
inline constexpr unsigned long RCU_GET_STATE_COMPLETED = 1;
inline constexpr bool rcu_cookie_complete_at(unsigned long cur, unsigned long c)
{
	return c == RCU_GET_STATE_COMPLETED || rcu_seq_done_exact_at(cur, c);
}

// A CPU that noticed gp_seq long ago: once its number lags by more than a
// quarter of the number space the signed comparisons above would soon turn
// around, so its view must be treated as stale.
inline constexpr unsigned long RCU_SEQ_WRAP_GUARD = 0x3fffffffUL;
inline constexpr bool rcu_seq_wrap_risk(unsigned long old, unsigned long cur)
{
	return rcu_seq_lt(old + RCU_SEQ_WRAP_GUARD, cur);
}
} // namespace vorix
