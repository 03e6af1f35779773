// The native operations of the replaceable-operations table. Interrupt
// state and TLB flushes act on the executing CPU only; flushing other
// processors and freeing page-table pages after a flush arrive with SMP
// and the address-space code, whose slots stay unset until then.
#include <asm/io.h>
#include <asm/paravirt.h>
#include <vorix/spinlock.h>

namespace vorix {
namespace {
void paravirt_nop_mm(void *) {}
void paravirt_nop_enc(unsigned long, int, bool) {}
u64 native_steal_clock(int) { return 0; }

// With one processor a flush on any set of CPUs is a local flush.
void native_flush_tlb_multi(const unsigned long *, unsigned long, unsigned long) { native_flush_tlb_global(); }
} // namespace

const char *paravirt_platform_name = "bare hardware";
u64 (*pv_steal_clock)(int cpu) = native_steal_clock;

// native_io_delay, the delay slot's default, lives with the legacy port
// timing (platform.cpp): its port is chosen at start-up.
void native_safe_halt() { asm volatile("sti; hlt" ::: "memory"); }
void native_halt() { asm volatile("hlt" ::: "memory"); }

void native_flush_tlb_local()
{
	unsigned long cr3;
	asm volatile("movl %%cr3, %0\n\tmovl %0, %%cr3" : "=r"(cr3) : : "memory");
}

// Global entries survive a CR3 reload; toggling CR4.PGE drops them too.
void native_flush_tlb_global()
{
	unsigned long flags;
	local_irq_save(flags);
	unsigned long cr4;
	asm volatile("movl %%cr4, %0" : "=r"(cr4));
	if (cr4 & 0x80)
		asm volatile("movl %0, %%cr4\n\tmovl %1, %%cr4" ::"r"(cr4 & ~0x80UL), "r"(cr4) : "memory");
	else
		native_flush_tlb_local();
	local_irq_restore(flags);
}

void native_flush_tlb_one_user(unsigned long addr) { asm volatile("invlpg (%0)" ::"r"(addr) : "memory"); }

pv_ops_table pv_ops = {
	native_io_delay,
	native_safe_halt,
	native_halt,
	native_flush_tlb_local,
	native_flush_tlb_global,
	native_flush_tlb_one_user,
	native_flush_tlb_multi,
	nullptr,
	paravirt_nop_mm,
	paravirt_nop_enc,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
};
} // namespace vorix
