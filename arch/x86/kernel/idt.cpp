// The interrupt descriptor table: one 2048-byte table for all CPUs. The
// start-up code fills it with the early stubs; the debug, breakpoint and
// page-fault gates follow first, the other exception gates at trap_init.
// Written only at start-up, with interrupts off.
#include <asm/hw_irq.h>
#include <asm/segment.h>
#include <asm/traps.h>
#include <vorix/compiler.h>

extern "C" {
// (vector, stub) pairs, ended by vector -1.
extern const vorix::u32 x86_exception_gates[];
void x86_entry_int80();
}

namespace vorix {
__aligned(4096) gate_desc idt_table[256];

namespace {
// Where the processor reads the table: the table itself until the
// read-only alias in the entry area is mapped.
unsigned long idt_address;

struct __packed desc_ptr {
	u16 size;
	u32 address;
};

void install_from_table(bool early)
{
	for (const u32 *g = x86_exception_gates; g[0] != 0xffffffffu; g += 2) {
		int vector = (int)g[0];
		bool early_gate = vector == X86_TRAP_DB || vector == X86_TRAP_BP || vector == X86_TRAP_PF;
		if (early_gate != early)
			continue;
		// Breakpoint and overflow may be raised from user mode.
		int dpl = (vector == X86_TRAP_BP || vector == X86_TRAP_OF) ? 3 : 0;
		idt_set_intr_gate(vector, reinterpret_cast<const void *>(g[1]), dpl);
	}
}
} // namespace

void idt_set_intr_gate(int vector, const void *handler, int dpl)
{
	u32 addr = reinterpret_cast<u32>(handler);
	idt_table[vector].a = (__KERNEL_CS << 16) | (addr & 0xffff);
	idt_table[vector].b = (addr & 0xffff0000) | 0x8e00 | ((u32)dpl << 13);
}

void idt_set_task_gate(int vector, unsigned int selector)
{
	idt_table[vector].a = selector << 16;
	idt_table[vector].b = 0x8500;
}

void x86_idt_load()
{
	u32 address = idt_address ? idt_address : reinterpret_cast<u32>(idt_table);
	desc_ptr idt = { sizeof(idt_table) - 1, address };
	asm volatile("lidt %0" ::"m"(idt));
}

void x86_idt_set_address(unsigned long address) { idt_address = address; }

void x86_idt_invalidate()
{
	desc_ptr idt = { 0, 0 };
	asm volatile("lidt %0" ::"m"(idt));
}

void x86_idt_setup_early_traps()
{
	install_from_table(true);
	x86_idt_load();
}

void x86_idt_setup_traps()
{
	install_from_table(false);
	x86_idt_setup_irq_gates();
	// System calls come from user mode.
	idt_set_intr_gate(IA32_SYSCALL_VECTOR, reinterpret_cast<const void *>(&x86_entry_int80), 3);
}
} // namespace vorix
