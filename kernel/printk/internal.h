// Internals shared by the kernel log's front end, record ring and consoles.
//
// Interrupt masking is done directly on the processor in the kernel and is a
// no-op in host builds (where only one thread writes the log in a test).
#pragma once
#include <vorix/types.h>

namespace vorix {
#ifdef __VORIX_HOST__
inline unsigned long printk_irq_save() { return 0; }
inline void printk_irq_restore(unsigned long) {}
#else
inline unsigned long printk_irq_save()
{
	unsigned long flags;
	asm volatile("pushfl; popl %0; cli" : "=r"(flags) : : "memory");
	return flags;
}
inline void printk_irq_restore(unsigned long flags)
{
	asm volatile("pushl %0; popfl" : : "g"(flags) : "memory", "cc");
}
#endif
} // namespace vorix
