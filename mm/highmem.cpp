// High-memory mappings: the persistent-kmap window and the per-CPU local
// slots in the fixed-mapping area.
//
// Persistent mappings: LAST_PKMAP slots of one page table at PKMAP_BASE,
// each with a use count (0 free, 1 mapped but unused and waiting for the
// next flush, n + 1 with n users), guarded by `kmap_lock`; a frame's
// mapped address is found in a small hash of the frames mapped. With every
// slot in use, kmap sleeps on `pkmap_wait` until a kunmap releases one.
// Local mappings: a stack of KM_MAX_IDX slots per CPU (the last one never
// used), released in reverse order of creation.
#include "internal.h"
#include <asm/pgtable_areas.h>
#include <vorix/bug.h>
#include <vorix/highmem.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/vmalloc.h>
#include <vorix/sched.h>
#include <vorix/wait.h>

namespace vorix {
pte_slot_t *pkmap_page_table;
pte_slot_t *kmap_local_ptes;
unsigned long pkmap_base_addr;
unsigned long kmap_local_base_addr; // address of slot 0; slot i lies i pages below
waitqueue_head pkmap_wait = {__SPIN_LOCK_UNLOCKED(pkmap_wait.lock), LIST_HEAD_INIT(pkmap_wait.head)};

namespace {
DEFINE_SPINLOCK(kmap_lock);
int pkmap_count[LAST_PKMAP];
unsigned int last_pkmap_nr;
// Local slots are per CPU; preemption stays off while any are held.
DEFINE_PER_CPU(int, kmap_local_depth);

// Addresses of persistently mapped high-memory pages: one record per
// window slot, hashed by page record into 128 buckets.
struct page_address_map {
	page *pg;
	unsigned long virt;
	list_head list;
};
struct page_address_bucket {
	list_head lh;
	spinlock_t lock;
} __aligned(64);
page_address_map page_address_slots[LAST_PKMAP];
page_address_bucket page_address_buckets[128];
bool buckets_ready;

page_address_bucket *bucket_of(const page *p)
{
	if (!buckets_ready) {
		for (auto &b : page_address_buckets) {
			INIT_LIST_HEAD(&b.lh);
			spin_lock_init(&b.lock);
		}
		buckets_ready = true;
	}
	return &page_address_buckets[((u32)(unsigned long)p * 0x61c88647u) >> 25];
}

void page_address_set(page *p, unsigned long virt, unsigned int slot)
{
	page_address_bucket *b = bucket_of(p);
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&b->lock);
	if (virt) {
		page_address_map *m = &page_address_slots[slot];
		m->pg = p;
		m->virt = virt;
		list_add_tail(&m->list, &b->lh);
	} else {
		list_head *pos;
		list_for_each(pos, &b->lh) {
			page_address_map *m = list_entry(pos, page_address_map, list);
			if (m->pg == p) {
				list_del(&m->list);
				break;
			}
		}
	}
	spin_unlock(&b->lock);
	local_irq_restore(flags);
}

unsigned long persistent_address(const page *p)
{
	page_address_bucket *b = bucket_of(p);
	unsigned long va = 0;
	unsigned long flags;
	local_irq_save(flags);
	spin_lock(&b->lock);
	list_head *pos;
	list_for_each(pos, &b->lh) {
		page_address_map *m = list_entry(pos, page_address_map, list);
		if (m->pg == p) {
			va = m->virt;
			break;
		}
	}
	spin_unlock(&b->lock);
	local_irq_restore(flags);
	return va;
}

[[noreturn]] void kmap_fatal(const char *what)
{
	printk(KERN_EMERG "kernel BUG: %s\n", what);
	for (;;)
		asm volatile("" ::: "memory");
}

inline void flush_one(unsigned long va)
{
#ifndef __VORIX_HOST__
	asm volatile("invlpg (%0)" ::"r"(va) : "memory");
#else
	(void)va;
#endif
}

// The window's entries are global, so a CR3 reload would keep them: the
// whole window goes, which is a flush that drops global entries too.
inline void flush_window()
{
	flush_tlb_kernel_range_all(pkmap_base_addr, pkmap_base_addr + LAST_PKMAP * PAGE_SIZE);
}

// Present, writable, accessed, dirty, global.
inline unsigned long kmap_prot() { return 0x163ul & __default_kernel_pte_mask; }

inline pte_slot_t mk_kernel_pte(const page *p)
{
	return ((pte_slot_t)page_pfn(p) << PAGE_SHIFT) | kmap_prot();
}

void flush_all_zero_pkmaps()
{
	bool need_flush = false;
	for (int i = 0; i < LAST_PKMAP; i++) {
		if (pkmap_count[i] != 1)
			continue;
		pkmap_count[i] = 0;
		if (!(pkmap_page_table[i] & 1))
			kmap_fatal("persistent kmap slot not present");
		page *p = pfn_page(pkmap_page_table[i] >> PAGE_SHIFT);
		pkmap_page_table[i] = 0;
		page_address_set(p, 0, i);
		need_flush = true;
	}
	if (need_flush)
		flush_window();
}

// A free slot for p, sleeping until one is released when all are in use;
// under kmap_lock, which is dropped while asleep.
unsigned long map_new_virtual(page *p)
{
	for (;;) {
		// A wrap past the last slot flushes the released ones and gives
		// the scan one more full round.
		for (int budget = LAST_PKMAP; budget > 0; budget--) {
			last_pkmap_nr = (last_pkmap_nr + 1) & (LAST_PKMAP - 1);
			if (!last_pkmap_nr) {
				flush_all_zero_pkmaps();
				budget = LAST_PKMAP;
			}
			if (!pkmap_count[last_pkmap_nr]) {
				unsigned int i = last_pkmap_nr;
				pkmap_page_table[i] = mk_kernel_pte(p);
				pkmap_count[i] = 1;
				page_address_set(p, pkmap_base_addr + i * PAGE_SIZE, i);
				return pkmap_base_addr + i * PAGE_SIZE;
			}
		}
		wait_entry wait;
		init_waitqueue_entry(&wait, get_current());
		set_current_state(TASK_SLEEP_NOSIGNALS);
		add_wait_queue(&pkmap_wait, &wait);
		spin_unlock(&kmap_lock);
		schedule();
		remove_wait_queue(&pkmap_wait, &wait);
		spin_lock(&kmap_lock);
		// Someone else may have mapped this page meanwhile.
		if (unsigned long va = persistent_address(p))
			return va;
	}
}
} // namespace

void *kmap_page_address(const page *p)
{
	if (!PageHighMem(p))
		return lowmem_page_address(p);
	// Local slots first (this CPU), then the persistent window.
	preempt_disable();
	int cpu = smp_processor_id();
	for (int i = 0; i < per_cpu(kmap_local_depth, cpu); i++) {
		int idx = cpu * KM_MAX_IDX + i;
		if (kmap_local_ptes && (kmap_local_ptes[-idx] >> PAGE_SHIFT) == page_pfn(p)) {
			preempt_enable();
			return (void *)(kmap_local_base_addr - idx * PAGE_SIZE);
		}
	}
	preempt_enable();
	return (void *)persistent_address(p);
}

void *kmap_high(page *p)
{
	spin_lock(&kmap_lock);
	unsigned long va = persistent_address(p);
	if (!va)
		va = map_new_virtual(p);
	if (++pkmap_count[(va - pkmap_base_addr) >> PAGE_SHIFT] < 2)
		kmap_fatal("persistent kmap count");
	spin_unlock(&kmap_lock);
	return (void *)va;
}

void *kmap(page *p) { return PageHighMem(p) ? kmap_high(p) : lowmem_page_address(p); }

void kunmap_high(page *p)
{
	spin_lock(&kmap_lock);
	unsigned long va = persistent_address(p);
	if (!va)
		kmap_fatal("kunmap of a page that is not mapped");
	int count = --pkmap_count[(va - pkmap_base_addr) >> PAGE_SHIFT];
	if (count == 0)
		kmap_fatal("kunmap without kmap");
	// The slot is free at the next flush: every sleeper wakes and races
	// for it (they wait non-exclusively).
	bool need_wakeup = count == 1 && waitqueue_active(&pkmap_wait);
	spin_unlock(&kmap_lock);
	if (need_wakeup)
		wake_up(&pkmap_wait);
}

void kunmap(page *p)
{
	if (PageHighMem(p))
		kunmap_high(p);
}

void *__kmap_local_pfn_prot(unsigned long pfn, unsigned long prot)
{
	// Held until the matching unmap: the slot belongs to this CPU.
	preempt_disable();
	int cpu = smp_processor_id();
	int depth = ++per_cpu(kmap_local_depth, cpu);
	if (depth >= KM_MAX_IDX) // at most 15 nested local mappings
		kmap_fatal("kmap_local nesting too deep");
	int idx = cpu * KM_MAX_IDX + depth - 1;
	if (kmap_local_ptes[-idx])
		kmap_fatal("kmap_local slot already mapped");
	if (prot & _PAGE_PRESENT)
		prot &= __supported_pte_mask;
	// The slot was flushed when it was last released.
	kmap_local_ptes[-idx] = (pfn << PAGE_SHIFT) | prot;
	return (void *)(kmap_local_base_addr - idx * PAGE_SIZE);
}

void *__kmap_local_page_prot(page *p, unsigned long prot)
{
	if (!PageHighMem(p))
		return lowmem_page_address(p);
	return __kmap_local_pfn_prot(page_pfn(p), prot);
}

void *kmap_local_page(page *p) { return __kmap_local_page_prot(p, kmap_prot()); }

void kunmap_local_indexed(const void *addr)
{
	unsigned long va = (unsigned long)addr & PAGE_MASK;
	if (va > kmap_local_base_addr || va < kmap_local_base_addr - (KM_MAX_IDX * NR_CPUS - 1) * PAGE_SIZE) {
		// Direct-map addresses of low pages need nothing undone.
		WARN_ON_ONCE(va < DIRECT_MAP_BASE);
		return;
	}
	int cpu = smp_processor_id();
	int depth = --per_cpu(kmap_local_depth, cpu);
	if (depth < 0)
		kmap_fatal("kunmap_local below depth 0");
	// Released out of order: the top mapping goes all the same.
	int idx = cpu * KM_MAX_IDX + depth;
	unsigned long top = kmap_local_base_addr - idx * PAGE_SIZE;
	WARN_ON_ONCE(va != top);
	kmap_local_ptes[-idx] = 0;
	flush_one(top);
	preempt_enable();
}

void kunmap_local(const void *addr) { kunmap_local_indexed(addr); }

page *__kmap_to_page(const void *vaddr)
{
	unsigned long addr = (unsigned long)vaddr & PAGE_MASK;
	if (WARN_ON_ONCE(addr >= pkmap_base_addr && addr < pkmap_base_addr + LAST_PKMAP * PAGE_SIZE))
		return pfn_page(pkmap_page_table[(addr - pkmap_base_addr) >> PAGE_SHIFT] >> PAGE_SHIFT);
	if (WARN_ON_ONCE(addr <= kmap_local_base_addr &&
			 addr >= kmap_local_base_addr - (KM_MAX_IDX * NR_CPUS - 1) * PAGE_SIZE)) {
		int cpu = raw_smp_processor_id();
		for (int d = 0; d < per_cpu(kmap_local_depth, cpu); d++) {
			int idx = cpu * KM_MAX_IDX + d;
			if (kmap_local_base_addr - idx * PAGE_SIZE == addr)
				return pfn_page(kmap_local_ptes[-idx] >> PAGE_SHIFT);
		}
	}
	return kaddr_page(vaddr);
}

void zero_user_segments(page *p, unsigned int start1, unsigned int end1, unsigned int start2, unsigned int end2)
{
	unsigned int order = compound_order(p);
	unsigned int size = PAGE_SIZE << order;
	if (end1 > size || end2 > size)
		kmap_fatal("zero_user_segments beyond the page");
	if (start1 >= end1)
		start1 = end1 = 0;
	if (start2 >= end2)
		start2 = end2 = 0;
	unsigned int *starts[2] = {&start1, &start2}, *ends[2] = {&end1, &end2};
	for (unsigned int i = 0; i < (1u << order); i++) {
		char *kaddr = nullptr;
		for (int seg = 0; seg < 2; seg++) {
			unsigned int &start = *starts[seg], &end = *ends[seg];
			if (start >= PAGE_SIZE) {
				start -= PAGE_SIZE;
				end -= PAGE_SIZE;
				continue;
			}
			unsigned int this_end = end < PAGE_SIZE ? end : PAGE_SIZE;
			if (this_end > start) {
				if (!kaddr)
					kaddr = (char *)kmap_local_page(p + i);
				__builtin_memset(kaddr + start, 0, this_end - start);
			}
			end -= this_end;
			start = 0;
		}
		if (kaddr)
			kunmap_local(kaddr);
		if (!end1 && !end2)
			break;
	}
	if (end1 || end2)
		kmap_fatal("zero_user_segments left bytes over");
}

void pkmap_flush_unused()
{
	spin_lock(&kmap_lock);
	flush_all_zero_pkmaps();
	spin_unlock(&kmap_lock);
}

unsigned long nr_free_highmem_pages()
{
	unsigned long n = 0;
	for (auto &z : contig_page_data.node_zones)
		if (zone_idx(&z) == ZONE_HIGHMEM)
			n += zone_page_state(&z, NR_FREE_PAGES);
	return n;
}
} // namespace vorix
