// In-kernel checks of the entry area and the entry roads: the area is
// mapped and live (TSS, GDT copy, read-only IDT, guard pages, the entry
// stack to task stack distance); external vectors reach their handlers,
// on the interrupt stack, or are reported when nobody serves them; an
// entry from kernel code running on the entry stack comes back to it
// intact; the ESPFIX switch addresses the frame at the user's high sp
// bits and survives an NMI and a fault; a failing IRET reaches its
// handler with the frame it could not restore.
#include <asm/cpu_entry_area.h>
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/extable_types.h>
#include <asm/hw_irq.h>
#include <asm/irq_desc_static.h>
#include <asm/irq_stack.h>
#include <asm/page.h>
#include <asm/segment.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/notifier.h>
#include <vorix/percpu.h>
#include <vorix/string.h>
#include <vorix/sys_ni.h>

extern "C" {
extern vorix::u64 x86_cpu0_gdt[GDT_ENTRIES];
void x86_entry_irq();
void x86_entry_spurious();
void x86_entry_int80();
__attribute__((regparm(3))) void entry_ktest_on_entry_stack(unsigned long top, unsigned long *out);
__attribute__((regparm(3))) void entry_ktest_espfix(unsigned long *probe);
__attribute__((regparm(3))) unsigned long user_ktest_run(unsigned long ip, unsigned long sp);
void user_ktest_exit();
extern unsigned long user_ktest_frame[5];
extern unsigned long user_ktest_regs[6];
extern const char user_snip_sysenter[], user_snip_sysenter_end[], user_snip_sysenter_landing[];
extern const char user_snip_sysenter_ways[], user_snip_sysenter_ways_landing[], user_snip_sysenter_ways_end[];
extern const char user_snip_sysenter_nostack[], user_snip_sysenter_nostack_landing[],
	user_snip_sysenter_nostack_end[];
extern const char user_snip_sysenter_step[], user_snip_sysenter_step_landing[], user_snip_sysenter_step_end[];
void x86_exc_debug(pt_regs *regs, long error_code);
extern const char user_snip_int80[], user_snip_int80_end[];
extern const char user_snip_espfix[], user_snip_espfix_end[];
extern const char user_snip_int3[], user_snip_int3_end[];
extern unsigned long x86_initial_page_dir[1024];
}

namespace vorix {
namespace {
struct __packed desc_ptr {
	u16 size;
	u32 address;
};

unsigned long desc_base(u64 d) { return (unsigned long)((d >> 16) & 0xffffff) | (unsigned long)(d >> 56) << 24; }
unsigned long desc_limit(u64 d) { return (unsigned long)(d & 0xffff) | (unsigned long)((d >> 48) & 0xf) << 16; }

// A store that reports a fault instead of oopsing.
int probe_write(unsigned long *p, unsigned long v)
{
	int err;
	asm volatile(".Lpw%=:\tmovl %2, (%1)\n"
		     "\txorl %0, %0\n"
		     ".Lpw_end%=:\n" _ASM_EXTABLE_TYPE(.Lpw%=, .Lpw_end%=,
						       FIXUP_DATA(FIXUP_IMM_REG, FIXUP_REG_AX, -14))
		     : "=a"(err)
		     : "r"(p), "r"(v)
		     : "memory");
	return err;
}

void entry_area_is_mapped_and_live(ktest *t)
{
	cpu_entry_area *cea = get_cpu_entry_area(0);
	x86_hw_tss *tss = &cea->tss.hw;
	KTEST_EXPECT(t, per_cpu(cpu_entry_area_ptr, 0) == reinterpret_cast<unsigned long>(cea));

	// The processor's registers point into the area.
	desc_ptr gdtr{}, idtr{};
	u16 tr = 0;
	asm volatile("sgdt %0; sidt %1; str %2" : "=m"(gdtr), "=m"(idtr), "=r"(tr));
	KTEST_EXPECT(t, gdtr.address == reinterpret_cast<u32>(cea->gdt) && gdtr.size == 255);
	KTEST_EXPECT(t, idtr.address == CPU_ENTRY_AREA_RO_IDT && idtr.size == 0x7ff);
	KTEST_EXPECT(t, tr == GDT_ENTRY_TSS * 8);

	// Descriptors: the TSS and the double-fault TSS inside the area, the
	// double-fault stack page topped by its task.
	const u64 *gdt = reinterpret_cast<const u64 *>(cea->gdt);
	KTEST_EXPECT(t, gdt[GDT_ENTRY_KERNEL_CS] == x86_cpu0_gdt[GDT_ENTRY_KERNEL_CS]);
	KTEST_EXPECT(t, desc_base(gdt[GDT_ENTRY_TSS]) == reinterpret_cast<unsigned long>(tss));
	KTEST_EXPECT(t, desc_limit(gdt[GDT_ENTRY_TSS]) == X86_TSS_LIMIT);
	x86_hw_tss *df = &cea->doublefault.tss;
	KTEST_EXPECT(t, desc_base(gdt[GDT_ENTRY_DOUBLEFAULT_TSS]) == reinterpret_cast<unsigned long>(df));
	KTEST_EXPECT(t, reinterpret_cast<unsigned long>(df) + sizeof(*df) ==
				reinterpret_cast<unsigned long>(&cea->doublefault) + CEA_PAGE);
	KTEST_EXPECT(t, df->sp == reinterpret_cast<unsigned long>(df) && df->cs == __KERNEL_CS);
	KTEST_EXPECT(t, idt_table[X86_TRAP_DF].a == (__DOUBLEFAULT_TSS << 16) && idt_table[X86_TRAP_DF].b == 0x8500);

	// sp0 is the top of the entry stack, and sp1 is found at the fixed
	// distance from there.
	unsigned long top = reinterpret_cast<unsigned long>(&cea->entry_stack) + CEA_PAGE;
	KTEST_EXPECT(t, tss->sp0 == top && tss->ss0 == __KERNEL_DS);
	KTEST_EXPECT(t, *reinterpret_cast<u32 *>(top + ENTRY_STACK_TOP_TO_SP1) == tss->sp1);
	KTEST_EXPECT(t, tss->io_bitmap_base > X86_TSS_LIMIT);

	// Mapped pages are usable, guards and the IDT alias are not writable.
	unsigned long *word = &cea->entry_stack.words[0];
	KTEST_EXPECT(t, probe_write(word, 0x1234abcd) == 0 && *word == 0x1234abcd);
	unsigned long v;
	KTEST_EXPECT(t, copy_from_kernel_nofault(&v, cea->guard_below_entry_stack, 4) == -EFAULT);
	KTEST_EXPECT(t, copy_from_kernel_nofault(&v, cea->guard_above_entry_stack, 4) == -EFAULT);
	KTEST_EXPECT(t, copy_from_kernel_nofault(&v, reinterpret_cast<u8 *>(cea) + CPU_ENTRY_AREA_SIZE, 4) == -EFAULT);
	KTEST_EXPECT(t, copy_from_kernel_nofault(&v, reinterpret_cast<u8 *>(cea) + CEA_DEBUG_STORE, 4) == -EFAULT);
	unsigned long *ro_idt = reinterpret_cast<unsigned long *>(CPU_ENTRY_AREA_RO_IDT);
	KTEST_EXPECT(t, memcmp(ro_idt, idt_table, sizeof(idt_table)) == 0);
	KTEST_EXPECT(t, probe_write(ro_idt, ro_idt[0]) == -EFAULT);

	// The entry code reads the area's address through the per-CPU segment.
	unsigned long through_fs;
	asm volatile("pushl %%fs\n\t"
		     "movl %1, %%eax\n\t"
		     "movl %%eax, %%fs\n\t"
		     "movl %%fs:cpu_entry_area_ptr, %0\n\t"
		     "popl %%fs"
		     : "=r"(through_fs)
		     : "i"(__KERNEL_PERCPU)
		     : "eax");
	KTEST_EXPECT(t, through_fs == reinterpret_cast<unsigned long>(cea));
}

void stacks_in_the_area_are_classified(ktest *t)
{
	cpu_entry_area *cea = get_cpu_entry_area(0);
	struct {
		unsigned long *addr;
		stack_type type;
		const char *name;
	} cases[] = {
		{ &cea->entry_stack.words[0], STACK_TYPE_ENTRY, "ENTRY_TRAMPOLINE" },
		{ &cea->entry_stack.words[1023], STACK_TYPE_ENTRY, "ENTRY_TRAMPOLINE" },
		{ &cea->doublefault.stack[0], STACK_TYPE_EXCEPTION, "#DF" },
		{ &cea->doublefault.stack[ARRAY_SIZE(cea->doublefault.stack) - 1], STACK_TYPE_EXCEPTION, "#DF" },
		// End exclusive: the word above the entry stack, the TSS above
		// the double-fault stack.
		{ cea->entry_stack.words + 1024, STACK_TYPE_UNKNOWN, nullptr },
		{ reinterpret_cast<unsigned long *>(&cea->doublefault.tss), STACK_TYPE_UNKNOWN, nullptr },
	};
	for (auto &c : cases) {
		stack_extent info{};
		unsigned long mask = 0;
		int r = x86_stack_lookup(c.addr, &info, &mask);
		KTEST_EXPECT(t, (r == 0) == (c.type != STACK_TYPE_UNKNOWN));
		KTEST_EXPECT(t, info.type == c.type);
		const char *name = x86_stack_kind_name(info.type);
		KTEST_EXPECT(t, c.name ? name && !strcmp(name, c.name) : !name);
	}
}

// Interrupt handlers used below; each records what it saw.
struct irq_probe {
	int calls;
	unsigned long stack_base;
	unsigned long back_link;
	pt_regs *regs;
	unsigned long cs;
	unsigned long sp;
	unsigned long ip;
	unsigned long orig_ax;
	int nested_vector;
};

unsigned long current_sp()
{
	unsigned long sp;
	asm volatile("movl %%esp, %0" : "=r"(sp));
	return sp;
}

void record_irq(irq_desc *desc)
{
	irq_probe *p = static_cast<irq_probe *>(desc->common.flow_data);
	p->calls++;
	p->stack_base = current_sp() & ~(THREAD_SIZE_BYTES - 1);
	p->back_link = irq_stacks[0].hardirq[0];
	p->regs = get_irq_regs();
	p->cs = p->regs->cs;
	p->sp = p->regs->sp;
	p->ip = p->regs->ip;
	p->orig_ax = p->regs->orig_ax;
	if (p->nested_vector == 0x43)
		asm volatile("int $0x43" ::: "memory");
}

void external_vectors_reach_their_handlers(ktest *t)
{
	// Every gate leads to its 8-byte stub, which pushes the vector as a
	// signed byte and jumps to the common entry of its range.
	for (int v = FIRST_EXTERNAL_VECTOR; v < NR_VECTORS; v++) {
		if (v == IA32_SYSCALL_VECTOR)
			continue;
		const u8 *stub = reinterpret_cast<const u8 *>(x86_irq_vector_stubs) + 8 * (v - FIRST_EXTERNAL_VECTOR);
		unsigned long addr = reinterpret_cast<unsigned long>(stub);
		bool gate = idt_table[v].a == ((__KERNEL_CS << 16) | (addr & 0xffff)) &&
			    idt_table[v].b == ((addr & 0xffff0000) | 0x8e00);
		unsigned long target = addr + 7 + *reinterpret_cast<const u32 *>(stub + 3);
		unsigned long want = reinterpret_cast<unsigned long>(v < FIRST_SYSTEM_VECTOR ? &x86_entry_irq
											: &x86_entry_spurious);
		if (!gate || stub[0] != 0x6a || stub[1] != v || stub[2] != 0xe9 || target != want) {
			KTEST_EXPECT(t, !"vector stub or gate");
			break;
		}
	}

	irq_probe outer{}, inner{}, high{};
	outer.nested_vector = 0x43;
	irq_desc d_outer = x86_static_desc(record_irq, &outer), d_inner = x86_static_desc(record_irq, &inner), d_high = x86_static_desc(record_irq, &high);
	x86_vector_table(0)[0x42] = &d_outer;
	x86_vector_table(0)[0x43] = &d_inner;
	x86_vector_table(0)[0x90] = &d_high;
	unsigned long sp = current_sp();
	asm volatile("int $0x42" ::: "memory");
	asm volatile("int $0x90" ::: "memory");

	// From kernel mode onto the hard-interrupt stack, with the back link
	// to this stack; the nested interrupt stays on that stack.
	unsigned long hard = reinterpret_cast<unsigned long>(irq_stacks[0].hardirq);
	KTEST_EXPECT(t, outer.calls == 1 && inner.calls == 1 && high.calls == 1);
	KTEST_EXPECT(t, outer.stack_base == hard && inner.stack_base == hard);
	KTEST_EXPECT(t, outer.back_link < sp && outer.back_link > sp - 512);
	KTEST_EXPECT(t, inner.back_link == outer.back_link);
	KTEST_EXPECT(t, (outer.cs & 0xffff) == __KERNEL_CS && (outer.cs & FRAME_FROM_KERNEL));
	KTEST_EXPECT(t, outer.orig_ax == ~0ul);
	KTEST_EXPECT(t, get_irq_regs() == nullptr);

	// A vector being shut down is seen once and forgotten; a spurious
	// system vector is counted.
	x86_vector_table(0)[0x44] = VECTOR_SHUTDOWN;
	asm volatile("int $0x44" ::: "memory");
	KTEST_EXPECT(t, x86_vector_table(0)[0x44] == VECTOR_UNUSED);
	u32 spurious = per_cpu(irq_stat, 0).irq_spurious_count;
	asm volatile("int $0xf5" ::: "memory");
	KTEST_EXPECT(t, per_cpu(irq_stat, 0).irq_spurious_count == spurious + 1);
	// Nobody serves vector 0x41: reported, and execution goes on.
	asm volatile("int $0x41" ::: "memory");

	x86_vector_table(0)[0x42] = x86_vector_table(0)[0x43] = x86_vector_table(0)[0x90] = VECTOR_UNUSED;
}

// A stand-in task stack: kernel code on the entry stack belongs to a task
// whose own stack is empty, unlike the start-up stack these tests run on.
__aligned(THREAD_SIZE_BYTES) unsigned long scratch_task_stack[THREAD_SIZE_BYTES / sizeof(long)];

pt_regs nmi_seen;
int nmi_calls;
unsigned long nmi_handler_sp;
void record_nmi(pt_regs *regs)
{
	nmi_seen = *regs;
	nmi_calls++;
	nmi_handler_sp = current_sp();
}

void entry_stack_survives_kernel_entries(ktest *t)
{
	cpu_entry_area *cea = get_cpu_entry_area(0);
	x86_hw_tss *tss = &cea->tss.hw;
	unsigned long top = tss->sp0;
	unsigned long scratch_top = reinterpret_cast<unsigned long>(scratch_task_stack) + THREAD_SIZE_BYTES -
				    TOP_OF_KERNEL_STACK_PADDING;
	irq_probe p{};
	irq_desc d = x86_static_desc(record_irq, &p);
	x86_vector_table(0)[0x42] = &d;

	void (*saved_nmi)(pt_regs *) = x86_nmi_handler;
	x86_nmi_handler = record_nmi;
	nmi_calls = 0;
	u32 saved_sp1 = tss->sp1;
	tss->sp1 = scratch_top;
	unsigned long out[5] = {};
	entry_ktest_on_entry_stack(top, out);
	tss->sp1 = saved_sp1;
	x86_nmi_handler = saved_nmi;
	x86_vector_table(0)[0x42] = VECTOR_UNUSED;

	// The handler saw a frame copied onto the task stack and marked, with
	// the interrupted sp on the entry stack.
	KTEST_EXPECT(t, p.calls == 1);
	unsigned long frame = reinterpret_cast<unsigned long>(p.regs);
	KTEST_EXPECT(t, frame >= reinterpret_cast<unsigned long>(scratch_task_stack) && frame < scratch_top);
	KTEST_EXPECT(t, (p.cs & FRAME_FROM_ENTRY_STACK) && (p.cs & 0xffff) == __KERNEL_CS);
	KTEST_EXPECT(t, p.sp == out[0]);
	// Back on the entry stack at the same place, its contents intact; the
	// fault was fixed up the same way.
	KTEST_EXPECT(t, out[0] == top - 8 * sizeof(long));
	KTEST_EXPECT(t, out[1] == out[0] && out[3] == out[0] && out[4] == out[0]);
	// The NMI kept its frame on the entry stack and ran its handler on
	// the task stack.
	KTEST_EXPECT(t, nmi_calls == 1 && nmi_seen.sp == out[0]);
	KTEST_EXPECT(t, nmi_handler_sp >= reinterpret_cast<unsigned long>(scratch_task_stack) && nmi_handler_sp < scratch_top);
	KTEST_EXPECT(t, out[2] == static_cast<unsigned long>(-EFAULT));
	for (int i = 0; i < 8; i++)
		KTEST_EXPECT(t, reinterpret_cast<unsigned long *>(top)[-1 - i] == 0x5a5a0000ul + i);
}

void espfix_keeps_the_user_high_sp_bits(ktest *t)
{
	// User sps whose high half is below, equal to and above the kernel's.
	const unsigned long user_sps[] = { 0x0012fff0, 0xbfff1234, 0xc0ffee00, 0xfffe0004 };
	void (*saved_nmi)(pt_regs *) = x86_nmi_handler;
	x86_nmi_handler = record_nmi;
	for (unsigned long user_sp : user_sps) {
		unsigned long p[10] = { user_sp };
		nmi_calls = 0;
		entry_ktest_espfix(p);
		unsigned long flat = p[1];
		KTEST_EXPECT(t, p[3] == __ESPFIX_SS);
		KTEST_EXPECT(t, (p[2] >> 16) == (user_sp >> 16) && (p[2] & 0xffff) == (flat & 0xffff));
		// The same frame, addressed through the ESPFIX segment.
		KTEST_EXPECT(t, p[4] == user_sp);
		// The NMI came back to the ESPFIX stack, marked as such.
		KTEST_EXPECT(t, nmi_calls == 1 && (nmi_seen.cs & FRAME_FROM_ESPFIX) && !(nmi_seen.cs & FRAME_FROM_KERNEL));
		KTEST_EXPECT(t, p[5] == __ESPFIX_SS && p[6] == p[2]);
		// A fault there leaves on the flat stack at the same bytes.
		KTEST_EXPECT(t, p[7] == static_cast<unsigned long>(-EFAULT));
		KTEST_EXPECT(t, p[8] == __KERNEL_DS && p[9] == flat);
	}
	x86_nmi_handler = saved_nmi;
}

// The handler breaks its own frame's cs, so the return IRET faults.
irq_probe iret_probe;
int iret_calls;
unsigned long iret_ip, iret_cs;
long iret_trapnr;

void break_return_cs(irq_desc *desc)
{
	record_irq(desc);
	pt_regs *regs = get_irq_regs();
	regs->cs = (regs->cs & ~0xfffful) | __KERNEL_DS;
}

int iret_listener(notifier_block *, unsigned long action, void *data)
{
	die_args *a = static_cast<die_args *>(data);
	if (action != DIE_TRAP || a->trapnr != X86_TRAP_IRET)
		return NOTIFY_DONE;
	iret_calls++;
	iret_ip = a->regs->ip;
	iret_cs = a->regs->cs;
	iret_trapnr = a->trapnr;
	// Repair the frame so that the retried return succeeds.
	a->regs->cs = (a->regs->cs & ~0xfffful) | __KERNEL_CS;
	return NOTIFY_STOP;
}

void failing_iret_reaches_its_handler(ktest *t)
{
	notifier_block nb = { iret_listener, nullptr, 0 };
	KTEST_EXPECT(t, register_die_notifier(&nb) == 0);
	iret_probe = irq_probe{};
	irq_desc d = x86_static_desc(break_return_cs, &iret_probe);
	x86_vector_table(0)[0x45] = &d;
	iret_calls = 0;
	asm volatile("int $0x45" ::: "memory");
	x86_vector_table(0)[0x45] = VECTOR_UNUSED;
	KTEST_EXPECT(t, unregister_die_notifier(&nb) == 0);

	KTEST_EXPECT(t, iret_probe.calls == 1 && iret_calls == 1);
	// The handler got the frame the IRET could not restore.
	KTEST_EXPECT(t, iret_ip == iret_probe.ip && (iret_cs & 0xffff) == __KERNEL_DS);
}
unsigned long int80_bp_seen;

void int80_answers_enosys_and_keeps_registers(ktest *t)
{
	// An interrupt gate that user mode may use (DPL 3).
	unsigned long addr = reinterpret_cast<unsigned long>(&x86_entry_int80);
	KTEST_EXPECT(t, idt_table[IA32_SYSCALL_VECTOR].a == ((__KERNEL_CS << 16) | (addr & 0xffff)));
	KTEST_EXPECT(t, idt_table[IA32_SYSCALL_VECTOR].b == ((addr & 0xffff0000) | 0xee00));
	// Numbers in range, at both ends, and past the table.
	const unsigned long numbers[] = { 20, 0, NR_SYSCALLS_32 - 1, NR_SYSCALLS_32, ~0ul };
	for (unsigned long nr : numbers) {
		unsigned long ax = nr, bx = 0x11111111, cx = 0x22222222, dx = 0x33333333, si = 0x44444444,
			      di = 0x55555555;
		int80_bp_seen = 0;
		asm volatile("pushl %%ebp\n\t"
			     "movl $0x66666666, %%ebp\n\t"
			     "int $0x80\n\t"
			     "movl %%ebp, %[bp]\n\t"
			     "popl %%ebp"
			     : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di), [bp] "=m"(int80_bp_seen)
			     :
			     : "memory", "cc");
		KTEST_EXPECT(t, ax == static_cast<unsigned long>(-ENOSYS));
		KTEST_EXPECT(t, bx == 0x11111111 && cx == 0x22222222 && dx == 0x33333333);
		KTEST_EXPECT(t, si == 0x44444444 && di == 0x55555555 && int80_bp_seen == 0x66666666);
	}
}
// A small user mode for the return roads: one code page and one stack
// page at 4 MiB, an LDT whose entry 1 is a 16-bit stack segment over
// them, and an exit gate (vector 0x47) that ends the excursion.
constexpr unsigned long USER_CODE = 0x00400000, USER_STACK_TOP = 0x00402000;
constexpr int USER_EXIT_VECTOR = 0x47;
constexpr int GDT_ENTRY_TEST_LDT = 17;
__aligned(4096) u8 user_code_page[4096];
__aligned(4096) u8 user_stack_page[4096];
__aligned(4096) unsigned long user_page_table[1024];
__aligned(8) u64 user_ldt[2];

struct user_env {
	unsigned long saved_pde;
	u32 saved_sp1;
	gate_desc saved_gate;
};

unsigned long read_cr3()
{
	unsigned long v;
	asm volatile("movl %%cr3, %0" : "=r"(v));
	return v;
}

void flush_tlb()
{
	asm volatile("movl %%cr3, %%eax; movl %%eax, %%cr3" ::: "eax", "memory");
}

void user_env_enter(user_env *env)
{
	user_page_table[0] = __pa(user_code_page) | 0x27;
	user_page_table[1] = __pa(user_stack_page) | 0x27;
	env->saved_pde = x86_initial_page_dir[USER_CODE >> 22];
	x86_initial_page_dir[USER_CODE >> 22] = __pa(user_page_table) | 0x67;
	flush_tlb();
	// Base 0x400000, limit 4 GiB, DPL 3 writable data, 16-bit (B clear).
	user_ldt[1] = 0x008ff2400000ffffull;
	unsigned long base = reinterpret_cast<unsigned long>(user_ldt);
	x86_cpu0_gdt[GDT_ENTRY_TEST_LDT] = (sizeof(user_ldt) - 1) | (u64)(base & 0xffffff) << 16 | (u64)0x82 << 40 |
					   (u64)(base >> 24) << 56;
	asm volatile("lldt %w0" ::"r"(GDT_ENTRY_TEST_LDT * 8));
	env->saved_gate = idt_table[USER_EXIT_VECTOR];
	idt_set_intr_gate(USER_EXIT_VECTOR, reinterpret_cast<const void *>(&user_ktest_exit), 3);
	x86_hw_tss *tss = &get_cpu_entry_area(0)->tss.hw;
	env->saved_sp1 = tss->sp1;
	tss->sp1 = reinterpret_cast<unsigned long>(scratch_task_stack) + THREAD_SIZE_BYTES - TOP_OF_KERNEL_STACK_PADDING;
}

void user_env_leave(user_env *env)
{
	get_cpu_entry_area(0)->tss.hw.sp1 = env->saved_sp1;
	idt_table[USER_EXIT_VECTOR] = env->saved_gate;
	asm volatile("lldt %w0" ::"r"(0));
	x86_cpu0_gdt[GDT_ENTRY_TEST_LDT] = 0;
	x86_initial_page_dir[USER_CODE >> 22] = env->saved_pde;
	flush_tlb();
}

unsigned long run_user(const char *begin, const char *end)
{
	memset(user_code_page, 0xcc, sizeof(user_code_page));
	memcpy(user_code_page, begin, end - begin);
	return user_ktest_run(USER_CODE, USER_STACK_TOP - 16);
}

// The frame the last user-mode entry left at the top of the task stack.
const pt_regs *last_user_frame()
{
	return reinterpret_cast<const pt_regs *>(reinterpret_cast<unsigned long>(scratch_task_stack) + THREAD_SIZE_BYTES -
						 TOP_OF_KERNEL_STACK_PADDING - sizeof(pt_regs));
}

void user_mode_system_call_round_trip(ktest *t)
{
	KTEST_EXPECT(t, read_cr3() == __pa(x86_initial_page_dir));
	user_env env;
	user_env_enter(&env);
	unsigned long ax = run_user(user_snip_int80, user_snip_int80_end);
	// The call's frame went from the entry stack to the task-stack top.
	pt_regs f = *last_user_frame();
	unsigned long frame[5];
	memcpy(frame, user_ktest_frame, sizeof(frame));
	user_env_leave(&env);

	KTEST_EXPECT(t, ax == static_cast<unsigned long>(-ENOSYS));
	KTEST_EXPECT(t, f.orig_ax == 20 && f.ax == static_cast<unsigned long>(-ENOSYS) && f.cs == __USER_CS);
	KTEST_EXPECT(t, f.ss == __USER_DS && f.sp == USER_STACK_TOP - 16 && f.ip == USER_CODE + 7);
	KTEST_EXPECT(t, f.ds == __USER_DS && f.gs == 0);
	// Back in user mode right after the call, on the same stack.
	KTEST_EXPECT(t, frame[0] == USER_CODE + 9 && frame[1] == __USER_CS);
	KTEST_EXPECT(t, frame[3] == USER_STACK_TOP - 16 && frame[4] == __USER_DS);
}

void espfix_return_keeps_user_sp_high_bits(ktest *t)
{
	user_env env;
	user_env_enter(&env);
	unsigned long ax = run_user(user_snip_espfix, user_snip_espfix_end);
	pt_regs f = *last_user_frame();
	unsigned long frame[5];
	memcpy(frame, user_ktest_frame, sizeof(frame));
	user_env_leave(&env);

	KTEST_EXPECT(t, ax == static_cast<unsigned long>(-ENOSYS));
	KTEST_EXPECT(t, f.ss == 0x0f && f.sp == 0x12341ff0);
	// After the system call returned, the user's sp still has its high
	// half: the return went through the ESPFIX stack.
	KTEST_EXPECT(t, frame[4] == 0x0f && frame[3] == 0x12341ff0);
}

enum class break_kind { none, code_segment, fs_selector };
break_kind int3_breaks;
int int3_seen, iret_faults;
unsigned long iret_fault_ip;
bool iret_fault_user;

int user_return_listener(notifier_block *, unsigned long action, void *data)
{
	die_args *a = static_cast<die_args *>(data);
	if (action == DIE_INT3 && user_mode(a->regs)) {
		int3_seen++;
		if (int3_breaks == break_kind::code_segment)
			a->regs->cs = __USER_DS;
		else if (int3_breaks == break_kind::fs_selector)
			a->regs->fs = 0xfff8;
		return NOTIFY_STOP;
	}
	if (action == DIE_TRAP && a->trapnr == X86_TRAP_IRET) {
		iret_faults++;
		iret_fault_ip = a->regs->ip;
		iret_fault_user = user_mode(a->regs) && (a->regs->cs & 0xffff) == __USER_DS;
		a->regs->cs = __USER_CS;
		return NOTIFY_STOP;
	}
	return NOTIFY_DONE;
}

void user_return_faults_are_recovered(ktest *t)
{
	notifier_block nb = { user_return_listener, nullptr, 0 };
	KTEST_EXPECT(t, register_die_notifier(&nb) == 0);
	user_env env;
	user_env_enter(&env);
	struct {
		break_kind kind;
		int iret_faults;
		unsigned long fs_after;
	} cases[] = {
		{ break_kind::none, 0, __USER_DS },
		// A data segment as the return cs: IRET faults and the handler
		// gets the user frame it could not restore.
		{ break_kind::code_segment, 1, __USER_DS },
		// A selector past the table in fs: the user gets the null one.
		{ break_kind::fs_selector, 0, 0 },
	};
	for (auto &c : cases) {
		int3_breaks = c.kind;
		int3_seen = iret_faults = 0;
		iret_fault_user = false;
		unsigned long ax = run_user(user_snip_int3, user_snip_int3_end);
		KTEST_EXPECT(t, ax == 7 && int3_seen == 1);
		KTEST_EXPECT(t, iret_faults == c.iret_faults);
		KTEST_EXPECT(t, user_ktest_regs[0] == c.fs_after);
		if (c.iret_faults)
			KTEST_EXPECT(t, iret_fault_user && iret_fault_ip == USER_CODE + 13);
	}
	user_env_leave(&env);
	KTEST_EXPECT(t, unregister_die_notifier(&nb) == 0);
}
void sysenter_round_trip_returns_the_right_way(ktest *t)
{
	if (!boot_cpu_has(X86_FEATURE_SEP)) {
		KTEST_EXPECT(t, get_cpu_entry_area(0)->tss.hw.ss1 == 0);
		return;
	}
	// The registers point at the entry and at the top of the entry stack.
	u32 lo, hi;
	rdmsr(MSR_IA32_SYSENTER_CS, lo, hi);
	KTEST_EXPECT(t, lo == __KERNEL_CS && get_cpu_entry_area(0)->tss.hw.ss1 == __KERNEL_CS);
	rdmsr(MSR_IA32_SYSENTER_ESP, lo, hi);
	KTEST_EXPECT(t, lo == get_cpu_entry_area(0)->tss.hw.sp0);
	rdmsr(MSR_IA32_SYSENTER_EIP, lo, hi);
	KTEST_EXPECT(t, lo == reinterpret_cast<unsigned long>(&x86_entry_sysenter));

	user_env env;
	user_env_enter(&env);
	unsigned long landing = USER_CODE + (user_snip_sysenter_landing - user_snip_sysenter);
	x86_vdso_landing_pad = landing;
	// A tick from user mode can leave its own frame as the last one seen:
	// run the round trip again until the system call's frame is the last.
	unsigned long ax = 0;
	pt_regs f = {};
	for (int tries = 0; tries < 10; tries++) {
		ax = run_user(user_snip_sysenter, user_snip_sysenter_end);
		f = *last_user_frame();
		if (f.orig_ax == 20)
			break;
	}
	x86_vdso_landing_pad = 0;
	unsigned long regs[6];
	memcpy(regs, user_ktest_regs, sizeof(regs));
	user_env_leave(&env);

	KTEST_EXPECT(t, ax == static_cast<unsigned long>(-ENOSYS));
	const unsigned long want[6] = { 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666 };
	KTEST_EXPECT(t, memcmp(regs, want, sizeof(want)) == 0);
	// The frame: the user sp from ebp, the sixth argument read from the
	// user stack into bp, the landing pad as ip.
	unsigned long user_sp = USER_STACK_TOP - 16 - 4 - 12;
	KTEST_EXPECT(t, f.orig_ax == 20 && f.sp == user_sp && f.bp == 0x66666666 && f.ip == landing);
	KTEST_EXPECT(t, f.cs == __USER_CS && f.ss == __USER_DS && (f.flags & X86_EFLAGS_IF));

	// Which way back: SYSEXIT when the frame allows it, IRET when the user
	// stack cannot be read (the call is then not run: -EFAULT).
	struct {
		const char *begin, *landing, *end;
		unsigned long ax, cx, dx, sp;
	} ways[] = {
		{ user_snip_sysenter_ways, user_snip_sysenter_ways_landing, user_snip_sysenter_ways_end,
		  static_cast<unsigned long>(-ENOSYS), USER_STACK_TOP - 16, 0, USER_STACK_TOP - 16 },
		{ user_snip_sysenter_nostack, user_snip_sysenter_nostack_landing, user_snip_sysenter_nostack_end,
		  static_cast<unsigned long>(-EFAULT), 0x0bad0bad, 0x0bad0bad, 0xbfff0000 },
	};
	for (auto &w : ways) {
		user_env_enter(&env);
		unsigned long pad = USER_CODE + (w.landing - w.begin);
		x86_vdso_landing_pad = pad;
		ax = run_user(w.begin, w.end);
		x86_vdso_landing_pad = 0;
		memcpy(regs, user_ktest_regs, sizeof(regs));
		unsigned long exit_sp = user_ktest_frame[3];
		user_env_leave(&env);
		KTEST_EXPECT(t, ax == w.ax && regs[1] == w.cx && regs[2] == (w.dx ? w.dx : pad));
		KTEST_EXPECT(t, exit_sp == w.sp);
	}
}
struct step_record {
	int kernel, user;
	unsigned long ip, dr6;
} steps;

// Takes every single step it is shown: the reason bit and the trap flag.
int step_listener(notifier_block *, unsigned long action, void *data)
{
	if (action != DIE_DEBUG)
		return NOTIFY_DONE;
	die_args *a = static_cast<die_args *>(data);
	unsigned long *dr6 = reinterpret_cast<unsigned long *>(a->err);
	if (user_mode(a->regs))
		steps.user++;
	else
		steps.kernel++;
	steps.ip = a->regs->ip;
	steps.dr6 = *dr6;
	*dr6 &= ~0x4000UL;
	a->regs->flags &= ~X86_EFLAGS_TF;
	return NOTIFY_STOP;
}

void single_steps_into_sysenter_are_ignored(ktest *t)
{
	notifier_block nb = { step_listener, nullptr, 0 };
	KTEST_EXPECT(t, register_die_notifier(&nb) == 0);

	// The rule on made-up frames: kernel-mode single steps from the entry
	// up to the end of its flag fixing are dropped; other reasons, other
	// places and user mode still reach the listeners.
	const unsigned long start = reinterpret_cast<unsigned long>(&x86_entry_sysenter);
	const unsigned long end = reinterpret_cast<unsigned long>(x86_entry_sysenter_flags_done);
	KTEST_EXPECT(t, end > start);
	struct {
		unsigned long ip, cs, reason;
		int seen;
		unsigned long dr6_seen;
	} cases[] = {
		{ start, __KERNEL_CS, 0x4000, 0, 0 },
		{ end - 1, __KERNEL_CS, 0x4000, 0, 0 },
		{ end, __KERNEL_CS, 0x4000, 1, 0x4000 },
		{ start - 1, __KERNEL_CS, 0x4000, 1, 0x4000 },
		{ start, __KERNEL_CS, 0x4001, 1, 0x1 },
		{ start, __USER_CS, 0x4000, 1, 0x4000 },
	};
	for (auto &c : cases) {
		pt_regs regs{};
		regs.ip = c.ip;
		regs.cs = c.cs;
		regs.ss = c.cs == __USER_CS ? __USER_DS : __KERNEL_DS;
		regs.flags = X86_EFLAGS_TF | 0x2;
		steps = {};
		asm volatile("movl %0, %%db6" ::"r"(0xffff0ff0UL | c.reason));
		x86_exc_debug(&regs, 0);
		KTEST_EXPECT(t, steps.kernel + steps.user == c.seen);
		if (c.seen)
			KTEST_EXPECT(t, steps.ip == c.ip && steps.dr6 == c.dr6_seen);
		else
			KTEST_EXPECT(t, regs.flags & X86_EFLAGS_TF);
	}

	// The real thing, when the processor has SYSENTER.
	if (boot_cpu_has(X86_FEATURE_SEP)) {
		user_env env;
		user_env_enter(&env);
		unsigned long pad = USER_CODE + (user_snip_sysenter_step_landing - user_snip_sysenter_step);
		x86_vdso_landing_pad = pad;
		steps = {};
		unsigned long ax = run_user(user_snip_sysenter_step, user_snip_sysenter_step_end);
		x86_vdso_landing_pad = 0;
		unsigned long regs[6];
		memcpy(regs, user_ktest_regs, sizeof(regs));
		user_env_leave(&env);
		// No step inside the entry reached anyone; the call ran and its
		// frame kept the user's TF, so the way back was IRET (ecx and edx
		// as they were) and the one step after it was the landing pad's
		// first instruction, in user mode.
		KTEST_EXPECT(t, steps.kernel == 0);
		KTEST_EXPECT(t, ax == static_cast<unsigned long>(-ENOSYS));
		KTEST_EXPECT(t, regs[1] == 0x0bad0bad && regs[2] == 0x0bad0bad);
		KTEST_EXPECT(t, steps.user == 1 && steps.ip == pad + 1 && (steps.dr6 & 0x4000));
	}
	KTEST_EXPECT(t, unregister_die_notifier(&nb) == 0);
}
} // namespace

KTEST_SUITE(entry, { "entry_area_is_mapped_and_live", entry_area_is_mapped_and_live },
	    { "stacks_in_the_area_are_classified", stacks_in_the_area_are_classified },
	    { "external_vectors_reach_their_handlers", external_vectors_reach_their_handlers },
	    { "entry_stack_survives_kernel_entries", entry_stack_survives_kernel_entries },
	    { "espfix_keeps_the_user_high_sp_bits", espfix_keeps_the_user_high_sp_bits },
	    { "failing_iret_reaches_its_handler", failing_iret_reaches_its_handler },
	    { "int80_answers_enosys_and_keeps_registers", int80_answers_enosys_and_keeps_registers },
	    { "user_mode_system_call_round_trip", user_mode_system_call_round_trip },
	    { "espfix_return_keeps_user_sp_high_bits", espfix_return_keeps_user_sp_high_bits },
	    { "user_return_faults_are_recovered", user_return_faults_are_recovered },
	    { "sysenter_round_trip_returns_the_right_way", sysenter_round_trip_returns_the_right_way },
	    { "single_steps_into_sysenter_are_ignored", single_steps_into_sysenter_are_ignored });
} // namespace vorix
