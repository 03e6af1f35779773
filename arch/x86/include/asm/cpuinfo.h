// The processor information file's per-processor text.
#pragma once
#include <asm/cpufeature.h>

namespace vorix {
// Writes the block of one processor (terminated, truncated to size);
// returns its length.
size_t cpuinfo_show(const x86_cpu_record *c, char *buf, size_t size);
// The number of core siblings; null until the topology code provides it.
extern unsigned int (*cpuinfo_siblings)(unsigned int cpu);
} // namespace vorix

namespace vorix {
// Where the frequency sampling gets the time: the tick counter, the TSC
// frequency in kHz and the cpufreq core's current value (null: none).
struct freq_sources {
	u64 (*ticks)();
	unsigned int tsc_khz;
	unsigned int (*cpufreq_khz)(unsigned int cpu);
};
extern freq_sources freq_src;
void freq_sample_init(unsigned int cpu);
void freq_sample_tick(unsigned int cpu);
// kHz from the last sample, or the fallback when the sample is missing or
// older than 20 ticks.
unsigned int freq_get_on_cpu(unsigned int cpu);
} // namespace vorix
