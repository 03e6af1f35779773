// A fast, non-cryptographic generator over a caller-held state: the
// combined Tausworthe generator LFSR113 (four components). For speed, not
// for secrets. One state must not be used by two contexts at once.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct prandom_state {
	u32 s1, s2, s3, s4;
};

u32 prandom_u32_state(prandom_state *state);
void prandom_bytes_state(prandom_state *state, void *buf, size_t nbytes);
// Seeds one state from four seeds: components below 2, 8, 16 and 128 are
// raised by that much (their ignored low bits would leave them stuck at
// zero), then the generator is warmed up by ten steps.
void prandom_seed_state_words(prandom_state *state, const u32 seeds[4]);
// Seeds the copy of a per-CPU state (one per processor id) on every
// possible processor from the kernel's random-number generator.
void prandom_seed_full_state(prandom_state *pcpu_state);
} // namespace vorix
