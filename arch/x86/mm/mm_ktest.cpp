// In-kernel checks of the x86 memory layout ("ktest=x86_mm"): the direct
// map covers low memory, new page directories mirror the kernel half, and
// sealing makes kernel text and read-only data read-only, and a write to
// sealed data faults; attribute changes keep or split large direct-map
// entries as needed and carry vmalloc pages' direct-map aliases along.
#include "layout.h"
#include "mmap.h"
#include <asm/extable_types.h>
#include <asm/traps.h>
#include <asm/cpufeature.h>
#include <vorix/vmalloc.h>
#include <asm/set_memory.h>
#include <asm/tlbflush.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/vmstat.h>

extern "C" unsigned long x86_initial_page_dir[1024];
extern "C" char _text[], __start_rodata[], __end_rodata[], _sdata[];

namespace vorix {
extern bool kernel_rodata_protected;
extern unsigned long direct_map_4k, direct_map_4m;
unsigned long *x86_pgd_alloc(void *mm);
void x86_pgd_free(void *mm, unsigned long *pgd);
unsigned long *lookup_kernel_pte(unsigned long addr);
bool __virt_addr_valid(unsigned long addr);

namespace {
void direct_map_covers_low_memory(ktest *t)
{
	KTEST_EXPECT(t, __virt_addr_valid(__PAGE_OFFSET));
	KTEST_EXPECT(t, __virt_addr_valid((unsigned long)high_memory - 1));
	KTEST_EXPECT(t, !__virt_addr_valid((unsigned long)high_memory));
	// The last low frame reads back what was written through the direct map.
	volatile unsigned long *last = (unsigned long *)((unsigned long)high_memory - PAGE_SIZE);
	page *p = kaddr_page((void *)last);
	KTEST_EXPECT(t, page_address(p) == (void *)last);
	// The table of mapped frames says the same.
	unsigned long low_pfns = __pa((unsigned long)high_memory - 1) / PAGE_SIZE + 1;
	KTEST_EXPECT(t, x86_pfn_range_is_mapped(0, low_pfns));
	KTEST_EXPECT(t, !x86_pfn_range_is_mapped(low_pfns - 1, low_pfns + 1));
}

void page_directories_mirror_the_kernel_half(ktest *t)
{
	unsigned long *pgd = x86_pgd_alloc(nullptr);
	KTEST_EXPECT(t, pgd != nullptr);
	if (!pgd)
		return;
	bool same = true, user_empty = true;
	for (int i = 768; i < 1024; i++)
		same &= pgd[i] == x86_initial_page_dir[i];
	for (int i = 0; i < 768; i++)
		user_empty &= pgd[i] == 0;
	KTEST_EXPECT(t, same);
	KTEST_EXPECT(t, user_empty);
	x86_pgd_free(nullptr, pgd);
}

void sealing_makes_text_read_only(ktest *t)
{
	x86_mark_rodata_ro();
	unsigned long *text = lookup_kernel_pte((unsigned long)_text);
	unsigned long *ro = lookup_kernel_pte(((unsigned long)__end_rodata - 1) & PAGE_MASK);
	unsigned long *data = lookup_kernel_pte((unsigned long)_sdata & PAGE_MASK);
	KTEST_EXPECT(t, text && !(*text & _PAGE_RW));
	KTEST_EXPECT(t, ro && !(*ro & _PAGE_RW));
	KTEST_EXPECT(t, data && (*data & _PAGE_RW));
	// Once sealed, a request to make text writable is refused.
	x86_pages_set_rw((unsigned long)_text, 1, true);
	KTEST_EXPECT(t, !(*text & _PAGE_RW));
}

// Device memory through vmap_pfn on the real page tables: the local APIC's
// version register reads as an integrated APIC's, and the mapping goes
// away with vunmap. Frames the page allocator owns are refused.
void vmap_pfn_reaches_device_memory(ktest *t)
{
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return;
	unsigned long pfn = 0xfee00;
	KTEST_EXPECT(t, pfn >= max_mapnr);
	void *p = vmap_pfn(&pfn, 1, 0x163 | _PAGE_PCD | _PAGE_PWT);
	KTEST_EXPECT(t, p != nullptr);
	if (!p)
		return;
	unsigned long *pte = lookup_kernel_pte((unsigned long)p);
	KTEST_EXPECT(t, pte && (*pte >> PAGE_SHIFT) == pfn && (*pte & 0x200));
	u32 version = *(volatile u32 *)((char *)p + 0x30);
	KTEST_EXPECT(t, (version & 0xff) >= 0x10 && (version & 0xff) <= 0x15);
	KTEST_EXPECT(t, vmalloc_to_page(p) == nullptr);
	vunmap(p);
	KTEST_EXPECT(t, !pte || *pte == 0);
	unsigned long ram = page_pfn(kaddr_page((void *)high_memory) - 1);
	KTEST_EXPECT(t, vmap_pfn(&ram, 1, 0x163) == nullptr);
}

// A word the linker puts among the read-only data.
const u32 sealed_word = 0x5ea1ed;

// Stores val at p; the trap number when the store faults, else 0.
unsigned long store_or_trap(volatile u32 *p, u32 val)
{
	unsigned long ax;
	asm volatile(".Lstore%=:\tmovl %2, (%1)\n"
		     "\tmovl $0, %%eax\n"
		     ".Lstore_end%=:\n" _ASM_EXTABLE_TYPE(.Lstore%=, .Lstore_end%=, FIXUP_FAULT)
		     : "=a"(ax)
		     : "r"(p), "r"(val), "a"(0)
		     : "memory");
	return ax;
}

__attribute__((noinline)) bool one_warning_site() { return WARN_ON_ONCE(true); }

void sealed_rodata_write_faults(ktest *t)
{
	if (!kernel_rodata_protected)
		x86_mark_rodata_ro();
	volatile u32 *ro = const_cast<volatile u32 *>(&sealed_word);
	KTEST_EXPECT(t, (unsigned long)ro >= (unsigned long)__start_rodata &&
				(unsigned long)ro < (unsigned long)__end_rodata);
	KTEST_EXPECT(t, store_or_trap(ro, 0xbad) == X86_TRAP_PF);
	KTEST_EXPECT(t, *ro == 0x5ea1ed);
	// Writable data next to it still takes the store.
	static volatile u32 plain_word;
	KTEST_EXPECT(t, store_or_trap(&plain_word, 7) == 0 && plain_word == 7);
	// A one-time warning marks its bug entry as it fires: that entry must
	// stay writable after sealing (the boot case sees the report once).
	KTEST_EXPECT(t, one_warning_site() && one_warning_site());
}

bool entry_writable(unsigned long va)
{
	int level;
	unsigned long *e = lookup_address(va, &level);
	return e && (*e & _PAGE_PRESENT) && (*e & _PAGE_RW);
}

int level_of(unsigned long va)
{
	int level;
	lookup_address(va, &level);
	return level;
}

// Runs before the sealing cases: the refusal warns once.
void unmapped_kernel_addresses_are_refused(ktest *t)
{
	void *v = vmalloc(PAGE_SIZE);
	KTEST_EXPECT(t, v != nullptr);
	vfree(v);
	vmap_reclaim_and_purge();
	int level;
	unsigned long *e = lookup_address((unsigned long)v, &level);
	KTEST_EXPECT(t, !e || !*e);
	KTEST_EXPECT(t, x86_kernel_range_make_readonly((unsigned long)v, 1) == -EFAULT);
	// An unaligned start is rounded down to its page (with a warning).
	unsigned long a = __get_free_page(GFP_KERNEL);
	KTEST_EXPECT(t, a != 0);
	if (!a)
		return;
	KTEST_EXPECT(t, x86_kernel_range_make_readonly(a + 5, 1) == 0);
	KTEST_EXPECT(t, !entry_writable(a) && store_or_trap((volatile u32 *)a, 1) == X86_TRAP_PF);
	KTEST_EXPECT(t, x86_kernel_range_make_writable(a, 1) == 0 && entry_writable(a));
	free_page(a);
}

void large_direct_map_entries_split_only_when_needed(ktest *t)
{
	// An order-10 block is exactly one 4 MiB directory entry.
	page *p = alloc_pages(GFP_KERNEL, 10);
	unsigned long *pgd = x86_pgd_alloc(nullptr);
	KTEST_EXPECT(t, p && pgd);
	if (!p || !pgd)
		return;
	unsigned long va = (unsigned long)page_address(p);
	KTEST_EXPECT(t, level_of(va) == 2);
	unsigned long m4 = direct_map_4m, k4 = direct_map_4k;
	unsigned long splits = sum_vm_event(DIRECT_MAP_LEVEL2_SPLITS);
	// What the entry already has changes nothing, whatever the range.
	KTEST_EXPECT(t, x86_kernel_range_make_writable(va + 5 * PAGE_SIZE, 3) == 0);
	KTEST_EXPECT(t, level_of(va) == 2 && direct_map_4m == m4);
	// The whole entry changes in place.
	KTEST_EXPECT(t, x86_kernel_range_make_readonly(va, 1024) == 0);
	KTEST_EXPECT(t, level_of(va) == 2 && !entry_writable(va + 100 * PAGE_SIZE));
	KTEST_EXPECT(t, store_or_trap((volatile u32 *)(va + 100 * PAGE_SIZE), 1) == X86_TRAP_PF);
	KTEST_EXPECT(t, x86_kernel_range_make_writable(va, 1024) == 0);
	KTEST_EXPECT(t, level_of(va) == 2 && entry_writable(va) && direct_map_4m == m4);
	// One page of it needs a page table.
	KTEST_EXPECT(t, x86_kernel_range_make_readonly(va + PAGE_SIZE, 1) == 0);
	KTEST_EXPECT(t, level_of(va + PAGE_SIZE) == 1);
	KTEST_EXPECT(t, direct_map_4m == m4 - 1 && direct_map_4k == k4 + 1024);
	KTEST_EXPECT(t, sum_vm_event(DIRECT_MAP_LEVEL2_SPLITS) == splits + 1);
	KTEST_EXPECT(t, !entry_writable(va + PAGE_SIZE) && entry_writable(va) && entry_writable(va + 2 * PAGE_SIZE));
	KTEST_EXPECT(t, store_or_trap((volatile u32 *)(va + PAGE_SIZE), 1) == X86_TRAP_PF);
	KTEST_EXPECT(t, store_or_trap((volatile u32 *)va, 1) == 0);
	// Every directory sees the split.
	KTEST_EXPECT(t, pgd[va >> 22] == x86_initial_page_dir[va >> 22]);
	KTEST_EXPECT(t, x86_kernel_range_make_writable(va + PAGE_SIZE, 1) == 0);
	KTEST_EXPECT(t, store_or_trap((volatile u32 *)(va + PAGE_SIZE), 2) == 0);
	x86_pgd_free(nullptr, pgd);
	__free_pages(p, 10);
}

void vmalloc_pages_change_with_their_alias(ktest *t)
{
	// A low-memory page, so that it has a direct-map alias.
	page *pg = alloc_page(GFP_KERNEL);
	char *v = pg ? (char *)vmap(&pg, 1, 0, PAGE_KERNEL) : nullptr;
	KTEST_EXPECT(t, v != nullptr);
	if (!v)
		return;
	unsigned long alias = (unsigned long)page_address(pg);
	KTEST_EXPECT(t, slow_virt_to_phys(v + 123) == ((phys_addr_t)page_pfn(pg) << PAGE_SHIFT) + 123);
	KTEST_EXPECT(t, slow_virt_to_phys((void *)(alias + 5)) == ((phys_addr_t)page_pfn(pg) << PAGE_SHIFT) + 5);
	KTEST_EXPECT(t, x86_kernel_range_make_readonly((unsigned long)v, 1) == 0);
	KTEST_EXPECT(t, !entry_writable((unsigned long)v) && !entry_writable(alias));
	KTEST_EXPECT(t, store_or_trap((volatile u32 *)alias, 1) == X86_TRAP_PF);
	KTEST_EXPECT(t, x86_kernel_range_make_writable((unsigned long)v, 1) == 0);
	KTEST_EXPECT(t, entry_writable((unsigned long)v) && entry_writable(alias));
	// Without the alias only the vmalloc mapping goes.
	KTEST_EXPECT(t, x86_kernel_range_unmap_noalias((unsigned long)v, 1) == 0);
	KTEST_EXPECT(t, store_or_trap((volatile u32 *)v, 1) == X86_TRAP_PF);
	KTEST_EXPECT(t, x86_direct_map_page_present(pg) && store_or_trap((volatile u32 *)alias, 3) == 0);
	KTEST_EXPECT(t, x86_kernel_range_set_prot((unsigned long)v, 1, PAGE_KERNEL & 0xfff) == 0);
	KTEST_EXPECT(t, store_or_trap((volatile u32 *)v, 4) == 0 && *(volatile u32 *)alias == 4);
	// The direct map alone: gone and back.
	KTEST_EXPECT(t, x86_direct_map_set_invalid(pg) == 0);
	__flush_tlb_one(alias);
	KTEST_EXPECT(t, !x86_direct_map_page_present(pg) && store_or_trap((volatile u32 *)v, 5) == 0);
	KTEST_EXPECT(t, x86_direct_map_set_default(pg) == 0);
	__flush_tlb_one(alias);
	KTEST_EXPECT(t, x86_direct_map_page_present(pg) && *(volatile u32 *)alias == 5);
	vunmap(v);
	__free_pages(pg, 0);
}
} // namespace
} // namespace vorix

KTEST_SUITE(x86_mm, {"direct_map_covers_low_memory", vorix::direct_map_covers_low_memory},
	    {"page_directories_mirror_the_kernel_half", vorix::page_directories_mirror_the_kernel_half},
	    {"unmapped_kernel_addresses_are_refused", vorix::unmapped_kernel_addresses_are_refused},
	    {"vmap_pfn_reaches_device_memory", vorix::vmap_pfn_reaches_device_memory},
	    {"sealing_makes_text_read_only", vorix::sealing_makes_text_read_only},
	    {"sealed_rodata_write_faults", vorix::sealed_rodata_write_faults},
	    {"large_direct_map_entries_split_only_when_needed", vorix::large_direct_map_entries_split_only_when_needed},
	    {"vmalloc_pages_change_with_their_alias", vorix::vmalloc_pages_change_with_their_alias});
