// Where the set-up puts its stack (setup_start) and how far its heap may
// grow (setup_main), for the loaders' different hand-overs.
#include <gtest/gtest.h>
#include "../../bootimage/setup/setup.h"

using namespace vorix;

TEST(SetupStackTop, FollowsTheLoaderOrTheHeapItAnnounced)
{
	struct {
		const char *what;
		bool same_segment;
		u32 sp;
		u8 loadflags;
		u16 heap_end_ptr;
		u16 want;
	} cases[] = {
		{ "loader's stack in our segment is kept", true, 0xfff0, CAN_USE_HEAP, 0x5160, 0xfff0 },
		{ "kept stack rounded down to 4", true, 0x1233, 0, 0, 0x1230 },
		{ "a top of 0 is the top of the segment", true, 0, 0, 0, 0xfffc },
		{ "high half of ESP ignored", true, 0xabcd8000, 0, 0, 0x8000 },
		{ "own stack: 0x400 above the announced heap end", false, 0x7000, CAN_USE_HEAP, 0x5160,
		  0x5560 },
		{ "own stack, heap end not aligned", false, 0x7000, CAN_USE_HEAP, 0x5163, 0x5560 },
		{ "own stack, no heap: above our data", false, 0x7000, 0, 0x9999, 0x4f60 + 0x400 },
		{ "heap end near 64 KiB wraps to the top", false, 0x7000, CAN_USE_HEAP, 0xfe00, 0xfffc },
		{ "just below the wrap", false, 0x7000, CAN_USE_HEAP, 0xfbfe, 0xfffc },
	};
	for (auto &tc : cases) {
		setup_header hdr{};
		hdr.loadflags = tc.loadflags;
		hdr.heap_end_ptr = tc.heap_end_ptr;
		EXPECT_EQ(setup_stack_top(&hdr, tc.sp, tc.same_segment, 0x4f60), tc.want) << tc.what;
	}
}

TEST(SetupHeapEnd, StopsShortOfTheStack)
{
	struct {
		u16 heap_end_ptr;
		u32 sp;
		u32 want;
	} cases[] = {
		{ 0x5160, 0xfff0, 0x5360 },	// the loader's limit
		{ 0x5160, 0x5500, 0x5100 },	// the stack is closer
		{ 0x5160, 0x300, 0 },		// a stack that low leaves no heap, no wrap
	};
	for (auto &tc : cases)
		EXPECT_EQ(setup_heap_end(tc.heap_end_ptr, tc.sp), tc.want)
			<< std::hex << tc.heap_end_ptr << " " << tc.sp;
}

TEST(SetupPrintf, FormatsWhatTheMessagesUse)
{
	char buf[64];

	setup_snprintf(buf, sizeof(buf), "i%d86", 6);
	EXPECT_STREQ(buf, "i686");
	setup_snprintf(buf, sizeof(buf), "[%03X|%4d|%-5s|%x|%d|%c]", 0x1f, 25, "ab", 0xbeef, -12, 'q');
	EXPECT_STREQ(buf, "[01F|  25|ab   |beef|-12|q]");

	// Truncation keeps the terminator and reports the full length.
	char small[5];
	EXPECT_EQ(setup_snprintf(small, sizeof(small), "%d:%d ", 12, 345), 7);
	EXPECT_STREQ(small, "12:3");
}
