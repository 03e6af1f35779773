// Kernel virtual areas: vmalloc, vmap and the ranges they live in.
//
// Every range of the vmalloc space is a vmap_area, busy (handed out),
// lazily freed (unmapped, TLB not yet flushed) or free; free areas never
// touch and are merged on free. vmalloc and vfree may sleep.
#pragma once
#include <vorix/list.h>
#include <vorix/mm.h>
#include <vorix/rbtree.h>
#include <vorix/types.h>

#define VM_F_IOREMAP 0x1u
#define VM_F_ALLOC 0x2u
#define VM_F_MAP 0x4u
#define VM_F_USERMAP 0x8u
#define VM_F_DMA_COHERENT 0x10u
#define VM_F_UNINITIALIZED 0x20u
#define VM_F_NO_GUARD 0x40u
#define VM_F_FLUSH_RESET_PERMS 0x100u
#define VM_F_MAP_PUT_PAGES 0x200u
#define VM_F_ALLOW_HUGE 0x400u

#define VMAP_F_RAM 0x1u
#define VMAP_F_BLOCK 0x2u

namespace vorix {
struct notifier_block;
struct seq_file;

struct vm_struct {
	vm_struct *next;
	void *addr;
	unsigned long size;
	unsigned long flags;
	page **pages;
	unsigned int nr_pages;
	phys_addr_t phys_addr;
	const void *caller;
};

struct vmap_area {
	unsigned long va_start;
	unsigned long va_end;
	rb_node rb;
	list_head list;
	union {
		unsigned long subtree_max_free;
		vm_struct *vm;
	};
	unsigned long flags;
};

vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
			   int node, gfp_t gfp, unsigned long va_flags);
void free_vmap_area_noflush(vmap_area *va);
vmap_area *vmap_find_area(unsigned long addr);
vmap_area *vmap_find_unlink_area(unsigned long addr);
bool purge_vmap_area_lazy(unsigned long start, unsigned long end);
// Pages of lazily freed ranges above which the freeing context purges:
// 8192 per step of the logarithm of the online CPU count.
unsigned long vmap_lazy_limit();
unsigned long vmap_lazy_page_count();
extern unsigned long vmap_online_cpus;
void vmap_reclaim_and_purge();
// Asked (event 0, data: a count of freed pages to add to) when a
// reservation fails even after a purge.
int register_vmap_purge_notifier(notifier_block *nb);
int unregister_vmap_purge_notifier(notifier_block *nb);
// Before vmap_allocator_init: an area at a given address, or one of the
// area's size placed above every area listed so far.
extern vm_struct *vmap_early_list;
void vm_area_add_early(vm_struct *vm);
void vm_area_register_early(vm_struct *vm, unsigned long align);
void vmap_allocator_init();
// Start-up (and host tests): the free space is [start, end).
void vmap_init_free_space(unsigned long start, unsigned long end);
unsigned long vmap_free_space_count();
// Test seam: the free tree agrees with the free list, its areas never
// touch and every node holds its subtree's largest free size.
bool vmap_free_tree_valid();

vm_struct *vmap_get_area_node(unsigned long size, unsigned long align, unsigned long flags, unsigned long start,
			      unsigned long end, int node, gfp_t gfp, const void *caller);
vm_struct *vm_area_reserve(unsigned long size, unsigned long flags);
// Areas at offsets[i] from one base (the per-CPU allocator's chunks).
vm_struct **vmap_get_congruent_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align);
void vmap_free_congruent_areas(vm_struct **vms, int nr_vms);
vm_struct *vm_area_reserve_caller(unsigned long size, unsigned long flags, const void *caller);
vm_struct *vm_area_reserve_range(unsigned long size, unsigned long flags, unsigned long start, unsigned long end,
				 const void *caller);
vm_struct *vmalloc_lookup_area(const void *addr);
vm_struct *vm_area_remove(const void *addr);
void free_vm_area(vm_struct *area);

void *vmalloc_area_alloc_core(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
			      gfp_t gfp, unsigned long prot, unsigned long vm_flags, int node, const void *caller);
void *vmalloc(unsigned long size);
void *vzalloc(unsigned long size);
void *vmalloc_user(unsigned long size);
void *vmalloc_node(unsigned long size, int node);
void *vzalloc_node(unsigned long size, int node);
void *vmalloc_32(unsigned long size);
void *vmalloc_32_user(unsigned long size);
void *vmalloc_huge(unsigned long size, gfp_t gfp);
void *vmalloc_node_caller(unsigned long size, unsigned long align, gfp_t gfp, int node, const void *caller);
void *__vmalloc(unsigned long size, gfp_t gfp);
void vfree(const void *addr);
void *vmap(page **pages, unsigned int count, unsigned long flags, unsigned long prot);
void vunmap(const void *addr);
// Maps frames that have no page record (device memory); null on failure.
void *vmap_pfn(unsigned long *pfns, unsigned int count, unsigned long prot);
page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
bool is_vmalloc_addr(const void *p);
bool is_vmalloc_or_module_addr(const void *p);
// Continues a memory-dump message with the vmalloc area holding object;
// false when there is none (or the area list is busy).
bool vmalloc_describe_object(const void *object);
unsigned long vmalloc_total_pages();

// Reads [addr, addr + count) of kernel virtual space into iter: vmalloc and
// vmap memory as mapped, everything else (gaps, unmapped pages, device
// memory) as zeros. Returns the bytes produced; short only when iter is.
struct iov_iter;
size_t vmalloc_read_iter(iov_iter *iter, const char *addr, size_t count);

// The text of /proc/vmallocinfo, as sequence-file operations.
void *vmallocinfo_start(seq_file *m, loff_t *pos);
void *vmallocinfo_next(seq_file *m, void *v, loff_t *pos);
void vmallocinfo_stop(seq_file *m, void *v);
int vmallocinfo_show(seq_file *m, void *v);

// Page-table primitives of the architecture.
int vmalloc_map_pages(unsigned long start, unsigned long end, unsigned long prot, page **pages);
void vmalloc_unmap_range(unsigned long start, unsigned long end);
// Consecutive frames from phys (the range must be unmapped); 0 or -ENOMEM.
int vmalloc_map_phys_range(unsigned long start, unsigned long end, phys_addr_t phys, unsigned long prot);
// Only 4 KiB steps (shift 12) exist on this build.
int vmalloc_map_pages_shift(unsigned long start, unsigned long end, unsigned long prot, page **pages,
			    unsigned int shift);
// Unmaps and flushes the range from every TLB at once.
void vmalloc_unmap_range_flush(unsigned long start, unsigned long end);
// Calls fn on the kernel page-table entry of each page of [addr, addr +
// size), adding page tables as needed; stops at the first non-zero result
// and returns it (-ENOMEM when a page table cannot be had).
using kernel_pte_fn_t = int (*)(unsigned long *pte, unsigned long addr, void *data);
int apply_to_kernel_range(unsigned long addr, unsigned long size, kernel_pte_fn_t fn, void *data);
page *vmalloc_pte_page(unsigned long addr);
void flush_tlb_kernel_range_all(unsigned long start, unsigned long end);
} // namespace vorix
