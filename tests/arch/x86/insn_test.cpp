// The instruction decoder against instructions assembled by the host
// assembler (bytes and lengths as the disassembler shows them), the
// decoder's prefix rules, and the operand addresses computed from a
// register frame and a descriptor table built here.
#include <gtest/gtest.h>
#include <asm/insn-eval.h>
#include <asm/insn.h>
#include <vorix/errno.h>
#include <cstddef>
#include <cstring>
#include <vector>

using namespace vorix;

namespace {
struct encoded {
	const char *text;
	int len;
	std::vector<u8> bytes;
};

// Generated with "as --32" and checked against "objdump -d".
const encoded assembled[] = {
	{ "nop", 1, { 0x90 } },
	{ "mov %eax,%ebx", 2, { 0x89, 0xc3 } },
	{ "mov 0x12345678,%eax", 5, { 0xa1, 0x78, 0x56, 0x34, 0x12 } },
	{ "mov %eax,0x10(%ebx)", 3, { 0x89, 0x43, 0x10 } },
	{ "mov %eax,-0x80(%ebp)", 3, { 0x89, 0x45, 0x80 } },
	{ "mov %eax,0x1000(%esi)", 6, { 0x89, 0x86, 0x00, 0x10, 0x00, 0x00 } },
	{ "mov (%esp),%eax", 3, { 0x8b, 0x04, 0x24 } },
	{ "mov 0x8(%esp),%eax", 4, { 0x8b, 0x44, 0x24, 0x08 } },
	{ "mov 0x11223344(,%ecx,4),%eax", 7, { 0x8b, 0x04, 0x8d, 0x44, 0x33, 0x22, 0x11 } },
	{ "mov 0x40(%ebx,%esi,8),%edx", 4, { 0x8b, 0x54, 0xf3, 0x40 } },
	{ "mov 0x0(%ebp),%ecx", 3, { 0x8b, 0x4d, 0x00 } },
	{ "lea 0x7f(%eax,%eax,2),%ecx", 4, { 0x8d, 0x4c, 0x40, 0x7f } },
	{ "add $0x12345678,%eax", 5, { 0x05, 0x78, 0x56, 0x34, 0x12 } },
	{ "addl $0x12345678,0x4(%edx)", 7, { 0x81, 0x42, 0x04, 0x78, 0x56, 0x34, 0x12 } },
	{ "add $0xfffffffd,%esi", 3, { 0x83, 0xc6, 0xfd } },
	{ "addb $0x7,(%edi)", 3, { 0x80, 0x07, 0x07 } },
	{ "testb $0x5a,(%ecx)", 3, { 0xf6, 0x01, 0x5a } },
	{ "testl $0x1234,0x8(%ecx)", 7, { 0xf7, 0x41, 0x08, 0x34, 0x12, 0x00, 0x00 } },
	{ "notl (%ecx)", 2, { 0xf7, 0x11 } },
	{ "mov $0xdeadbeef,%edi", 5, { 0xbf, 0xef, 0xbe, 0xad, 0xde } },
	{ "mov $0x1234,%ax", 4, { 0x66, 0xb8, 0x34, 0x12 } },
	{ "mov $0x42,%ah", 2, { 0xb4, 0x42 } },
	{ "call 0x156", 5, { 0xe8, 0xfb, 0x00, 0x00, 0x00 } },
	{ "jmp 0x6b", 2, { 0xeb, 0x0e } },
	{ "jne 0x105d", 6, { 0x0f, 0x85, 0xfa, 0x0f, 0x00, 0x00 } },
	{ "ljmp $0x60,$0xc0001000", 7, { 0xea, 0x00, 0x10, 0x00, 0xc0, 0x60, 0x00 } },
	{ "lcall $0x60,$0xc0001000", 7, { 0x9a, 0x00, 0x10, 0x00, 0xc0, 0x60, 0x00 } },
	{ "enter $0x10,$0x2", 4, { 0xc8, 0x10, 0x00, 0x02 } },
	{ "ret $0x8", 3, { 0xc2, 0x08, 0x00 } },
	{ "int $0x80", 2, { 0xcd, 0x80 } },
	{ "mov %fs:0x10,%eax", 6, { 0x64, 0xa1, 0x10, 0x00, 0x00, 0x00 } },
	{ "mov %fs:(%ebx),%eax", 3, { 0x64, 0x8b, 0x03 } },
	{ "mov %es:0x8(%eax),%eax", 4, { 0x26, 0x8b, 0x40, 0x08 } },
	{ "rep movsb %ds:(%esi),%es:(%edi)", 2, { 0xf3, 0xa4 } },
	{ "lock cmpxchg %ecx,(%edx)", 4, { 0xf0, 0x0f, 0xb1, 0x0a } },
	{ "rdmsr", 2, { 0x0f, 0x32 } },
	{ "wrmsr", 2, { 0x0f, 0x30 } },
	{ "ud2", 2, { 0x0f, 0x0b } },
	{ "mov %cr0,%eax", 3, { 0x0f, 0x20, 0xc0 } },
	{ "cpuid", 2, { 0x0f, 0xa2 } },
	{ "bswap %eax", 2, { 0x0f, 0xc8 } },
	{ "imul $0x10,%eax,%ecx", 3, { 0x6b, 0xc8, 0x10 } },
	{ "imul $0x1000,(%ebx),%ecx", 6, { 0x69, 0x0b, 0x00, 0x10, 0x00, 0x00 } },
	{ "shld $0x4,%eax,(%ebx)", 4, { 0x0f, 0xa4, 0x03, 0x04 } },
	{ "btl $0x3,(%eax)", 4, { 0x0f, 0xba, 0x20, 0x03 } },
	{ "movzbl 0x1(%esi),%eax", 4, { 0x0f, 0xb6, 0x46, 0x01 } },
	{ "push $0x12345678", 5, { 0x68, 0x78, 0x56, 0x34, 0x12 } },
	{ "push $0x1", 2, { 0x6a, 0x01 } },
	{ "shrl $0x3,0x4(%ebx)", 4, { 0xc1, 0x6b, 0x04, 0x03 } },
	{ "fldl 0x8(%esp)", 4, { 0xdd, 0x44, 0x24, 0x08 } },
	{ "mov 0x1234,%al", 5, { 0xa0, 0x34, 0x12, 0x00, 0x00 } },
	{ "mov 0x1234(%bx,%si),%ax", 6, { 0x67, 0x66, 0x8b, 0x80, 0x34, 0x12 } },
	{ "mov (%bp,%di),%eax", 3, { 0x67, 0x8b, 0x03 } },
	{ "cmpb $0x3,%cs:0x10(%eax)", 5, { 0x2e, 0x80, 0x78, 0x10, 0x03 } },
	{ "lds 0x4(%eax),%ebx", 3, { 0xc5, 0x58, 0x04 } },
	{ "inc %eax", 1, { 0x40 } },
	{ "nopl (%eax,%eax,1)", 4, { 0x0f, 0x1f, 0x04, 0x00 } },
	{ "pshufd $0x1b,(%eax),%xmm0", 5, { 0x66, 0x0f, 0x70, 0x00, 0x1b } },
	{ "pinsrd $0x1,(%eax),%xmm1", 6, { 0x66, 0x0f, 0x3a, 0x22, 0x08, 0x01 } },
	{ "movdqa (%eax),%xmm0", 4, { 0x66, 0x0f, 0x6f, 0x00 } },
	{ "prefetcht0 (%eax)", 3, { 0x0f, 0x18, 0x08 } },
	{ "clflush (%ebx)", 3, { 0x0f, 0xae, 0x3b } },
};

int decode(insn *in, const std::vector<u8> &bytes, int buflen = -1)
{
	u8 buf[32];
	memset(buf, 0xcc, sizeof(buf));
	memcpy(buf, bytes.data(), bytes.size());
	return insn_decode_bytes(in, buf, buflen < 0 ? (int)sizeof(buf) : buflen, INSN_MODE_KERN);
}

TEST(InsnDecode, LengthsOfAssembledInstructions)
{
	for (const encoded &e : assembled) {
		insn in;
		ASSERT_EQ((int)e.bytes.size(), e.len) << e.text;
		EXPECT_EQ(decode(&in, e.bytes), 0) << e.text;
		EXPECT_EQ(in.length, e.len) << e.text;
		// The same bytes cut short by one cannot be complete.
		EXPECT_EQ(decode(&in, e.bytes, e.len - 1), -ENODATA) << e.text;
	}
}

struct fields {
	std::vector<u8> bytes;
	int opnd, addr;
	int modrm, sib; // -1: absent
	int disp, disp_size;
	int imm1, imm1_size, imm2, imm2_size;
};

TEST(InsnDecode, Fields)
{
	const fields rows[] = {
		{ { 0x8b, 0x04, 0x8d, 0x44, 0x33, 0x22, 0x11 }, 4, 4, 0x04, 0x8d, 0x11223344, 4, 0, 0, 0, 0 },
		{ { 0x89, 0x45, 0x80 }, 4, 4, 0x45, -1, -0x80, 1, 0, 0, 0, 0 },
		{ { 0x81, 0x42, 0x04, 0x78, 0x56, 0x34, 0x12 }, 4, 4, 0x42, -1, 4, 1, 0x12345678, 4, 0, 0 },
		{ { 0x83, 0xc6, 0xfd }, 4, 4, 0xc6, -1, 0, 0, -3, 1, 0, 0 },
		{ { 0xf7, 0x41, 0x08, 0x34, 0x12, 0x00, 0x00 }, 4, 4, 0x41, -1, 8, 1, 0x1234, 4, 0, 0 },
		{ { 0xf7, 0x11 }, 4, 4, 0x11, -1, 0, 0, 0, 0, 0, 0 },
		{ { 0x66, 0xb8, 0x34, 0x12 }, 2, 4, -1, -1, 0, 0, 0x1234, 2, 0, 0 },
		{ { 0xea, 0x00, 0x10, 0x00, 0xc0, 0x60, 0x00 }, 4, 4, -1, -1, 0, 0, (int)0xc0001000, 4, 0x60, 2 },
		{ { 0xc8, 0x10, 0x00, 0x02 }, 4, 4, -1, -1, 0, 0, 0x10, 2, 2, 1 },
		{ { 0xa1, 0x78, 0x56, 0x34, 0x12 }, 4, 4, -1, -1, 0, 0, 0x12345678, 4, 0, 0 },
		{ { 0x67, 0x66, 0x8b, 0x80, 0x34, 0x12 }, 2, 2, 0x80, -1, 0x1234, 2, 0, 0, 0, 0 },
		{ { 0x67, 0x8b, 0x03 }, 4, 2, 0x03, -1, 0, 0, 0, 0, 0, 0 },
		// 16-bit addressing has no SIB byte: rm 4 is si.
		{ { 0x67, 0x8b, 0x44, 0x02 }, 4, 2, 0x44, -1, 2, 1, 0, 0, 0, 0 },
		{ { 0x8b, 0x4d, 0x00 }, 4, 4, 0x4d, -1, 0, 1, 0, 0, 0, 0 },
		{ { 0x8b, 0x04, 0x25, 0x00, 0x00, 0x00, 0xc0 }, 4, 4, 0x04, 0x25, (int)0xc0000000, 4, 0, 0, 0, 0 },
		// lds in 32-bit code, not a two-byte VEX prefix.
		{ { 0xc5, 0x58, 0x04 }, 4, 4, 0x58, -1, 4, 1, 0, 0, 0, 0 },
	};
	for (const fields &f : rows) {
		insn in;
		ASSERT_EQ(decode(&in, f.bytes), 0);
		EXPECT_EQ(in.length, f.bytes.size());
		EXPECT_EQ(in.opnd_bytes, f.opnd);
		EXPECT_EQ(in.addr_bytes, f.addr);
		EXPECT_EQ(in.modrm.nbytes ? (int)(u8)in.modrm.value : -1, f.modrm);
		EXPECT_EQ(in.sib.nbytes ? (int)(u8)in.sib.value : -1, f.sib);
		EXPECT_EQ(in.displacement.value, f.disp);
		EXPECT_EQ(in.displacement.nbytes, f.disp_size);
		EXPECT_EQ(in.immediate1.value, f.imm1);
		EXPECT_EQ(in.immediate1.nbytes, f.imm1_size);
		EXPECT_EQ(in.immediate2.value, f.imm2);
		EXPECT_EQ(in.immediate2.nbytes, f.imm2_size);
	}
}

TEST(InsnDecode, PrefixRules)
{
	insn in;
	// At most 15 bytes are read: sixteen prefixes never reach an opcode.
	EXPECT_EQ(decode(&in, std::vector<u8>(16, 0x66)), -ENODATA);
	// A repeated prefix toggles the size once.
	ASSERT_EQ(decode(&in, { 0x66, 0x66, 0xb8, 0x34, 0x12 }), 0);
	EXPECT_EQ(in.opnd_bytes, 2);
	EXPECT_EQ(in.length, 5);
	EXPECT_EQ(in.prefixes.nbytes, 2);
	EXPECT_EQ(in.immediate1.nbytes, 2);
	// A fifth distinct prefix is the opcode.
	ASSERT_EQ(decode(&in, { 0x26, 0x2e, 0x36, 0x3e, 0x64, 0x90 }), 0);
	EXPECT_EQ(in.prefixes.nbytes, 4);
	EXPECT_EQ(in.opcode.bytes[0], 0x64);
	EXPECT_EQ(in.length, 5);
	// The last prefix seen sits in slot 4; the one it displaces takes its
	// earlier slot.
	ASSERT_EQ(decode(&in, { 0xf0, 0x26, 0x2e, 0x36, 0xf0, 0x01, 0x03 }), 0);
	EXPECT_EQ(std::vector<u8>(in.prefixes.bytes, in.prefixes.bytes + 4),
		  (std::vector<u8>{ 0x36, 0x26, 0x2e, 0xf0 }));
	EXPECT_EQ(in.prefixes.nbytes, 5);
	ASSERT_EQ(decode(&in, { 0x66, 0xf3, 0x0f, 0x6f, 0x00 }), 0);
	EXPECT_EQ(in.prefixes.bytes[3], 0xf3);
	EXPECT_TRUE(insn_rep_prefix_present(&in));
	ASSERT_EQ(decode(&in, { 0x89, 0xc3 }), 0);
	EXPECT_FALSE(insn_rep_prefix_present(&in));
	// A forced-emulation marker before an instruction.
	ASSERT_EQ(decode(&in, { 0x0f, 0x0b, 'k', 'v', 'm', 0x89, 0x43, 0x10 }), 0);
	EXPECT_EQ(in.emulate_prefix_size, 5);
	EXPECT_EQ(in.length, 8);
	EXPECT_EQ(in.opcode.bytes[0], 0x89);
	// VEX-encoded instructions (vzeroupper) are not decoded here.
	EXPECT_EQ(decode(&in, { 0xc5, 0xf8, 0x77 }), -EINVAL);
	// Lazy steps: the opcode alone leaves the later fields undone.
	u8 buf[] = { 0x81, 0x42, 0x04, 0x78, 0x56, 0x34, 0x12 };
	insn_setup(&in, buf, sizeof(buf), 0);
	ASSERT_EQ(insn_decode_opcode(&in), 0);
	EXPECT_FALSE(in.modrm.got);
	EXPECT_EQ(in.length, 0);
	ASSERT_EQ(insn_decode_length(&in), 0);
	EXPECT_EQ(in.length, 7);
}

// Descriptor table of the address tests.
u64 make_desc(u32 base, u32 limit, bool gran, bool code = false)
{
	u64 d = (limit & 0xffff) | (u64)(base & 0xffffff) << 16;
	d |= (u64)(code ? 0x9b : 0x93) << 40;
	d |= (u64)((limit >> 16) & 0xf) << 48;
	d |= (u64)(0x40 | (gran ? 0x80 : 0)) << 48;
	d |= (u64)(base >> 24) << 56;
	return d;
}

u64 gdt[32];
const u8 *fake_gdt(unsigned int *limit)
{
	*limit = sizeof(gdt) - 1;
	return reinterpret_cast<const u8 *>(gdt);
}

class InsnAddress : public ::testing::Test {
protected:
	pt_regs regs{};
	insn_gdt_source_t saved = nullptr;
	void SetUp() override
	{
		saved = insn_gdt_source;
		insn_gdt_source = fake_gdt;
		memset(gdt, 0, sizeof(gdt));
		gdt[12] = make_desc(0, 0xfffff, true, true); // 0x60 code
		gdt[13] = make_desc(0, 0xfffff, true);	     // 0x68 data
		gdt[14] = make_desc(0x2000, 0xfffff, true);  // 0x70 a stack with a base
		gdt[15] = make_desc(0x3000, 0xfffff, true);  // 0x78 extra segment
		gdt[16] = make_desc(0x10000, 0xfffe, false); // 0x80 64 KB minus one
		gdt[27] = make_desc(0x01000000, 0xfff, false); // 0xd8 per-CPU
		regs.cs = 0x60 | 0x20000000; // entry markers in the high half
		regs.ds = 0x68;
		regs.ss = 0x70;
		regs.es = 0x78;
		regs.fs = 0xd8;
		regs.ax = 0x100;
		regs.bx = 0x1000;
		regs.cx = 4;
		regs.si = 2;
		regs.di = 0x20;
		regs.bp = 0x300;
		regs.sp = 0x400;
	}
	void TearDown() override { insn_gdt_source = saved; }
	unsigned long addr(const std::vector<u8> &bytes)
	{
		insn in;
		EXPECT_EQ(decode(&in, bytes), 0);
		return (unsigned long)insn_operand_linear_address(&in, &regs);
	}
};

TEST_F(InsnAddress, LinearAddresses)
{
	const struct {
		std::vector<u8> bytes;
		unsigned long want;
	} rows[] = {
		{ { 0x89, 0x43, 0x10 }, 0x1010 },				// 0x10(%ebx), DS
		{ { 0x8b, 0x04, 0x8d, 0x44, 0x33, 0x22, 0x11 }, 0x11223354 },	// 0x11223344(,%ecx,4)
		{ { 0x8b, 0x54, 0xf3, 0x40 }, 0x1000 + 16 + 0x40 },		// 0x40(%ebx,%esi,8)
		{ { 0x89, 0x45, 0x80 }, 0x2000 + 0x300 - 0x80 },		// -0x80(%ebp): SS
		{ { 0x8b, 0x44, 0x24, 0x08 }, 0x2000 + 0x408 },			// 0x8(%esp): SS
		{ { 0x64, 0x8b, 0x03 }, (unsigned long)-1 },			// %fs:(%ebx) past the limit
		{ { 0x64, 0xa1, 0x10, 0x00, 0x00, 0x00 }, (unsigned long)-1 },	// no ModRM operand
		{ { 0x26, 0x8b, 0x40, 0x08 }, 0x3000 + 0x108 },			// %es:0x8(%eax)
		{ { 0x2e, 0x80, 0x78, 0x10, 0x03 }, 0x110 },			// %cs:0x10(%eax)
		{ { 0x26, 0x64, 0x8b, 0x03 }, (unsigned long)-1 },		// two overrides
		{ { 0x89, 0xc3 }, 0x1000 },					// register form: %ebx
		{ { 0x67, 0x8b, 0x03 }, 0x2000 + 0x320 },			// (%bp,%di): SS
		{ { 0x67, 0x66, 0x8b, 0x80, 0x34, 0x12 }, 0x1000 + 2 + 0x1234 }, // 0x1234(%bx,%si): DS
		{ { 0x67, 0x8b, 0x06, 0x34, 0x12 }, 0x1234 },			// disp16 alone
	};
	for (auto &r : rows)
		EXPECT_EQ(addr(r.bytes), r.want) << std::hex << (int)r.bytes[0] << " " << (int)r.bytes[1];
	regs.bx = 0x10;
	EXPECT_EQ(addr({ 0x64, 0x8b, 0x03 }), 0x01000010UL);
}

TEST_F(InsnAddress, SegmentRules)
{
	// A 16-bit effective address of 0xffff against a limit of 0xfffe.
	regs.ds = 0x80;
	regs.bx = 0xfff0;
	regs.si = 0xf;
	EXPECT_EQ(addr({ 0x67, 0x8b, 0x00 }), (unsigned long)-1);
	regs.si = 0xe;
	EXPECT_EQ(addr({ 0x67, 0x8b, 0x00 }), 0x10000UL + 0xfffe);
	// A null or absent selector resolves to nothing.
	regs.ds = 0;
	EXPECT_EQ(addr({ 0x89, 0x43, 0x10 }), (unsigned long)-1);
	regs.ds = 0x68 | 4; // local table
	EXPECT_EQ(addr({ 0x89, 0x43, 0x10 }), (unsigned long)-1);
	regs.ds = 0x8000 | 0x68;
	EXPECT_EQ(addr({ 0x89, 0x43, 0x10 }), (unsigned long)-1);
	regs.ds = 0x68;
	// A byte string move addresses di through ES, whatever the override.
	insn in;
	ASSERT_EQ(decode(&in, { 0x3e, 0xa4 }), 0);
	unsigned long base = 0, limit = 0;
	EXPECT_EQ(insn_get_seg_base_limit(&in, &regs, offsetof(pt_regs, di), &base, &limit), 0);
	EXPECT_EQ(base, 0x3000UL);
	EXPECT_EQ(insn_get_seg_base_limit(&in, &regs, offsetof(pt_regs, si), &base, &limit), 0);
	EXPECT_EQ(base, 0UL);
	EXPECT_EQ(limit, 0xffffffffUL);
	// ax, cx and dx cannot address memory in 16-bit forms.
	ASSERT_EQ(decode(&in, { 0x67, 0x8b, 0x03 }), 0);
	EXPECT_EQ(insn_get_seg_base_limit(&in, &regs, offsetof(pt_regs, ax), &base, &limit), -EINVAL);
	// Register slots of the ModRM operands.
	ASSERT_EQ(decode(&in, { 0x89, 0x43, 0x10 }), 0);
	EXPECT_EQ(insn_modrm_rm_slot(&in, &regs), (int)offsetof(pt_regs, bx));
	EXPECT_EQ(insn_modrm_reg_slot(&in, &regs), (int)offsetof(pt_regs, ax));
	EXPECT_EQ(insn_modrm_reg_address(&in, &regs), &regs.ax);
	ASSERT_EQ(decode(&in, { 0x8b, 0x15, 0x00, 0x10, 0x00, 0x00 }), 0);
	EXPECT_EQ(insn_modrm_rm_slot(&in, &regs), -EDOM);
	EXPECT_EQ(insn_modrm_reg_slot(&in, &regs), (int)offsetof(pt_regs, dx));
	EXPECT_EQ(addr({ 0x8b, 0x15, 0x00, 0x10, 0x00, 0x00 }), 0x1000UL);
}

TEST_F(InsnAddress, GsComesFromTheLiveRegister)
{
	u16 gs;
	asm volatile("movw %%gs, %0" : "=r"(gs));
	if (!gs || (gs & 4) || (gs >> 3) >= 32)
		GTEST_SKIP() << "host GS selector " << gs;
	gdt[gs >> 3] = make_desc(0x5000, 0xfffff, true);
	regs.gs = 0; // the frame's slot is not used
	EXPECT_EQ(addr({ 0x65, 0x8b, 0x03 }), 0x6000UL);
}
TEST_F(InsnAddress, CodeSegmentSizesAndIp)
{
	EXPECT_EQ(insn_code_segment_sizes(&regs), 0x44);
	unsigned long ip = 0;
	regs.ip = 0xc1000000;
	EXPECT_EQ(insn_linear_ip(&regs, &ip), 0);
	EXPECT_EQ(ip, 0xc1000000UL);
	gdt[20] = make_desc(0x100, 0xffff, false, true) & ~(0x40ULL << 48); // 16-bit code
	gdt[21] = make_desc(0, 0xfffff, true, true) | (0x20ULL << 48);	   // L and D both set
	gdt[22] = (make_desc(0, 0xfffff, true, true) & ~(0x40ULL << 48)) | (0x20ULL << 48); // 64-bit
	regs.cs = 20 << 3;
	EXPECT_EQ(insn_code_segment_sizes(&regs), 0x22);
	EXPECT_EQ(insn_linear_ip(&regs, &ip), 0);
	EXPECT_EQ(ip, 0xc1000100UL);
	regs.cs = 21 << 3;
	EXPECT_EQ(insn_code_segment_sizes(&regs), -EINVAL);
	regs.cs = 22 << 3;
	EXPECT_EQ(insn_code_segment_sizes(&regs), 0x84);
	regs.cs = 0x68; // a data segment
	EXPECT_EQ(insn_code_segment_sizes(&regs), -EINVAL);
	regs.cs = 0;
	EXPECT_EQ(insn_code_segment_sizes(&regs), -EINVAL);
	EXPECT_EQ(insn_linear_ip(&regs, &ip), -EINVAL);
}

TEST(InsnDecode, MmioAccessKinds)
{
	const struct {
		std::vector<u8> bytes;
		insn_mmio_type kind;
		int size;
	} rows[] = {
		{ { 0x88, 0x03 }, INSN_MMIO_WRITE, 1 },
		{ { 0x66, 0x89, 0x03 }, INSN_MMIO_WRITE, 2 },
		{ { 0xc7, 0x03, 0x01, 0x00, 0x00, 0x00 }, INSN_MMIO_WRITE_IMM, 4 },
		{ { 0xc6, 0x03, 0x01 }, INSN_MMIO_WRITE_IMM, 1 },
		{ { 0x8b, 0x03 }, INSN_MMIO_READ, 4 },
		{ { 0x8a, 0x03 }, INSN_MMIO_READ, 1 },
		{ { 0x0f, 0xb7, 0x03 }, INSN_MMIO_READ_ZERO_EXTEND, 2 },
		{ { 0x0f, 0xbe, 0x03 }, INSN_MMIO_READ_SIGN_EXTEND, 1 },
		{ { 0xf3, 0xa5 }, INSN_MMIO_MOVS, 4 },
		{ { 0x01, 0x03 }, INSN_MMIO_DECODE_FAILED, 0 },
	};
	for (auto &r : rows) {
		insn in;
		u8 buf[16] = {};
		memcpy(buf, r.bytes.data(), r.bytes.size());
		insn_setup(&in, buf, (int)r.bytes.size(), 0);
		int size = -1;
		EXPECT_EQ(insn_mmio_access_kind(&in, &size), r.kind);
		EXPECT_EQ(size, r.size);
	}
	// Bytes that do not form an instruction.
	insn in;
	u8 cut[] = { 0x8b, 0x83, 0x00 };
	insn_setup(&in, cut, sizeof(cut), 0);
	int size = -1;
	EXPECT_EQ(insn_mmio_access_kind(&in, &size), INSN_MMIO_DECODE_FAILED);
}
} // namespace
