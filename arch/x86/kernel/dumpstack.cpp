// Oops reports, register dumps and call traces.
//
// x86_die prints one complete report: the header with the oops counter and
// the build flags, the task and registers, the code bytes and the call
// trace, then the end line and the summary of the first oops since boot.
// Oopses on several CPUs are serialised by oops_lock; a nested oops on the
// CPU that holds it goes ahead without it, so that it cannot deadlock.
// Interrupts stay off from x86_oops_begin to x86_oops_end.
#include <asm/current.h>
#include <asm/setup.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <vorix/bug.h>
#include <vorix/notifier.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>


namespace vorix {
[[noreturn]] void x86_dead_stack_rewind(int signr);
int x86_stack_lookup_extra(unsigned long *addr, stack_extent *info);

namespace {
spinlock_t oops_lock;
int oops_owner_cpu = -1;
int oops_nesting;
int oops_header_count;
pt_regs oops_first_regs;
bool stack_recursion_warned;


unsigned long *current_stack_base() { return static_cast<unsigned long *>(current->stack); }

bool in_task_stack(unsigned long *addr, stack_extent *info)
{
	unsigned long *begin = current_stack_base();
	unsigned long *end = begin + THREAD_SIZE_BYTES / sizeof(long);
	if (addr < begin || addr >= end)
		return false;
	*info = { STACK_TYPE_TASK, begin, end, nullptr };
	return true;
}

void show_trace_log_lvl(pt_regs *regs, unsigned long *stack, const char *lvl, unsigned long *start_bp)
{
	unwind_state state;
	stack_extent info{};
	unsigned long visit_mask = 0;

	printk("%sCall Trace:\n", lvl);
	__unwind_start(start_bp, &state, regs, stack);
	if (!stack)
		stack = regs ? reinterpret_cast<unsigned long *>(regs->sp) : start_bp;
	regs = unwind_get_entry_regs(&state);

	for (; stack; stack = info.next_sp) {
		stack = reinterpret_cast<unsigned long *>(((unsigned long)stack + 3) & ~3UL);
		if (x86_stack_lookup(stack, &info, &visit_mask)) {
			stack = reinterpret_cast<unsigned long *>(((unsigned long)stack + 4095) & ~4095UL);
			if (x86_stack_lookup(stack, &info, &visit_mask))
				break;
		}
		const char *name = x86_stack_kind_name(info.type);
		if (name)
			printk("%s <%s>\n", lvl, name);
		if (regs && on_stack(&info, regs, sizeof(*regs)))
			x86_print_regs_block(regs, SHOW_REGS_SHORT, lvl);

		for (; stack < info.end; stack++) {
			unsigned long addr = *stack;
			if (!kernel_text_address(addr))
				continue;
			bool reliable = false;
			if (!(regs && stack == &regs->ip)) {
				if (stack == unwind_return_address_slot(&state))
					reliable = true;
				printk("%s %s%pBb\n", lvl, reliable ? "" : "? ", reinterpret_cast<void *>(addr));
				if (!reliable)
					continue;
			}
			unwind_next_frame(&state);
			pt_regs *next = unwind_get_entry_regs(&state);
			if (next && next != regs) {
				regs = next;
				if (on_stack(&info, regs, sizeof(*regs)))
					x86_print_regs_block(regs, SHOW_REGS_SHORT, lvl);
			}
		}
		if (name)
			printk("%s </%s>\n", lvl, name);
	}
}
} // namespace

const char *x86_stack_kind_name(stack_type type)
{
	switch (type) {
	case STACK_TYPE_IRQ: return "IRQ";
	case STACK_TYPE_SOFTIRQ: return "SOFTIRQ";
	case STACK_TYPE_ENTRY: return "ENTRY_TRAMPOLINE";
	case STACK_TYPE_EXCEPTION: return "#DF";
	default: return nullptr;
	}
}

// The extra stacks (interrupt and exception stacks) are classified by
// their owner; until they exist nothing matches.
__attribute__((weak)) int x86_stack_lookup_extra(unsigned long *, stack_extent *) { return -1; }

int x86_stack_lookup(unsigned long *addr, stack_extent *info, unsigned long *visit_mask)
{
	if (!addr)
		goto unknown;
	if (!in_task_stack(addr, info) && x86_stack_lookup_extra(addr, info))
		goto unknown;
	if (*visit_mask & (1UL << info->type)) {
		if (!stack_recursion_warned) {
			stack_recursion_warned = true;
			printk(KERN_WARNING "WARNING: stack recursion on stack type %d\n", info->type);
		}
		goto unknown;
	}
	*visit_mask |= 1UL << info->type;
	return 0;
unknown:
	info->type = STACK_TYPE_UNKNOWN;
	return -22;
}

void x86_print_call_trace(pt_regs *regs, unsigned long *stack, const char *lvl)
{
	show_trace_log_lvl(regs, stack, lvl, static_cast<unsigned long *>(__builtin_frame_address(0)));
}

// Starts at this function's own frame: the first entry is the return
// address into whoever asked for the dump.
__attribute__((noinline)) void x86_show_stack_trace(unsigned long *sp, const char *lvl)
{
	unsigned long *bp = static_cast<unsigned long *>(__builtin_frame_address(0));
	show_trace_log_lvl(nullptr, sp ? sp : bp, lvl, bp);
	asm volatile("" ::: "memory");
}

void x86_show_regs_call_trace(pt_regs *regs) { x86_print_call_trace(regs, nullptr, ""); }

void x86_print_code_line(pt_regs *regs, const char *lvl)
{
	constexpr int PROLOGUE = 42, EPILOGUE = 21, BYTES = PROLOGUE + 1 + EPILOGUE;
	u8 opcodes[BYTES];
	unsigned long start = regs->ip - PROLOGUE;
	// User frames: printed once user mode exists (only current's own).
	if (user_mode(regs))
		return;
	if (copy_from_kernel_nofault(opcodes, reinterpret_cast<const void *>(start), BYTES)) {
		printk("%sCode: Unable to access opcode bytes at 0x%lx.\n", lvl, start);
		return;
	}
	printk("%sCode: %" "42ph <%02x> %" "21ph\n", lvl, opcodes, opcodes[PROLOGUE], opcodes + PROLOGUE + 1);
}

void x86_print_ip_line(pt_regs *regs, const char *lvl)
{
	printk("%sEIP: %pS\n", lvl, reinterpret_cast<void *>(regs->ip));
	x86_print_code_line(regs, lvl);
}

void x86_print_regs_block(pt_regs *regs, show_regs_mode mode, const char *lvl)
{
	unsigned int gs;
	asm volatile("movl %%gs, %0" : "=r"(gs));
	x86_print_ip_line(regs, lvl);
	printk("%sEAX: %08lx EBX: %08lx ECX: %08lx EDX: %08lx\n", lvl, regs->ax, regs->bx, regs->cx,
	       regs->dx);
	printk("%sESI: %08lx EDI: %08lx EBP: %08lx ESP: %08lx\n", lvl, regs->si, regs->di, regs->bp,
	       regs->sp);
	printk("%sDS: %04x ES: %04x FS: %04x GS: %04x SS: %04x EFLAGS: %08lx\n", lvl,
	       (u16)regs->ds, (u16)regs->es, (u16)regs->fs, gs & 0xffff, (u16)regs->ss, regs->flags);
	if (mode != SHOW_REGS_ALL)
		return;
	unsigned long cr0, cr2, cr3, cr4 = 0, d0, d1, d2, d3, d6, d7;
	asm volatile("movl %%cr0, %0" : "=r"(cr0));
	asm volatile("movl %%cr2, %0" : "=r"(cr2));
	asm volatile("movl %%cr3, %0" : "=r"(cr3));
	if (x86_cpuid_level >= 0)
		asm volatile("movl %%cr4, %0" : "=r"(cr4));
	printk("%sCR0: %08lx CR2: %08lx CR3: %08lx CR4: %08lx\n", lvl, cr0, cr2, cr3, cr4);
	asm volatile("movl %%db0, %0" : "=r"(d0));
	asm volatile("movl %%db1, %0" : "=r"(d1));
	asm volatile("movl %%db2, %0" : "=r"(d2));
	asm volatile("movl %%db3, %0" : "=r"(d3));
	asm volatile("movl %%db6, %0" : "=r"(d6));
	asm volatile("movl %%db7, %0" : "=r"(d7));
	if (!d0 && !d1 && !d2 && !d3 && d6 == 0xffff0ff0 && d7 == 0x400)
		return;
	printk("%sDR0: %08lx DR1: %08lx DR2: %08lx DR3: %08lx\n", lvl, d0, d1, d2, d3);
	printk("%sDR6: %08lx DR7: %08lx\n", lvl, d6, d7);
}

void x86_dump_regs(pt_regs *regs)
{
	show_regs_banner(KERN_DEFAULT);
	x86_print_regs_block(regs, user_mode(regs) ? SHOW_REGS_USER : SHOW_REGS_ALL, KERN_DEFAULT);
	if (!user_mode(regs))
		x86_show_regs_call_trace(regs);
}

unsigned long x86_oops_begin()
{
	oops_enter();
	unsigned long flags;
	local_irq_save(flags);
	int cpu = (int)raw_smp_processor_id();
	if (!spin_trylock(&oops_lock)) {
		if (cpu != oops_owner_cpu)
			spin_lock(&oops_lock);
	}
	oops_nesting++;
	oops_owner_cpu = cpu;
	console_oops_mode(1);
	return flags;
}

void x86_oops_end(unsigned long flags, pt_regs *regs, int signr)
{
	console_oops_mode(0);
	oops_owner_cpu = -1;
	add_taint(TAINT_DIE);
	debug_locks_off();
	if (!--oops_nesting)
		spin_unlock(&oops_lock);
	local_irq_restore(flags);
	oops_exit();
	x86_print_regs_block(&oops_first_regs, SHOW_REGS_ALL, "");
	if (!signr)
		return;
	// Interrupt context belongs to no task that could be killed instead.
	if (preempt_count() & (SOFTIRQ_MASK | HARDIRQ_MASK | NMI_MASK))
		panic("Fatal exception in interrupt");
	if (panic_on_oops)
		panic("Fatal exception");
	x86_dead_stack_rewind(signr);
}

// The dying task leaves the oops frames behind: its stack starts over just
// below its user register frame, with no caller frame for stack walkers.
[[noreturn]] void x86_dead_stack_rewind(int signr)
{
	unsigned long sp = this_cpu_read(pcpu_hot.top_of_stack) - 76;
	asm volatile("xorl %%ebp, %%ebp\n\t"
		     "movl %0, %%esp\n\t"
		     "call task_die_after_oops\n\t"
		     "1: jmp 1b" ::"r"(sp), "a"(signr) : "memory");
	__builtin_unreachable();
}

void x86_die_header(const char *str, pt_regs *regs, long err)
{
	if (oops_header_count == 0)
		oops_first_regs = *regs;
	++oops_header_count;
	printk("%s: %04lx [#%d]%s%s%s%s%s\n", str, (unsigned long)err & 0xffff, oops_header_count,
	       " PREEMPT", " SMP", "", "", "");
}

int x86_die_body(const char *str, pt_regs *regs, long err)
{
	x86_dump_regs(regs);
	printk("Modules linked in:\n");
	// No task records its last trap yet; the caller's message stands for it.
	return die_chain_notify(DIE_OOPS, str, regs, err, 0, 11) == NOTIFY_STOP;
}

void x86_die_print(const char *str, pt_regs *regs, long err)
{
	x86_die_header(str, regs, err);
	x86_die_body(str, regs, err);
}

void x86_die(const char *str, pt_regs *regs, long err)
{
	unsigned long flags = x86_oops_begin();
	int sig = 11;
	x86_die_header(str, regs, err);
	if (x86_die_body(str, regs, err))
		sig = 0;
	x86_oops_end(flags, regs, sig);
}

void x86_die_addr(const char *str, pt_regs *regs, long err, long) { x86_die(str, regs, err); }

int x86_oops_count() { return oops_header_count; }
} // namespace vorix
