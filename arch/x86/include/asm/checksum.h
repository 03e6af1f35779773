// Internet checksum primitives (ones' complement sums, not folded) and
// 64-bit atomics on the eight-byte compare-and-exchange.
#pragma once
#include <vorix/types.h>

namespace vorix {
// Adds the buffer to sum.
u32 csum_partial(const void *buff, int len, u32 sum);
// Copies and sums from the seed 0xffffffff; 0 when a load or store
// faulted (the destination may then be partly written).
u32 csum_partial_copy_generic(const void *src, void *dst, int len);

struct atomic64 {
	volatile u64 counter __attribute__((aligned(8)));
};
u64 atomic64_read_cx8(atomic64 *v);
void atomic64_set_cx8(atomic64 *v, u64 n);
u64 atomic64_xchg_cx8(atomic64 *v, u64 n);
u64 atomic64_add_return_cx8(s64 a, atomic64 *v);
u64 atomic64_sub_return_cx8(s64 a, atomic64 *v);
u64 atomic64_inc_return_cx8(atomic64 *v);
u64 atomic64_dec_return_cx8(atomic64 *v);
s64 atomic64_dec_if_positive_cx8(atomic64 *v);
int atomic64_add_unless_cx8(atomic64 *v, s64 a, s64 unless);
int atomic64_inc_not_zero_cx8(atomic64 *v);
// The per-CPU eight-byte exchange for processors without CMPXCHG8B:
// atomic against this CPU only. *cur gets the value found.
bool percpu_cmpxchg8b_emulated(u64 *var, u64 expected, u64 n, u64 *cur);
} // namespace vorix
