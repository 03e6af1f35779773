// Kernel TLB flushing on the local processor. Until other processors run,
// the local flush is the whole flush; the cross-CPU forms arrive with SMP.
#pragma once
#include <asm/pgtable_areas.h>

namespace vorix {
inline void __flush_tlb_one(unsigned long va) { asm volatile("invlpg (%0)" ::"r"(va) : "memory"); }

// Reloads CR3 and toggles CR4.PGE, which also drops global entries.
inline void __flush_tlb_all()
{
	unsigned long cr4, cr3;
	asm volatile("movl %%cr4, %0" : "=r"(cr4));
	if (cr4 & X86_CR4_PGE) {
		asm volatile("movl %0, %%cr4" ::"r"(cr4 & ~X86_CR4_PGE) : "memory");
		asm volatile("movl %0, %%cr4" ::"r"(cr4) : "memory");
	} else {
		asm volatile("movl %%cr3, %0; movl %0, %%cr3" : "=r"(cr3)::"memory");
	}
}

// A kernel span is flushed whole when it is "everything" (end 0xFFFFFFFF)
// or longer than ceiling pages; otherwise page by page.
inline bool x86_tlb_span_is_whole(unsigned long start, unsigned long end, long ceiling)
{
	return end == ~0ul || end - start > (unsigned long)ceiling * PAGE_SIZE;
}

// Ranges of more than 33 pages are flushed whole.
inline void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	if (x86_tlb_span_is_whole(start, end, 33)) {
		__flush_tlb_all();
		return;
	}
	for (unsigned long a = start & PAGE_MASK; a < end; a += PAGE_SIZE)
		__flush_tlb_one(a);
}

void x86_pages_set_rw(unsigned long addr, unsigned long numpages, bool writable);
} // namespace vorix
