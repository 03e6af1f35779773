// LFSR113: each component takes one Tausworthe step; the output is the XOR
// of the four new components. The lowest 1, 3, 4 and 7 bits of s1..s4 do
// not take part, so states differing only there give the same sequence.
#include <vorix/prandom.h>
#include <vorix/random.h>
#include <vorix/smp_lite.h>

namespace vorix {
namespace {
inline u32 taus(u32 s, unsigned a, unsigned b, u32 mask, unsigned d)
{
	return ((s & mask) << d) ^ (((s << a) ^ s) >> b);
}
} // namespace

u32 prandom_u32_state(prandom_state *state)
{
	state->s1 = taus(state->s1, 6U, 13U, 0xFFFFFFFEU, 18U);
	state->s2 = taus(state->s2, 2U, 27U, 0xFFFFFFF8U, 2U);
	state->s3 = taus(state->s3, 13U, 21U, 0xFFFFFFF0U, 7U);
	state->s4 = taus(state->s4, 3U, 12U, 0xFFFFFF80U, 13U);
	return state->s1 ^ state->s2 ^ state->s3 ^ state->s4;
}

void prandom_bytes_state(prandom_state *state, void *buf, size_t bytes)
{
	u8 *ptr = static_cast<u8 *>(buf);
	while (bytes >= sizeof(u32)) {
		u32 v = prandom_u32_state(state);
		for (int k = 0; k < 4; k++)
			ptr[k] = (u8)(v >> (8 * k));
		ptr += sizeof(u32);
		bytes -= sizeof(u32);
	}
	if (bytes > 0) {
		u32 rem = prandom_u32_state(state);
		do {
			*ptr++ = (u8)rem;
			bytes--;
			rem >>= 8;
		} while (bytes > 0);
	}
}

void prandom_seed_state_words(prandom_state *state, const u32 seeds[4])
{
	auto fix = [](u32 x, u32 m) { return x < m ? x + m : x; };
	state->s1 = fix(seeds[0], 2U);
	state->s2 = fix(seeds[1], 8U);
	state->s3 = fix(seeds[2], 16U);
	state->s4 = fix(seeds[3], 128U);
	for (int k = 0; k < 10; k++)
		prandom_u32_state(state);
}

void prandom_seed_full_state(prandom_state *pcpu_state)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!cpumask_test_cpu(cpu, cpu_possible_mask))
			continue;
		u32 seeds[4];
		get_random_bytes(seeds, sizeof(seeds));
		prandom_seed_state_words(&pcpu_state[cpu], seeds);
	}
}
} // namespace vorix
