// The screen as the kernel will find it: cursor, mode, page (screen.cpp),
// font height, columns and rows, stored in boot_params.screen_info. The mode
// the loader asked for in vid_mode is left as it is; no mode is set here.
#include "realmode.h"

namespace vorix {

u16 video_segment;

void setup_video()
{
	setup_store_cursor(&boot_params, intcall);
	setup_store_video_mode(&boot_params, intcall);
	video_segment = boot_params.screen_info.orig_video_mode == 7 ? 0xb000 : 0xb800;

	// The BIOS data area: font height and columns. Rows: no adapter probe
	// has run, so the BIOS's row count cannot be trusted; assume 25.
	set_fs(0);
	boot_params.screen_info.orig_video_points = rdfs16(0x485);
	boot_params.screen_info.orig_video_cols = (u8)rdfs16(0x44a);
	boot_params.screen_info.orig_video_lines = 25;
}

} // namespace vorix
