// Replaceable low-level operations. On bare hardware every slot holds the
// native routine; guest support may replace slots once, at start-up, before
// other processors run. Slot order is fixed (call sites name slots by
// number); unset slots are null.
#pragma once
#include <vorix/types.h>

namespace vorix {
struct pv_ops_table {
	void (*io_delay)();		      // 0 cpu.io_delay
	void (*safe_halt)();		      // 1 irq.safe_halt
	void (*halt)();			      // 2 irq.halt
	void (*flush_tlb_user)();	      // 3 mmu.flush_tlb_user
	void (*flush_tlb_kernel)();	      // 4 mmu.flush_tlb_kernel
	void (*flush_tlb_one_user)(unsigned long addr); // 5 mmu.flush_tlb_one_user
	void (*flush_tlb_multi)(const unsigned long *cpumask, unsigned long start, unsigned long end); // 6
	void (*tlb_remove_table)(void *tlb, void *table); // 7 mmu.tlb_remove_table
	void (*exit_mmap)(void *mm);	      // 8 mmu.exit_mmap
	void (*notify_page_enc_status_changed)(unsigned long pfn, int npages, bool enc); // 9
	void (*queued_spin_lock_slowpath)(void *lock, u32 val); // 10
	void (*queued_spin_unlock)(void *lock); // 11
	void (*wait)(u8 *ptr, u8 val);	      // 12
	void (*kick)(int cpu);		      // 13
	bool (*vcpu_is_preempted)(long cpu);  // 14
};
extern pv_ops_table pv_ops;
extern const char *paravirt_platform_name;
// The steal-clock hook: nanoseconds of this CPU's time spent elsewhere.
extern u64 (*pv_steal_clock)(int cpu);

// Native routines (also the defaults of the slots).
void native_io_delay();
void native_safe_halt();
void native_halt();
void native_flush_tlb_local();
void native_flush_tlb_global();
void native_flush_tlb_one_user(unsigned long addr);
} // namespace vorix
