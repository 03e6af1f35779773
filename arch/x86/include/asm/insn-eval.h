// Operands of a decoded instruction in the context of a register frame:
// the frame slot a register operand names, and the linear address of a
// memory operand with the segment base and limit from the descriptor
// tables. Every failure is a return value: -1 (as an address), -EINVAL,
// or -EDOM for "no register" (a displacement-only form).
#pragma once
#include <asm/insn.h>
#include <asm/ptrace.h>

namespace vorix {
enum insn_seg { INAT_SEG_REG_DEFAULT = 0, INAT_SEG_REG_IGNORE, INAT_SEG_REG_CS, INAT_SEG_REG_SS,
		INAT_SEG_REG_DS, INAT_SEG_REG_ES, INAT_SEG_REG_FS, INAT_SEG_REG_GS };

// Where descriptors of the global table are read: this CPU's table
// (SGDT) by default; tests install their own. Returns the table and its
// limit, or null.
using insn_gdt_source_t = const u8 *(*)(unsigned int *limit);
extern insn_gdt_source_t insn_gdt_source;

bool insn_get_descriptor(u16 sel, u8 desc[8]);
unsigned long insn_segment_base(pt_regs *regs, int seg_reg_idx);
int insn_get_seg_base_limit(insn *in, pt_regs *regs, int regoff, unsigned long *base, unsigned long *limit);
int insn_modrm_rm_slot(insn *in, pt_regs *regs);
int insn_modrm_reg_slot(insn *in, pt_regs *regs);
unsigned long *insn_modrm_reg_address(insn *in, pt_regs *regs);
void *insn_operand_linear_address(insn *in, pt_regs *regs);
// The code segment's default sizes packed as (address size << 4) |
// operand size: 0x22, 0x44 or 0x84; -EINVAL when CS names no usable code
// segment.
int insn_code_segment_sizes(pt_regs *regs);
// CS base + ip.
int insn_linear_ip(pt_regs *regs, unsigned long *ip);
} // namespace vorix
