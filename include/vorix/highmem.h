// Mappings of high-memory frames: persistent (kmap, may sleep until a
// slot is free, shared by all CPUs) and local (kmap_local_page, a per-CPU
// stack of at most 15 mappings, released in reverse order). Low-memory
// frames are answered with their direct-map address by both.
#pragma once
#include <vorix/mm.h>
#include <vorix/wait.h>

#define KM_MAX_IDX 16
#define LAST_PKMAP 1024

namespace vorix {
using pte_slot_t = unsigned long;
extern pte_slot_t *pkmap_page_table;
extern pte_slot_t *kmap_local_ptes;
extern unsigned long pkmap_base_addr;
extern unsigned long kmap_local_base_addr;
// Tasks waiting for a free persistent slot.
extern waitqueue_head pkmap_wait;
void *kmap(page *p);
void kunmap(page *p);
// The persistent window itself: high-memory pages only. kmap_high may sleep.
void *kmap_high(page *p);
void kunmap_high(page *p);
void *kmap_local_page(page *p);
void kunmap_local(const void *addr);
void *__kmap_local_pfn_prot(unsigned long pfn, unsigned long prot);
void *__kmap_local_page_prot(page *p, unsigned long prot);
void kunmap_local_indexed(const void *addr);
// The page behind a kernel address, window addresses included.
page *__kmap_to_page(const void *addr);
// Zeroes [start1, end1) and [start2, end2) of a page (or of a compound
// page through its head); an empty or inverted segment zeroes nothing.
void zero_user_segments(page *p, unsigned int start1, unsigned int end1, unsigned int start2, unsigned int end2);
// The address of a mapped high-memory frame, or null.
void *kmap_page_address(const page *p);
unsigned long nr_free_highmem_pages();
void pkmap_flush_unused();
} // namespace vorix
