// Host fake of user memory: test "user" buffers are ordinary host memory
// (mapped below 0xC0000000 where the range checks matter), and chosen
// address ranges fault like unmapped user pages.
#pragma once
#include <cstddef>

namespace vorix_shim {
void user_fault_add(const void *start, size_t len);
void user_fault_clear();
// Maps len bytes of anonymous memory at a fixed user address (below
// 0xC0000000); null when that range is taken.
void *user_arena_map(unsigned long addr, size_t len);
void user_arena_unmap(void *p, size_t len);
} // namespace vorix_shim
