// The processor information file's per-processor text.
#pragma once
#include <asm/cpufeature.h>

namespace vorix {
// Writes the block of one processor (terminated, truncated to size);
// returns its length.
size_t cpuinfo_show(const x86_cpu_record *c, char *buf, size_t size);
// Current frequency in kHz and the number of core siblings; null until
// the clock and topology code provide them.
extern unsigned int (*cpuinfo_khz)(unsigned int cpu);
extern unsigned int (*cpuinfo_siblings)(unsigned int cpu);
} // namespace vorix
