// Memory start-up on x86: the firmware map into start-up memory, the
// low/high split, the direct map of low memory, the zone limits, the
// persistent-kmap and kmap_local windows, and the hand-over of start-up
// memory to the page allocator.
//
// Everything here runs on the boot CPU before interrupts are enabled,
// except x86_mark_rodata_ro and x86_free_initmem, which the init thread
// calls once start-up code is done.
#include <asm/cpufeature.h>
#include "layout.h"
#include "mmap.h"
#include "../../../mm/internal.h"
#include <asm/setup.h>
#include <asm/tlbflush.h>
#include <vorix/highmem.h>
#include <vorix/init.h>
#include <vorix/memblock.h>

extern "C" unsigned long x86_initial_page_dir[1024];
extern "C" unsigned long x86_fixmap_page_table[1024];
extern "C" char __start_rodata[], __end_rodata[], _sdata[], _edata[], __bss_stop[], _sinittext[], _einittext[];

namespace vorix {
extern u64 initrd_phys_start, initrd_phys_end;

unsigned long vmalloc_reserve = 128ul << 20;
unsigned long highmem_pages = ~0ul;
bool kernel_rodata_protected;
bool after_bootmem;
unsigned long direct_map_4k, direct_map_4m;

namespace {
unsigned long min_pfn_mapped, max_pfn_mapped;

bool cpu_has(int bit) { return boot_cpu_id.capability0 & (1u << bit); }

void *alloc_low_pages(unsigned int count)
{
	if (after_bootmem) {
		unsigned int order = get_order(count * PAGE_SIZE);
		return (void *)__get_free_pages(GFP_ATOMIC | __GFP_ZERO, order);
	}
	phys_addr_t pa = 0;
	if (max_pfn_mapped > min_pfn_mapped)
		pa = memblock_phys_alloc_range(count * PAGE_SIZE, PAGE_SIZE, min_pfn_mapped << PAGE_SHIFT,
					       max_pfn_mapped << PAGE_SHIFT);
	if (!pa) {
		printk(KERN_EMERG "alloc_low_pages: can not alloc memory");
		for (;;)
			asm volatile("cli; hlt");
	}
	void *va = __va(pa);
	__builtin_memset(va, 0, count * PAGE_SIZE);
	return va;
}

unsigned long *pte_table_of(unsigned long pde)
{
	return (unsigned long *)__va(pde & PAGE_MASK);
}

// Maps frames [start, end) >> 12 at the page offset in two passes (see the
// file comment of layout.h); returns the end really mapped.
unsigned long x86_direct_map_build(unsigned long start, unsigned long end, bool large)
{
	unsigned long last_4k_end = 0;
	bool wrote_4k = false;
	for (int pass = 0; pass < 2; pass++) {
		unsigned long big = pass ? (0x1e3 & __default_kernel_pte_mask) : 0x83;
		unsigned long small = pass ? (0x163 & __default_kernel_pte_mask) : 0x3;
		big &= __supported_pte_mask;
		small &= __supported_pte_mask;
		unsigned long n4k = 0, n4m = 0;
		unsigned long pfn = start >> PAGE_SHIFT, end_pfn = end >> PAGE_SHIFT;
		unsigned int pdi = (__PAGE_OFFSET + (pfn << PAGE_SHIFT)) >> 22;
		for (; pdi < 1024 && pfn < end_pfn; pdi++) {
			if (large && !(pfn & 1023) && pfn + 1024 <= end_pfn) {
				x86_initial_page_dir[pdi] = (pfn << PAGE_SHIFT) | big;
				pfn += 1024;
				n4m++;
				continue;
			}
			unsigned long pde = x86_initial_page_dir[pdi];
			unsigned long *pt;
			if (!pde || (pde & _PAGE_PSE)) {
				pt = (unsigned long *)alloc_low_pages(1);
				if (pde & _PAGE_PSE) // keep what the large page mapped
					for (int i = 0; i < 1024; i++)
						pt[i] = (pde & 0xffc00000) + (i << PAGE_SHIFT) + (small & ~_PAGE_PSE);
				x86_initial_page_dir[pdi] = __pa(pt) | 0x67;
			} else
				pt = pte_table_of(pde);
			for (unsigned int i = pfn & 1023; i < 1024 && pfn < end_pfn; i++, pfn++) {
				pt[i] = (pfn << PAGE_SHIFT) | small;
				n4k++;
			}
			wrote_4k = true;
			last_4k_end = pfn << PAGE_SHIFT;
		}
		if (!pass) {
			direct_map_4k += n4k;
			direct_map_4m += n4m;
			__flush_tlb_all();
		}
	}
	return wrote_4k && last_4k_end > end ? last_4k_end : end;
}

unsigned long x86_init_memory_mapping(unsigned long start, unsigned long end)
{
	bool large = cpu_has(X86_FEATURE_PSE);
	x86_direct_map_build(start, end, large);
	x86_pfn_mapped_add(start >> PAGE_SHIFT, end >> PAGE_SHIFT);
	if (!min_pfn_mapped || (start >> PAGE_SHIFT) < min_pfn_mapped)
		min_pfn_mapped = start >> PAGE_SHIFT;
	if ((end >> PAGE_SHIFT) > max_pfn_mapped)
		max_pfn_mapped = end >> PAGE_SHIFT;
	return max_pfn_mapped;
}

unsigned long size_param(const char *s)
{
	unsigned long v = 0;
	while (*s >= '0' && *s <= '9')
		v = v * 10 + (*s++ - '0');
	switch (*s) {
	case 'G': case 'g': v <<= 10; [[fallthrough]];
	case 'M': case 'm': v <<= 10; [[fallthrough]];
	case 'K': case 'k': v <<= 10;
	}
	return v;
}
} // namespace

int __init x86_parse_vmalloc(char *arg)
{
	if (!arg)
		return -22;
	vmalloc_reserve = size_param(arg) + (8ul << 20);
	return 0;
}

int __init x86_parse_highmem(char *arg)
{
	if (!arg)
		return -22;
	highmem_pages = size_param(arg) >> PAGE_SHIFT;
	return 0;
}

early_param("vmalloc", x86_parse_vmalloc);
early_param("highmem", x86_parse_highmem);

// 1 GiB direct-map pages need three-level tables: the words are known, and
// change nothing on this build.
int __init x86_parse_gbpages(char *) { return 0; }
int __init x86_parse_nogbpages(char *) { return 0; }
early_param("gbpages", x86_parse_gbpages);
early_param("nogbpages", x86_parse_nogbpages);

int __init parse_init_on_alloc(char *arg)
{
	init_on_alloc = arg && (*arg == '1' || *arg == 'y' || *arg == 'Y');
	page_checking |= init_on_alloc;
	return 0;
}
int __init parse_init_on_free(char *arg)
{
	init_on_free = arg && (*arg == '1' || *arg == 'y' || *arg == 'Y');
	page_checking |= init_on_free;
	return 0;
}
early_param("init_on_alloc", parse_init_on_alloc);
early_param("init_on_free", parse_init_on_free);

// e820 → start-up memory; the image, boot records and initial RAM disk
// reserved; the low/high split; the direct map; the zone set-up.
void __init x86_memory_setup()
{
	const struct boot_params &bp = ::boot_params;
	unsigned int n = bp.e820_entries;
	if (n > E820_MAX_ENTRIES_ZEROPAGE)
		n = E820_MAX_ENTRIES_ZEROPAGE;
	for (unsigned int i = 0; i < n; i++) {
		const boot_e820_entry &e = bp.e820_table[i];
		if (e.type == E820_TYPE_RAM)
			memblock_add(e.addr, e.size);
	}
	// The first MiB holds the firmware's data and the real-mode area.
	memblock_reserve(0, 0x100000);
	memblock_reserve(__pa(_text), (unsigned long)_end - (unsigned long)_text);
	if (x86_early_alloc_end > (unsigned long)_end)
		memblock_reserve(__pa(_end), x86_early_alloc_end - (unsigned long)_end);
	if (initrd_phys_end > initrd_phys_start)
		memblock_reserve(initrd_phys_start & PAGE_MASK,
				 ((initrd_phys_end + PAGE_SIZE - 1) & PAGE_MASK) - (initrd_phys_start & PAGE_MASK));

	max_pfn = memblock_end_of_DRAM() >> PAGE_SHIFT;
	lowmem_split split = x86_lowmem_split(max_pfn, highmem_pages, vmalloc_reserve);
	for (int i = 0; i < split.nmsg; i++)
		printk(split.msg[i].level_fmt, split.msg[i].a, split.msg[i].b);
	max_low_pfn = split.max_low_pfn;
	max_pfn = split.max_pfn;
	printk(KERN_NOTICE "%ldMB HIGHMEM available.\n", (long)((max_pfn - max_low_pfn) >> (20 - PAGE_SHIFT)));
	printk(KERN_NOTICE "%ldMB LOWMEM available.\n", (long)(max_low_pfn >> (20 - PAGE_SHIFT)));
	high_memory = __va(max_low_pfn << PAGE_SHIFT);

	// Large pages and global entries when the processor has them.
	// Through the CR4 shadow, so that later CR4 updates keep these bits.
	unsigned long cr4_set = 0;
	if (cpu_has(X86_FEATURE_PSE))
		cr4_set |= X86_CR4_PSE;
	if (cpu_has(X86_FEATURE_PGE)) {
		cr4_set |= X86_CR4_PGE;
		__supported_pte_mask |= _PAGE_GLOBAL;
	}
	cr4_update_irqsoff(cr4_set, 0);

	// Build the direct map with page tables taken from what is already
	// mapped, then let start-up allocations use all of low memory.
	min_pfn_mapped = 0x100;
	max_pfn_mapped = x86_max_pfn_mapped;
	memblock_set_current_limit(x86_max_pfn_mapped << PAGE_SHIFT);
	x86_init_memory_mapping(0, max_low_pfn << PAGE_SHIFT);
	memblock_set_current_limit(max_low_pfn << PAGE_SHIFT);

	// The persistent-kmap window gets its page table now; kmap_local uses
	// the fixed-mapping table the entry code set up.
	unsigned long *pkmap_pt = (unsigned long *)alloc_low_pages(1);
	x86_initial_page_dir[PKMAP_WINDOW_BASE >> 22] = __pa(pkmap_pt) | 0x67;
	pkmap_page_table = pkmap_pt;
	pkmap_base_addr = PKMAP_WINDOW_BASE;
	kmap_local_base_addr = FIXADDR_TOP - FIX_KMAP_BEGIN * PAGE_SIZE;
	kmap_local_ptes = &x86_fixmap_page_table[(kmap_local_base_addr - 0xffc00000) >> PAGE_SHIFT];
	__flush_tlb_all();

	unsigned long zs[MAX_NR_ZONES], ze[MAX_NR_ZONES];
	unsigned long dma_end = max_low_pfn < 4096 ? max_low_pfn : 4096;
	zs[ZONE_DMA] = 0;
	ze[ZONE_DMA] = dma_end;
	zs[ZONE_NORMAL] = dma_end;
	ze[ZONE_NORMAL] = max_low_pfn;
	zs[ZONE_HIGHMEM] = max_low_pfn;
	ze[ZONE_HIGHMEM] = max_pfn;
	zs[ZONE_MOVABLE] = ze[ZONE_MOVABLE] = max_pfn;
	free_area_init(zs, ze);
}

// The memory core: zonelists, per-CPU lists, the release of start-up
// memory, the summary line.
void __init x86_mem_init()
{
	for (auto &z : contig_page_data.node_zones)
		if (populated_zone(&z))
			zone_pcp_init(&z);
	zonelists_build_all();
	printk(KERN_INFO "mem auto-init: stack:%s, heap alloc:%s, heap free:%s\n", "all(zero)",
	       init_on_alloc ? "on" : "off", init_on_free ? "on" : "off");
	if (init_on_free)
		printk(KERN_INFO "mem auto-init: clearing system memory may take some time...\n");
	memblock_free_all();
	after_bootmem = true;
	mem_init_sizes_set({(unsigned long)_text, (unsigned long)_etext, (unsigned long)__start_rodata,
			    (unsigned long)__end_rodata, (unsigned long)__init_begin, (unsigned long)__init_end,
			    (unsigned long)_sinittext, (unsigned long)_einittext, (unsigned long)_sdata,
			    (unsigned long)_edata, (unsigned long)__bss_start, (unsigned long)__bss_stop});
	mem_init_print_info();
}

void x86_mark_rodata_ro()
{
	unsigned long start = (unsigned long)_text & PAGE_MASK;
	unsigned long end = ((unsigned long)__end_rodata + PAGE_SIZE - 1) & PAGE_MASK;
	x86_pages_set_rw(start, (end - start) >> PAGE_SHIFT, false);
	printk(KERN_INFO "Write protecting kernel text and read-only data: %luk\n", (end - start) >> 10);
	kernel_rodata_protected = true;
}

void x86_free_init_pages(const char *name, unsigned long begin, unsigned long end)
{
	if ((begin & ~PAGE_MASK) || (end & ~PAGE_MASK)) {
		WARN_ON(true);
		begin = (begin + PAGE_SIZE - 1) & PAGE_MASK;
		end &= PAGE_MASK;
	}
	if (begin >= end)
		return;
	x86_pages_set_rw(begin, (end - begin) >> PAGE_SHIFT, true);
	reserved_range_release((void *)begin, (void *)end, 0xcc, name);
}

void x86_free_initmem()
{
	x86_free_init_pages("unused kernel image (initmem)", (unsigned long)__init_begin, (unsigned long)__init_end);
}
} // namespace vorix
