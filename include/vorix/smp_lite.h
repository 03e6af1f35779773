// What the per-CPU counters need to know about processors: the current
// one and the masks of possible, online and dying processors (one byte
// each: at most 8). A stand-in with the processor layer's names until that
// layer is merged; its host definitions in tests/shim/data.cpp are weak.
#pragma once
#include <vorix/types.h>

#ifndef NR_CPUS
#define NR_CPUS 8
#endif

namespace vorix {
unsigned int smp_processor_id();
extern u8 __cpu_possible_mask;
extern u8 __cpu_online_mask;
extern u8 __cpu_dying_mask;
inline unsigned int num_online_cpus() { return (unsigned int)__builtin_popcount(__cpu_online_mask); }
} // namespace vorix
