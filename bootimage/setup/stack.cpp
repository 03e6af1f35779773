// Where the set-up's stack and heap go.
//
// setup_stack_top() is called by setup_start on whatever stack the loader
// left, before SS is changed, so it must not take the address of anything on
// its stack (SS may still differ from DS); it only reads the header through DS.
// The heap runs from the end of the set-up data to heap_end; the stack sits
// above it, SETUP_STACK_SIZE bytes, and must never meet it.
#include "setup.h"

namespace vorix {

// A loader that set SS = DS gave us its stack: keep it. Otherwise the stack
// goes SETUP_STACK_SIZE above the heap the loader announced (or above the end
// of our data, data_end, when it announced none); past 64 KiB the top wraps to 0, and a
// zero top means "the very top of the segment".
extern "C" u16 setup_stack_top(const setup_header *hdr, u32 sp, u32 same_segment, u32 data_end)
{
	u32 top;

	if (same_segment) {
		top = sp & 0xffff;
	} else {
		top = (hdr->loadflags & CAN_USE_HEAP) ? hdr->heap_end_ptr
						      : data_end;
		top += SETUP_STACK_SIZE;
		if (top > 0xffff)
			top = 0;
	}
	top &= ~3u;
	return top ? (u16)top : 0xfffc;
}

// The heap may reach 0x200 bytes past heap_end_ptr, but never closer than
// SETUP_STACK_SIZE to the stack pointer. A stack pointer that low leaves no
// heap at all rather than wrapping around.
u32 setup_heap_end(u16 heap_end_ptr, u32 sp)
{
	u32 heap_end = (u32)heap_end_ptr + 0x200;
	u32 stack_end = sp >= SETUP_STACK_SIZE ? sp - SETUP_STACK_SIZE : 0;

	return heap_end < stack_end ? heap_end : stack_end;
}

} // namespace vorix
