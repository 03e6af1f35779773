// Host page frames for the data-movement tests: a 4 MiB arena of "physical"
// memory with its page records, local-mapping accounting and page
// allocation from the arena.
#pragma once

namespace vorix {
struct page;
}

namespace vorix_shim {
constexpr unsigned long data_arena_pages = 1024;
// Sets the arena up once (mem_map, the direct-map base); returns page 0.
vorix::page *data_arena();
// Local mappings taken and not yet released.
int kmap_local_depth();
// Pages handed out by the arena's page allocator and not yet freed.
long arena_pages_in_use();
} // namespace vorix_shim
