// Kernel TLB flushing, page directories of address spaces, fixed-mapping
// entries and the protection table of memory areas.
//
// Until other processors run, a flush "on all CPUs" is the local flush.
// Page directories are linked on `pgd_all_list` under `pgd_list_lock`; a
// new directory copies the kernel half (entries 768-1023) of the kernel's.
#include <asm/pgtable_areas.h>
#include <asm/tlbflush.h>
#include <vorix/list.h>
#include <vorix/mm.h>
#include <vorix/printk.h>
#include <vorix/spinlock.h>

extern "C" unsigned long x86_initial_page_dir[1024];
extern "C" unsigned long x86_fixmap_page_table[1024];

namespace vorix {
int tlb_single_page_flush_ceiling = 33;
unsigned long fixmaps_set_count;

namespace {
DEFINE_SPINLOCK(pgd_list_lock);
LIST_HEAD(pgd_all_list);
constexpr unsigned int FIXMAP_SLOTS = 710;
constexpr unsigned int KERNEL_PGD_BOUNDARY = 768;
} // namespace

void x86_tlb_flush_kernel_span(unsigned long start, unsigned long end)
{
	if (x86_tlb_span_is_whole(start, end, tlb_single_page_flush_ceiling)) {
		__flush_tlb_all();
		return;
	}
	for (unsigned long a = start & PAGE_MASK; a < end; a += PAGE_SIZE)
		__flush_tlb_one(a);
}

void x86_tlb_flush_all_cpus() { __flush_tlb_all(); }
void x86_tlb_flush_one_kernel(unsigned long addr) { __flush_tlb_one(addr); }

unsigned long *x86_pgd_alloc(void *mm)
{
	page *p = alloc_page(GFP_KERNEL | __GFP_ZERO);
	if (!p)
		return nullptr;
	unsigned long *pgd = (unsigned long *)page_address(p);
	p->index = (unsigned long)mm; // owner
	spin_lock(&pgd_list_lock);
	for (unsigned int i = KERNEL_PGD_BOUNDARY; i < 1024; i++)
		pgd[i] = x86_initial_page_dir[i];
	list_add(&p->lru, &pgd_all_list);
	spin_unlock(&pgd_list_lock);
	return pgd;
}

void x86_pgd_free(void *mm, unsigned long *pgd)
{
	page *p = kaddr_page(pgd);
	spin_lock(&pgd_list_lock);
	list_del(&p->lru);
	spin_unlock(&pgd_list_lock);
	p->index = 0;
	__free_pages(p, 0);
}

void *x86_pgd_owner(page *p) { return (void *)p->index; }

// Copies kernel directory entries [start, end) into every directory.
void x86_sync_kernel_pmds(unsigned long start, unsigned long end)
{
	spin_lock(&pgd_list_lock);
	list_head *pos;
	list_for_each(pos, &pgd_all_list) {
		unsigned long *pgd = (unsigned long *)page_address(list_entry(pos, page, lru));
		for (unsigned long a = start & ~((4ul << 20) - 1); a < end && a >= start - (4ul << 20); a += 4ul << 20)
			pgd[a >> 22] = x86_initial_page_dir[a >> 22];
	}
	spin_unlock(&pgd_list_lock);
}

void x86_fixmap_set_entry(unsigned int slot, unsigned long entry)
{
	if (slot >= FIXMAP_SLOTS) {
		printk(KERN_EMERG "fixmap slot %u out of range\n", slot);
		for (;;)
			asm volatile("cli; hlt");
	}
	unsigned long va = FIXADDR_TOP - slot * PAGE_SIZE;
	x86_fixmap_page_table[(va - 0xffc00000ul) >> PAGE_SHIFT] = entry;
	__flush_tlb_one(va);
	fixmaps_set_count++;
}

void x86_fixmap_set_slot(unsigned int slot, phys_addr_t phys, unsigned long prot)
{
	unsigned long entry = prot & __default_kernel_pte_mask;
	if (entry & _PAGE_PRESENT)
		entry &= __supported_pte_mask;
	x86_fixmap_set_entry(slot, (phys & PAGE_MASK) | entry);
}

bool __virt_addr_valid(unsigned long addr)
{
	if (addr < __PAGE_OFFSET || addr >= (unsigned long)high_memory)
		return false;
	return pfn_valid((addr - __PAGE_OFFSET) >> PAGE_SHIFT);
}
} // namespace vorix
