// What the BIOS video service says about the screen: cursor position and
// whether it is shown, the mode and the page, stored in screen_info. Kept
// apart from the BIOS data area reads of video.cpp so that the host tests
// can play the BIOS.
#include "setup.h"

namespace vorix {

void setup_store_cursor(struct boot_params *bp, bios_call_fn call)
{
	biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x03;
	call(0x10, &ireg, &oreg);

	bp->screen_info.orig_x = oreg.dl;
	bp->screen_info.orig_y = oreg.dh;
	// A start line with the "off" bit, or one below the end line, hides it.
	if ((oreg.ch & 0x20) || (oreg.ch & 0x1f) > (oreg.cl & 0x1f))
		bp->screen_info.flags |= 1;	// cursor off
}

void setup_store_video_mode(struct boot_params *bp, bios_call_fn call)
{
	biosregs ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x0f;
	call(0x10, &ireg, &oreg);

	bp->screen_info.orig_video_mode = oreg.al & 0x7f;
	bp->screen_info.orig_video_page = oreg.bh;
}

} // namespace vorix
