// Where a process's mappings go (the mmap bases and their randomisation),
// which physical ranges /dev/mem may reach, and which frames the direct
// map covers.
#pragma once
#include <vorix/types.h>

namespace vorix {
// The mmap bases an address space gets at exec time; the fields move into
// the address-space record when there is one.
struct mmap_layout {
	bool bottom_up;			// legacy layout: mappings grow up from the legacy base
	unsigned long mmap_base;
	unsigned long mmap_legacy_base;
};

#define ADDR_COMPAT_LAYOUT 0x0200000u	// personality: the legacy layout
#define PF_RANDOMIZE 0x00400000u	// task flag: randomise the layout

extern unsigned int mmap_rnd_bits;
extern int legacy_va_layout;
extern unsigned long stack_guard_gap;

unsigned long x86_task_size();
unsigned long x86_mmap_rnd();
void x86_pick_mmap_layout(mmap_layout *mm, unsigned long stack_rlimit, unsigned int personality,
			  unsigned long task_flags);
bool x86_mmap_hint_valid(unsigned long addr, unsigned long len);

// /dev/mem: 0 deny, 1 allow, 2 allow but read as zeros.
int phys_mem_pfn_access_allowed(unsigned long pfn);
bool x86_devmem_phys_range_valid(u64 addr, unsigned long count);
bool x86_devmem_mmap_range_valid(unsigned long pfn, unsigned long size);
bool x86_pfn_modify_allowed(unsigned long pfn, unsigned long prot);

// Frame ranges [start, end) the direct map covers.
void x86_pfn_mapped_add(unsigned long start, unsigned long end);
void x86_pfn_mapped_reset();
bool x86_pfn_range_is_mapped(unsigned long start, unsigned long end);
} // namespace vorix
