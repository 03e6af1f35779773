// Mapping of the per-CPU entry areas and the descriptor-table loads.
//
// All areas live in one page table below the fixed mappings; pages are
// mapped one by one from the CPU's backing memory, guard pages stay
// unmapped. Set-up runs on the CPU itself with interrupts off, before the
// CPU takes its first exception through the TSS it installs.
//
// The GDT copy is mapped writable: the double-fault task gate marks the
// double-fault TSS descriptor busy on the switch, and LTR does the same
// for the CPU's TSS, both through the GDT register's address. The IDT is
// only read by the processor and is mapped read-only.
#include <asm/cpu_entry_area.h>
#include <asm/cpufeature.h>
#include <asm/hw_irq.h>
#include <asm/msr.h>
#include <asm/page.h>
#include <asm/segment.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <vorix/bug.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>

extern "C" {
extern vorix::u64 x86_cpu0_gdt[GDT_ENTRIES];
extern unsigned long x86_initial_page_dir[1024];
__section(".data..percpu") unsigned long cpu_entry_area_ptr;
// Set by the mitigation selection when returns to user mode must clear
// the processor's buffers (VERW).
vorix::u8 x86_clear_buffers_on_user_return;
}

namespace vorix {
void x86_sync_kernel_pmds(unsigned long start, unsigned long end);
void x86_idt_set_address(unsigned long address);

namespace {
__aligned(CEA_PAGE) unsigned long cea_page_table[1024];
bool cea_page_table_installed;

// Memory behind the boot CPU's area. Secondary CPUs get theirs when they
// are brought up.
struct entry_area_backing {
	entry_stack_page entry_stack;
	doublefault_stack_page doublefault;
	x86_tss tss __aligned(CEA_PAGE);
} __aligned(CEA_PAGE);
entry_area_backing boot_cpu_backing;

struct __packed desc_ptr {
	u16 size;
	u32 address;
};

void cea_map_page(unsigned long va, unsigned long pa, unsigned long prot)
{
	unsigned long entry = prot & __default_kernel_pte_mask & __supported_pte_mask;
	cea_page_table[(va - CPU_ENTRY_AREA_BASE) >> PAGE_SHIFT] = (pa & PAGE_MASK) | entry;
	__flush_tlb_one(va);
}

void cea_map_range(void *va, const void *backing, unsigned long size, unsigned long prot)
{
	unsigned long v = reinterpret_cast<unsigned long>(va);
	unsigned long pa = __pa(backing);
	for (unsigned long off = 0; off < size; off += CEA_PAGE)
		cea_map_page(v + off, pa + off, prot);
}

// A flat 4 GiB data segment at the given base.
u64 data_segment(unsigned long base)
{
	return 0xffffull | (u64)(base & 0xffffff) << 16 | (u64)0x93 << 40 | (u64)0xcf << 48 |
	       (u64)(base >> 24) << 56;
}

void load_gdt(const void *gdt)
{
	desc_ptr d = { GDT_ENTRIES * 8 - 1, reinterpret_cast<u32>(gdt) };
	asm volatile("lgdt %0" ::"m"(d) : "memory");
}
} // namespace

u64 *x86_cpu_gdt(unsigned int cpu)
{
	// Only the boot CPU's table exists until secondary CPUs are brought up.
	return cpu == 0 ? x86_cpu0_gdt : nullptr;
}

u64 x86_tss_descriptor(unsigned long base, unsigned long limit)
{
	return (limit & 0xffff) | (u64)(base & 0xffffff) << 16 | (u64)0x89 << 40 |
	       (u64)((limit >> 16) & 0xf) << 48 | (u64)(base >> 24) << 56;
}

void cpu_enable_sysenter(unsigned int cpu)
{
	if (!boot_cpu_has(X86_FEATURE_SEP))
		return;
	unsigned long area = reinterpret_cast<unsigned long>(get_cpu_entry_area(cpu));
	// ss1 caches the code selector in MSR_IA32_SYSENTER_CS.
	get_cpu_entry_area(cpu)->tss.hw.ss1 = __KERNEL_CS;
	wrmsr(MSR_IA32_SYSENTER_CS, __KERNEL_CS, 0);
	wrmsr(MSR_IA32_SYSENTER_ESP, area + CEA_ENTRY_STACK_TOP, 0);
	wrmsr(MSR_IA32_SYSENTER_EIP, reinterpret_cast<unsigned long>(&x86_entry_sysenter), 0);
}

void load_direct_gdt(unsigned int cpu) { load_gdt(x86_cpu_gdt(cpu)); }

void load_entry_area_gdt(unsigned int cpu) { load_gdt(get_cpu_entry_area(cpu)->gdt); }

void x86_cpu_entry_area_setup(unsigned int cpu)
{
	if (WARN_ON(cpu != 0))
		return;
	if (!cea_page_table_installed) {
		x86_initial_page_dir[CPU_ENTRY_AREA_BASE >> 22] = __pa(cea_page_table) | _KERNPG_TABLE;
		x86_sync_kernel_pmds(CPU_ENTRY_AREA_BASE, CPU_ENTRY_AREA_BASE + CPU_ENTRY_AREA_MAP_SIZE);
		cea_map_page(CPU_ENTRY_AREA_RO_IDT, __pa(idt_table), PAGE_KERNEL_RO);
		x86_idt_set_address(CPU_ENTRY_AREA_RO_IDT);
		cea_page_table_installed = true;
	}
	entry_area_backing *b = &boot_cpu_backing;
	cpu_entry_area *cea = get_cpu_entry_area(cpu);
	cea_map_range(cea->gdt, x86_cpu_gdt(cpu), CEA_PAGE, PAGE_KERNEL);
	cea_map_range(&cea->entry_stack, &b->entry_stack, sizeof(b->entry_stack), PAGE_KERNEL);
	cea_map_range(&cea->doublefault, &b->doublefault, sizeof(b->doublefault), PAGE_KERNEL);
	cea_map_range(&cea->tss, &b->tss, sizeof(b->tss), PAGE_KERNEL);

	// The entry code finds its area through the per-CPU segment.
	per_cpu(cpu_entry_area_ptr, cpu) = reinterpret_cast<unsigned long>(cea);
}

DEFINE_PER_CPU(unsigned long, this_cpu_off);
DEFINE_PER_CPU(unsigned int, cpu_number);

// Until now %fs had base 0 and reached the template, which start-up code
// used as the boot CPU's copy; from here on every CPU's segment reaches
// its own area, and each area knows its CPU and offset.
void x86_percpu_segments_setup()
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		per_cpu(this_cpu_off, cpu) = __per_cpu_offset[cpu];
		per_cpu(cpu_number, cpu) = cpu;
		if (u64 *gdt = x86_cpu_gdt(cpu))
			gdt[GDT_ENTRY_PERCPU] = data_segment(__per_cpu_offset[cpu]);
	}
	// A segment register caches its descriptor: load it again.
	asm volatile("movl %0, %%fs" : : "r"((unsigned long)__KERNEL_PERCPU) : "memory");
}
} // namespace vorix
