// The task-state segments and the double fault.
//
// A double fault usually means the kernel stack is unusable, so vector 8
// is a task gate: the processor saves the interrupted state in this CPU's
// own task-state segment and switches to the double-fault task, which runs
// on its own stack. The body rebuilds a register frame from the saved
// state, reports the oops and stops the machine: the task switch did not
// save CR3, so there is no way back.
//
// Both task-state segments live in the CPU's entry area: the CPU's own in
// the TSS pages, with sp0 at the top of the entry stack, and the
// double-fault task at the top of the double-fault stack page.
#include <asm/cpu_entry_area.h>
#include <asm/irq_stack.h>
#include <asm/segment.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <vorix/compiler.h>
#include <vorix/notifier.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>

extern "C" {
extern unsigned long init_thread_stack[];
void x86_entry_double_fault();
[[noreturn]] void x86_double_fault_task_entry();
}

namespace vorix {
namespace {
unsigned long read_cr3()
{
	unsigned long v;
	asm volatile("movl %%cr3, %0" : "=r"(v));
	return v;
}

x86_hw_tss *cpu_tss(unsigned int cpu) { return &get_cpu_entry_area(cpu)->tss.hw; }
x86_hw_tss *doublefault_tss(unsigned int cpu) { return &get_cpu_entry_area(cpu)->doublefault.tss; }

u64 tss_descriptor(const void *tss)
{
	return x86_tss_descriptor(reinterpret_cast<unsigned long>(tss), X86_TSS_LIMIT);
}
} // namespace

void x86_doublefault_tss_init(unsigned int cpu)
{
	x86_hw_tss *d = doublefault_tss(cpu);
	*d = x86_hw_tss{};
	// The stack grows down from just below the task's own record.
	d->sp = d->sp0 = reinterpret_cast<u32>(d);
	d->ss = d->ss0 = __KERNEL_DS;
	d->ip = reinterpret_cast<u32>(&x86_entry_double_fault);
	d->flags = 0x2;
	d->cs = __KERNEL_CS;
	d->ds = d->es = __USER_DS;
	d->fs = __KERNEL_PERCPU;
	d->cr3 = read_cr3();
	d->io_bitmap_base = X86_IO_BITMAP_OFFSET_INVALID;
	x86_cpu_gdt(cpu)[GDT_ENTRY_DOUBLEFAULT_TSS] = tss_descriptor(d);
}

void x86_tss_init(unsigned int cpu)
{
	x86_cpu_entry_area_setup(cpu);
	x86_tss *tss = &get_cpu_entry_area(cpu)->tss;
	x86_hw_tss *t = &tss->hw;
	*t = x86_hw_tss{};
	t->ss0 = __KERNEL_DS;
	t->sp0 = CPU_ENTRY_AREA_PER_CPU + cpu * CPU_ENTRY_AREA_SIZE + CEA_ENTRY_STACK_TOP;
	// The start-up context is the task running on this CPU.
	t->sp1 = reinterpret_cast<u32>(init_thread_stack) + THREAD_SIZE_BYTES - TOP_OF_KERNEL_STACK_PADDING;
	t->io_bitmap_base = X86_IO_BITMAP_OFFSET_INVALID;
	__builtin_memset(&tss->io, 0xff, sizeof(tss->io));
	tss->io.prev_sequence = 0;
	tss->io.prev_max = 0;
	x86_cpu_gdt(cpu)[GDT_ENTRY_TSS] = tss_descriptor(t);
	x86_doublefault_tss_init(cpu);
	cpu_enable_sysenter(cpu);

	asm volatile("ltr %w0" ::"r"(GDT_ENTRY_TSS * 8) : "memory");
	load_entry_area_gdt(cpu);
	idt_set_task_gate(X86_TRAP_DF, __DOUBLEFAULT_TSS);
}

int x86_stack_lookup_entry(unsigned long *addr, stack_extent *info)
{
	// The stacks an unwinder walks are the running CPU's own.
	unsigned int cpu = raw_smp_processor_id();
	if (!per_cpu(cpu_entry_area_ptr, cpu))
		return -1;
	cpu_entry_area *cea = get_cpu_entry_area(cpu);
	unsigned long *begin = cea->entry_stack.words;
	unsigned long *end = begin + ARRAY_SIZE(cea->entry_stack.words);
	if ( addr < begin || addr >= end)
		return -1;
	*info = { STACK_TYPE_ENTRY, begin, end, nullptr };
	return 0;
}

int x86_stack_lookup_doublefault(unsigned long *addr, stack_extent *info)
{
	unsigned int cpu = raw_smp_processor_id();
	if (!per_cpu(cpu_entry_area_ptr, cpu))
		return -1;
	cpu_entry_area *cea = get_cpu_entry_area(cpu);
	unsigned long *begin = cea->doublefault.stack;
	unsigned long *end = begin + ARRAY_SIZE(cea->doublefault.stack);
	if (addr < begin || addr >= end)
		return -1;
	*info = { STACK_TYPE_EXCEPTION, begin, end, reinterpret_cast<unsigned long *>(cpu_tss(cpu)->sp) };
	return 0;
}
} // namespace vorix

using namespace vorix;

extern "C" void x86_double_fault_task_entry()
{
	unsigned long cr2;
	asm volatile("movl %%cr2, %0" : "=r"(cr2));
	// The double-fault task loads the per-CPU segment, so this is the CPU
	// that faulted.
	unsigned int cpu = raw_smp_processor_id();
	x86_hw_tss *t = cpu_tss(cpu);
	// The interrupted task's segment is busy: make it available again and
	// reload the task register with it, then restore the gate's target.
	x86_cpu_gdt(cpu)[GDT_ENTRY_TSS] = tss_descriptor(t);
	asm volatile("ltr %w0" ::"r"(GDT_ENTRY_TSS * 8) : "memory");
	x86_cpu_gdt(cpu)[GDT_ENTRY_DOUBLEFAULT_TSS] = tss_descriptor(doublefault_tss(cpu));

	pt_regs regs{};
	regs.ss = t->ss;
	regs.sp = t->sp;
	regs.flags = t->flags;
	regs.cs = t->cs;
	regs.ip = t->ip;
	regs.fs = t->fs;
	regs.es = t->es;
	regs.ds = t->ds;
	regs.ax = t->ax;
	regs.bp = t->bp;
	regs.di = t->di;
	regs.si = t->si;
	regs.dx = t->dx;
	regs.cx = t->cx;
	regs.bx = t->bx;

	die_chain_notify(DIE_TRAP, "double fault", &regs, 0, X86_TRAP_DF, 11);
	printk(KERN_EMERG "traps: PANIC: double fault, error_code: 0x%lx\n", 0UL);
	x86_die("double fault", &regs, 0);
	panic("Machine halted.");
}
