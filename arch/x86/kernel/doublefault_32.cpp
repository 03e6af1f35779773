// The task-state segments and the double fault.
//
// A double fault usually means the kernel stack is unusable, so vector 8
// is a task gate: the processor saves the interrupted state in this CPU's
// own task-state segment and switches to the double-fault task, which runs
// on its own stack. The body rebuilds a register frame from the saved
// state, reports the oops and stops the machine: the task switch did not
// save CR3, so there is no way back.
#include <asm/irq_stack.h>
#include <asm/segment.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <vorix/compiler.h>
#include <vorix/notifier.h>
#include <vorix/panic.h>
#include <vorix/printk.h>

extern "C" {
extern vorix::u64 x86_cpu0_gdt[GDT_ENTRIES];
void x86_entry_double_fault();
[[noreturn]] void x86_double_fault_task_entry();
}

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

namespace {
constexpr unsigned long DF_STACK_WORDS = 4096 / sizeof(long);
// The CPU's own segment; its I/O bitmap base lies beyond the limit, so
// every port access from user mode faults.
x86_hw_tss cpu_tss[NR_CPUS];
x86_hw_tss doublefault_tss[NR_CPUS];
__aligned(4096) unsigned long doublefault_stack[NR_CPUS][DF_STACK_WORDS];

u64 tss_descriptor(const x86_hw_tss *tss)
{
	u32 base = reinterpret_cast<u32>(tss);
	u32 limit = sizeof(*tss) - 1;
	u64 d = (limit & 0xffff) | (u64)(base & 0xffffff) << 16 | (u64)0x89 << 40 |
		(u64)((limit >> 16) & 0xf) << 48 | (u64)(base >> 24) << 56;
	return d;
}

unsigned long read_cr3()
{
	unsigned long v;
	asm volatile("movl %%cr3, %0" : "=r"(v));
	return v;
}
} // namespace

void x86_tss_init(unsigned int cpu)
{
	x86_hw_tss *t = &cpu_tss[cpu];
	t->ss0 = __KERNEL_DS;
	t->io_bitmap_base = sizeof(*t);
	x86_cpu0_gdt[GDT_ENTRY_TSS] = tss_descriptor(t);

	x86_hw_tss *d = &doublefault_tss[cpu];
	d->sp = d->sp0 = reinterpret_cast<u32>(&doublefault_stack[cpu][DF_STACK_WORDS]);
	d->ss = d->ss0 = __KERNEL_DS;
	d->ip = reinterpret_cast<u32>(&x86_entry_double_fault);
	d->flags = 0x2;
	d->cs = __KERNEL_CS;
	d->ds = d->es = __USER_DS;
	d->fs = __KERNEL_PERCPU;
	d->cr3 = read_cr3();
	d->io_bitmap_base = sizeof(*d);
	x86_cpu0_gdt[GDT_ENTRY_DOUBLEFAULT_TSS] = tss_descriptor(d);

	asm volatile("ltr %w0" ::"r"(GDT_ENTRY_TSS * 8) : "memory");
	idt_set_task_gate(X86_TRAP_DF, __DOUBLEFAULT_TSS);
}

int x86_stack_lookup_doublefault(unsigned long *addr, stack_extent *info)
{
	unsigned long *begin = doublefault_stack[0];
	unsigned long *end = begin + DF_STACK_WORDS;
	if (addr < begin || addr >= end)
		return -1;
	*info = { STACK_TYPE_EXCEPTION, begin, end, reinterpret_cast<unsigned long *>(cpu_tss[0].sp) };
	return 0;
}
} // namespace vorix

using namespace vorix;

extern "C" void x86_double_fault_task_entry()
{
	unsigned long cr2;
	asm volatile("movl %%cr2, %0" : "=r"(cr2));
	x86_hw_tss *t = &cpu_tss[0];
	// The interrupted task's segment is busy: make it available again and
	// reload the task register with it, then restore the gate's target.
	x86_cpu0_gdt[GDT_ENTRY_TSS] = tss_descriptor(t);
	asm volatile("ltr %w0" ::"r"(GDT_ENTRY_TSS * 8) : "memory");
	x86_cpu0_gdt[GDT_ENTRY_DOUBLEFAULT_TSS] = tss_descriptor(&doublefault_tss[0]);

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
