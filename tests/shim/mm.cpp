// Host stand-ins for the memory code's tests: kernel page tables for
// vmalloc (a map from page address to page record) and the bounds of the
// image's read-only data.
#include <map>
#include <vorix/vmalloc.h>

namespace vorix_shim {
std::map<unsigned long, vorix::page *> vmalloc_ptes;
// Entries written through the page-table walker (frames without pages).
std::map<unsigned long, unsigned long> vmalloc_raw_ptes;
unsigned long vmalloc_tlb_flushes;
// The last range flushed from every TLB.
unsigned long tlb_flush_start, tlb_flush_end;
} // namespace vorix_shim

namespace vorix {
int vmalloc_map_pages(unsigned long start, unsigned long end, unsigned long prot, page **pages)
{
	for (unsigned long a = start, i = 0; a < end; a += PAGE_SIZE, i++) {
		if (vorix_shim::vmalloc_ptes.count(a) || !pages[i])
			return -12;
		vorix_shim::vmalloc_ptes[a] = pages[i];
	}
	return 0;
}

void vmalloc_unmap_range(unsigned long start, unsigned long end)
{
	for (unsigned long a = start; a < end; a += PAGE_SIZE) {
		vorix_shim::vmalloc_ptes.erase(a);
		vorix_shim::vmalloc_raw_ptes.erase(a);
	}
}

int apply_to_kernel_range(unsigned long addr, unsigned long size, kernel_pte_fn_t fn, void *data)
{
	for (unsigned long a = addr; a < addr + size; a += PAGE_SIZE) {
		int err = fn(&vorix_shim::vmalloc_raw_ptes[a], a, data);
		if (err)
			return err;
	}
	return 0;
}

page *vmalloc_pte_page(unsigned long addr)
{
	auto it = vorix_shim::vmalloc_ptes.find(addr & PAGE_MASK);
	if (it != vorix_shim::vmalloc_ptes.end())
		return it->second;
	auto raw = vorix_shim::vmalloc_raw_ptes.find(addr & PAGE_MASK);
	return raw != vorix_shim::vmalloc_raw_ptes.end() && (raw->second & 1) ? pfn_page(raw->second >> PAGE_SHIFT)
									       : nullptr;
}

void flush_tlb_kernel_range_all(unsigned long start, unsigned long end)
{
	vorix_shim::vmalloc_tlb_flushes++;
	vorix_shim::tlb_flush_start = start;
	vorix_shim::tlb_flush_end = end;
}
} // namespace vorix

#include <vorix/mm_util.h>
namespace vorix_shim {
// Host tests say what counts as the image's read-only data.
const char *rodata_start, *rodata_end;
} // namespace vorix_shim
namespace vorix {
bool is_kernel_rodata(unsigned long a)
{
	return a >= (unsigned long)vorix_shim::rodata_start && a < (unsigned long)vorix_shim::rodata_end;
}
} // namespace vorix
