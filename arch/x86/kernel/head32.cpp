// The boot processor's C start-up: the early interrupt descriptor table,
// the sanitised boot-parameters record and the hand-over to the generic
// start-up routine. Runs once, interrupts off, on the initial stack.
#include <asm/page.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/setup.h>
#include <vorix/compiler.h>
#include <vorix/init.h>
#include <vorix/printk.h>
#include <vorix/string.h>

extern "C" {
struct boot_params boot_params;
unsigned long x86_cr4_shadow;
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
struct __packed desc_ptr {
	u16 size;
	u32 address;
};
[[noreturn]] void kernel_start_up();

x86_boot_cpu_id boot_cpu_id;

namespace {
struct gate_desc {
	u32 a, b;
};
__aligned(PAGE_SIZE) gate_desc idt_table[256];

void set_intr_gate(int vector, const void *handler)
{
	u32 addr = reinterpret_cast<u32>(handler);
	idt_table[vector].a = (__KERNEL_CS << 16) | (addr & 0xffff);
	idt_table[vector].b = (addr & 0xffff0000) | 0x8e00;
}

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

	for (int v = 0; v < NUM_EXCEPTION_VECTORS; v++)
		set_intr_gate(v, x86_early_exception_stubs[v]);
	for (int v = NUM_EXCEPTION_VECTORS; v < 256; v++)
		set_intr_gate(v, reinterpret_cast<const void *>(x86_early_unknown_irq));
	desc_ptr idt = { sizeof(idt_table) - 1, reinterpret_cast<u32>(idt_table) };
	asm volatile("lidt %0" ::"m"(idt));

	// The temporary RAM-disk slots served only code that runs before this.
	for (unsigned long slot = x86_initrd_slot_start; slot && slot < x86_initrd_slot_end; slot += 4) {
		auto *pde = reinterpret_cast<unsigned long *>(slot + __PAGE_OFFSET);
		pde[0] = 0;
		pde[768] = 0;
	}
	asm volatile("mov %%cr3, %%eax; mov %%eax, %%cr3" ::: "eax", "memory");

	if (x86_cpuid_level != -1)
		asm volatile("mov %%cr4, %0" : "=r"(x86_cr4_shadow));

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
	unsigned long cr2;
	asm volatile("mov %%cr2, %0" : "=r"(cr2));
	early_printk("PANIC: early exception 0x%02x IP %lx:%lx error %lx cr2 0x%lx\n", vector,
		     regs->cs, regs->ip, regs->orig_ax, cr2);
	early_printk("EAX: %08lx EBX: %08lx ECX: %08lx EDX: %08lx\n", regs->ax, regs->bx, regs->cx,
		     regs->dx);
	early_printk("ESI: %08lx EDI: %08lx EBP: %08lx EFLAGS: %08lx\n", regs->si, regs->di, regs->bp,
		     regs->flags);
	halt_forever();
}

extern "C" void x86_early_unknown_irq_report(unsigned long ip, unsigned long cs, unsigned long flags)
{
	early_printk("Unknown interrupt or fault at: %p %p %p\n", (void *)flags, (void *)cs, (void *)ip);
}
