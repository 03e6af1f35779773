// The boot processor's C start-up: the early interrupt descriptor table,
// the sanitised boot-parameters record and the hand-over to the generic
// start-up routine. Runs once, interrupts off, on the initial stack.
#include <asm/cpufeature.h>
#include <asm/page.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/setup.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <vorix/bug.h>
#include <vorix/compiler.h>
#include <vorix/init.h>
#include <vorix/printk.h>
#include <vorix/string.h>

extern "C" {
struct boot_params boot_params;
char boot_command_line[COMMAND_LINE_SIZE];
unsigned long x86_max_pfn_mapped;
unsigned long x86_early_alloc_end;
unsigned long x86_initrd_early_start;
unsigned long x86_initrd_slot_start;
unsigned long x86_initrd_slot_end;
int x86_cpuid_level;
extern unsigned int x86_early_recursion_count;
extern unsigned long x86_initial_page_dir[1024];
extern const char x86_early_exception_stubs[NUM_EXCEPTION_VECTORS][EARLY_IDT_HANDLER_SIZE];
void x86_early_unknown_irq();
[[noreturn]] void x86_boot_start();
void x86_early_fixup(pt_regs *regs, int vector);
void x86_early_unknown_irq_report(unsigned long ip, unsigned long cs, unsigned long flags);
}

namespace vorix {
[[noreturn]] void kernel_start_up();

x86_boot_cpu_id boot_cpu_id;

namespace {
[[noreturn]] void halt_forever()
{
	for (;;)
		asm volatile("cli; hlt");
}

void x86_boot_cpu_identify()
{
	boot_cpu_id.family = 4;
	boot_cpu_id.cpuid_level = x86_cpuid_level;
	if (x86_cpuid_level == -1)
		return;
	u32 a, b, c, d;
	asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0), "c"(0));
	boot_cpu_id.cpuid_level = (int)a;
	memcpy(boot_cpu_id.vendor + 0, &b, 4);
	memcpy(boot_cpu_id.vendor + 4, &d, 4);
	memcpy(boot_cpu_id.vendor + 8, &c, 4);
	if (a == 0)
		return;
	asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
	boot_cpu_id.family = (a >> 8) & 0xf;
	boot_cpu_id.model = (a >> 4) & 0xf;
	boot_cpu_id.stepping = a & 0xf;
	boot_cpu_id.capability0 = d;
}
} // namespace

} // namespace vorix

using namespace vorix;

extern "C" void x86_boot_start()
{
	x86_boot_cpu_identify();

	x86_extable_sort();
	for (int v = 0; v < NUM_EXCEPTION_VECTORS; v++)
		idt_set_intr_gate(v, x86_early_exception_stubs[v], 0);
	for (int v = NUM_EXCEPTION_VECTORS; v < 256; v++)
		idt_set_intr_gate(v, reinterpret_cast<const void *>(x86_early_unknown_irq), 0);
	x86_idt_load();

	// The temporary RAM-disk slots served only code that runs before this.
	for (unsigned long slot = x86_initrd_slot_start; slot && slot < x86_initrd_slot_end; slot += 4) {
		auto *pde = reinterpret_cast<unsigned long *>(slot + __PAGE_OFFSET);
		pde[0] = 0;
		pde[768] = 0;
	}
	asm volatile("mov %%cr3, %%eax; mov %%eax, %%cr3" ::: "eax", "memory");

	if (x86_cpuid_level != -1)
		cr4_init_shadow();

	static u8 scratch[BOOT_PARAMS_SIZE];
	boot_params_sanitize(&boot_params, scratch);
	kernel_start_up();
}

extern "C" void x86_early_fixup(pt_regs *regs, int vector)
{
	if (vector == 2)
		return;
	if (x86_early_recursion_count > 2)
		halt_forever();
	if ((regs->cs & 0xffff) == __KERNEL_CS) {
		if (x86_fixup_exception(regs, vector, regs->orig_ax, 0))
			return;
		if (vector == X86_TRAP_UD && bug_trap_report(regs->ip, regs) == BUG_TRAP_TYPE_WARN) {
			regs->ip += 2;
			return;
		}
	}
	unsigned long cr2;
	asm volatile("mov %%cr2, %0" : "=r"(cr2));
	early_printk("PANIC: early exception 0x%02x IP %lx:%lx error %lx cr2 0x%lx\n", vector,
		     regs->cs, regs->ip, regs->orig_ax, cr2);
	// The processor pushed no sp/ss for a kernel-mode fault: the
	// interrupted stack continues right above its three words.
	pt_regs full = *regs;
	full.sp = reinterpret_cast<unsigned long>(&regs->sp);
	full.ss = __KERNEL_DS;
	x86_dump_regs(&full);
	halt_forever();
}

extern "C" void x86_early_unknown_irq_report(unsigned long ip, unsigned long cs, unsigned long flags)
{
	early_printk("Unknown interrupt or fault at: %p %p %p\n", (void *)flags, (void *)cs, (void *)ip);
}
