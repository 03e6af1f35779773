// Exception-table fix-ups: when a kernel instruction with an entry faults,
// the trap handlers call x86_fixup_exception, which edits the register
// frame by the entry's type so that execution resumes at the fix-up
// address with the right result registers.
//
// The table is sorted once at start-up (the link keeps entries in link
// order, not address order); lookups are a binary search. The one-time
// reports use plain flags: at worst two CPUs print the same report.
#include <asm/extable_types.h>
#include <asm/page.h>
#include <asm/traps.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/extable.h>
#include <vorix/printk.h>

extern "C" {
extern vorix::exception_table_entry __start___ex_table[];
extern vorix::exception_table_entry __stop___ex_table[];
}

namespace vorix {
void x86_show_regs_call_trace(pt_regs *regs);

namespace {
bool rdmsr_warned, wrmsr_warned, uaccess_gp_warned, bad_reg_warned;
unsigned long discarded_register;

const exception_table_entry *lookup(unsigned long ip)
{
	return extable_search(__start___ex_table, (size_t)(__stop___ex_table - __start___ex_table), ip);
}

// Frame slot of register number 0-11 (ax cx dx bx sp bp si di ds es fs gs).
unsigned long *reg_slot(pt_regs *regs, unsigned int reg)
{
	switch (reg) {
	case 0: return &regs->ax;
	case 1: return &regs->cx;
	case 2: return &regs->dx;
	case 3: return &regs->bx;
	case 4: return &regs->sp;
	case 5: return &regs->bp;
	case 6: return &regs->si;
	case 7: return &regs->di;
	case 8: return &regs->ds;
	case 9: return &regs->es;
	case 10: return &regs->fs;
	case 11: return &regs->gs;
	}
	if (!bad_reg_warned) {
		bad_reg_warned = true;
		printk(KERN_WARNING "exception fix-up names no register (%u)\n", reg);
	}
	return &discarded_register;
}

int fixup_continue(const exception_table_entry *e, pt_regs *regs)
{
	u32 data = (u32)e->data;
	if (data & FIXUP_FLAG_CLEAR_AX)
		regs->ax = 0;
	if (data & FIXUP_FLAG_CLEAR_DX)
		regs->dx = 0;
	regs->ip = ex_fixup_addr(e);
	return 1;
}

int fixup_msr(const exception_table_entry *e, pt_regs *regs, bool write, bool checked, unsigned int reg)
{
	if (!checked && write && !wrmsr_warned) {
		wrmsr_warned = true;
		printk(KERN_WARNING "unchecked MSR access error: WRMSR to 0x%x (tried to write 0x%08x%08x) at rIP: 0x%lx (%pS)\n",
		       (unsigned int)regs->cx, (unsigned int)regs->dx, (unsigned int)regs->ax, regs->ip,
		       reinterpret_cast<void *>(regs->ip));
		x86_show_regs_call_trace(regs);
	}
	if (!checked && !write && !rdmsr_warned) {
		rdmsr_warned = true;
		printk(KERN_WARNING "unchecked MSR access error: RDMSR from 0x%x at rIP: 0x%lx (%pS)\n",
		       (unsigned int)regs->cx, regs->ip, reinterpret_cast<void *>(regs->ip));
		x86_show_regs_call_trace(regs);
	}
	if (!write)
		regs->ax = regs->dx = 0;
	if (checked)
		*reg_slot(regs, reg) = (unsigned long)-EIO;
	return fixup_continue(e, regs);
}
} // namespace

void x86_extable_sort()
{
	extable_sort(__start___ex_table, __stop___ex_table);
}

int x86_fixup_type(unsigned long ip)
{
	const exception_table_entry *e = lookup(ip);
	return e ? (u32)e->data & 0xff : 0;
}

int x86_fixup_exception(pt_regs *regs, int trapnr, unsigned long error_code, unsigned long fault_addr)
{
	const exception_table_entry *e = lookup(regs->ip);
	if (!e)
		return 0;
	u32 data = (u32)e->data;
	unsigned int type = data & 0xff;
	unsigned int reg = (data >> 8) & 0xf;
	long imm = (long)(s32)data >> 16;

	switch (type) {
	case FIXUP_DEFAULT:
	case FIXUP_DEFAULT_MCE_SAFE:
		return fixup_continue(e, regs);
	case FIXUP_FAULT:
	case FIXUP_FAULT_MCE_SAFE:
		regs->ax = (unsigned long)trapnr;
		return fixup_continue(e, regs);
	case FIXUP_FAULT_SGX:
		regs->ax = (unsigned long)trapnr | 0x40000000;
		return fixup_continue(e, regs);
	case FIXUP_UCOPY_LEN:
		regs->cx = (unsigned long)imm * regs->cx + *reg_slot(regs, reg);
		[[fallthrough]];
	case FIXUP_UACCESS:
		if (trapnr == X86_TRAP_GP && !uaccess_gp_warned) {
			uaccess_gp_warned = true;
			printk(KERN_WARNING "General protection fault in user access. Non-canonical address?\n");
		}
		return fixup_continue(e, regs);
	case FIXUP_CLEAR_FS:
		asm volatile("movl %0, %%fs" ::"r"(0));
		return fixup_continue(e, regs);
	case FIXUP_BPF:
		return 0;
	case FIXUP_WRMSR:
		return fixup_msr(e, regs, true, false, reg);
	case FIXUP_RDMSR:
		return fixup_msr(e, regs, false, false, reg);
	case FIXUP_WRMSR_SAFE:
		return fixup_msr(e, regs, true, true, reg);
	case FIXUP_RDMSR_SAFE:
		return fixup_msr(e, regs, false, true, reg);
	case FIXUP_POP_REG:
		regs->sp += 4;
		[[fallthrough]];
	case FIXUP_IMM_REG:
		*reg_slot(regs, reg) = (unsigned long)imm;
		return fixup_continue(e, regs);
	}
	// FPU restore, zero-padding loads and machine-check reads arrive with
	// their subsystems; until then their entries cannot exist.
	BUG();
}

// Reads byte by byte, each load with a fault entry, so an unmapped page
// ends the copy instead of faulting the kernel.
int copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	u8 *d = static_cast<u8 *>(dst);
	const u8 *s = static_cast<const u8 *>(src);
	if ((unsigned long)src < TASK_SIZE)
		return -EFAULT;
	for (size_t i = 0; i < size; i++) {
		int err;
		u8 v;
		asm volatile(".Lnofault%=:\tmovb (%2), %1\n"
			     "\txorl %0, %0\n"
			     ".Lnofault_end%=:\n" _ASM_EXTABLE_TYPE(.Lnofault%=, .Lnofault_end%=,
								    FIXUP_DATA(FIXUP_IMM_REG, FIXUP_REG_AX, -14))
			     : "=a"(err), "=q"(v)
			     : "r"(s + i));
		if (err)
			return -EFAULT;
		d[i] = v;
	}
	return 0;
}
} // namespace vorix
