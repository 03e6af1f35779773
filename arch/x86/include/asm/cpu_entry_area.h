// The per-CPU entry area: one fixed-address block per CPU below the fixed
// mappings, holding what the processor itself reaches on an entry: the
// descriptor-table copy, the entry stack that TSS.sp0 points at, the
// double-fault stack with the double-fault task at its top, and the TSS.
// Unmapped guard pages sit on both sides of the entry stack.
//
// The first page above the areas maps the interrupt descriptor table
// read-only. The layout constants below are shared with the entry code;
// the C++ part checks each of them against the records they describe.
#pragma once

#define CEA_PAGE 4096
// Offsets inside one CPU's area.
#define CEA_ENTRY_STACK 0x2000
#define CEA_ENTRY_STACK_TOP 0x3000
#define CEA_TSS 0x5000
#define CEA_TSS_SP0 (CEA_TSS + 4)
#define CEA_TSS_SP1 (CEA_TSS + 12)
// From the top of the entry stack to TSS.sp1 (the task-stack top): code
// that only knows where the entry stack ends finds the task stack there.
#define ENTRY_STACK_TOP_TO_SP1 (CEA_TSS_SP1 - CEA_ENTRY_STACK_TOP)
#define ENTRY_STACK_TOP_TO_SP0 (CEA_TSS_SP0 - CEA_ENTRY_STACK_TOP)
// Room left at the top of every task stack, above a user-mode frame.
#define TOP_OF_KERNEL_STACK_PADDING 8

#ifndef __ASSEMBLER__
#include <asm/irq_stack.h>
#include <asm/pgtable_areas.h>
#include <stddef.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

namespace vorix {
struct __packed x86_hw_tss {
	u16 prev_task, r0;
	u32 sp0;
	u16 ss0, r1;
	u32 sp1;
	u16 ss1, r2;
	u32 sp2;
	u16 ss2, r3;
	u32 cr3, ip, flags, ax, cx, dx, bx, sp, bp, si, di;
	u16 es, r4, cs, r5, ss, r6, ds, r7, fs, r8, gs, r9, ldt, r10;
	u16 trace, io_bitmap_base;
};
static_assert(sizeof(x86_hw_tss) == 104, "hardware task-state segment");

// The I/O permission area behind the hardware part: one bit per port plus
// a terminating byte, and an all-ones copy for tasks that may use no port.
constexpr unsigned long IO_BITMAP_LONGS = 65536 / 8 / sizeof(unsigned long) + 1;
struct __packed x86_io_bitmap {
	u64 prev_sequence;
	u32 prev_max;
	unsigned long bitmap[IO_BITMAP_LONGS];
	unsigned long mapall[IO_BITMAP_LONGS];
};

struct __packed x86_tss {
	x86_hw_tss hw;
	x86_io_bitmap io;
};
// The descriptor's limit covers the whole record; an I/O map base at the
// record's size lies outside it, so every port access from user mode faults.
constexpr unsigned long X86_TSS_LIMIT = sizeof(x86_tss) - 1;
constexpr u16 X86_IO_BITMAP_OFFSET_INVALID = sizeof(x86_tss);

struct entry_stack_page {
	unsigned long words[CEA_PAGE / sizeof(unsigned long)];
} __aligned(CEA_PAGE);

struct doublefault_stack_page {
	unsigned long stack[(CEA_PAGE - sizeof(x86_hw_tss)) / sizeof(unsigned long)];
	x86_hw_tss tss;
} __aligned(CEA_PAGE);

struct cpu_entry_area {
	u8 gdt[CEA_PAGE];
	u8 guard_below_entry_stack[CEA_PAGE];
	entry_stack_page entry_stack;
	u8 guard_above_entry_stack[CEA_PAGE];
	doublefault_stack_page doublefault;
	x86_tss tss __aligned(CEA_PAGE);
} __aligned(CEA_PAGE);

static_assert(offsetof(cpu_entry_area, entry_stack) == CEA_ENTRY_STACK, "entry stack page");
static_assert(offsetof(cpu_entry_area, entry_stack) + sizeof(entry_stack_page) == CEA_ENTRY_STACK_TOP,
	      "entry stack top");
static_assert(offsetof(cpu_entry_area, tss) == CEA_TSS, "TSS page");
static_assert(offsetof(cpu_entry_area, tss) + offsetof(x86_hw_tss, sp0) == CEA_TSS_SP0, "TSS sp0");
static_assert(offsetof(cpu_entry_area, tss) + offsetof(x86_hw_tss, sp1) == CEA_TSS_SP1, "TSS sp1");
static_assert(sizeof(doublefault_stack_page) == CEA_PAGE, "double-fault TSS at the top of its page");

// Behind the records each area keeps fixed slots for the processor's debug
// store: its control page, then the branch-trace and event-sample buffers
// (16 pages each). They stay unmapped until performance monitoring maps
// them, but their places are fixed, so the stride between CPUs covers them.
constexpr unsigned long CEA_DEBUG_STORE = 0xa000;
constexpr unsigned long CEA_BTS_BUFFER = CEA_DEBUG_STORE + CEA_PAGE;
constexpr unsigned long CEA_PEBS_BUFFER = CEA_BTS_BUFFER + 16 * CEA_PAGE;
static_assert(sizeof(cpu_entry_area) <= CEA_DEBUG_STORE, "debug-store slots follow the TSS");
constexpr unsigned long CPU_ENTRY_AREA_SIZE = CEA_PEBS_BUFFER + 16 * CEA_PAGE;
// The read-only IDT page, then one area per possible CPU.
constexpr unsigned long CPU_ENTRY_AREA_RO_IDT = CPU_ENTRY_AREA_BASE;
constexpr unsigned long CPU_ENTRY_AREA_PER_CPU = CPU_ENTRY_AREA_BASE + CEA_PAGE;
constexpr unsigned long CPU_ENTRY_AREA_MAP_SIZE = CEA_PAGE + NR_CPUS * CPU_ENTRY_AREA_SIZE;
// All areas share one page table: they must not cross a 4 MiB boundary.
static_assert((CPU_ENTRY_AREA_BASE & ((4ul << 20) - 1)) == 0, "entry areas start a page table");
static_assert(CPU_ENTRY_AREA_MAP_SIZE <= (4ul << 20), "entry areas fit one page table");

inline cpu_entry_area *get_cpu_entry_area(unsigned int cpu)
{
	return reinterpret_cast<cpu_entry_area *>(CPU_ENTRY_AREA_PER_CPU + cpu * CPU_ENTRY_AREA_SIZE);
}

// The address of this CPU's area, read by the entry code through the
// per-CPU segment.
extern "C" unsigned long cpu_entry_area_ptr;

// Maps the IDT page (once) and this CPU's area, moves its TSS and the
// double-fault task there, loads the task register and the area's GDT.
void x86_cpu_entry_area_setup(unsigned int cpu);
// Points the SYSENTER registers at the kernel's entry and this CPU's entry
// stack, when the processor has SYSENTER. Preemption off.
void cpu_enable_sysenter(unsigned int cpu);
// Loads the GDT register with the CPU's own writable GDT page, or with the
// copy in its entry area (limit 255 either way).
void load_direct_gdt(unsigned int cpu);
void load_entry_area_gdt(unsigned int cpu);
// The CPU's own descriptor table (writable, direct mapping).
u64 *x86_cpu_gdt(unsigned int cpu);
u64 x86_tss_descriptor(unsigned long base, unsigned long limit);
// Gives every possible CPU's per-CPU segment its area's base and reloads
// the boot CPU's %fs; runs once the areas are laid out.
void x86_percpu_segments_setup();
} // namespace vorix
#endif
