// Effective and linear addresses of a decoded instruction's memory
// operand against a register frame (interface in asm/insn-eval.h).
//
// Register numbers follow the processor's encoding (ax cx dx bx sp bp si
// di, then ds es fs gs); segment selectors are read as 16-bit values from
// the frame (whose cs word carries entry markers in its high half), and
// GS from the live register. There is no local descriptor table, so
// selectors naming one resolve to nothing.
#include <asm/insn-eval.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/string.h>

namespace vorix {
namespace {
#ifndef __VORIX_HOST__
struct __attribute__((packed)) desc_ptr {
	u16 limit;
	u32 base;
};

const u8 *native_gdt(unsigned int *limit)
{
	desc_ptr p;
	asm volatile("sgdt %0" : "=m"(p));
	*limit = p.limit;
	return reinterpret_cast<const u8 *>(p.base);
}
#else
const u8 *native_gdt(unsigned int *) { return nullptr; }
#endif

constexpr int REG_SLOTS[12] = {
	offsetof(pt_regs, ax), offsetof(pt_regs, cx), offsetof(pt_regs, dx), offsetof(pt_regs, bx),
	offsetof(pt_regs, sp), offsetof(pt_regs, bp), offsetof(pt_regs, si), offsetof(pt_regs, di),
	offsetof(pt_regs, ds), offsetof(pt_regs, es), offsetof(pt_regs, fs), offsetof(pt_regs, gs),
};

enum reg_type { REG_TYPE_RM, REG_TYPE_REG, REG_TYPE_INDEX, REG_TYPE_BASE };

bool invalid_reg_warned;

int reg_slot(insn *in, pt_regs *, reg_type type)
{
	u8 m = (u8)in->modrm.value, s = (u8)in->sib.value;
	int nr;
	switch (type) {
	case REG_TYPE_RM:
		nr = x86_modrm_rm(m);
		if (x86_modrm_mod(m) == 0 && nr == 5)
			return -EDOM;
		break;
	case REG_TYPE_REG:
		nr = x86_modrm_reg(m);
		break;
	case REG_TYPE_INDEX:
		nr = x86_sib_index(s);
		if (x86_modrm_mod(m) != 3 && nr == 4)
			return -EDOM;
		break;
	case REG_TYPE_BASE:
		nr = x86_sib_base(s);
		if (x86_modrm_mod(m) == 0 && nr == 5)
			return -EDOM;
		break;
	default:
		return -EINVAL;
	}
	if (nr > 11) {
		if (!invalid_reg_warned) {
			invalid_reg_warned = true;
			WARN(1, "decoded an instruction with an invalid register");
		}
		return -EINVAL;
	}
	return REG_SLOTS[nr];
}

unsigned long slot_value(pt_regs *regs, int off)
{
	unsigned long v = *reinterpret_cast<unsigned long *>(reinterpret_cast<char *>(regs) + off);
	bool seg = off == (int)offsetof(pt_regs, ds) || off == (int)offsetof(pt_regs, es) ||
		   off == (int)offsetof(pt_regs, fs) || off == (int)offsetof(pt_regs, gs) ||
		   off == (int)offsetof(pt_regs, cs) || off == (int)offsetof(pt_regs, ss);
	return seg ? (u16)v : v;
}

u16 live_gs()
{
	u16 gs;
	asm volatile("movw %%gs, %0" : "=r"(gs));
	return gs;
}

u16 selector_of(pt_regs *regs, int seg)
{
	switch (seg) {
	case INAT_SEG_REG_CS: return (u16)regs->cs;
	case INAT_SEG_REG_SS: return (u16)regs->ss;
	case INAT_SEG_REG_DS: return (u16)regs->ds;
	case INAT_SEG_REG_ES: return (u16)regs->es;
	case INAT_SEG_REG_FS: return (u16)regs->fs;
	case INAT_SEG_REG_GS: return live_gs();
	}
	return 0;
}

bool is_string_insn(const insn *in)
{
	if (in->opcode.nbytes != 1)
		return false;
	u8 op = in->opcode.bytes[0];
	return (op >= 0x6c && op <= 0x6f) || (op >= 0xa4 && op <= 0xa7) || (op >= 0xaa && op <= 0xaf);
}

int override_of(u8 prefix)
{
	switch (prefix) {
	case 0x2e: return INAT_SEG_REG_CS;
	case 0x36: return INAT_SEG_REG_SS;
	case 0x3e: return INAT_SEG_REG_DS;
	case 0x26: return INAT_SEG_REG_ES;
	case 0x64: return INAT_SEG_REG_FS;
	case 0x65: return INAT_SEG_REG_GS;
	}
	return 0;
}

int resolve_seg_reg(insn *in, pt_regs *regs, int regoff)
{
	if (regoff == (int)offsetof(pt_regs, ip))
		return INAT_SEG_REG_CS;
	if (!in)
		return -EINVAL;
	if (regoff == (int)offsetof(pt_regs, di) && is_string_insn(in))
		return INAT_SEG_REG_ES;
	// Slot 4 repeats one of the others when fewer than four prefixes
	// were seen: count distinct bytes.
	int seg = 0, n = 0;
	for (int i = 0; i < 4; i++) {
		u8 b = in->prefixes.bytes[i];
		bool dup = false;
		for (int j = 0; j < i; j++)
			if (in->prefixes.bytes[j] == b)
				dup = true;
		if (!dup && override_of(b)) {
			seg = override_of(b);
			n++;
		}
	}
	if (n > 1)
		return -EINVAL;
	if (n == 1)
		return seg;
	if (regoff == (int)offsetof(pt_regs, ax) || regoff == (int)offsetof(pt_regs, cx) ||
	    regoff == (int)offsetof(pt_regs, dx))
		return in->addr_bytes == 2 ? -EINVAL : INAT_SEG_REG_DS;
	if (regoff == -EDOM || regoff == (int)offsetof(pt_regs, bx) || regoff == (int)offsetof(pt_regs, si) ||
	    regoff == (int)offsetof(pt_regs, di))
		return INAT_SEG_REG_DS;
	if (regoff == (int)offsetof(pt_regs, bp) || regoff == (int)offsetof(pt_regs, sp))
		return INAT_SEG_REG_SS;
	return -EINVAL;
}

unsigned long desc_base(const u8 d[8])
{
	return (unsigned long)d[2] | (unsigned long)d[3] << 8 | (unsigned long)d[4] << 16 |
	       (unsigned long)d[7] << 24;
}

// The byte limit, 0 when there is none to use.
unsigned long seg_limit(pt_regs *regs, int seg)
{
	u16 sel = selector_of(regs, seg);
	u8 d[8];
	if (!sel || (sel & 0x8000) || !insn_get_descriptor(sel, d))
		return 0;
	unsigned long limit = (unsigned long)d[0] | (unsigned long)d[1] << 8 | (unsigned long)(d[6] & 0xf) << 16;
	if (d[6] & 0x80)
		limit = (limit << 12) + 0xfff;
	return limit;
}

// Operand-address arithmetic wraps at 16 or 32 bits. Only a ModRM operand
// is evaluated: without one there is nothing to read the registers from.
void *linear_16(insn *in, pt_regs *regs)
{
	static const s8 first[8] = { 3, 3, 5, 5, 6, 7, 5, 3 };	 // bx bx bp bp si di bp bx
	static const s8 second[8] = { 6, 7, 6, 7, -1, -1, -1, -1 }; // si di si di
	if (insn_decode_displacement(in) || !in->modrm.nbytes)
		return (void *)-1L;
	u8 m = (u8)in->modrm.value;
	u8 mod = x86_modrm_mod(m), rm = x86_modrm_rm(m);
	int base_off;
	unsigned long eff;
	if (mod == 3) {
		base_off = REG_SLOTS[rm];
		eff = slot_value(regs, base_off) & 0xffff;
	} else {
		base_off = (mod == 0 && rm == 6) ? -EDOM : REG_SLOTS[(int)first[rm]];
		eff = (unsigned long)in->displacement.value;
		if (base_off >= 0)
			eff += slot_value(regs, base_off);
		if (second[rm] >= 0)
			eff += slot_value(regs, REG_SLOTS[(int)second[rm]]);
		eff &= 0xffff;
	}
	unsigned long base, limit;
	if (insn_get_seg_base_limit(in, regs, base_off, &base, &limit) || eff > limit)
		return (void *)-1L;
	return (void *)(base + eff);
}

void *linear_32(insn *in, pt_regs *regs)
{
	if (insn_decode_displacement(in) || !in->modrm.nbytes)
		return (void *)-1L;
	u8 m = (u8)in->modrm.value;
	int regoff;
	u32 eff;
	if (x86_modrm_mod(m) == 3) {
		regoff = reg_slot(in, regs, REG_TYPE_RM);
		if (regoff < 0)
			return (void *)-1L;
		eff = (u32)slot_value(regs, regoff);
	} else if (in->sib.nbytes) {
		regoff = reg_slot(in, regs, REG_TYPE_BASE);
		int idx = reg_slot(in, regs, REG_TYPE_INDEX);
		if ((regoff < 0 && regoff != -EDOM) || (idx < 0 && idx != -EDOM))
			return (void *)-1L;
		u32 b = regoff == -EDOM ? 0 : (u32)slot_value(regs, regoff);
		u32 i = idx == -EDOM ? 0 : (u32)slot_value(regs, idx);
		eff = b + (i << x86_sib_scale((u8)in->sib.value)) + (u32)in->displacement.value;
	} else {
		regoff = reg_slot(in, regs, REG_TYPE_RM);
		if (regoff < 0 && regoff != -EDOM)
			return (void *)-1L;
		eff = (regoff == -EDOM ? 0 : (u32)slot_value(regs, regoff)) + (u32)in->displacement.value;
	}
	unsigned long base, limit;
	if (insn_get_seg_base_limit(in, regs, regoff, &base, &limit) || eff > limit)
		return (void *)-1L;
	return (void *)(unsigned long)((u32)base + eff);
}
} // namespace

insn_gdt_source_t insn_gdt_source = native_gdt;

bool insn_get_descriptor(u16 sel, u8 desc[8])
{
	if (sel & 4)
		return false; // no local descriptor tables
	unsigned int limit = 0;
	const u8 *gdt = insn_gdt_source ? insn_gdt_source(&limit) : nullptr;
	unsigned int off = sel & ~7u;
	if (!gdt || off > limit)
		return false;
	memcpy(desc, gdt + off, 8);
	return true;
}

unsigned long insn_segment_base(pt_regs *regs, int seg)
{
	u16 sel = selector_of(regs, seg);
	u8 d[8];
	if (!sel || (sel & 0x8000) || !insn_get_descriptor(sel, d))
		return -1UL;
	return desc_base(d);
}

int insn_get_seg_base_limit(insn *in, pt_regs *regs, int regoff, unsigned long *base, unsigned long *limit)
{
	int seg = resolve_seg_reg(in, regs, regoff);
	if (seg < 0)
		return seg;
	*base = insn_segment_base(regs, seg);
	if (*base == -1UL)
		return -EINVAL;
	u16 sel = selector_of(regs, seg);
	u8 d[8];
	if (!insn_get_descriptor(sel, d)) {
		*limit = 0;
		return -EINVAL;
	}
	*limit = seg_limit(regs, seg);
	if (!*limit && !(d[6] & 0x80))
		return -EINVAL;
	return 0;
}

int insn_modrm_rm_slot(insn *in, pt_regs *regs)
{
	if (insn_decode_modrm(in) || !in->modrm.nbytes)
		return -EINVAL;
	return reg_slot(in, regs, REG_TYPE_RM);
}

int insn_modrm_reg_slot(insn *in, pt_regs *regs)
{
	if (insn_decode_modrm(in) || !in->modrm.nbytes)
		return -EINVAL;
	return reg_slot(in, regs, REG_TYPE_REG);
}

unsigned long *insn_modrm_reg_address(insn *in, pt_regs *regs)
{
	int off = insn_modrm_reg_slot(in, regs);
	return off < 0 ? nullptr : reinterpret_cast<unsigned long *>(reinterpret_cast<char *>(regs) + off);
}

void *insn_operand_linear_address(insn *in, pt_regs *regs)
{
	if (!in || !regs || insn_decode_opcode(in))
		return (void *)-1L;
	switch (in->addr_bytes) {
	case 2: return linear_16(in, regs);
	case 4: return linear_32(in, regs);
	}
	return (void *)-1L;
}

int insn_code_segment_sizes(pt_regs *regs)
{
	u16 sel = (u16)regs->cs;
	u8 d[8];
	if (!sel || (sel & 0x8000) || !insn_get_descriptor(sel, d) || !(d[5] & 0x08))
		return -EINVAL;
	bool l = d[6] & 0x20, db = d[6] & 0x40;
	if (l && db)
		return -EINVAL;
	return l ? 0x84 : db ? 0x44 : 0x22;
}

int insn_linear_ip(pt_regs *regs, unsigned long *ip)
{
	unsigned long base = insn_segment_base(regs, INAT_SEG_REG_CS);
	if (base == -1UL)
		return -EINVAL;
	*ip = base + regs->ip;
	return 0;
}
} // namespace vorix
