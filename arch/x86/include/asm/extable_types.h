// Exception-table entry types and the helpers that emit entries.
//
// An entry is (faulting instruction, fix-up address, data word), the two
// addresses relative to their own fields. The data word holds the type in
// bits 0-7, a register number in bits 8-11, two clear flags and a signed
// immediate in bits 16-31. Entries are linked to the section of the code
// that holds the instruction ("o"), so the kernel link drops them together
// with an unused function and they never keep one alive.
#pragma once

#define FIXUP_DEFAULT 1
#define FIXUP_FAULT 2
#define FIXUP_UACCESS 3
#define FIXUP_CLEAR_FS 5
#define FIXUP_FPU_RESTORE 6
#define FIXUP_BPF 7
#define FIXUP_WRMSR 8
#define FIXUP_RDMSR 9
#define FIXUP_WRMSR_SAFE 10
#define FIXUP_RDMSR_SAFE 11
#define FIXUP_WRMSR_IN_MCE 12
#define FIXUP_RDMSR_IN_MCE 13
#define FIXUP_DEFAULT_MCE_SAFE 14
#define FIXUP_FAULT_MCE_SAFE 15
#define FIXUP_POP_REG 16
#define FIXUP_IMM_REG 17
#define FIXUP_FAULT_SGX 18
#define FIXUP_UCOPY_LEN 19
#define FIXUP_ZEROPAD 20

#define FIXUP_REG_AX 0
#define FIXUP_REG_CX 1
#define FIXUP_REG_DX 2
#define FIXUP_REG_BX 3
#define FIXUP_REG_SP 4
#define FIXUP_REG_BP 5
#define FIXUP_REG_SI 6
#define FIXUP_REG_DI 7
#define FIXUP_REG_NONE 15

#define FIXUP_FLAG_CLEAR_AX 0x1000
#define FIXUP_FLAG_CLEAR_DX 0x2000

#define FIXUP_DATA(type, reg, imm) ((type) | ((reg) << 8) | ((imm) << 16))

#ifdef __ASSEMBLY__
/* from and to are labels; from must be a symbol in the code's section. */
#define _ASM_EXTABLE_TYPE(from, to, data)                        \
	.pushsection __ex_table, "awo", @progbits, from;         \
	.balign 4;                                               \
	.long (from) - .;                                        \
	.long (to) - .;                                          \
	.long (data);                                            \
	.popsection
#else
#define __ex_stringify_1(x) #x
#define __ex_stringify(x) __ex_stringify_1(x)
// For inline assembly: from and to are label names (use %= to keep them
// unique), data an integer expression the assembler can evaluate.
#define _ASM_EXTABLE_TYPE(from, to, data)                                    \
	"\t.pushsection __ex_table,\"awo\",@progbits," #from "\n"            \
	"\t.balign 4\n"                                                      \
	"\t.long " #from " - .\n"                                            \
	"\t.long " #to " - .\n"                                              \
	"\t.long " __ex_stringify(data) "\n"                                 \
	"\t.popsection\n"
#endif
