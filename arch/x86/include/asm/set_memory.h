// Attribute changes of kernel mappings (write permission, presence, the
// global bit) and direct-map queries. Ranges are given as a start address
// and a page count; all changes return 0 or a negative error and leave the
// change partial (with all TLBs flushed) on an error.
#pragma once
#include <vorix/mm.h>

namespace vorix {
struct seq_file;

int x86_change_page_attr(unsigned long *addr, unsigned long numpages, unsigned long mask_set,
			 unsigned long mask_clr, int force_split, unsigned int in_flag, page **pages);
int x86_kernel_range_make_readonly(unsigned long addr, unsigned long n);
int x86_kernel_range_make_readonly_exec(unsigned long addr, unsigned long n);
int x86_kernel_range_make_writable(unsigned long addr, unsigned long n);
int x86_kernel_range_set_exec(unsigned long addr, unsigned long n);
int x86_kernel_range_exec_bit(unsigned long addr, unsigned long n);
int x86_kernel_range_unmap(unsigned long addr, unsigned long n);
int x86_kernel_range_unmap_noalias(unsigned long addr, unsigned long n);
int x86_kernel_range_global(unsigned long addr, unsigned long n);
int x86_kernel_range_nonglobal(unsigned long addr, unsigned long n);
int x86_kernel_range_split_4k(unsigned long addr, unsigned long n);
int x86_kernel_range_set_prot(unsigned long addr, unsigned long n, unsigned long prot);
int x86_pages_make_readonly(page *p, unsigned long n);
int x86_pages_make_writable(page *p, unsigned long n);
int x86_direct_map_set_invalid(page *p);
int x86_direct_map_set_default(page *p);
bool x86_direct_map_page_present(page *p);
void x86_direct_map_count_update(int level, long pages);
void x86_report_direct_map(seq_file *m);

// Levels of a lookup: 1 a 4 KiB entry, 2 a 4 MiB (or non-present)
// directory entry, 3 nothing mapped below the directory.
unsigned long *lookup_address(unsigned long addr, int *level);
phys_addr_t slow_virt_to_phys(const void *addr);
} // namespace vorix
