// Host stand-ins the stack depot needs from the memory manager.
#pragma once

namespace vorix_shim {
// What nr_free_buffer_pages() answers (weak stand-in; the real one is in mm).
extern unsigned long free_buffer_pages;
} // namespace vorix_shim
