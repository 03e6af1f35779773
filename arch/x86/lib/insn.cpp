// Instruction decoder steps (interface and limits in asm/insn.h). Each
// step runs the steps it depends on first and marks its field as got, so
// asking for a later part decodes everything before it exactly once.
#include <asm/insn.h>
#include <vorix/errno.h>
#include <vorix/string.h>

namespace vorix {
namespace {
inline bool avail(const insn *in, int n) { return in->next_byte + n <= in->end_kaddr; }

template <typename T>
inline T peek_at(const insn *in, int off)
{
	T v;
	memcpy(&v, in->next_byte + off, sizeof(T));
	return v;
}

template <typename T>
inline bool get_next(insn *in, T *out)
{
	if (!avail(in, sizeof(T)))
		return false;
	memcpy(out, in->next_byte, sizeof(T));
	in->next_byte += sizeof(T);
	return true;
}

inline int prefix_id(u8 b) { return (int)(inat_opcode_attr(b) & INAT_PFX_MASK); }
inline bool is_legacy_prefix(u8 b)
{
	int id = prefix_id(b);
	return id > 0 && id <= INAT_LGCPFX_MAX;
}

const u8 emulate_prefixes[2][5] = { { 0x0f, 0x0b, 'x', 'e', 'n' }, { 0x0f, 0x0b, 'k', 'v', 'm' } };

void decode_emulate_prefix(insn *in)
{
	for (const u8 *p : emulate_prefixes) {
		if (avail(in, 5) && !memcmp(in->next_byte, p, 5)) {
			in->emulate_prefix_size = 5;
			in->next_byte += 5;
			return;
		}
	}
}

int last_prefix_id(const insn *in)
{
	return in->prefixes.nbytes ? inat_last_prefix_id(in->prefixes.bytes[3]) : 0;
}

void set_field(insn_field *f, s32 v, u8 n)
{
	f->value = v;
	f->nbytes = n;
	f->got = 1;
}

int read_imm(insn *in, insn_field *f, int size)
{
	switch (size) {
	case 1: { s8 v; if (!get_next(in, &v)) return -ENODATA; set_field(f, v, 1); return 0; }
	case 2: { s16 v; if (!get_next(in, &v)) return -ENODATA; set_field(f, v, 2); return 0; }
	case 4: { s32 v; if (!get_next(in, &v)) return -ENODATA; set_field(f, v, 4); return 0; }
	}
	return -ENODATA;
}

// A 64-bit value: low word in the first field, high word in the second.
int read_imm64(insn *in)
{
	s32 lo, hi;
	if (!get_next(in, &lo) || !get_next(in, &hi))
		return -ENODATA;
	set_field(&in->immediate1, lo, 4);
	set_field(&in->immediate2, hi, 4);
	return 0;
}
} // namespace

void insn_setup(insn *in, const void *kaddr, int buf_len, int x86_64)
{
	memset(in, 0, sizeof(*in));
	if (buf_len > MAX_INSN_SIZE)
		buf_len = MAX_INSN_SIZE;
	if (buf_len < 0)
		buf_len = 0;
	in->kaddr = static_cast<const u8 *>(kaddr);
	in->end_kaddr = in->kaddr + buf_len;
	in->next_byte = in->kaddr;
	in->x86_64 = x86_64 ? 1 : 0;
	in->opnd_bytes = 4;
	in->addr_bytes = x86_64 ? 8 : 4;
}

bool insn_has_emulate_prefix(const insn *in) { return in->emulate_prefix_size != 0; }

int insn_decode_prefixes(insn *in)
{
	if (in->prefixes.got)
		return 0;
	// Other modes are not decoded (see asm/insn.h).
	if (in->x86_64)
		return -EINVAL;
	decode_emulate_prefix(in);
	insn_field *pf = &in->prefixes;
	int nb = 0, count = 0;
	u8 last = 0;
	while (avail(in, 1) && is_legacy_prefix(peek_at<u8>(in, 0))) {
		u8 b = peek_at<u8>(in, 0);
		bool stored = false;
		for (int i = 0; i < nb; i++)
			if (pf->bytes[i] == b)
				stored = true;
		if (!stored) {
			if (nb == 4)
				break; // read as the opcode
			pf->bytes[nb++] = b;
			int id = prefix_id(b);
			if (id == INAT_PFX_ADDRSZ)
				in->addr_bytes ^= 6; // 4 <-> 2
			else if (id == INAT_PFX_OPNDSZ)
				in->opnd_bytes ^= 6;
		}
		count++;
		last = b;
		in->next_byte++;
	}
	if (count && pf->bytes[3] != last) {
		u8 b = pf->bytes[3];
		for (int i = 0; i < 3 && b; i++)
			if (pf->bytes[i] == last)
				pf->bytes[i] = b;
		pf->bytes[3] = last;
	}
	pf->nbytes = (u8)count;
	pf->got = 1;
	in->rex_prefix.got = 1;

	// VEX and EVEX: in 32-bit code they are told from les, lds and bound
	// by a register-form byte after them.
	if (avail(in, 2)) {
		int id = prefix_id(peek_at<u8>(in, 0));
		if (id >= INAT_PFX_VEX2 && id <= INAT_PFX_EVEX && peek_at<u8>(in, 1) >= 0xc0) {
			in->vex_prefix.bytes[0] = peek_at<u8>(in, 0);
			in->vex_prefix.nbytes = (u8)(id == INAT_PFX_VEX2 ? 2 : id == INAT_PFX_VEX3 ? 3 : 4);
		}
	}
	in->vex_prefix.got = 1;
	return 0;
}

int insn_decode_opcode(insn *in)
{
	if (in->opcode.got)
		return 0;
	int err = insn_decode_prefixes(in);
	if (err)
		return err;
	// Encodings behind VEX and EVEX are not decoded.
	if (in->vex_prefix.nbytes)
		return -EINVAL;
	insn_field *op = &in->opcode;
	u8 b;
	if (!get_next(in, &b))
		return -ENODATA;
	op->bytes[0] = b;
	op->nbytes = 1;
	in->attr = inat_opcode_attr(b);
	while (in->attr & INAT_ESC_MASK) {
		if (!get_next(in, &b))
			return -ENODATA;
		op->bytes[op->nbytes++] = b;
		in->attr = inat_escape_attr(b, last_prefix_id(in), in->attr);
	}
	if (in->attr & (INAT_VEXONLY | INAT_EVEXONLY)) {
		in->attr = 0;
		return -EINVAL;
	}
	op->got = 1;
	return 0;
}

int insn_decode_modrm(insn *in)
{
	if (in->modrm.got)
		return 0;
	int err = insn_decode_opcode(in);
	if (err)
		return err;
	if (in->attr & INAT_MODRM) {
		u8 m;
		if (!get_next(in, &m))
			return -ENODATA;
		in->modrm.value = m;
		in->modrm.nbytes = 1;
		if (in->attr & INAT_GRP_MASK)
			in->attr = inat_group_attr(m, last_prefix_id(in), in->attr);
	}
	in->modrm.got = 1;
	return 0;
}

int insn_decode_sib(insn *in)
{
	if (in->sib.got)
		return 0;
	int err = insn_decode_modrm(in);
	if (err)
		return err;
	if (in->modrm.nbytes && in->addr_bytes != 2) {
		u8 m = (u8)in->modrm.value;
		if (x86_modrm_mod(m) != 3 && x86_modrm_rm(m) == 4) {
			u8 s;
			if (!get_next(in, &s))
				return -ENODATA;
			in->sib.value = s;
			in->sib.nbytes = 1;
		}
	}
	in->sib.got = 1;
	return 0;
}

int insn_decode_displacement(insn *in)
{
	if (in->displacement.got)
		return 0;
	int err = insn_decode_sib(in);
	if (err)
		return err;
	int size = 0;
	if (in->modrm.nbytes) {
		u8 m = (u8)in->modrm.value;
		u8 mod = x86_modrm_mod(m), rm = x86_modrm_rm(m);
		if (mod == 1)
			size = 1;
		else if (in->addr_bytes == 2)
			size = (mod == 2 || (mod == 0 && rm == 6)) ? 2 : 0;
		else if (mod == 2 || (mod == 0 && rm == 5) ||
			 (mod == 0 && in->sib.nbytes && x86_sib_base((u8)in->sib.value) == 5))
			size = 4;
		if (mod == 3)
			size = 0;
	}
	if (size) {
		err = read_imm(in, &in->displacement, size);
		if (err)
			return err;
	}
	in->displacement.got = 1;
	return 0;
}

int insn_decode_immediate(insn *in)
{
	if (in->immediate1.got)
		return 0;
	int err = insn_decode_displacement(in);
	if (err)
		return err;
	insn_attr_t a = in->attr;
	if (a & INAT_MOFFSET) {
		switch (in->addr_bytes) {
		case 2: case 4: err = read_imm(in, &in->immediate1, in->addr_bytes); break;
		case 8: err = read_imm64(in); break;
		default: err = -ENODATA;
		}
	} else {
		int o = in->opnd_bytes;
		switch ((a & INAT_IMM_MASK) >> INAT_IMM_OFFS) {
		case 0: break;
		case INAT_IMM_BYTE: err = read_imm(in, &in->immediate1, 1); break;
		case INAT_IMM_WORD: err = read_imm(in, &in->immediate1, 2); break;
		case INAT_IMM_DWORD: err = read_imm(in, &in->immediate1, 4); break;
		case INAT_IMM_QWORD: err = read_imm64(in); break;
		case INAT_IMM_PTR:
			err = (o == 2 || o == 4) ? read_imm(in, &in->immediate1, o) : -ENODATA;
			if (!err)
				err = read_imm(in, &in->immediate2, 2);
			break;
		case INAT_IMM_VWORD32:
			err = o == 2 ? read_imm(in, &in->immediate1, 2)
			      : (o == 4 || o == 8) ? read_imm(in, &in->immediate1, 4) : -ENODATA;
			break;
		case INAT_IMM_VWORD:
			err = o == 2 ? read_imm(in, &in->immediate1, 2)
			      : o == 4 ? read_imm(in, &in->immediate1, 4)
			      : o == 8 ? read_imm64(in) : -ENODATA;
			break;
		}
	}
	if (err)
		return err;
	if (a & INAT_SCNDIMM) {
		err = read_imm(in, &in->immediate2, 1);
		if (err)
			return err;
	}
	in->immediate1.got = in->immediate2.got = 1;
	return 0;
}

int insn_decode_length(insn *in)
{
	if (in->length)
		return 0;
	int err = insn_decode_immediate(in);
	if (err)
		return err;
	in->length = (u8)(in->next_byte - in->kaddr);
	return 0;
}

int insn_decode_bytes(insn *in, const void *kaddr, int buf_len, insn_mode m)
{
	insn_setup(in, kaddr, buf_len, m == INSN_MODE_64);
	int err = insn_decode_length(in);
	if (err)
		return err;
	bool complete = in->prefixes.got && in->opcode.got && in->modrm.got && in->sib.got &&
			in->displacement.got && in->immediate1.got && in->immediate2.got;
	return complete ? 0 : -EINVAL;
}

bool insn_is_rip_relative(insn *in)
{
	if (!in->x86_64 || insn_decode_modrm(in))
		return false;
	return in->modrm.nbytes && ((u8)in->modrm.value & 0xc7) == 5;
}

bool insn_rep_prefix_present(insn *in)
{
	if (insn_decode_prefixes(in))
		return false;
	for (int i = 0; i < 4; i++)
		if (in->prefixes.bytes[i] == 0xf2 || in->prefixes.bytes[i] == 0xf3)
			return true;
	return false;
}

insn_mmio_type insn_mmio_access_kind(insn *in, int *bytes)
{
	*bytes = 0;
	if (insn_decode_length(in))
		return INSN_MMIO_DECODE_FAILED;
	int o = in->opnd_bytes;
	if (in->opcode.nbytes == 1) {
		switch (in->opcode.bytes[0]) {
		case 0x88: *bytes = 1; return INSN_MMIO_WRITE;
		case 0x89: *bytes = o; return INSN_MMIO_WRITE;
		case 0xc6: *bytes = 1; return INSN_MMIO_WRITE_IMM;
		case 0xc7: *bytes = o; return INSN_MMIO_WRITE_IMM;
		case 0x8a: *bytes = 1; return INSN_MMIO_READ;
		case 0x8b: *bytes = o; return INSN_MMIO_READ;
		case 0xa4: *bytes = 1; return INSN_MMIO_MOVS;
		case 0xa5: *bytes = o; return INSN_MMIO_MOVS;
		}
	} else if (in->opcode.nbytes == 2 && in->opcode.bytes[0] == 0x0f) {
		switch (in->opcode.bytes[1]) {
		case 0xb6: *bytes = 1; return INSN_MMIO_READ_ZERO_EXTEND;
		case 0xb7: *bytes = 2; return INSN_MMIO_READ_ZERO_EXTEND;
		case 0xbe: *bytes = 1; return INSN_MMIO_READ_SIGN_EXTEND;
		case 0xbf: *bytes = 2; return INSN_MMIO_READ_SIGN_EXTEND;
		}
	}
	return INSN_MMIO_DECODE_FAILED;
}
} // namespace vorix
