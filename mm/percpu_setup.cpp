// Start-up of the per-CPU areas: one unit per possible CPU holding a copy of
// the static per-CPU template followed by the dynamic part, built either
// by embedding each group's units in one block of start-up memory ("embed",
// the default) or page by page behind an early kernel virtual area
// ("page"); then the first chunk and each CPU's offset.
//
// Runs once on the boot CPU before any other per-CPU allocation, with
// interrupts off; the page builder's area is claimed from the kernel
// virtual-area allocator as soon as that runs (percpu_vmalloc_ready).
#include "internal.h"
#include <asm/cpu_entry_area.h>
#include <asm/pgtable_areas.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/memblock.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/err.h>
#include <vorix/slab.h>
#include <vorix/vmalloc.h>

extern "C" char __per_cpu_start[], __per_cpu_end[];
extern "C" unsigned long x86_initial_page_dir[1024];

namespace vorix {
void percpu_balance_enable();
unsigned long percpu_cpu_unit_address(unsigned int cpu);

namespace {
constexpr phys_addr_t PERCPU_MIN_PHYS = 16ul << 20; // keep the DMA zone free
constexpr size_t PERCPU_DYNAMIC_RESERVE = 28672;

// The page builder's early area, claimed once the area allocator runs.
unsigned long percpu_early_area_start, percpu_early_area_size;

[[noreturn]] void halt()
{
	for (;;)
		asm volatile("cli; hlt");
}

int __init percpu_alloc_param(char *str) { return percpu_alloc_setup(str); }
early_param("percpu_alloc", percpu_alloc_param);
} // namespace

void *percpu_early_zalloc(size_t bytes, const char *who)
{
	void *p = memblock_alloc(bytes, sizeof(long));
	if (!p) {
		printk(KERN_EMERG "%s: Failed to allocate %zu bytes\n", who, bytes);
		halt();
	}
	return p;
}

void percpu_stop_system() { halt(); }

int pcpu_embedded_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
			      percpu_fc_cpu_distance_fn cpu_distance, int (*cpu_to_node)(unsigned int cpu))
{
	static percpu_layout ai;
	size_t static_size = __per_cpu_end - __per_cpu_start;
	int err = percpu_layout_build(&ai, static_size, reserved_size, dyn_size, atom_size, nr_cpu_ids, cpu_distance);
	if (err)
		return err;
	size_t size_sum = ai.static_size + ai.reserved_size + ai.dyn_size;
	void *blocks[NR_CPUS] = {};
	unsigned long base = ~0ul, end = 0;
	for (int g = 0; g < ai.nr_groups; g++) {
		percpu_group_info *gi = &ai.groups[g];
		if (gi->cpu_map[0] == NR_CPUS) {
			printk(KERN_EMERG "percpu: group %d without a CPU\n", g);
			halt();
		}
		blocks[g] = memblock_alloc_from(gi->nr_units * ai.unit_size, atom_size, PERCPU_MIN_PHYS);
		if (!blocks[g]) {
			err = -ENOMEM;
			goto out_free;
		}
		if ((unsigned long)blocks[g] < base)
			base = (unsigned long)blocks[g];
		if ((unsigned long)blocks[g] + gi->nr_units * ai.unit_size > end)
			end = (unsigned long)blocks[g] + gi->nr_units * ai.unit_size;
	}
	if (end - base > (VMALLOC_AREA_END - VMALLOC_AREA_START) / 4 * 3) {
		printk(KERN_WARNING "percpu: max_distance=0x%lx too large for vmalloc space 0x%lx\n", end - base,
		       VMALLOC_AREA_END - VMALLOC_AREA_START);
		err = -EINVAL;
		goto out_free;
	}
	for (int g = 0; g < ai.nr_groups; g++) {
		percpu_group_info *gi = &ai.groups[g];
		for (int u = 0; u < gi->nr_units; u++) {
			char *unit = (char *)blocks[g] + u * ai.unit_size;
			if (gi->cpu_map[u] == NR_CPUS) {
				memblock_free(unit, ai.unit_size);
				continue;
			}
			__builtin_memcpy(unit, __per_cpu_start, static_size);
			if (ai.unit_size > size_sum)
				memblock_free(unit + size_sum, ai.unit_size - size_sum);
		}
		gi->base_offset = (unsigned long)blocks[g] - base;
	}
	printk(KERN_INFO "percpu: Embedded %zu pages/cpu s%zu r%zu d%zu u%zu\n", size_sum >> PAGE_SHIFT,
	       ai.static_size, ai.reserved_size, ai.dyn_size, ai.unit_size);
	pcpu_setup_first_chunk(&ai, base, __per_cpu_start);
	return 0;
out_free:
	for (int g = 0; g < ai.nr_groups; g++)
		memblock_free(blocks[g], ai.groups[g].nr_units * ai.unit_size);
	return err;
}

namespace {
// Maps one page of the page builder's area; page tables come from
// start-up memory, for the page allocator does not run yet.
void early_map_page(unsigned long addr, void *page_va)
{
	unsigned long *pde = &x86_initial_page_dir[addr >> 22];
	if (!(*pde & _PAGE_PRESENT)) {
		void *pt = memblock_alloc(PAGE_SIZE, PAGE_SIZE);
		if (!pt) {
			printk(KERN_EMERG "failed to map percpu area, err=%d\n", -ENOMEM);
			halt();
		}
		*pde = __pa(pt) | _KERNPG_TABLE;
	}
	unsigned long *pt = (unsigned long *)__va(*pde & PAGE_MASK);
	pt[(addr >> PAGE_SHIFT) & 1023] = (__pa(page_va) & PAGE_MASK) | (PAGE_KERNEL & __supported_pte_mask);
}
} // namespace

int pcpu_page_first_chunk(size_t reserved_size, int (*cpu_to_node)(unsigned int cpu))
{
	static percpu_layout ai;
	size_t static_size = __per_cpu_end - __per_cpu_start;
	int err = percpu_layout_build(&ai, static_size, reserved_size, 0, PAGE_SIZE, nr_cpu_ids, nullptr);
	if (err)
		return err;
	if (ai.nr_groups != 1) {
		printk(KERN_EMERG "percpu: page builder needs one group\n");
		halt();
	}
	int unit_pages = ai.unit_size >> PAGE_SHIFT;
	static void *pages[NR_CPUS * 256];
	if (unit_pages * nr_cpu_ids > ARRAY_SIZE(pages))
		return -EINVAL;
	unsigned int got = 0;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		for (int i = 0; i < unit_pages; i++) {
			void *p = memblock_alloc_from(PAGE_SIZE, PAGE_SIZE, PERCPU_MIN_PHYS);
			if (!p) {
				printk(KERN_WARNING "percpu: failed to allocate %s page for cpu%u\n", "4K", cpu);
				while (got--)
					memblock_free(pages[got], PAGE_SIZE);
				return -ENOMEM;
			}
			pages[got++] = p;
		}
	// The area lies at the start of the kernel's virtual-area range.
	unsigned long area = (VMALLOC_AREA_START + PAGE_SIZE - 1) & PAGE_MASK;
	unsigned long size = ai.groups[0].nr_units * ai.unit_size;
	percpu_early_area_start = area;
	percpu_early_area_size = size;
	for (int u = 0; u < ai.groups[0].nr_units; u++) {
		unsigned int cpu = ai.groups[0].cpu_map[u];
		if (cpu == NR_CPUS)
			continue;
		for (int i = 0; i < unit_pages; i++)
			early_map_page(area + u * ai.unit_size + i * PAGE_SIZE, pages[cpu * unit_pages + i]);
		__builtin_memcpy((void *)(area + u * ai.unit_size), __per_cpu_start, static_size);
	}
	printk(KERN_INFO "percpu: %d %s pages/cpu s%zu r%zu d%zu\n", unit_pages, "4K", ai.static_size,
	       ai.reserved_size, ai.dyn_size);
	pcpu_setup_first_chunk(&ai, area, __per_cpu_start);
	return 0;
}

void setup_per_cpu_areas()
{
	printk(KERN_INFO "setup_percpu: NR_CPUS:%d nr_cpumask_bits:%d nr_cpu_ids:%u nr_node_ids:%u\n", NR_CPUS,
	       nr_cpu_ids, nr_cpu_ids, 1u);
	int err = -EINVAL;
	if (percpu_chosen_fc != PCPU_FC_PAGE) {
		err = pcpu_embedded_first_chunk(0, PERCPU_DYNAMIC_RESERVE, PAGE_SIZE, nullptr, nullptr);
		if (err)
			printk(KERN_WARNING "setup_percpu: %s allocator failed (%d), falling back to page size\n",
			       percpu_fc_names[percpu_chosen_fc], err);
	}
	if (err)
		err = pcpu_page_first_chunk(0, nullptr);
	if (err) {
		printk(KERN_EMERG "cannot initialize percpu area (err=%d)", err);
		halt();
	}
	// The first chunk's base is unit 0's address less the first group's
	// offset; each CPU's copy is its unit.
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		__per_cpu_offset[cpu] = percpu_cpu_unit_address(cpu) - (unsigned long)__per_cpu_start;
	x86_percpu_segments_setup();
}

// The area allocator runs: claim the page builder's area so that nothing
// else is placed over it, and let the allocator grow new chunks.
void percpu_vmalloc_ready()
{
	if (percpu_early_area_size) {
		vmap_area *va = alloc_vmap_area(percpu_early_area_size, PAGE_SIZE, percpu_early_area_start,
						percpu_early_area_start + percpu_early_area_size, -1, GFP_KERNEL, 0);
		vm_struct *vm = (vm_struct *)kzalloc(sizeof(*vm), GFP_KERNEL);
		if (IS_ERR(va) || !vm) {
			printk(KERN_EMERG "failed to map percpu area, err=%d\n", -ENOMEM);
			halt();
		}
		vm->addr = (void *)va->va_start;
		vm->size = percpu_early_area_size;
		vm->flags = VM_F_ALLOC;
		vm->caller = (const void *)pcpu_page_first_chunk;
		va->vm = vm;
	}
	percpu_balance_enable();
}
} // namespace vorix
