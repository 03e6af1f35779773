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
void *percpu_alloc_reserved(size_t size, size_t align);
void free_percpu(void *ptr);
bool percpu_address_is_static(unsigned long addr, unsigned long *can_addr);
phys_addr_t percpu_addr_to_phys(void *addr);
unsigned long percpu_pages_count();
void setup_per_cpu_areas();

// The first chunk's layout: per group its base offset, its units and the
// CPU of each unit (NR_CPUS for an empty unit).
struct percpu_group_info {
	int nr_units;
	unsigned long base_offset;
	unsigned int cpu_map[NR_CPUS];
};
struct percpu_layout {
	size_t static_size, reserved_size, dyn_size, unit_size, atom_size, alloc_size;
	int nr_groups;
	percpu_group_info groups[NR_CPUS];
};

// Distance between two CPUs; CPUs at LOCAL_DISTANCE both ways share a group.
using percpu_fc_cpu_distance_fn = int (*)(unsigned int from, unsigned int to);
constexpr int LOCAL_DISTANCE = 10;

// Sizes and groups (the static size is the caller's); 0 or -EINVAL.
int percpu_layout_build(percpu_layout *ai, size_t static_size, size_t reserved, size_t dyn, size_t atom,
			unsigned int nr_possible, percpu_fc_cpu_distance_fn cpu_distance = nullptr);
void percpu_layout_dump(const char *lvl, const percpu_layout *ai);

// The first-chunk builders.
enum percpu_fc { PCPU_FC_AUTO, PCPU_FC_EMBED, PCPU_FC_PAGE };
extern percpu_fc percpu_chosen_fc;
extern const char *const percpu_fc_names[3];
int percpu_alloc_setup(char *str); // "percpu_alloc="
int pcpu_embedded_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
			      percpu_fc_cpu_distance_fn cpu_distance, int (*cpu_to_node)(unsigned int cpu));
int pcpu_page_first_chunk(size_t reserved_size, int (*cpu_to_node)(unsigned int cpu));
// Never fails: an inconsistent layout stops the system. `static_start` is
// where the static per-CPU template is linked.
void pcpu_setup_first_chunk(const percpu_layout *ai, unsigned long base, const char *static_start);

// Figures of the allocator (chunk count: every chunk on a list, the first
// one included).
struct percpu_stats {
	unsigned long nr_chunks;
	unsigned long unit_size;
	unsigned long free_bytes;       // free bytes of one unit over all chunks
	unsigned long empty_pages;      // `percpu_empty_pages`
	unsigned long populated_pages;  // `percpu_populated_pages`
	bool atomic_failed;             // `percpu_atomic_failed`
};
void percpu_stats_get(percpu_stats *st);
// The balance work runs when an allocation or a free asks for it, on the
// next sleeping allocation; this runs a pending one now (sleeping context).
void percpu_balance_flush();
} // namespace vorix
