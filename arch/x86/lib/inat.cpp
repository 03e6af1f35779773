// Opcode attribute tables for the instruction decoder: one word per
// opcode byte of the one-byte map, of the 0x0f map and of the three-byte
// maps, and the group members that differ from their group's common
// attributes. The words are computed from the opcode map's rules at
// compile time, so each map is a short list of exceptions rather than 256
// hand-written entries.
#include <asm/insn.h>

namespace vorix {
namespace {
constexpr insn_attr_t imm(unsigned int cls) { return cls << INAT_IMM_OFFS; }
constexpr insn_attr_t esc(unsigned int n) { return n << INAT_ESC_OFFS; }
constexpr insn_attr_t grp(unsigned int n) { return n << INAT_GRP_OFFS; }

// Groups whose members differ: test with an immediate in group 3.
enum { GRP3_1 = 1, GRP3_2 = 2, GRP_OTHER = 3 };

constexpr insn_attr_t one_byte(unsigned int b)
{
	// ALU rows 0x00-0x3f: 0-3 ModRM forms, 4 AL,Ib, 5 eAX,Iz, 6/7 push/pop
	// segment, prefixes, BCD adjustments; 0x0f escapes.
	if (b < 0x40) {
		switch (b) {
		case 0x0f: return esc(1);
		case 0x26: return INAT_PFX_ES;
		case 0x2e: return INAT_PFX_CS;
		case 0x36: return INAT_PFX_SS;
		case 0x3e: return INAT_PFX_DS;
		}
		switch (b & 7) {
		case 0: case 1: case 2: case 3: return INAT_MODRM;
		case 4: return imm(INAT_IMM_BYTE);
		case 5: return imm(INAT_IMM_VWORD32);
		default: return 0;
		}
	}
	if (b < 0x50)
		return INAT_PFX_REX; // inc/dec in 32-bit mode; REX only in 64-bit mode
	if (b < 0x60)
		return INAT_FORCE64;
	if (b >= 0x70 && b < 0x80)
		return imm(INAT_IMM_BYTE);
	if (b >= 0x84 && b < 0x8f)
		return INAT_MODRM;
	if (b >= 0xb0 && b < 0xb8)
		return imm(INAT_IMM_BYTE);
	if (b >= 0xb8 && b < 0xc0)
		return imm(INAT_IMM_VWORD);
	if (b >= 0xd8 && b < 0xe0)
		return INAT_MODRM; // x87
	if (b >= 0xe0 && b < 0xe8)
		return imm(INAT_IMM_BYTE);
	switch (b) {
	case 0x62: return INAT_MODRM | INAT_PFX_EVEX; // bound
	case 0x63: return INAT_MODRM;
	case 0x64: return INAT_PFX_FS;
	case 0x65: return INAT_PFX_GS;
	case 0x66: return INAT_PFX_OPNDSZ;
	case 0x67: return INAT_PFX_ADDRSZ;
	case 0x68: return imm(INAT_IMM_VWORD32) | INAT_FORCE64;
	case 0x69: return INAT_MODRM | imm(INAT_IMM_VWORD32);
	case 0x6a: return imm(INAT_IMM_BYTE) | INAT_FORCE64;
	case 0x6b: return INAT_MODRM | imm(INAT_IMM_BYTE);
	case 0x80: case 0x82: case 0x83: return INAT_MODRM | imm(INAT_IMM_BYTE) | grp(GRP_OTHER);
	case 0x81: return INAT_MODRM | imm(INAT_IMM_VWORD32) | grp(GRP_OTHER);
	case 0x8f: return INAT_MODRM | grp(GRP_OTHER) | INAT_FORCE64;
	case 0x9a: return imm(INAT_IMM_PTR);
	case 0xa0: case 0xa1: case 0xa2: case 0xa3: return INAT_MOFFSET;
	case 0xa8: return imm(INAT_IMM_BYTE);
	case 0xa9: return imm(INAT_IMM_VWORD32);
	case 0xc0: case 0xc1: return INAT_MODRM | imm(INAT_IMM_BYTE) | grp(GRP_OTHER);
	case 0xc2: return imm(INAT_IMM_WORD) | INAT_FORCE64;
	case 0xc4: return INAT_MODRM | INAT_PFX_VEX3; // les
	case 0xc5: return INAT_MODRM | INAT_PFX_VEX2; // lds
	case 0xc6: return INAT_MODRM | imm(INAT_IMM_BYTE) | grp(GRP_OTHER);
	case 0xc7: return INAT_MODRM | imm(INAT_IMM_VWORD32) | grp(GRP_OTHER);
	case 0xc8: return imm(INAT_IMM_WORD) | INAT_SCNDIMM; // enter
	case 0xca: return imm(INAT_IMM_WORD);
	case 0xcd: return imm(INAT_IMM_BYTE);
	case 0xd0: case 0xd1: case 0xd2: case 0xd3: return INAT_MODRM | grp(GRP_OTHER);
	case 0xd4: case 0xd5: return imm(INAT_IMM_BYTE);
	case 0xe8: return imm(INAT_IMM_VWORD32) | INAT_FORCE64;
	case 0xe9: return imm(INAT_IMM_VWORD32) | INAT_FORCE64;
	case 0xea: return imm(INAT_IMM_PTR);
	case 0xeb: return imm(INAT_IMM_BYTE) | INAT_FORCE64;
	case 0xf0: return INAT_PFX_LOCK;
	case 0xf2: return INAT_PFX_REPNE;
	case 0xf3: return INAT_PFX_REPE;
	case 0xf6: return INAT_MODRM | grp(GRP3_1);
	case 0xf7: return INAT_MODRM | grp(GRP3_2);
	case 0xfe: return INAT_MODRM | grp(GRP_OTHER);
	case 0xff: return INAT_MODRM | grp(GRP_OTHER);
	}
	return 0;
}

// The 0x0f map: nearly everything takes a ModRM byte.
constexpr insn_attr_t two_byte(unsigned int b)
{
	switch (b) {
	case 0x38: return esc(2);
	case 0x3a: return esc(3);
	// System instructions and others without operands.
	case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0a: case 0x0b: case 0x0c:
	case 0x0e: case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37:
	case 0x39: case 0x3b: case 0x3c: case 0x3d: case 0x3e: case 0x3f: case 0x77: case 0xa0: case 0xa1:
	case 0xa2: case 0xa8: case 0xa9: case 0xaa:
		return 0;
	case 0x0f: return INAT_MODRM | imm(INAT_IMM_BYTE); // 3DNow! suffix byte
	case 0x70: case 0x71: case 0x72: case 0x73: case 0xa4: case 0xac: case 0xba: case 0xc2: case 0xc4:
	case 0xc5: case 0xc6:
		return INAT_MODRM | imm(INAT_IMM_BYTE);
	}
	if (b >= 0x80 && b < 0x90)
		return imm(INAT_IMM_VWORD32) | INAT_FORCE64; // jcc rel
	if (b >= 0xc8 && b < 0xd0)
		return 0; // bswap
	return INAT_MODRM;
}

template <insn_attr_t (*F)(unsigned int)>
struct table {
	insn_attr_t w[256];
	constexpr table() : w()
	{
		for (unsigned int i = 0; i < 256; i++)
			w[i] = F(i);
	}
};

constexpr insn_attr_t three_byte_38(unsigned int) { return INAT_MODRM; }
constexpr insn_attr_t three_byte_3a(unsigned int) { return INAT_MODRM | imm(INAT_IMM_BYTE); }

constexpr table<one_byte> primary;
constexpr table<two_byte> escape1;
constexpr table<three_byte_38> escape2;
constexpr table<three_byte_3a> escape3;

// Group members by ModRM reg: test Eb,Ib and Ev,Iz in group 3.
constexpr insn_attr_t group3_1[8] = { imm(INAT_IMM_BYTE), imm(INAT_IMM_BYTE) };
constexpr insn_attr_t group3_2[8] = { imm(INAT_IMM_VWORD32), imm(INAT_IMM_VWORD32) };
} // namespace

insn_attr_t inat_opcode_attr(u8 opcode) { return primary.w[opcode]; }

insn_attr_t inat_escape_attr(u8 opcode, int, insn_attr_t esc_attr)
{
	switch ((esc_attr & INAT_ESC_MASK) >> INAT_ESC_OFFS) {
	case 1: return escape1.w[opcode];
	case 2: return escape2.w[opcode];
	case 3: return escape3.w[opcode];
	}
	return 0;
}

// A group without a member table keeps its common attributes.
insn_attr_t inat_group_attr(u8 modrm, int, insn_attr_t grp_attr)
{
	insn_attr_t common = grp_attr & ~INAT_GRP_MASK;
	switch ((grp_attr & INAT_GRP_MASK) >> INAT_GRP_OFFS) {
	case GRP3_1: return common | group3_1[x86_modrm_reg(modrm)];
	case GRP3_2: return common | group3_2[x86_modrm_reg(modrm)];
	}
	return common;
}

int inat_last_prefix_id(u8 prefix)
{
	int id = (int)(inat_opcode_attr(prefix) & INAT_PFX_MASK);
	return id > INAT_LSTPFX_MAX ? 0 : id;
}
} // namespace vorix
