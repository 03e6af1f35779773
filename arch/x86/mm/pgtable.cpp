// Kernel page-table primitives for vmalloc and vmap: entries of the
// kernel page directory's tables in the vmalloc range, page tables added
// on demand (under `kernel_pt_lock`), and the kernel TLB flush.
//
// There is one page directory while no process exists; once there are
// more, new kernel directory entries are copied to all of them.
#include <asm/pgtable_areas.h>
#include <asm/tlbflush.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>
#include <vorix/vmalloc.h>

extern "C" unsigned long x86_initial_page_dir[1024];

namespace vorix {
void x86_sync_kernel_pmds(unsigned long start, unsigned long end);

// Also taken by attribute changes of large direct-map entries.
DEFINE_SPINLOCK(kernel_pt_lock);

namespace {

unsigned long *pte_table_alloc_kernel(unsigned long addr, bool *added)
{
	unsigned long *pde = &x86_initial_page_dir[addr >> 22];
	if (*pde & _PAGE_PRESENT)
		return (unsigned long *)__va(*pde & PAGE_MASK);
	unsigned long *pt = (unsigned long *)__get_free_page(GFP_KERNEL | __GFP_ZERO);
	if (!pt)
		return nullptr;
	spin_lock(&kernel_pt_lock);
	if (*pde & _PAGE_PRESENT) {
		spin_unlock(&kernel_pt_lock);
		free_page((unsigned long)pt);
		return (unsigned long *)__va(*pde & PAGE_MASK);
	}
	*pde = __pa(pt) | _KERNPG_TABLE;
	spin_unlock(&kernel_pt_lock);
	*added = true;
	return pt;
}
} // namespace

int vmalloc_map_pages(unsigned long start, unsigned long end, unsigned long prot, page **pages)
{
	bool added = false;
	int err = 0;
	unsigned long i = 0;
	prot &= __supported_pte_mask | ~_PAGE_GLOBAL;
	for (unsigned long addr = start; addr < end;) {
		unsigned long *pt = pte_table_alloc_kernel(addr, &added);
		if (!pt) {
			err = -ENOMEM;
			break;
		}
		unsigned long next = (addr + (4ul << 20)) & ~((4ul << 20) - 1);
		if (!next || next > end)
			next = end;
		for (; addr < next; addr += PAGE_SIZE, i++) {
			unsigned long *pte = &pt[(addr >> PAGE_SHIFT) & 1023];
			page *p = pages[i];
			if (WARN(*pte || !p || page_pfn(p) >= max_mapnr, "vmalloc mapping at %#lx refused\n", addr)) {
				err = -ENOMEM;
				break;
			}
			*pte = (page_pfn(p) << PAGE_SHIFT) | prot;
		}
		if (err)
			break;
	}
	// New kernel page tables must appear in every page directory.
	if (added)
		x86_sync_kernel_pmds(start, end);
	return err;
}

int apply_to_kernel_range(unsigned long addr, unsigned long size, kernel_pte_fn_t fn, void *data)
{
	bool added = false;
	int err = 0;
	unsigned long end = addr + size;
	for (unsigned long a = addr; a < end && !err;) {
		unsigned long *pt = pte_table_alloc_kernel(a, &added);
		if (!pt) {
			err = -ENOMEM;
			break;
		}
		unsigned long next = (a + (4ul << 20)) & ~((4ul << 20) - 1);
		if (!next || next > end)
			next = end;
		for (; a < next && !err; a += PAGE_SIZE)
			err = fn(&pt[(a >> PAGE_SHIFT) & 1023], a, data);
	}
	if (added)
		x86_sync_kernel_pmds(addr, end);
	return err;
}

void vmalloc_unmap_range(unsigned long start, unsigned long end)
{
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE) {
		unsigned long pde = x86_initial_page_dir[addr >> 22];
		if (!(pde & _PAGE_PRESENT)) {
			addr = ((addr >> 22) << 22) + (4ul << 20) - PAGE_SIZE;
			continue;
		}
		unsigned long *pte = (unsigned long *)__va(pde & PAGE_MASK) + ((addr >> PAGE_SHIFT) & 1023);
		unsigned long old = __atomic_exchange_n(pte, 0ul, __ATOMIC_RELAXED);
		WARN(old && !(old & (_PAGE_PRESENT | _PAGE_PROTNONE)), "vmalloc entry %#lx at %#lx was not present\n",
		     old, addr);
	}
}

page *vmalloc_pte_page(unsigned long addr)
{
	unsigned long pde = x86_initial_page_dir[addr >> 22];
	if (!(pde & _PAGE_PRESENT))
		return nullptr;
	if (pde & _PAGE_PSE)
		return pfn_page((pde >> PAGE_SHIFT) + ((addr >> PAGE_SHIFT) & 1023));
	unsigned long pte = ((unsigned long *)__va(pde & PAGE_MASK))[(addr >> PAGE_SHIFT) & 1023];
	if (!(pte & (_PAGE_PRESENT | _PAGE_PROTNONE)))
		return nullptr;
	return pfn_page(pte >> PAGE_SHIFT);
}

void flush_tlb_kernel_range_all(unsigned long start, unsigned long end) { flush_tlb_kernel_range(start, end); }
} // namespace vorix
