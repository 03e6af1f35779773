// The screen parameters the set-up takes from the BIOS video service.
#include <gtest/gtest.h>
#include <cstring>
#include "../../bootimage/setup/setup.h"

using namespace vorix;

namespace {

biosregs reply;
int calls;

void fake_int10(u8 int_no, const biosregs *in, biosregs *out)
{
	ASSERT_EQ(int_no, 0x10);
	calls++;
	*out = reply;
	out->ah = in->ah;	// the services used here keep AH
}

} // namespace

TEST(SetupScreen, CursorPositionAndVisibility)
{
	struct {
		u8 row, col, start, end;
		bool off;
	} cases[] = {
		{ 24, 0, 0x0d, 0x0e, false },	// the usual underline cursor
		{ 3, 79, 0x00, 0x0f, false },	// a full block
		{ 0, 0, 0x20, 0x07, true },	// start line with the "off" bit
		{ 0, 0, 0x0e, 0x0d, true },	// start below the end
		{ 0, 0, 0xce, 0xef, false },	// only the low five bits compare
	};
	for (auto &tc : cases) {
		static struct boot_params bp;
		memset(&bp, 0, sizeof(bp));
		reply = biosregs{};
		reply.dh = tc.row;
		reply.dl = tc.col;
		reply.ch = tc.start;
		reply.cl = tc.end;
		setup_store_cursor(&bp, fake_int10);
		EXPECT_EQ(bp.screen_info.orig_y, tc.row);
		EXPECT_EQ(bp.screen_info.orig_x, tc.col);
		EXPECT_EQ(bp.screen_info.flags & 1, tc.off ? 1 : 0)
			<< std::hex << (int)tc.start << " " << (int)tc.end;
	}
}

TEST(SetupScreen, ModeWithoutTheNoClearBitAndPage)
{
	static struct boot_params bp;
	memset(&bp, 0, sizeof(bp));
	reply = biosregs{};
	reply.al = 0x83;	// mode 3, set without clearing the screen
	reply.bh = 1;
	setup_store_video_mode(&bp, fake_int10);
	EXPECT_EQ(bp.screen_info.orig_video_mode, 3);
	EXPECT_EQ(bp.screen_info.orig_video_page, 1);
}
