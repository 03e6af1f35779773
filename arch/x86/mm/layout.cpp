// The low/high memory split: how much of physical memory the direct map
// covers, given the vmalloc reserve and the "highmem=" request.
#include "layout.h"
#include <vorix/printk.h>

namespace vorix {
// Entry bits the processor supports (global pages once CR4.PGE is on) and
// those kernel mappings may use.
unsigned long __supported_pte_mask = ~_PAGE_GLOBAL;
unsigned long __default_kernel_pte_mask = ~0ul;

lowmem_split x86_lowmem_split(unsigned long max_pfn, unsigned long highmem, unsigned long vmalloc_reserve)
{
	lowmem_split r{};
	unsigned long maxmem = (VMALLOC_AREA_END - __PAGE_OFFSET - vmalloc_reserve) >> PAGE_SHIFT;
	// Frames beyond 4 GiB are not addressable without large physical
	// addresses; the start-up map already stops below 4 GiB.
	r.max_pfn = max_pfn;
	if (max_pfn <= maxmem) {
		r.max_low_pfn = max_pfn;
		if (highmem == ~0ul)
			return r;
		if (highmem >= max_pfn) {
			r.msg[r.nmsg++] = {KERN_ERR "highmem size (%luMB) is bigger than pages available (%luMB)!\n",
					   highmem >> 8, max_pfn >> 8};
			return r;
		}
		if (max_pfn - highmem < 16384) {
			r.msg[r.nmsg++] = {KERN_ERR "highmem size (%luMB) results in <64MB lowmem, ignoring it!\n",
					   highmem >> 8, 0};
			return r;
		}
		r.max_low_pfn = max_pfn - highmem;
		return r;
	}
	r.max_low_pfn = maxmem;
	if (highmem != ~0ul) {
		if (maxmem + highmem > max_pfn)
			r.msg[r.nmsg++] = {KERN_WARNING "only %luMB highmem pages available, ignoring highmem size of %luMB!\n",
					   (max_pfn - maxmem) >> 8, highmem >> 8};
		else
			r.max_pfn = maxmem + highmem;
	}
	return r;
}
} // namespace vorix
