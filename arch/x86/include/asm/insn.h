// Instruction decoder: splits one x86 instruction held in a byte buffer
// into legacy prefixes, opcode, ModRM, SIB, displacement and immediates,
// and computes its length. It does not execute or validate semantics.
//
// The decoder is lazy: each step runs the steps before it and records that
// it ran, so a caller can ask for just the prefixes or just the opcode. At
// most 15 bytes are ever read; running past the buffer gives -ENODATA.
//
// Each opcode byte has a 32-bit attribute word (INAT_* below) from the
// opcode tables: the one-byte map, the 0x0f, 0x0f 0x38 and 0x0f 0x3a maps
// and the groups whose members differ in their operands. Encodings behind
// a VEX or EVEX prefix are refused with -EINVAL (nothing this kernel
// decodes uses them), and 64-bit mode is refused the same way.
#pragma once
#include <vorix/types.h>

// Attribute word.
#define INAT_PFX_MASK 0xfu
enum {
	INAT_PFX_OPNDSZ = 1, INAT_PFX_REPE, INAT_PFX_REPNE, INAT_PFX_LOCK, INAT_PFX_CS, INAT_PFX_DS,
	INAT_PFX_ES, INAT_PFX_FS, INAT_PFX_GS, INAT_PFX_SS, INAT_PFX_ADDRSZ, INAT_PFX_REX, INAT_PFX_VEX2,
	INAT_PFX_VEX3, INAT_PFX_EVEX,
};
#define INAT_LSTPFX_MAX 3
#define INAT_LGCPFX_MAX 11
#define INAT_ESC_OFFS 4
#define INAT_ESC_MASK (3u << INAT_ESC_OFFS)
#define INAT_GRP_OFFS 6
#define INAT_GRP_MASK (0x1fu << INAT_GRP_OFFS)
#define INAT_IMM_OFFS 11
#define INAT_IMM_MASK (7u << INAT_IMM_OFFS)
enum { INAT_IMM_BYTE = 1, INAT_IMM_WORD, INAT_IMM_DWORD, INAT_IMM_QWORD, INAT_IMM_PTR, INAT_IMM_VWORD32, INAT_IMM_VWORD };
#define INAT_MODRM (1u << 14)
#define INAT_FORCE64 (1u << 15)
#define INAT_SCNDIMM (1u << 16)
#define INAT_MOFFSET (1u << 17)
#define INAT_VARIANT (1u << 18)
#define INAT_VEXOK (1u << 19)
#define INAT_VEXONLY (1u << 20)
#define INAT_EVEXONLY (1u << 21)

namespace vorix {
using insn_attr_t = u32;

struct insn_field {
	union {
		s32 value;
		u8 bytes[4];
	};
	u8 got;
	u8 nbytes;
};

struct insn {
	insn_field prefixes; // bytes[0..3] distinct prefixes, [3] the last one; nbytes counts all
	insn_field rex_prefix;
	insn_field vex_prefix;
	insn_field opcode;
	insn_field modrm;
	insn_field sib;
	insn_field displacement;
	insn_field immediate1;
	insn_field immediate2;
	int emulate_prefix_size;
	insn_attr_t attr;
	u8 opnd_bytes;
	u8 addr_bytes;
	u8 length;
	u8 x86_64;
	const u8 *kaddr;
	const u8 *end_kaddr;
	const u8 *next_byte;
};

#define MAX_INSN_SIZE 15
enum insn_mode { INSN_MODE_32 = 0, INSN_MODE_64 = 1, INSN_MODE_KERN = 2 };

inline u8 x86_modrm_mod(u8 modrm) { return modrm >> 6; }
inline u8 x86_modrm_reg(u8 modrm) { return (modrm >> 3) & 7; }
inline u8 x86_modrm_rm(u8 modrm) { return modrm & 7; }
inline u8 x86_sib_scale(u8 sib) { return sib >> 6; }
inline u8 x86_sib_index(u8 sib) { return (sib >> 3) & 7; }
inline u8 x86_sib_base(u8 sib) { return sib & 7; }

void insn_setup(insn *in, const void *kaddr, int buf_len, int x86_64);
int insn_decode_prefixes(insn *in);
int insn_decode_opcode(insn *in);
int insn_decode_modrm(insn *in);
int insn_decode_sib(insn *in);
int insn_decode_displacement(insn *in);
int insn_decode_immediate(insn *in);
int insn_decode_length(insn *in);
int insn_decode_bytes(insn *in, const void *kaddr, int buf_len, insn_mode m);
bool insn_is_rip_relative(insn *in);
bool insn_rep_prefix_present(insn *in);
bool insn_has_emulate_prefix(const insn *in);

// What a memory-mapped I/O access does, for emulating it; *bytes gets the
// access size.
enum insn_mmio_type {
	INSN_MMIO_DECODE_FAILED, INSN_MMIO_WRITE, INSN_MMIO_WRITE_IMM, INSN_MMIO_READ,
	INSN_MMIO_READ_ZERO_EXTEND, INSN_MMIO_READ_SIGN_EXTEND, INSN_MMIO_MOVS,
};
insn_mmio_type insn_mmio_access_kind(insn *in, int *bytes);

// Attribute lookups.
insn_attr_t inat_opcode_attr(u8 opcode);
insn_attr_t inat_escape_attr(u8 opcode, int lpfx_id, insn_attr_t esc_attr);
insn_attr_t inat_group_attr(u8 modrm, int lpfx_id, insn_attr_t grp_attr);
int inat_last_prefix_id(u8 prefix);
} // namespace vorix
