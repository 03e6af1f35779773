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
// The vector table points at the generic layer's descriptors; the dispatch
// runs a descriptor's flow handler.
struct irq_descriptor;
using irq_desc = irq_descriptor;

// Vector table entries: a descriptor, null (unused) or one of the markers.
#define VECTOR_UNUSED nullptr
#define VECTOR_SHUTDOWN reinterpret_cast<::vorix::irq_desc *>(-1L)
#define VECTOR_RETRIGGERED reinterpret_cast<::vorix::irq_desc *>(-2L)
using vector_irq_t = irq_desc *[NR_VECTORS];
// Per-CPU variables (reached through per_cpu()): the vector table...
extern vector_irq_t vector_irq;
// ...of `cpu`.
irq_desc **x86_vector_table(unsigned int cpu);

// Per-CPU interrupt statistics, in /proc/interrupts order of their sources.
struct x86_irq_stat {
	u32 nmi_count;
	u32 apic_timer_irqs;
	u32 irq_spurious_count;
	u32 icr_read_retry_count;
	u32 kvm_posted_intr_ipis;
	u32 kvm_posted_intr_wakeup_ipis;
	u32 kvm_posted_intr_nested_ipis;
	u32 x86_platform_ipis;
	u32 apic_perf_irqs;
	u32 apic_irq_work_irqs;
	u32 irq_resched_count;
	u32 irq_call_count;
	u32 irq_tlb_count;
	u32 irq_thermal_count;
	u32 irq_threshold_count;
	u32 irq_deferred_error_count;
	u32 irq_hv_callback_count;
};
extern x86_irq_stat irq_stat; // per CPU
// Machine-check counters live with the machine-check code.
extern u32 mce_exception_count, mce_poll_count; // per CPU
// Erroneous interrupts (APIC errors, spurious 8259 lines) and level
// interrupts the IO-APIC delivered as edge.
extern unsigned int x86_irq_err_count;

// Handlers of the system vectors (0xec-0xff), entered with hard-interrupt
// accounting around them; a vector without one goes to the spurious routine.
using sysvec_handler_t = void (*)(pt_regs *regs);
void sysvec_install(unsigned int vector, sysvec_handler_t handler);
void x86_sysvec_setup();
// Platform-IPI callback and the posted-interrupt wake-up handler.
extern void (*x86_platform_ipi_callback)();
extern bool x86_hv_callback_installed;
void kvm_set_posted_intr_wakeup_handler(void (*handler)());
// Set when the thermal driver takes the thermal vector.
extern void (*thermal_vector_handler)();

struct seq_file;
void x86_show_interrupts(seq_file *p, int prec);
u64 x86_cpu_irq_stat_total(unsigned int cpu);
u64 x86_irq_stat_total();
void x86_fixup_irqs();
// Set by the generic interrupt layer: move every line off a dying CPU, and
// re-send a descriptor's interrupt under its lock (true when it could).
extern void (*irq_migrate_off_dying_cpu_hook)();
extern bool (*irq_retrigger_hook)(irq_desc *desc);
void ack_bad_irq(unsigned int irq);

// Fast system calls: the address in the current task's vDSO where both
// system-call entries return (0 while there is no vDSO).
extern unsigned long x86_vdso_landing_pad;
bool x86_fast_syscall_entry(pt_regs *regs);
bool x86_fast_syscall_body(pt_regs *regs);

// The frame of the interrupt this CPU is handling, or null.
pt_regs *get_irq_regs();
void x86_idt_setup_irq_gates();
} // namespace vorix
