// Bits of EFLAGS and of the control and debug registers.
#pragma once

#define X86_EFLAGS_CF 0x00000001u
#define X86_EFLAGS_FIXED 0x00000002u
#define X86_EFLAGS_PF 0x00000004u
#define X86_EFLAGS_AF 0x00000010u
#define X86_EFLAGS_ZF 0x00000040u
#define X86_EFLAGS_SF 0x00000080u
#define X86_EFLAGS_TF 0x00000100u
#define X86_EFLAGS_IF 0x00000200u
#define X86_EFLAGS_DF 0x00000400u
#define X86_EFLAGS_OF 0x00000800u
#define X86_EFLAGS_IOPL 0x00003000u
#define X86_EFLAGS_NT 0x00004000u
#define X86_EFLAGS_RF 0x00010000u
#define X86_EFLAGS_VM 0x00020000u
#define X86_EFLAGS_AC 0x00040000u
#define X86_EFLAGS_VIF 0x00080000u
#define X86_EFLAGS_VIP 0x00100000u
#define X86_EFLAGS_ID 0x00200000u

// Page-fault error code.
#define X86_PF_PROT 0x01u  // protection violation (else: page not present)
#define X86_PF_WRITE 0x02u
#define X86_PF_USER 0x04u
#define X86_PF_RSVD 0x08u  // reserved bit set in an entry
#define X86_PF_INSTR 0x10u // instruction fetch
#define X86_PF_PK 0x20u

// Control register 0.
#define X86_CR0_PE 0x00000001ul
#define X86_CR0_MP 0x00000002ul
#define X86_CR0_EM 0x00000004ul
#define X86_CR0_TS 0x00000008ul
#define X86_CR0_ET 0x00000010ul
#define X86_CR0_NE 0x00000020ul
#define X86_CR0_WP 0x00010000ul
#define X86_CR0_AM 0x00040000ul
#define X86_CR0_NW 0x20000000ul
#define X86_CR0_CD 0x40000000ul
#define X86_CR0_PG 0x80000000ul

// Control register 4.
#define X86_CR4_VME 0x00000001ul
#define X86_CR4_PVI 0x00000002ul
#define X86_CR4_TSD 0x00000004ul
#define X86_CR4_DE 0x00000008ul
#define X86_CR4_PSE 0x00000010ul
#define X86_CR4_PAE 0x00000020ul
#define X86_CR4_MCE 0x00000040ul
#define X86_CR4_PGE 0x00000080ul
#define X86_CR4_PCE 0x00000100ul
#define X86_CR4_OSFXSR 0x00000200ul
#define X86_CR4_OSXMMEXCPT 0x00000400ul
#define X86_CR4_UMIP 0x00000800ul
#define X86_CR4_FSGSBASE 0x00010000ul
#define X86_CR4_PCIDE 0x00020000ul
#define X86_CR4_OSXSAVE 0x00040000ul
#define X86_CR4_SMEP 0x00100000ul
#define X86_CR4_SMAP 0x00200000ul
#define X86_CR4_PKE 0x00400000ul
#define X86_CR4_CET 0x00800000ul
// Bits that stay set once the boot CPU set them.
#define X86_CR4_PINNED_MASK (X86_CR4_SMEP | X86_CR4_SMAP | X86_CR4_UMIP | X86_CR4_FSGSBASE | X86_CR4_CET)

// Debug registers 6 and 7.
#define DR6_RESERVED 0xffff0ff0ul
#define DR6_BS 0x00004000ul // single step
#define DR7_FIXED_1 0x00000400ul
#define DR7_GD 0x00002000ul
