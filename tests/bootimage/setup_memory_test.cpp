// The set-up's memory detection against a fake INT 15h: the E820 loop and
// its edges, the E801 rules and the 88h call.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "../../bootimage/setup/setup.h"

using namespace vorix;

namespace {

constexpr u32 SMAP = 0x534d4150;

struct fake_bios {
	std::vector<boot_e820_entry> map;
	int smap_answers = 1 << 30;	// calls that answer "SMAP"; then EAX = 0
	int carry_at = -1;		// call index that returns with carry
	bool zero_last = true;		// EBX = 0 with the last entry
	int calls = 0;
	bool bad_input = false;
	// E801 / 88h replies
	bool carry = false;
	u16 ax = 0, bx = 0, cx = 0, dx = 0;
};

fake_bios bios;

void fake_int15(u8 int_no, const biosregs *in, biosregs *out)
{
	*out = *in;
	out->eflags &= ~X86_EFLAGS_CF;
	if (int_no != 0x15) {
		bios.bad_input = true;
		return;
	}
	if (in->ax == 0xe820) {
		int i = bios.calls++;
		if (in->edx != SMAP || in->ecx != 20 || in->ebx != (u32)i)
			bios.bad_input = true;
		if (i == bios.carry_at || i >= (int)bios.map.size()) {
			out->eflags |= X86_EFLAGS_CF;
			return;
		}
		memcpy((void *)(uintptr_t)in->edi, &bios.map[i], 20);
		out->eax = i < bios.smap_answers ? SMAP : 0;
		out->ecx = 20;
		out->ebx = (i + 1 == (int)bios.map.size() && bios.zero_last) ? 0 : i + 1;
		return;
	}
	if (in->ax == 0xe801 || in->ah == 0x88) {
		bios.calls++;
		if (bios.carry)
			out->eflags |= X86_EFLAGS_CF;
		out->ax = bios.ax;
		out->bx = bios.bx;
		out->cx = bios.cx;
		out->dx = bios.dx;
		return;
	}
	bios.bad_input = true;
}

std::vector<boot_e820_entry> make_map(int n)
{
	std::vector<boot_e820_entry> m;
	for (int i = 0; i < n; i++)
		m.push_back({ (u64)i << 20, 1 << 20, (u32)(i % 2 ? E820_TYPE_RESERVED : E820_TYPE_RAM) });
	return m;
}

struct boot_params *fresh_params()
{
	static struct boot_params bp;
	memset(&bp, 0, sizeof(bp));
	return &bp;
}

} // namespace

TEST(SetupE820, CopiesTheMapUntilTheBiosEndsIt)
{
	struct {
		const char *what;
		int entries;
		int carry_at;
		bool zero_last;
		int want;
	} cases[] = {
		{ "end by a zero continuation", 6, -1, true, 6 },
		{ "end by carry after the last entry", 3, 3, false, 3 },
		{ "carry on the first call", 3, 0, true, 0 },
		{ "more than the record holds", 200, -1, true, E820_MAX_ENTRIES_ZEROPAGE },
	};
	for (auto &tc : cases) {
		bios = fake_bios{};
		bios.map = make_map(tc.entries);
		bios.carry_at = tc.carry_at;
		bios.zero_last = tc.zero_last;
		struct boot_params *bp = fresh_params();

		EXPECT_EQ(setup_detect_e820(bp, fake_int15), tc.want) << tc.what;
		EXPECT_EQ(bp->e820_entries, tc.want) << tc.what;
		EXPECT_FALSE(bios.bad_input) << tc.what;
		for (int i = 0; i < tc.want; i++)
			EXPECT_EQ(0, memcmp(&bp->e820_table[i], &bios.map[i], 20)) << tc.what << " " << i;
		if (tc.entries > E820_MAX_ENTRIES_ZEROPAGE) {
			EXPECT_EQ(bios.calls, E820_MAX_ENTRIES_ZEROPAGE) << "asked past the cap";
		}
	}
}

TEST(SetupE820, BiosThatStopsAnsweringSmapLeavesNoEntries)
{
	bios = fake_bios{};
	bios.map = make_map(5);
	bios.smap_answers = 2;
	struct boot_params *bp = fresh_params();

	EXPECT_EQ(setup_detect_e820(bp, fake_int15), 0);
	EXPECT_EQ(bp->e820_entries, 0);
	EXPECT_EQ(bios.calls, 3);
}

TEST(SetupE801, SizesAndTheirRules)
{
	constexpr u32 UNTOUCHED = 0xdead;
	struct {
		const char *what;
		bool carry;
		u16 ax, bx, cx, dx;
		u32 want;
	} cases[] = {
		{ "carry: no answer", true, 0x3c00, 0x100, 0, 0, UNTOUCHED },
		{ "whole 15 MiB: blocks above 16 MiB count", false, 0x3c00, 0x100, 0, 0,
		  0x100 * 64 + 0x3c00 },
		{ "the answer in CX/DX wins", false, 0x1111, 0x2222, 0x3c00, 0x200,
		  0x200 * 64 + 0x3c00 },
		{ "hole below 16 MiB: only AX", false, 0x1000, 0x300, 0, 0, 0x1000 },
		{ "more than 15 MiB in AX is nonsense", false, 0x3c01, 0x100, 0, 0, UNTOUCHED },
	};
	for (auto &tc : cases) {
		bios = fake_bios{};
		bios.carry = tc.carry;
		bios.ax = tc.ax;
		bios.bx = tc.bx;
		bios.cx = tc.cx;
		bios.dx = tc.dx;
		struct boot_params *bp = fresh_params();
		bp->alt_mem_k = UNTOUCHED;

		setup_detect_e801(bp, fake_int15);
		EXPECT_EQ(bp->alt_mem_k, tc.want) << tc.what;
		EXPECT_FALSE(bios.bad_input) << tc.what;
	}
}

TEST(SetupExtMem88, StoresTheSizeButNotAnErrorCode)
{
	bios = fake_bios{};
	bios.ax = 0xfc00;
	struct boot_params *bp = fresh_params();
	setup_detect_88(bp, fake_int15);
	EXPECT_EQ(bp->screen_info.ext_mem_k, 0xfc00);

	// A BIOS without the call: carry, and AH holds the error (0x86).
	bios = fake_bios{};
	bios.carry = true;
	bios.ax = 0x8600;
	bp = fresh_params();
	setup_detect_88(bp, fake_int15);
	EXPECT_EQ(bp->screen_info.ext_mem_k, 0);
}
