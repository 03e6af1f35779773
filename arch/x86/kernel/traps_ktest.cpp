// In-kernel checks of the exception roads: a warning site traps, reports
// and resumes; faults in routines with exception-table entries are fixed
// up into errors; absent model-specific registers read through the safe
// form give -EIO; symbols resolve to names; the unwinder walks this
// stack. The "oops" suite ends the boot on purpose with a general
// protection fault and is run only by its own boot case.
#include <asm/checksum.h>
#include <asm/irq_stack.h>
#include <asm/msr.h>
#include <asm/page.h>
#include <asm/paravirt.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/extable.h>
#include <vorix/kallsyms.h>
#include <vorix/notifier.h>
#include <vorix/ktest.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

extern "C" unsigned long x86_fixmap_page_table[1024];

namespace vorix {
namespace {
__attribute__((noinline)) int warn_site(int v)
{
	int seen = 0;
	if (WARN_ON(v == 42))
		seen = 1;
	return seen + v;
}

void warn_resumes_after_the_trap(ktest *t)
{
	unsigned long taint_before = tainted_mask;
	KTEST_EXPECT(t, warn_site(42) == 43);
	KTEST_EXPECT(t, warn_site(1) == 1);
	KTEST_EXPECT(t, (tainted_mask & (1UL << TAINT_WARN)) != 0);
	KTEST_EXPECT(t, (taint_before & (1UL << TAINT_DIE)) == (tainted_mask & (1UL << TAINT_DIE)));
}

void warn_once_reports_once(ktest *t)
{
	int hits = 0;
	for (int i = 0; i < 3; i++)
		hits += WARN_ON_ONCE(i >= 0);
	KTEST_EXPECT(t, hits == 3);
}

// A load from an unmapped address, fixed up to -EFAULT.
__attribute__((noinline)) int probe_read(const unsigned long *p, unsigned long *out)
{
	int err;
	unsigned long v;
	asm volatile(".Lprobe%=:\tmovl (%2), %1\n"
		     "\txorl %0, %0\n"
		     ".Lprobe_end%=:\n" _ASM_EXTABLE_TYPE(.Lprobe%=, .Lprobe_end%=,
							  FIXUP_DATA(FIXUP_IMM_REG, FIXUP_REG_AX, -14))
		     : "=a"(err), "=r"(v)
		     : "r"(p));
	if (!err)
		*out = v;
	return err;
}

void fault_with_fixup_returns_error(ktest *t)
{
	unsigned long v = 7, word = 0x1234;
	// Addresses beyond the early mappings: user space and the gap below
	// the fixed mappings.
	KTEST_EXPECT(t, probe_read(reinterpret_cast<const unsigned long *>(0x40000000UL), &v) == -EFAULT);
	KTEST_EXPECT(t, v == 7);
	KTEST_EXPECT(t, probe_read(reinterpret_cast<const unsigned long *>(0xf0000000UL), &v) == -EFAULT);
	KTEST_EXPECT(t, probe_read(&word, &v) == 0 && v == 0x1234);
	u8 buf[4];
	KTEST_EXPECT(t, copy_from_kernel_nofault(buf, reinterpret_cast<const void *>(0xf0000000UL), 4) == -EFAULT);
	KTEST_EXPECT(t, copy_from_kernel_nofault(buf, &word, 4) == 0 && buf[0] == 0x34);
}

// The copying checksum stops at the first unmapped byte with result 0.
void checksum_copy_fault_returns_zero(ktest *t)
{
	u8 dst[64];
	__builtin_memset(dst, 0xaa, sizeof(dst));
	KTEST_EXPECT(t, csum_partial_copy_generic(reinterpret_cast<const void *>(0xf0000000UL), dst, 16) == 0);
	KTEST_EXPECT(t, dst[0] == 0xaa);
	static const u8 src[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	KTEST_EXPECT(t, csum_partial_copy_generic(src, reinterpret_cast<void *>(0xf0000000UL), 8) == 0);
	KTEST_EXPECT(t, csum_partial_copy_generic(src, dst, 8) != 0 && dst[7] == 8);
}

// A faulting load with a FIXUP_FAULT entry reports the trap number.
void fault_entry_reports_trap_number(ktest *t)
{
	unsigned long ax = 0;
	asm volatile(".Lfault%=:\tmovl 0xf0000000, %%ecx\n"
		     "\tmovl $0, %%eax\n"
		     ".Lfault_end%=:\n" _ASM_EXTABLE_TYPE(.Lfault%=, .Lfault_end%=, FIXUP_FAULT)
		     : "=a"(ax)
		     : "a"(0)
		     : "ecx");
	KTEST_EXPECT(t, ax == X86_TRAP_PF);
}

// The emulator (TCG) reads every register, known or not, without a fault
// (so nothing may be inferred from a successful read), but it refuses a
// protection-key register value with high bits set. Reads are checked on
// their own below by running the fix-up of the safe read's own entry on a
// frame that stands at its instruction.
constexpr u32 MSR_IA32_PKRS = 0x6e1;

__attribute__((noinline)) int safe_read_site(u32 reg, u64 *val) { return rdmsrl_safe(reg, val); }

extern "C" exception_table_entry __start___ex_table[], __stop___ex_table[];

const exception_table_entry *entry_inside(unsigned long fn, int type)
{
	unsigned long size = 0, off;
	if (!symbol_size_offset_of(fn, &size, &off))
		return nullptr;
	for (exception_table_entry *e = __start___ex_table; e < __stop___ex_table; e++) {
		unsigned long insn = ex_insn_addr(e);
		if (insn >= fn && insn < fn + size && (e->data & 0xff) == type)
			return e;
	}
	return nullptr;
}

void absent_msr_safe_access_fails(ktest *t)
{
	// A faulting safe write reports -EIO; the register keeps its value.
	u64 before = 1, after = 2;
	KTEST_EXPECT(t, rdmsrl_safe(MSR_IA32_PKRS, &before) == 0);
	KTEST_EXPECT(t, wrmsr_safe(MSR_IA32_PKRS, 0, 1) == -EIO);
	KTEST_EXPECT(t, rdmsrl_safe(MSR_IA32_PKRS, &after) == 0 && after == before);
	KTEST_EXPECT(t, msr_bit_on(MSR_IA32_PKRS, 40) == -EIO);
	KTEST_EXPECT(t, msr_bit_on(MSR_IA32_PKRS, 64) == -EINVAL);
	u32 regs[8] = { 0, MSR_IA32_PKRS, 1, 0, 0, 0, 0, 0 };
	KTEST_EXPECT(t, wrmsr_safe_regs(regs) == -EIO);
	KTEST_EXPECT(t, regs[1] == MSR_IA32_PKRS && regs[2] == 1);

	// The safe read's fault road: -EIO in its error register, 0 read.
	const exception_table_entry *e = entry_inside((unsigned long)&safe_read_site, FIXUP_RDMSR_SAFE);
	KTEST_EXPECT(t, e != nullptr);
	if (e) {
		pt_regs frame{};
		frame.ip = ex_insn_addr(e);
		frame.ax = frame.dx = 0x55;
		KTEST_EXPECT(t, x86_fixup_exception(&frame, X86_TRAP_GP, 0, 0) == 1);
		KTEST_EXPECT(t, frame.ip == ex_fixup_addr(e));
		KTEST_EXPECT(t, frame.ax == 0 && frame.dx == 0 && (long)frame.bx == -EIO);
	}

	// SYSENTER_CS exists on every model since the Pentium II.
	u64 cs;
	KTEST_EXPECT(t, safe_read_site(MSR_IA32_SYSENTER_CS, &cs) == 0);
	u32 regs2[8] = { 0, MSR_IA32_SYSENTER_CS, 0, 0, 0, 0, 0, 0 };
	KTEST_EXPECT(t, rdmsr_safe_regs(regs2) == 0 && regs2[0] == (u32)cs);
}

// The unchecked forms warn once and go on; a write that faults leaves
// the register alone.
void unchecked_msr_fault_continues(ktest *t)
{
	u64 before = 0, after = 1;
	rdmsrl(MSR_IA32_PKRS, before);
	wrmsr(MSR_IA32_PKRS, 0, 1);
	wrmsr(MSR_IA32_PKRS, 0, 2);
	rdmsrl(MSR_IA32_PKRS, after);
	KTEST_EXPECT(t, before == after);
}

void symbols_resolve_to_names(ktest *t)
{
	char buf[KSYM_SYMBOL_LEN];
	unsigned long addr = (unsigned long)&warn_site;
	snprintf(buf, sizeof(buf), "%ps", reinterpret_cast<void *>(addr));
	KTEST_EXPECT(t, !strcmp(buf, "warn_site"));
	unsigned long size = 0, off = 0;
	KTEST_EXPECT(t, symbol_size_offset_of(addr + 3, &size, &off) && off == 3 && size > 3);
	char want[KSYM_SYMBOL_LEN];
	snprintf(want, sizeof(want), "warn_site+0x3/%#lx", size);
	snprintf(buf, sizeof(buf), "%pS", reinterpret_cast<void *>(addr + 3));
	KTEST_EXPECT(t, !strcmp(buf, want));
	// A return address names its caller even at the very end of it.
	snprintf(buf, sizeof(buf), "%pB", reinterpret_cast<void *>(addr + size));
	snprintf(want, sizeof(want), "warn_site+%#lx/%#lx", size, size);
	KTEST_EXPECT(t, !strcmp(buf, want));
	KTEST_EXPECT(t, symbol_address_by_name("warn_site") == addr);
	KTEST_EXPECT(t, symbol_address_by_name("no_such_symbol_here") == 0);
	snprintf(buf, sizeof(buf), "%pS", reinterpret_cast<void *>(0x1000));
	KTEST_EXPECT(t, !strcmp(buf, "0x1000"));
}

struct walk_result {
	unsigned long addrs[16];
	int n;
};

__attribute__((noinline)) void walk_here(walk_result *r)
{
	unwind_state state;
	for (unwind_start(&state, nullptr, nullptr); !unwind_done(&state) && r->n < 16;
	     unwind_next_frame(&state)) {
		unsigned long a = unwind_get_return_address(&state);
		if (a)
			r->addrs[r->n++] = a;
	}
	asm volatile("" ::: "memory");
}

__attribute__((noinline)) void walk_caller(walk_result *r)
{
	walk_here(r);
	asm volatile("" ::: "memory");
}

bool named(unsigned long addr, const char *name)
{
	char buf[KSYM_NAME_LEN];
	return !symbol_name_by_address(addr, buf) && !strcmp(buf, name);
}

void unwinder_walks_to_the_start(ktest *t)
{
	walk_result r{};
	walk_caller(&r);
	KTEST_EXPECT(t, r.n >= 4);
	// The walk starts at walk_here's own frame: its return address lies
	// in the caller.
	KTEST_EXPECT(t, named(r.addrs[0], "walk_caller"));
	KTEST_EXPECT(t, named(r.addrs[1], "unwinder_walks_to_the_start"));
	// The walk reaches the init thread's body at the bottom of its stack.
	bool saw_start = false;
	for (int i = 0; i < r.n; i++)
		saw_start |= named(r.addrs[i], "init_thread_main");
	KTEST_EXPECT(t, saw_start);
}

struct irq_walk {
	walk_result r;
	bool saw_irq_stack;
	unsigned long sp_on_irq;
};

__attribute__((noinline)) void on_irq_stack(void *arg)
{
	auto *w = static_cast<irq_walk *>(arg);
	unsigned long sp;
	asm volatile("movl %%esp, %0" : "=r"(sp));
	w->sp_on_irq = sp;
	unwind_state state;
	for (unwind_start(&state, nullptr, nullptr); !unwind_done(&state) && w->r.n < 16;
	     unwind_next_frame(&state)) {
		if (state.stack_info.type == STACK_TYPE_IRQ)
			w->saw_irq_stack = true;
		unsigned long a = unwind_get_return_address(&state);
		if (a)
			w->r.addrs[w->r.n++] = a;
	}
	// The printed trace brackets the interrupt stack.
	dump_stack();
	asm volatile("" ::: "memory");
}

__attribute__((noinline)) void irq_stack_caller(irq_walk *w)
{
	pt_regs kernel_frame{};
	kernel_frame.cs = 0x60;
	x86_handle_irq_on_stack(on_irq_stack, w, &kernel_frame);
	asm volatile("" ::: "memory");
}

void walk_leaves_the_irq_stack(ktest *t)
{
	irq_walk w{};
	irq_stack_caller(&w);
	unsigned long base = (unsigned long)irq_stacks[0].hardirq;
	KTEST_EXPECT(t, w.sp_on_irq > base && w.sp_on_irq < base + 8192);
	KTEST_EXPECT(t, w.saw_irq_stack);
	bool saw_caller = false, saw_test = false;
	for (int i = 0; i < w.r.n; i++) {
		saw_caller |= named(w.r.addrs[i], "irq_stack_caller");
		saw_test |= named(w.r.addrs[i], "walk_leaves_the_irq_stack");
	}
	KTEST_EXPECT(t, saw_caller && saw_test);
	// A user-mode frame runs the handler in place.
	irq_walk u{};
	pt_regs user_frame{};
	user_frame.cs = 0x73;
	x86_handle_irq_on_stack(on_irq_stack, &u, &user_frame);
	KTEST_EXPECT(t, !(u.sp_on_irq > base && u.sp_on_irq < base + 8192));
}

// A changed fixed-mapping entry becomes visible only after the flush.
void paravirt_flushes_reach_the_tlb(ktest *t)
{
	KTEST_EXPECT(t, !strcmp(paravirt_platform_name, "bare hardware"));
	KTEST_EXPECT(t, pv_steal_clock(0) == 0);
	static u8 page_a[4096] __aligned(4096), page_b[4096] __aligned(4096);
	page_a[0] = 0xa;
	page_b[0] = 0xb;
	constexpr unsigned long va = 0xffc00000UL + 5 * 4096;
	volatile u8 *p = reinterpret_cast<volatile u8 *>(va);
	auto map = [](const u8 *page) {
		x86_fixmap_page_table[5] = __pa(page) | 0x003;
	};
	map(page_a);
	pv_ops.flush_tlb_one_user(va);
	KTEST_EXPECT(t, *p == 0xa);
	map(page_b);
	pv_ops.flush_tlb_kernel();
	KTEST_EXPECT(t, *p == 0xb);
	map(page_a);
	pv_ops.flush_tlb_user();
	KTEST_EXPECT(t, *p == 0xa);
	x86_fixmap_page_table[5] = 0;
	pv_ops.flush_tlb_one_user(va);
	pv_ops.io_delay();
	KTEST_EXPECT(t, pv_ops.queued_spin_lock_slowpath == nullptr && pv_ops.exit_mmap != nullptr);
}

void bug_addresses_are_ud2(ktest *t)
{
	static const u8 ud2[2] = { 0x0f, 0x0b };
	static const u8 nop[2] = { 0x90, 0x90 };
	KTEST_EXPECT(t, x86_bug_address_valid((unsigned long)ud2));
	KTEST_EXPECT(t, !x86_bug_address_valid((unsigned long)nop));
	KTEST_EXPECT(t, !x86_bug_address_valid(0x1000));
}

pt_regs seen_frame;
int frames_seen;

void record_frame(pt_regs *regs)
{
	seen_frame = *regs;
	frames_seen++;
}

// Raises a vector by a software interrupt with known registers; returns
// the address just after the instruction, where the frame must point.
#define RAISE_VECTOR(name, v)                                                    \
	__attribute__((noinline)) unsigned long name(unsigned long *bx_after)  \
	{                                                                        \
		unsigned long after, bx;                                         \
		asm volatile("movl $0x5a5a0001, %%ebx\n\t"                       \
			     "movl $0x5a5a0002, %%esi\n\t"                       \
			     "movl $0x5a5a0003, %%eax\n\t"                       \
			     "int %2\n"                                          \
			     "1:\tmovl $1b, %0\n\t"                              \
			     "movl %%ebx, %1"                                    \
			     : "=r"(after), "=m"(bx)                             \
			     : "i"(v)                                            \
			     : "eax", "ebx", "esi", "memory");                   \
		*bx_after = bx;                                                  \
		return after;                                                    \
	}
RAISE_VECTOR(raise_nmi, X86_TRAP_NMI)
RAISE_VECTOR(raise_machine_check, X86_TRAP_MC)

// The NMI and machine-check gates take their own stubs: the handler sees
// a complete kernel-mode frame, and the interrupted registers survive.
void nmi_and_machine_check_reach_their_handlers(ktest *t)
{
	struct {
		int vector;
		unsigned long (*raise)(unsigned long *);
		void (**hook)(pt_regs *);
		unsigned long orig_ax;
	} rows[] = {
		{ X86_TRAP_NMI, raise_nmi, &x86_nmi_handler, 0x5a5a0003 },
		{ X86_TRAP_MC, raise_machine_check, &x86_mce_handler, (unsigned long)-1 },
	};
	for (auto &r : rows) {
		unsigned long bx = 0;
		// Without a handler the event is dismissed (a machine check is
		// logged as unexpected) and execution goes on.
		frames_seen = 0;
		r.raise(&bx);
		KTEST_EXPECT(t, frames_seen == 0 && bx == 0x5a5a0001);

		*r.hook = record_frame;
		unsigned long ip = r.raise(&bx);
		*r.hook = nullptr;
		KTEST_EXPECT(t, frames_seen == 1 && bx == 0x5a5a0001);
		KTEST_EXPECT(t, seen_frame.ip == ip);
		KTEST_EXPECT(t, seen_frame.cs == (0x60 | FRAME_FROM_KERNEL));
		KTEST_EXPECT(t, seen_frame.bx == 0x5a5a0001 && seen_frame.si == 0x5a5a0002 &&
					seen_frame.ax == 0x5a5a0003);
		KTEST_EXPECT(t, seen_frame.orig_ax == r.orig_ax && seen_frame.fs == 0xd8 &&
					seen_frame.ss == 0x68);
		// The interrupted stack continues right above the processor's frame.
		KTEST_EXPECT(t, seen_frame.sp > (unsigned long)&bx - 256 && seen_frame.sp < (unsigned long)&bx);
	}
}

struct die_event {
	unsigned long action;
	die_args args;
	unsigned long ip;
	int calls;
};
die_event last_die;

int die_listener(notifier_block *, unsigned long action, void *data)
{
	auto *a = static_cast<die_args *>(data);
	last_die.action = action;
	last_die.args = *a;
	last_die.ip = a->regs->ip;
	last_die.calls++;
	if (action == DIE_GPF)
		a->regs->ip += 2; // past the faulting segment load
	if (action == DIE_DEBUG) {
		// A debugger consumes the single-step and stops stepping.
		*reinterpret_cast<unsigned long *>(a->err) &= ~0x4000UL;
		a->regs->flags &= ~X86_EFLAGS_TF;
	}
	return NOTIFY_STOP;
}

__attribute__((noinline)) unsigned long breakpoint_here()
{
	unsigned long after;
	asm volatile("int3\n1:\tmovl $1b, %0" : "=r"(after));
	return after;
}

__attribute__((noinline)) unsigned long overflow_here()
{
	unsigned long after;
	asm volatile("movl $0x7fffffff, %%eax\n\t"
		     "addl $1, %%eax\n\t"
		     "into\n1:\tmovl $1b, %0"
		     : "=r"(after)
		     :
		     : "eax", "cc");
	return after;
}

// A general protection fault without a fix-up; returns the address of
// the faulting instruction.
__attribute__((noinline)) unsigned long protection_fault_here()
{
	unsigned long at;
	asm volatile("movl $0xfff8, %%eax\n"
		     "1:\tmovl %%eax, %%ds\n\t"
		     "movl $1b, %0"
		     : "=r"(at)
		     :
		     : "eax", "memory");
	return at;
}

// Single-steps one instruction: the trap comes after the nop.
__attribute__((noinline)) unsigned long single_step_here()
{
	unsigned long after;
	asm volatile("pushfl\n\t"
		     "orl $0x100, (%%esp)\n\t"
		     "popfl\n\t"
		     "nop\n1:\tmovl $1b, %0"
		     : "=r"(after)
		     :
		     : "cc");
	return after;
}

// Breakpoint, trap and debug events reach the die chain with their trap
// number and signal; a listener's stop ends the handling, so none of them
// oopses or warns.
void die_chain_sees_traps(ktest *t)
{
	notifier_block nb = { die_listener, nullptr, 0 };
	KTEST_EXPECT(t, register_die_notifier(&nb) == 0);
	unsigned long taint_before = tainted_mask;
	struct {
		unsigned long (*run)();
		unsigned long action;
		int trapnr, signr;
		const char *str;
	} rows[] = {
		{ breakpoint_here, DIE_INT3, X86_TRAP_BP, 5, "int3" },
		{ overflow_here, DIE_TRAP, X86_TRAP_OF, 11, "overflow" },
		{ protection_fault_here, DIE_GPF, X86_TRAP_GP, 11, "general protection fault" },
		{ single_step_here, DIE_DEBUG, X86_TRAP_DB, 5, "debug" },
	};
	for (auto &r : rows) {
		last_die = {};
		unsigned long ip = r.run();
		KTEST_EXPECT(t, last_die.calls == 1 && last_die.action == r.action);
		KTEST_EXPECT(t, last_die.args.trapnr == r.trapnr && last_die.args.signr == r.signr);
		KTEST_EXPECT(t, last_die.args.str && !strcmp(last_die.args.str, r.str));
		KTEST_EXPECT(t, last_die.ip == ip);
	}
	// An oops offered to the chain and stopped there returns to its caller
	// instead of killing the task.
	last_die = {};
	pt_regs frame{};
	frame.ip = (unsigned long)&breakpoint_here;
	frame.cs = 0x60;
	frame.ss = 0x68;
	frame.ds = frame.es = 0x7b;
	frame.fs = 0xd8;
	asm volatile("movl %%esp, %0; movl %%ebp, %1" : "=r"(frame.sp), "=r"(frame.bp));
	x86_die("die chain check", &frame, 0x10);
	KTEST_EXPECT(t, last_die.calls == 1 && last_die.action == DIE_OOPS);
	KTEST_EXPECT(t, last_die.args.err == 0x10 && last_die.args.signr == 11 &&
				!strcmp(last_die.args.str, "die chain check"));
	taint_before |= 1UL << TAINT_DIE;
	KTEST_EXPECT(t, unregister_die_notifier(&nb) == 0);
	// A fault with a fix-up never reaches the chain.
	last_die = {};
	unsigned long v;
	KTEST_EXPECT(t, probe_read(reinterpret_cast<const unsigned long *>(0xf0000000UL), &v) == -EFAULT);
	KTEST_EXPECT(t, last_die.calls == 0);
	KTEST_EXPECT(t, tainted_mask == taint_before);
}
} // namespace

KTEST_SUITE(traps, { "warn_resumes_after_the_trap", warn_resumes_after_the_trap },
	    { "warn_once_reports_once", warn_once_reports_once },
	    { "fault_with_fixup_returns_error", fault_with_fixup_returns_error },
	    { "fault_entry_reports_trap_number", fault_entry_reports_trap_number },
	    { "checksum_copy_fault_returns_zero", checksum_copy_fault_returns_zero },
	    { "absent_msr_safe_access_fails", absent_msr_safe_access_fails },
	    { "unchecked_msr_fault_continues", unchecked_msr_fault_continues },
	    { "symbols_resolve_to_names", symbols_resolve_to_names },
	    { "unwinder_walks_to_the_start", unwinder_walks_to_the_start },
	    { "bug_addresses_are_ud2", bug_addresses_are_ud2 },
	    { "walk_leaves_the_irq_stack", walk_leaves_the_irq_stack },
	    { "paravirt_flushes_reach_the_tlb", paravirt_flushes_reach_the_tlb },
	    { "nmi_and_machine_check_reach_their_handlers", nmi_and_machine_check_reach_their_handlers },
	    { "die_chain_sees_traps", die_chain_sees_traps });

namespace {
__attribute__((noinline)) void oops_by_bad_selector()
{
	// Loading a selector beyond the descriptor table raises #GP.
	asm volatile("movl %0, %%ds" ::"r"(0xfff8) : "memory");
}

void general_protection_oopses(ktest *t)
{
	oops_by_bad_selector();
	KTEST_EXPECT(t, false);
}
} // namespace

KTEST_SUITE(crash_oops, { "general_protection_oopses", general_protection_oopses });

namespace {
// An exception with the stack pointer in unmapped memory cannot be
// delivered: the processor raises a double fault.
void broken_stack_double_faults(ktest *t)
{
	asm volatile("movl %%esp, %%ebx\n\t"
		     "movl $0xf0001000, %%esp\n\t"
		     "ud2\n\t"
		     "movl %%ebx, %%esp" ::: "ebx", "memory");
	KTEST_EXPECT(t, false);
}
} // namespace

namespace {
__attribute__((noinline)) void bug_site(int v)
{
	BUG_ON(v == 3);
	asm volatile("" ::: "memory");
}

void bug_oopses_with_invalid_opcode(ktest *t)
{
	bug_site(3);
	KTEST_EXPECT(t, false);
}

__attribute__((noinline)) unsigned long read_bad_pointer(const volatile unsigned long *p) { return *p; }

void bad_pointer_oopses(ktest *t)
{
	read_bad_pointer(reinterpret_cast<const volatile unsigned long *>(0xf0000010UL));
	KTEST_EXPECT(t, false);
}
} // namespace

KTEST_SUITE(crash_bug, { "bug_oopses_with_invalid_opcode", bug_oopses_with_invalid_opcode });
KTEST_SUITE(crash_badpointer, { "bad_pointer_oopses", bad_pointer_oopses });

KTEST_SUITE(crash_doublefault, { "broken_stack_double_faults", broken_stack_double_faults });
} // namespace vorix
