// Kernel page attributes: changes of write permission, presence and the
// global bit of kernel mappings (direct map, image, vmalloc), applied to a
// range of addresses or to an array of pages.
//
// The direct map keeps its 4 MiB entries where the change covers a whole
// one or changes nothing, and splits them into page tables otherwise;
// splits are permanent and move the per-size counts. A page mapped
// elsewhere (vmalloc) has its direct-map alias changed with it, so that
// no writable second mapping of a read-only page survives. Once sealed,
// kernel text and read-only data stay read-only whatever is asked.
//
// Locking: `cpa_lock` serialises the changes, one step at a time, and is
// dropped around the page allocation of a split; `kernel_pt_lock` covers
// large-entry updates, splits and the counts. Other CPUs see a change
// only after the flush at the end.
#include <asm/pgtable_areas.h>
#include <asm/set_memory.h>
#include <asm/tlbflush.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/highmem.h>
#include <vorix/mm.h>
#include <vorix/printk.h>
#include <vorix/seq_file.h>
#include <vorix/spinlock.h>
#include <vorix/vmalloc.h>
#include <vorix/vmstat.h>

extern "C" unsigned long x86_initial_page_dir[1024];
extern "C" char _text[], __end_rodata[];

#define CPA_FLUSH_NEEDED 0x1u
#define CPA_ADDR_ARRAY 0x2u
#define CPA_PAGE_ARRAY 0x4u
#define CPA_NO_ALIAS 0x8u

#define LARGE_PAGE_SIZE (4ul << 20)
#define LARGE_PAGE_MASK (~(LARGE_PAGE_SIZE - 1))
#define _PAGE_PAT_LARGE 0x1000ul
// Entries a kernel page table is installed with.
#define CPA_TABLE_PROT 0x63ul

namespace vorix {
extern unsigned long direct_map_4k, direct_map_4m;
extern bool kernel_rodata_protected;
extern spinlock_t kernel_pt_lock;
void x86_sync_kernel_pmds(unsigned long start, unsigned long end);
bool x86_pfn_range_is_mapped(unsigned long start, unsigned long end);

enum pg_level { PG_LEVEL_4K = 1, PG_LEVEL_4M = 2, PG_LEVEL_NONE = 3 };

namespace {
DEFINE_SPINLOCK(cpa_lock);
unsigned long direct_map_1g;

struct cpa_request {
	unsigned long *vaddr;
	unsigned long *pgd; // another directory; null for the kernel's
	unsigned long mask_set;
	unsigned long mask_clr;
	unsigned long numpages;
	unsigned long curpage;
	unsigned long pfn;
	unsigned int flags;
	unsigned int force_split : 1, force_static_prot : 1, force_flush_all : 1;
	page **pages;
};

// Protection bits of a large entry in the 4 KiB form and back: the PAT
// bit sits at 0x1000 in the one and at 0x80 (the large-page bit) in the
// other.
inline unsigned long large_2_4k(unsigned long prot)
{
	unsigned long p = prot & 0xfff & ~_PAGE_PSE;
	if (prot & _PAGE_PAT_LARGE)
		p |= _PAGE_PSE;
	return p;
}

inline unsigned long prot_4k_2_large(unsigned long prot)
{
	unsigned long p = prot & 0xfff & ~_PAGE_PSE;
	if (prot & _PAGE_PSE)
		p |= _PAGE_PAT_LARGE;
	return p;
}

// A non-present entry keeps no global bit: it would read as "protection
// none".
inline unsigned long clear_protnone_bits(unsigned long prot)
{
	if (!(prot & _PAGE_PRESENT))
		prot &= ~_PAGE_GLOBAL;
	return prot;
}

inline bool in_direct_map(unsigned long addr)
{
	return addr >= __PAGE_OFFSET && addr < __PAGE_OFFSET + (max_low_pfn << PAGE_SHIFT);
}

unsigned long cpa_addr(cpa_request *cpa, unsigned long idx)
{
	if (cpa->flags & CPA_PAGE_ARRAY) {
		page *p = cpa->pages[idx];
		if (PageHighMem(p))
			return 0;
		return (unsigned long)page_address(p);
	}
	if (cpa->flags & CPA_ADDR_ARRAY)
		return cpa->vaddr[idx] & PAGE_MASK;
	return *cpa->vaddr + idx * PAGE_SIZE;
}

const char *const cpa_level_words[] = {"conflict", "protect", "detect"};
enum { CPA_CONFLICT, CPA_PROTECT, CPA_DETECT };

// Kernel text and read-only data stay read-only once sealed.
unsigned long static_protections(unsigned long prot, unsigned long start, unsigned long pfn,
				 unsigned long npg, int warnlvl)
{
	if (!(prot & _PAGE_PRESENT) || !kernel_rodata_protected)
		return prot;
	unsigned long ro_first = __pa(_text) >> PAGE_SHIFT;
	unsigned long ro_last = (__pa(__end_rodata) - 1) >> PAGE_SHIFT;
	if (pfn > ro_last || pfn + npg - 1 < ro_first)
		return prot;
	unsigned long res = prot & ~_PAGE_RW;
	if (res != prot && warnlvl != CPA_DETECT)
		printk(KERN_WARNING "CPA %8s %10s: 0x%016lx - 0x%016lx PFN %lx req %016llx prevent %016llx\n",
		       cpa_level_words[warnlvl], "Rodata RO", start, start + npg * PAGE_SIZE - 1, pfn,
		       (unsigned long long)prot, (unsigned long long)_PAGE_RW);
	return res;
}

unsigned long *cpa_dir(cpa_request *cpa) { return cpa->pgd ? cpa->pgd : x86_initial_page_dir; }

unsigned long *lookup_in(unsigned long *dir, unsigned long addr, int *level)
{
	unsigned long *pde = &dir[addr >> 22];
	if (!*pde) {
		*level = PG_LEVEL_NONE;
		return nullptr;
	}
	if ((*pde & _PAGE_PSE) || !(*pde & _PAGE_PRESENT)) {
		*level = PG_LEVEL_4M;
		return pde;
	}
	*level = PG_LEVEL_4K;
	return (unsigned long *)__va(*pde & PAGE_MASK) + ((addr >> PAGE_SHIFT) & 1023);
}

// Writes one directory entry into the kernel directory and every other.
void set_pmd_entry_all(unsigned long addr, unsigned long pde)
{
	x86_initial_page_dir[addr >> 22] = pde;
	x86_sync_kernel_pmds(addr & LARGE_PAGE_MASK, (addr & LARGE_PAGE_MASK) + LARGE_PAGE_SIZE);
}

void direct_map_count_split(unsigned long addr, unsigned long pfn)
{
	if (!in_direct_map(addr) || !x86_pfn_range_is_mapped(pfn, pfn + 1))
		return;
	if (direct_map_4m)
		direct_map_4m--;
	direct_map_4k += 1024;
	count_vm_event(DIRECT_MAP_LEVEL2_SPLITS);
}

// Replaces the large entry at `pde` by a page table holding the same
// mapping. Called with cpa_lock held; returns with it held.
int split_large_page(cpa_request *cpa, unsigned long *pde, unsigned long addr)
{
	spin_unlock(&cpa_lock);
	unsigned long *pt = (unsigned long *)__get_free_page(GFP_KERNEL);
	spin_lock(&cpa_lock);
	if (!pt)
		return -ENOMEM;
	spin_lock(&kernel_pt_lock);
	int level;
	if (lookup_in(cpa_dir(cpa), addr, &level) != pde || level != PG_LEVEL_4M) {
		// Someone split it meanwhile.
		spin_unlock(&kernel_pt_lock);
		free_page((unsigned long)pt);
		return 0;
	}
	unsigned long old = *pde;
	unsigned long lpaddr = addr & LARGE_PAGE_MASK;
	unsigned long lpfn = (old & LARGE_PAGE_MASK) >> PAGE_SHIFT;
	unsigned long prot = clear_protnone_bits(large_2_4k(old));
	for (unsigned long i = 0; i < 1024; i++) {
		unsigned long p = prot;
		if (cpa->force_static_prot)
			p = static_protections(p, lpaddr + i * PAGE_SIZE, lpfn + i, 1, CPA_PROTECT);
		pt[i] = ((lpfn + i) << PAGE_SHIFT) | p;
	}
	direct_map_count_split(addr, lpfn);
	unsigned long entry = (__pa(pt) | CPA_TABLE_PROT) & __supported_pte_mask;
	if (cpa->pgd)
		*pde = entry;
	else
		set_pmd_entry_all(addr, entry);
	spin_unlock(&kernel_pt_lock);
	__flush_tlb_all();
	return 0;
}

int process_fault(cpa_request *cpa, unsigned long vaddr, bool primary)
{
	if (!primary) {
		cpa->numpages = 1;
		return 0;
	}
	// Holes of the direct map are skipped.
	if (in_direct_map(vaddr)) {
		cpa->numpages = 1;
		cpa->pfn = __pa(vaddr) >> PAGE_SHIFT;
		return 0;
	}
	printk(KERN_WARNING "CPA: called for zero pte. vaddr = %lx cpa->vaddr = %lx\n", vaddr, *cpa->vaddr);
	WARN_ON_ONCE(true);
	return -EFAULT;
}

// Handles a large entry; returns 1 when the step must run again (after a
// split), 0 when done, or a negative error.
int change_large(cpa_request *cpa, unsigned long *pde, unsigned long address)
{
	if (cpa->force_split)
		return split_large_page(cpa, pde, address) ?: 1;
	spin_lock(&kernel_pt_lock);
	int level;
	if (lookup_in(cpa_dir(cpa), address, &level) != pde || level != PG_LEVEL_4M) {
		spin_unlock(&kernel_pt_lock);
		return 1;
	}
	unsigned long old = *pde;
	unsigned long lpaddr = address & LARGE_PAGE_MASK;
	unsigned long numpages = (lpaddr + LARGE_PAGE_SIZE - address) >> PAGE_SHIFT;
	if (numpages < cpa->numpages)
		cpa->numpages = numpages;
	unsigned long old_prot = old & (0x1fff & ~_PAGE_PSE);
	unsigned long req = (large_2_4k(old) & ~cpa->mask_clr) | cpa->mask_set;
	req = clear_protnone_bits(prot_4k_2_large(req));
	unsigned long lpfn = (old & LARGE_PAGE_MASK) >> PAGE_SHIFT;
	cpa->pfn = lpfn + ((address - lpaddr) >> PAGE_SHIFT);
	bool split = false;
	// An old mapping that already breaks the static protections (say a
	// large page over the sealed image) can only be mended page by page.
	unsigned long chk = static_protections(old_prot, lpaddr, lpfn, 1024, CPA_CONFLICT);
	if (chk != old_prot) {
		WARN_ON_ONCE(true);
		cpa->force_static_prot = 1;
		split = true;
	} else if (req == old_prot) {
		spin_unlock(&kernel_pt_lock);
		return 0;
	} else if (address != lpaddr || cpa->numpages != 1024) {
		split = true;
	} else if (static_protections(req, lpaddr, lpfn, 1024, CPA_DETECT) != req) {
		split = true;
	}
	if (split) {
		spin_unlock(&kernel_pt_lock);
		return split_large_page(cpa, pde, address) ?: 1;
	}
	unsigned long entry = (old & LARGE_PAGE_MASK) | req | ((req & _PAGE_PRESENT) ? _PAGE_PSE : 0);
	if (cpa->pgd)
		*pde = entry;
	else
		set_pmd_entry_all(address, entry);
	cpa->flags |= CPA_FLUSH_NEEDED;
	spin_unlock(&kernel_pt_lock);
	return 0;
}

int change_one_step(cpa_request *cpa, bool primary)
{
	unsigned long address = cpa_addr(cpa, cpa->curpage);
	for (;;) {
		int level;
		unsigned long *kpte = lookup_in(cpa_dir(cpa), address, &level);
		if (!kpte || !*kpte)
			return process_fault(cpa, address, primary);
		if (level == PG_LEVEL_4K) {
			unsigned long old = *kpte;
			unsigned long pfn = old >> PAGE_SHIFT;
			unsigned long prot = (old & 0xfff & ~cpa->mask_clr) | cpa->mask_set;
			prot = static_protections(prot, address, pfn, 1, CPA_PROTECT);
			if (!(prot & _PAGE_PRESENT))
				prot &= ~_PAGE_GLOBAL;
			else
				prot &= __supported_pte_mask;
			unsigned long entry = (pfn << PAGE_SHIFT) | (prot & 0xfff);
			if (entry != old) {
				__atomic_store_n(kpte, entry, __ATOMIC_RELAXED);
				cpa->flags |= CPA_FLUSH_NEEDED;
			}
			cpa->pfn = pfn;
			cpa->numpages = 1;
			return 0;
		}
		int r = change_large(cpa, kpte, address);
		if (r <= 0)
			return r;
	}
}

int cpa_apply(cpa_request *cpa, bool primary);

// A page mapped outside the direct map (vmalloc, the image) has its
// direct-map alias changed the same way.
int cpa_process_alias(cpa_request *cpa)
{
	unsigned long vaddr = cpa_addr(cpa, cpa->curpage);
	if (cpa->pfn >= max_low_pfn || !x86_pfn_range_is_mapped(cpa->pfn, cpa->pfn + 1))
		return 0;
	if (in_direct_map(vaddr))
		return 0;
	unsigned long laddr = (unsigned long)__va(cpa->pfn << PAGE_SHIFT);
	cpa_request alias = *cpa;
	alias.vaddr = &laddr;
	alias.flags &= ~(CPA_PAGE_ARRAY | CPA_ADDR_ARRAY);
	alias.curpage = 0;
	cpa->force_flush_all = 1;
	int ret = cpa_apply(&alias, false);
	if (alias.flags & CPA_FLUSH_NEEDED)
		cpa->flags |= CPA_FLUSH_NEEDED;
	return ret;
}

int cpa_apply(cpa_request *cpa, bool primary)
{
	unsigned long numpages = cpa->numpages;
	unsigned long rempages = numpages;
	int ret = 0;
	if (!cpa->mask_set && !cpa->mask_clr && !cpa->force_split)
		return 0;
	while (rempages) {
		cpa->numpages = (cpa->flags & (CPA_PAGE_ARRAY | CPA_ADDR_ARRAY)) ? 1 : rempages;
		spin_lock(&cpa_lock);
		ret = change_one_step(cpa, primary);
		spin_unlock(&cpa_lock);
		if (ret)
			break;
		if (primary && !(cpa->flags & CPA_NO_ALIAS)) {
			unsigned long handled = cpa->numpages;
			ret = cpa_process_alias(cpa);
			cpa->numpages = handled;
			if (ret)
				break;
		}
		BUG_ON(!cpa->numpages || cpa->numpages > rempages);
		rempages -= cpa->numpages;
		cpa->curpage += cpa->numpages;
	}
	cpa->numpages = numpages;
	return ret;
}

void cpa_flush(cpa_request *cpa)
{
	if (cpa->force_flush_all || cpa->numpages > 33) {
		__flush_tlb_all();
		return;
	}
	for (unsigned long i = 0; i < cpa->numpages; i++)
		if (unsigned long a = cpa_addr(cpa, i))
			__flush_tlb_one(a);
}
} // namespace

unsigned long *lookup_address(unsigned long addr, int *level)
{
	return lookup_in(x86_initial_page_dir, addr, level);
}

phys_addr_t slow_virt_to_phys(const void *addr)
{
	unsigned long va = (unsigned long)addr;
	int level;
	unsigned long *e = lookup_address(va, &level);
	BUG_ON(!e);
	if (level == PG_LEVEL_4M)
		return (phys_addr_t)(*e & LARGE_PAGE_MASK) | (va & ~LARGE_PAGE_MASK);
	return (phys_addr_t)(*e & PAGE_MASK) | (va & ~PAGE_MASK);
}

int x86_change_page_attr(unsigned long *addr, unsigned long numpages, unsigned long mask_set,
			 unsigned long mask_clr, int force_split, unsigned int in_flag, page **pages)
{
	if (mask_set & _PAGE_PRESENT)
		mask_set &= __supported_pte_mask;
	if (!mask_set && !mask_clr && !force_split)
		return 0;
	if (in_flag & CPA_ADDR_ARRAY) {
		for (unsigned long i = 0; i < numpages; i++)
			if (addr[i] & ~PAGE_MASK) {
				addr[i] &= PAGE_MASK;
				WARN_ON_ONCE(true);
			}
	} else if (!(in_flag & CPA_PAGE_ARRAY)) {
		if (*addr & ~PAGE_MASK) {
			*addr &= PAGE_MASK;
			WARN_ON_ONCE(true);
		}
	}
	// No stale alias may keep the old attributes.
	pkmap_flush_unused();
	vmap_reclaim_and_purge();

	cpa_request cpa = {};
	cpa.vaddr = addr;
	cpa.pages = pages;
	cpa.numpages = numpages;
	cpa.mask_set = mask_set;
	cpa.mask_clr = mask_clr;
	cpa.flags = in_flag;
	cpa.force_split = force_split ? 1 : 0;
	int ret = cpa_apply(&cpa, true);
	if (!(cpa.flags & CPA_FLUSH_NEEDED))
		return ret;
	if (ret) {
		__flush_tlb_all();
		return ret;
	}
	cpa_flush(&cpa);
	return 0;
}

namespace {
int change_range(unsigned long addr, unsigned long numpages, unsigned long set, unsigned long clr,
		 unsigned int flags = 0, int force_split = 0)
{
	return x86_change_page_attr(&addr, numpages, set, clr, force_split, flags, nullptr);
}
} // namespace

int x86_kernel_range_make_readonly(unsigned long addr, unsigned long n) { return change_range(addr, n, 0, 0x42); }
int x86_kernel_range_make_readonly_exec(unsigned long addr, unsigned long n) { return change_range(addr, n, 0, 0x42); }
int x86_kernel_range_make_writable(unsigned long addr, unsigned long n) { return change_range(addr, n, 0x2, 0); }
// No no-execute support with two-level tables: nothing to change.
int x86_kernel_range_set_exec(unsigned long, unsigned long) { return 0; }
int x86_kernel_range_exec_bit(unsigned long, unsigned long) { return 0; }
int x86_kernel_range_unmap(unsigned long addr, unsigned long n) { return change_range(addr, n, 0, 0x1); }
int x86_kernel_range_unmap_noalias(unsigned long addr, unsigned long n)
{
	return change_range(addr, n, 0, 0x1, CPA_NO_ALIAS);
}
int x86_kernel_range_global(unsigned long addr, unsigned long n) { return change_range(addr, n, 0x100, 0); }
int x86_kernel_range_nonglobal(unsigned long addr, unsigned long n) { return change_range(addr, n, 0, 0x100); }
int x86_kernel_range_split_4k(unsigned long addr, unsigned long n) { return change_range(addr, n, 0, 0, 0, 1); }
int x86_kernel_range_set_prot(unsigned long addr, unsigned long n, unsigned long prot)
{
	return change_range(addr, n, prot, ~prot);
}

int x86_pages_make_readonly(page *p, unsigned long n)
{
	return x86_kernel_range_make_readonly((unsigned long)page_address(p), n);
}
int x86_pages_make_writable(page *p, unsigned long n)
{
	return x86_kernel_range_make_writable((unsigned long)page_address(p), n);
}

namespace {
// One page of the direct map, without touching other mappings and without
// a flush (the caller flushes).
int direct_map_page_change(page *p, unsigned long set, unsigned long clear)
{
	unsigned long addr = (unsigned long)page_address(p);
	cpa_request cpa = {};
	cpa.vaddr = &addr;
	cpa.numpages = 1;
	cpa.mask_set = set;
	cpa.mask_clr = clear;
	cpa.flags = CPA_NO_ALIAS;
	return cpa_apply(&cpa, true);
}
} // namespace

int x86_direct_map_set_invalid(page *p) { return direct_map_page_change(p, 0, _PAGE_PRESENT | _PAGE_RW | _PAGE_DIRTY); }

int x86_direct_map_set_default(page *p) { return direct_map_page_change(p, _PAGE_PRESENT | _PAGE_RW, 0); }

bool x86_direct_map_page_present(page *p)
{
	if (PageHighMem(p))
		return false;
	int level;
	unsigned long *e = lookup_address((unsigned long)page_address(p), &level);
	return e && (*e & _PAGE_PRESENT);
}

void x86_direct_map_count_update(int level, long pages)
{
	spin_lock(&kernel_pt_lock);
	if (level == PG_LEVEL_4K)
		direct_map_4k += pages;
	else if (level == PG_LEVEL_4M)
		direct_map_4m += pages;
	else
		direct_map_1g += pages;
	spin_unlock(&kernel_pt_lock);
}

void x86_report_direct_map(seq_file *m)
{
	seq_printf(m, "DirectMap4k:    %8lu kB\n", direct_map_4k << 2);
	seq_printf(m, "DirectMap4M:    %8lu kB\n", direct_map_4m << 12);
	if (direct_map_1g)
		seq_printf(m, "DirectMap1G:    %8lu kB\n", direct_map_1g << 20);
}

// The older name start-up code uses.
void x86_pages_set_rw(unsigned long addr, unsigned long numpages, bool writable)
{
	if (writable)
		x86_kernel_range_make_writable(addr, numpages);
	else
		x86_kernel_range_make_readonly(addr, numpages);
}

unsigned long *lookup_kernel_pte(unsigned long addr)
{
	int level;
	unsigned long *e = lookup_address(addr, &level);
	return level == PG_LEVEL_4K ? e : nullptr;
}
} // namespace vorix
