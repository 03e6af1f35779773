// Per-CPU variables: one copy per possible processor, indexed by the
// current processor's number while preemption is disabled.
#pragma once
#include <vorix/preempt.h>

#ifndef NR_CPUS
#define NR_CPUS 8
#endif

namespace vorix {
unsigned int smp_processor_id();
} // namespace vorix

#define DEFINE_PER_CPU(type, name) type name[NR_CPUS]
#define DECLARE_PER_CPU(type, name) extern type name[NR_CPUS]
#define per_cpu_ptr(var, cpu) (&(*(var))[cpu])
#define this_cpu_ptr(var) per_cpu_ptr(var, ::vorix::smp_processor_id())
// Dynamically allocated per-CPU arrays (one element per possible CPU).
#define per_cpu_ptr_array(arr, cpu) (&(arr)[cpu])
#define this_cpu_ptr_array(arr) per_cpu_ptr_array(arr, ::vorix::smp_processor_id())
