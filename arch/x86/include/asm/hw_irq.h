// External interrupt vectors: the per-CPU table from vector to the
// descriptor that serves it, the common dispatch the vector stubs call, and
// the spurious-vector routine for the system-vector range.
#pragma once
#include <asm/irq_stack.h>
#include <asm/ptrace.h>
#include <vorix/types.h>

#define FIRST_EXTERNAL_VECTOR 0x20
#define FIRST_SYSTEM_VECTOR 0xec
#define NR_VECTORS 256
#define IA32_SYSCALL_VECTOR 0x80

extern "C" {
// 224 stubs of 8 bytes, vectors 0x20-0xff in order.
extern const char x86_irq_vector_stubs[];
void x86_irq_dispatch(pt_regs *regs, long vector);
void x86_spurious_interrupt(pt_regs *regs, long vector);
void x86_int80_syscall_entry(pt_regs *regs);
bool x86_sysenter_entry(pt_regs *regs);
void x86_entry_sysenter();
// End of the SYSENTER entry's flag fixing: single steps before it are expected.
extern const char x86_entry_sysenter_flags_done[];
}

namespace vorix {
// The architecture's view of an interrupt descriptor: the flow handler the
// dispatch runs, called with the descriptor.
struct irq_desc {
	void (*handle_irq)(irq_desc *desc);
	void *handler_data;
};

// Vector table entries: a descriptor, null (unused) or one of the markers.
#define VECTOR_UNUSED nullptr
#define VECTOR_SHUTDOWN reinterpret_cast<::vorix::irq_desc *>(-1L)
#define VECTOR_RETRIGGERED reinterpret_cast<::vorix::irq_desc *>(-2L)
extern irq_desc *x86_vector_irq[NR_CPUS][NR_VECTORS];

struct x86_irq_stat {
	u32 nmi_count, apic_timer_irqs, irq_spurious_count;
};
extern x86_irq_stat x86_irq_stats[NR_CPUS];

// Fast system calls: the address in the current task's vDSO where both
// system-call entries return (0 while there is no vDSO).
extern unsigned long x86_vdso_landing_pad;
bool x86_fast_syscall_entry(pt_regs *regs);
bool x86_fast_syscall_body(pt_regs *regs);

// The frame of the interrupt this CPU is handling, or null.
pt_regs *get_irq_regs();
void x86_idt_setup_irq_gates();
// Set by the local APIC code when it runs: end of interrupt, and whether
// a vector is in service.
extern void (*x86_apic_eoi)();
extern bool (*x86_apic_vector_in_service)(unsigned int vector);
} // namespace vorix
