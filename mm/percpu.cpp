// Per-CPU areas: the first chunk built at start-up from start-up memory
// (one unit per possible CPU: static data, then the dynamic part), and the
// allocator of per-CPU objects inside it.
//
// The first chunk's map has one bit per 4 bytes of a unit; a second bitmap
// marks where each allocation starts (and the bit after its end). Both are
// guarded by `percpu_lock` (interrupts off). Every CPU's copy of an object
// lies at the same offset in its unit.
#include "internal.h"
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/memblock.h>
#include <vorix/percpu.h>

extern "C" char __per_cpu_start[], __per_cpu_end[];

namespace vorix {
namespace {
DEFINE_SPINLOCK(percpu_lock);

struct percpu_chunk {
	unsigned long base;      // unit 0's address minus the first group's offset
	unsigned long start_off; // first managed byte of a unit
	unsigned long end_off;   // one past the last managed byte
	unsigned long map_bits;
	unsigned long *alloc_bits;
	unsigned long *bound_bits;
	unsigned long free_bytes;
	int nr_pages;
};

percpu_chunk first_chunk;
unsigned long unit_offsets[NR_CPUS];
size_t percpu_unit_size;
int percpu_warnings = 10;

inline bool test_bit(const unsigned long *m, unsigned long b) { return (m[b / 32] >> (b % 32)) & 1; }
inline void set_bit(unsigned long *m, unsigned long b) { m[b / 32] |= 1ul << (b % 32); }
inline void clear_bit(unsigned long *m, unsigned long b) { m[b / 32] &= ~(1ul << (b % 32)); }

// First fit of `bits` free bits at an alignment of `align_bits`.
long area_find(percpu_chunk *c, unsigned long bits, unsigned long align_bits)
{
	unsigned long start = c->start_off / 4;
	for (unsigned long b = (start + align_bits - 1) / align_bits * align_bits; b + bits <= c->map_bits;) {
		unsigned long i = 0;
		while (i < bits && !test_bit(c->alloc_bits, b + i))
			i++;
		if (i == bits)
			return b;
		b = (b + i + 1 + align_bits - 1) / align_bits * align_bits;
	}
	return -1;
}

void percpu_fail(size_t size, size_t align, bool atomic, const char *why)
{
	if (percpu_warnings <= 0)
		return;
	printk(KERN_WARNING "percpu: allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, atomic,
	       why);
	if (!--percpu_warnings)
		printk(KERN_INFO "percpu: limit reached, disable warning\n");
}
} // namespace

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	bool atomic = !(gfp & __GFP_DIRECT_RECLAIM);
	if (align < 4)
		align = 4;
	size = (size + 3) & ~3u;
	if (!size || size > 32768 || align > PAGE_SIZE || (align & (align - 1))) {
		if (!(gfp & __GFP_NOWARN))
			printk(KERN_WARNING "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}
	percpu_chunk *c = &first_chunk;
	unsigned long flags = arch_local_irq_save();
	spin_lock(&percpu_lock);
	long b = c->alloc_bits ? area_find(c, size / 4, align / 4) : -1;
	if (b >= 0) {
		for (unsigned long i = 0; i < size / 4; i++)
			set_bit(c->alloc_bits, b + i);
		set_bit(c->bound_bits, b);
		for (unsigned long i = 1; i < size / 4; i++)
			clear_bit(c->bound_bits, b + i);
		set_bit(c->bound_bits, b + size / 4);
		c->free_bytes -= size;
	}
	spin_unlock(&percpu_lock);
	arch_local_irq_restore(flags);
	if (b < 0) {
		// Further chunks need congruent kernel virtual areas; until then the
		// first chunk is all there is.
		if (!(gfp & __GFP_NOWARN))
			percpu_fail(size, align, atomic, atomic ? "atomic alloc failed, no space left"
								: "failed to allocate new chunk");
		return nullptr;
	}
	unsigned long off = b * 4;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		__builtin_memset((void *)(c->base + unit_offsets[cpu] + off), 0, size);
	// The per-CPU pointer: adding a CPU's offset turns it into that CPU's
	// copy.
	return __per_cpu_start + off;
}

void *__alloc_percpu(size_t size, size_t align) { return __alloc_percpu_gfp(size, align, GFP_KERNEL); }

void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	percpu_chunk *c = &first_chunk;
	unsigned long off = (unsigned long)ptr - (unsigned long)__per_cpu_start;
	unsigned long b = off / 4;
	unsigned long flags = arch_local_irq_save();
	spin_lock(&percpu_lock);
	if (WARN_ON(off < c->start_off || off >= c->end_off || !test_bit(c->bound_bits, b) ||
		    !test_bit(c->alloc_bits, b))) {
		spin_unlock(&percpu_lock);
		arch_local_irq_restore(flags);
		return;
	}
	unsigned long e = b + 1;
	while (e < c->map_bits && !test_bit(c->bound_bits, e))
		e++;
	for (unsigned long i = b; i < e; i++)
		clear_bit(c->alloc_bits, i);
	clear_bit(c->bound_bits, b);
	c->free_bytes += (e - b) * 4;
	spin_unlock(&percpu_lock);
	arch_local_irq_restore(flags);
}

bool percpu_address_is_static(unsigned long addr, unsigned long *can_addr)
{
	size_t static_size = __per_cpu_end - __per_cpu_start;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		unsigned long start = (unsigned long)__per_cpu_start + __per_cpu_offset[cpu];
		if (addr >= start && addr < start + static_size) {
			if (can_addr)
				*can_addr = addr - __per_cpu_offset[cpu] + __per_cpu_offset[0];
			return true;
		}
	}
	return false;
}

unsigned long percpu_pages_count() { return (percpu_unit_size >> PAGE_SHIFT) * nr_cpu_ids; }

namespace {
[[noreturn]] void percpu_stop(const char *why)
{
	printk(KERN_EMERG "percpu: failed to initialize, %s\n", why);
	for (;;)
		asm volatile("cli; hlt");
}

void pcpu_setup_first_chunk(const percpu_layout *ai, unsigned long base)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	if (ai->nr_groups <= 0)
		percpu_stop("ai->nr_groups <= 0");
	if (!ai->static_size)
		percpu_stop("!ai->static_size");
	if ((unsigned long)__per_cpu_start & ~PAGE_MASK)
		percpu_stop("!PAGE_ALIGNED(__per_cpu_start)");
	if (!base || (base & ~PAGE_MASK))
		percpu_stop("!base_addr || offset_in_page(base_addr)");
	if (ai->unit_size < size_sum || (ai->unit_size & ~PAGE_MASK))
		percpu_stop("ai->unit_size < size_sum");
	if (ai->unit_size < 32768)
		percpu_stop("ai->unit_size < PCPU_MIN_UNIT_SIZE");
	if (ai->dyn_size < 20480)
		percpu_stop("ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE");
	if (ai->reserved_size & 3)
		percpu_stop("!IS_ALIGNED(ai->reserved_size, PCPU_MIN_ALLOC_SIZE)");
	const percpu_group_info *g = &ai->groups[0];
	for (int u = 0; u < g->nr_units; u++) {
		unsigned int cpu = g->cpu_map[u];
		if (cpu == NR_CPUS)
			continue;
		if (cpu >= nr_cpu_ids)
			percpu_stop("cpu >= nr_cpu_ids");
		unit_offsets[cpu] = g->base_offset + u * ai->unit_size;
	}
	percpu_unit_size = ai->unit_size;
	percpu_chunk *c = &first_chunk;
	c->base = base;
	c->start_off = (ai->static_size + ai->reserved_size + 3) & ~3u;
	c->end_off = size_sum;
	c->nr_pages = ai->unit_size >> PAGE_SHIFT;
	c->map_bits = ai->unit_size / 4;
	size_t bytes = (c->map_bits + 32) / 32 * 4;
	c->alloc_bits = (unsigned long *)memblock_alloc(bytes, 4);
	c->bound_bits = (unsigned long *)memblock_alloc(bytes, 4);
	if (!c->alloc_bits || !c->bound_bits) {
		printk(KERN_EMERG "%s: Failed to allocate %zu bytes\n", "pcpu_setup_first_chunk", bytes);
		for (;;)
			asm volatile("cli; hlt");
	}
	// The static part and everything beyond the dynamic part are taken.
	for (unsigned long b = 0; b < c->start_off / 4; b++)
		set_bit(c->alloc_bits, b);
	for (unsigned long b = c->end_off / 4; b < c->map_bits; b++)
		set_bit(c->alloc_bits, b);
	set_bit(c->bound_bits, 0);
	set_bit(c->bound_bits, c->start_off / 4);
	set_bit(c->bound_bits, c->end_off / 4);
	set_bit(c->bound_bits, c->map_bits);
	c->free_bytes = c->end_off - c->start_off;
}
} // namespace

void setup_per_cpu_areas()
{
	printk(KERN_INFO "setup_percpu: NR_CPUS:%d nr_cpumask_bits:%d nr_cpu_ids:%u nr_node_ids:%u\n", NR_CPUS,
	       nr_cpu_ids, nr_cpu_ids, 1u);
	size_t static_size = __per_cpu_end - __per_cpu_start;
	percpu_layout ai;
	if (percpu_layout_build(&ai, static_size, 0, 28672, PAGE_SIZE, nr_cpu_ids))
		percpu_stop("layout");
	size_t size_sum = ai.static_size + ai.reserved_size + ai.dyn_size;
	size_t bytes = ai.groups[0].nr_units * ai.unit_size;
	void *block = memblock_alloc_from(bytes, ai.atom_size, 16ul << 20);
	if (!block) {
		printk(KERN_WARNING "setup_percpu: %s allocator failed (%d), falling back to page size\n", "embed",
		       -ENOMEM);
		block = memblock_alloc(bytes, ai.atom_size);
		if (!block) {
			printk(KERN_EMERG "cannot initialize percpu area (err=%d)", -ENOMEM);
			for (;;)
				asm volatile("cli; hlt");
		}
	}
	unsigned long base = (unsigned long)block;
	for (int u = 0; u < ai.groups[0].nr_units; u++) {
		char *unit = (char *)block + u * ai.unit_size;
		if (ai.groups[0].cpu_map[u] == NR_CPUS) {
			memblock_free(unit, ai.unit_size);
			continue;
		}
		__builtin_memcpy(unit, __per_cpu_start, static_size);
		if (ai.unit_size > size_sum)
			memblock_free(unit + size_sum, ai.unit_size - size_sum);
	}
	printk(KERN_INFO "percpu: Embedded %zu pages/cpu s%zu r%zu d%zu u%zu\n", size_sum >> PAGE_SHIFT,
	       ai.static_size, ai.reserved_size, ai.dyn_size, ai.unit_size);
	pcpu_setup_first_chunk(&ai, base);
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		__per_cpu_offset[cpu] = base - (unsigned long)__per_cpu_start + unit_offsets[cpu];
}
} // namespace vorix
