// The screen as the kernel will find it: cursor, mode, page, font height,
// columns and rows, stored in boot_params.screen_info. The mode the loader
// asked for in vid_mode is left as it is; no mode is set here.
#include "realmode.h"

namespace vorix {

u16 video_segment;

namespace {

void store_cursor_position()
{
	biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x03;
	intcall(0x10, &ireg, &oreg);

	boot_params.screen_info.orig_x = oreg.dl;
	boot_params.screen_info.orig_y = oreg.dh;
	// A start line with the "off" bit, or one below the end line, hides it.
	if ((oreg.ch & 0x20) || (oreg.ch & 0x1f) > (oreg.cl & 0x1f))
		boot_params.screen_info.flags |= 1;	// cursor off
}

void store_video_mode()
{
	biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x0f;
	intcall(0x10, &ireg, &oreg);

	boot_params.screen_info.orig_video_mode = oreg.al & 0x7f;
	boot_params.screen_info.orig_video_page = oreg.bh;
}

} // namespace

void setup_video()
{
	store_cursor_position();
	store_video_mode();
	video_segment = boot_params.screen_info.orig_video_mode == 7 ? 0xb000 : 0xb800;

	// The BIOS data area: font height and columns. Rows: no adapter probe
	// has run, so the BIOS's row count cannot be trusted; assume 25.
	set_fs(0);
	boot_params.screen_info.orig_video_points = rdfs16(0x485);
	boot_params.screen_info.orig_video_cols = (u8)rdfs16(0x44a);
	boot_params.screen_info.orig_video_lines = 25;
}

} // namespace vorix
