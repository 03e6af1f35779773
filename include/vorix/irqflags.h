// The processor's interrupt flag: the one place that reads, saves, masks
// and restores it. Host builds keep a per-thread stand-in flag so that code
// asking irqs_disabled() sees what its own save/disable calls did.
#pragma once
#include <asm/processor-flags.h>

namespace vorix {
#ifdef __VORIX_HOST__
inline thread_local unsigned long host_eflags = X86_EFLAGS_IF | X86_EFLAGS_FIXED;
inline unsigned long arch_local_save_flags() { return host_eflags; }
inline void arch_local_irq_disable() { host_eflags &= ~(unsigned long)X86_EFLAGS_IF; }
inline void arch_local_irq_enable() { host_eflags |= X86_EFLAGS_IF; }
inline void arch_local_irq_restore(unsigned long flags)
{
	host_eflags = (host_eflags & ~(unsigned long)X86_EFLAGS_IF) | (flags & X86_EFLAGS_IF);
}
#else
inline unsigned long arch_local_save_flags()
{
	unsigned long flags;
	asm volatile("pushfl; popl %0" : "=rm"(flags) : : "memory");
	return flags;
}
inline void arch_local_irq_disable() { asm volatile("cli" ::: "memory"); }
inline void arch_local_irq_enable() { asm volatile("sti" ::: "memory"); }
inline void arch_local_irq_restore(unsigned long flags)
{
	asm volatile("pushl %0; popfl" : : "g"(flags) : "memory", "cc");
}
#endif

inline unsigned long arch_local_irq_save()
{
	unsigned long flags = arch_local_save_flags();
	arch_local_irq_disable();
	return flags;
}
inline bool arch_irqs_disabled_flags(unsigned long flags) { return !(flags & X86_EFLAGS_IF); }
inline bool arch_irqs_disabled() { return arch_irqs_disabled_flags(arch_local_save_flags()); }
} // namespace vorix

#define local_irq_save(flags) ((flags) = ::vorix::arch_local_irq_save())
#define local_irq_restore(flags) ::vorix::arch_local_irq_restore(flags)
#define local_irq_disable() ::vorix::arch_local_irq_disable()
#define local_irq_enable() ::vorix::arch_local_irq_enable()
#define local_save_flags(flags) ((flags) = ::vorix::arch_local_save_flags())
#define irqs_disabled() ::vorix::arch_irqs_disabled()
#define irqs_disabled_flags(flags) ::vorix::arch_irqs_disabled_flags(flags)
