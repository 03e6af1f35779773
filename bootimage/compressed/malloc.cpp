// The boot heap: a bump allocator over boot_heap with a count of live
// allocations; the heap empties when the count returns to zero.
//
// A request is compared with the space left before the pointer moves, so a
// failed or huge request never leaves the pointer past the end.
#include "misc.h"

namespace vorix::boot {

boot_heap_state boot_heap_st;

void boot_heap_init(void *start, uint32_t size)
{
	boot_heap_st.start = (uintptr_t)start;
	boot_heap_st.ptr = 0;
	boot_heap_st.end = (uintptr_t)start + size;
	boot_heap_st.count = 0;
}

void *boot_malloc(int size)
{
	boot_heap_state &h = boot_heap_st;

	if (size < 0 || !h.start)
		return nullptr;
	uintptr_t p = h.ptr ? h.ptr : h.start;
	p = (p + 7) & ~(uintptr_t)7;
	// The allocation may not reach the end of the heap.
	if (p >= h.end || (uintptr_t)size >= h.end - p)
		return nullptr;
	h.ptr = p + size;
	h.count++;
	return (void *)p;
}

void boot_free(void *)
{
	boot_heap_state &h = boot_heap_st;

	if (h.count > 0 && --h.count == 0)
		h.ptr = h.start;
}

} // namespace vorix::boot
