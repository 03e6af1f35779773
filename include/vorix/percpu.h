// Per-CPU data: static variables defined with DEFINE_PER_CPU live in a
// template section copied into every CPU's unit at start-up; dynamic ones
// come from alloc_percpu. A per-CPU pointer plus a CPU's offset gives that
// CPU's copy.
#pragma once
#include <asm/page.h>
#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/mmzone.h>
#include <vorix/types.h>

#define DEFINE_PER_CPU(type, name) __section(".data..percpu") __typeof__(type) name
#define DECLARE_PER_CPU(type, name) extern __typeof__(type) name

namespace vorix {
extern unsigned long __per_cpu_offset[NR_CPUS];
extern unsigned int nr_cpu_ids;

template <typename T>
inline T *per_cpu_ptr(T *ptr, unsigned int cpu)
{
	return (T *)((unsigned long)ptr + __per_cpu_offset[cpu]);
}
// The current CPU's copy (the boot CPU until others run).
template <typename T>
inline T *this_cpu_ptr(T *ptr)
{
	return per_cpu_ptr(ptr, 0);
}
#define per_cpu(var, cpu) (*::vorix::per_cpu_ptr(&(var), (cpu)))

unsigned int smp_processor_id();
// Plain arrays with one element per possible CPU, allocated by their owner.
#define per_cpu_ptr_array(arr, cpu) (&(arr)[cpu])
#define this_cpu_ptr_array(arr) per_cpu_ptr_array(arr, ::vorix::smp_processor_id())

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
void *__alloc_percpu(size_t size, size_t align);
void free_percpu(void *ptr);
bool percpu_address_is_static(unsigned long addr, unsigned long *can_addr);
unsigned long percpu_pages_count();
void setup_per_cpu_areas();

// The first chunk's layout.
struct percpu_group_info {
	int nr_units;
	unsigned long base_offset;
	unsigned int cpu_map[NR_CPUS]; // NR_CPUS for an empty unit
};
struct percpu_layout {
	size_t static_size, reserved_size, dyn_size, unit_size, atom_size, alloc_size;
	int nr_groups;
	percpu_group_info groups[1];
};
// Sizes only (the static size is the caller's); 0 or -EINVAL.
int percpu_layout_build(percpu_layout *ai, size_t static_size, size_t reserved, size_t dyn, size_t atom,
			unsigned int nr_possible);
} // namespace vorix
