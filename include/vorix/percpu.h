// Per-CPU data: static variables defined with DEFINE_PER_CPU live in a
// template section copied into every CPU's unit at start-up; dynamic ones
// come from alloc_percpu. A per-CPU pointer plus a CPU's offset gives that
// CPU's copy.
#pragma once
#include <asm/page.h>
#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/threads.h>
#include <vorix/types.h>

#ifdef __VORIX_HOST__
// Host builds: the template is CPU 0's copy; the other CPUs' copies are
// made before the test program's main (tests/shim/percpu.cpp).
#define DEFINE_PER_CPU(type, name) __section("vorix_percpu") __typeof__(type) name
#else
#define DEFINE_PER_CPU(type, name) __section(".data..percpu") __typeof__(type) name
#endif
#define DECLARE_PER_CPU(type, name) extern __typeof__(type) name

// The current CPU.
//
// A per-CPU variable's link address is its offset into every CPU's area;
// the %fs segment, which the entry code loads on every way into the
// kernel, has the running CPU's offset as its base, so one %fs-relative
// instruction reaches the running CPU's copy whichever CPU that is. Each
// CPU's area holds its own number and offset for the accessors below.
//
// raw_smp_processor_id / raw_cpu_ptr: the current CPU, for callers that
// tolerate moving to another CPU right after the read.
// smp_processor_id / this_cpu_ptr / __this_cpu_*: the same, for callers
// that must stay on the CPU (preemption or interrupts off); a debug check
// reports a preemptible caller.
// this_cpu_read/write/add/sub/inc/dec: one instruction each, so they are
// safe to use preemptible: the operation lands on whatever CPU runs it.
namespace vorix {
extern unsigned long __per_cpu_offset[NR_CPUS];
extern unsigned int nr_cpu_ids;

template <typename T>
inline T *per_cpu_ptr(T *ptr, unsigned int cpu)
{
	return (T *)((unsigned long)ptr + __per_cpu_offset[cpu]);
}
#define per_cpu(var, cpu) (*::vorix::per_cpu_ptr(&(var), (cpu)))

// Reports a caller of op that could be preempted and moved while it holds
// the answer (never before the scheduler runs, when nothing preempts).
void check_preemption_disabled(const char *what1, const char *what2);
unsigned int debug_smp_processor_id();

#ifdef __VORIX_HOST__
// Host builds: the CPU is a per-thread number that tests set; every CPU's
// copy is reached through __per_cpu_offset.
inline thread_local unsigned int host_cpu_number = 0;
bool host_percpu_areas_setup();
inline const bool host_percpu_areas_ready = host_percpu_areas_setup();
inline unsigned int raw_smp_processor_id() { return host_cpu_number; }
template <typename T>
inline T *raw_cpu_ptr(T *ptr)
{
	return per_cpu_ptr(ptr, host_cpu_number);
}
template <typename T>
inline T percpu_read_op(T &var)
{
	return *raw_cpu_ptr(&var);
}
template <typename T, typename V>
inline void percpu_write_op(T &var, V val)
{
	*raw_cpu_ptr(&var) = (T)val;
}
template <typename T, typename V>
inline void percpu_add_op(T &var, V val)
{
	*raw_cpu_ptr(&var) += (T)val;
}
#else
DECLARE_PER_CPU(unsigned long, this_cpu_off);
DECLARE_PER_CPU(unsigned int, cpu_number);

template <typename T>
inline T percpu_read_op(T &var)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "per-CPU access of 1, 2 or 4 bytes");
	T val;
	if constexpr (sizeof(T) == 1)
		asm volatile("movb %%fs:%1, %0" : "=q"(val) : "m"(var));
	else if constexpr (sizeof(T) == 2)
		asm volatile("movw %%fs:%1, %0" : "=r"(val) : "m"(var));
	else
		asm volatile("movl %%fs:%1, %0" : "=r"(val) : "m"(var));
	return val;
}
template <typename T, typename V>
inline void percpu_write_op(T &var, V v)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "per-CPU access of 1, 2 or 4 bytes");
	T val = (T)v;
	if constexpr (sizeof(T) == 1)
		asm volatile("movb %1, %%fs:%0" : "=m"(var) : "qi"(val));
	else if constexpr (sizeof(T) == 2)
		asm volatile("movw %1, %%fs:%0" : "=m"(var) : "ri"(val));
	else
		asm volatile("movl %1, %%fs:%0" : "=m"(var) : "ri"(val));
}
template <typename T, typename V>
inline void percpu_add_op(T &var, V v)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "per-CPU access of 1, 2 or 4 bytes");
	T val = (T)v;
	if constexpr (sizeof(T) == 1)
		asm volatile("addb %1, %%fs:%0" : "+m"(var) : "qi"(val) : "cc");
	else if constexpr (sizeof(T) == 2)
		asm volatile("addw %1, %%fs:%0" : "+m"(var) : "ri"(val) : "cc");
	else
		asm volatile("addl %1, %%fs:%0" : "+m"(var) : "ri"(val) : "cc");
}

inline unsigned int raw_smp_processor_id() { return percpu_read_op(cpu_number); }
template <typename T>
inline T *raw_cpu_ptr(T *ptr)
{
	return (T *)((unsigned long)ptr + percpu_read_op(this_cpu_off));
}
#endif

inline unsigned int smp_processor_id() { return debug_smp_processor_id(); }

template <typename T>
inline T *this_cpu_ptr(T *ptr)
{
	check_preemption_disabled("this_cpu_ptr", "");
	return raw_cpu_ptr(ptr);
}
} // namespace vorix

#define this_cpu_read(var) ::vorix::percpu_read_op(var)
#define this_cpu_write(var, val) ::vorix::percpu_write_op(var, val)
#define this_cpu_add(var, val) ::vorix::percpu_add_op(var, val)
#define this_cpu_sub(var, val) ::vorix::percpu_add_op(var, -(__typeof__(var))(val))
#define this_cpu_inc(var) this_cpu_add(var, 1)
#define this_cpu_dec(var) this_cpu_sub(var, 1)

#define __this_cpu_read(var) (::vorix::check_preemption_disabled("__this_cpu_", "read"), this_cpu_read(var))
#define __this_cpu_write(var, val) (::vorix::check_preemption_disabled("__this_cpu_", "write"), this_cpu_write(var, val))
#define __this_cpu_add(var, val) (::vorix::check_preemption_disabled("__this_cpu_", "add"), this_cpu_add(var, val))
#define __this_cpu_sub(var, val) (::vorix::check_preemption_disabled("__this_cpu_", "sub"), this_cpu_sub(var, val))
#define __this_cpu_inc(var) __this_cpu_add(var, 1)
#define __this_cpu_dec(var) __this_cpu_sub(var, 1)

// Plain arrays with one element per possible CPU, allocated by their owner.
#define per_cpu_ptr_array(arr, cpu) (&(arr)[cpu])
#define this_cpu_ptr_array(arr) per_cpu_ptr_array(arr, ::vorix::smp_processor_id())

namespace vorix {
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
