// Kernel page attributes, as far as the direct map, the image and vmalloc
// need them: write permission of kernel pages, with large direct-map pages
// split into page tables when a part of them changes.
//
// Callers are start-up code or the init thread; the kernel page directory
// is changed by one CPU at a time.
#include <asm/pgtable_areas.h>
#include <asm/tlbflush.h>
#include <vorix/mm.h>

extern "C" unsigned long x86_initial_page_dir[1024];
extern "C" char _text[], __end_rodata[];

namespace vorix {
extern unsigned long direct_map_4k, direct_map_4m;
extern bool kernel_rodata_protected;

namespace {
unsigned long *split_large(unsigned int pdi)
{
	unsigned long pde = x86_initial_page_dir[pdi];
	unsigned long *pt = (unsigned long *)__get_free_page(GFP_ATOMIC | __GFP_ZERO);
	if (!pt)
		return nullptr;
	unsigned long prot = (pde & 0xfff & ~_PAGE_PSE);
	for (int i = 0; i < 1024; i++)
		pt[i] = (pde & 0xffc00000) + ((unsigned long)i << PAGE_SHIFT) + prot;
	x86_initial_page_dir[pdi] = __pa(pt) | _KERNPG_TABLE;
	direct_map_4m--;
	direct_map_4k += 1024;
	return pt;
}
} // namespace

unsigned long *lookup_kernel_pte(unsigned long addr)
{
	unsigned long pde = x86_initial_page_dir[addr >> 22];
	if (!(pde & _PAGE_PRESENT) || (pde & _PAGE_PSE))
		return nullptr;
	return (unsigned long *)__va(pde & PAGE_MASK) + ((addr >> PAGE_SHIFT) & 1023);
}

void x86_pages_set_rw(unsigned long addr, unsigned long numpages, bool writable)
{
	// Once sealed, kernel text and read-only data stay read-only.
	for (unsigned long i = 0; i < numpages; i++) {
		unsigned long a = addr + i * PAGE_SIZE;
		if (writable && kernel_rodata_protected && a >= (unsigned long)_text && a < (unsigned long)__end_rodata)
			continue;
		unsigned int pdi = a >> 22;
		unsigned long pde = x86_initial_page_dir[pdi];
		if (!(pde & _PAGE_PRESENT))
			continue;
		unsigned long *pt = (pde & _PAGE_PSE) ? split_large(pdi) : (unsigned long *)__va(pde & PAGE_MASK);
		if (!pt)
			continue;
		unsigned long *pte = &pt[(a >> PAGE_SHIFT) & 1023];
		if (writable)
			*pte |= _PAGE_RW;
		else
			*pte &= ~_PAGE_RW;
	}
	flush_tlb_kernel_range(addr, addr + numpages * PAGE_SIZE);
}
} // namespace vorix
