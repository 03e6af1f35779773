// Host page frames for the data-movement tests: a 4 MiB arena of "physical"
// memory with its page records, local-mapping accounting and page
// allocation from the arena.
#pragma once

namespace vorix {
struct page;
}

namespace vorix_shim {
constexpr unsigned long data_arena_pages = 4096;
// Where the arena lies: in user space, so that the fake user memory of
// uaccess.h covers it too (fault ranges apply to it).
constexpr unsigned long data_arena_user_base = 0x1C000000;
// Sets the arena up once (mem_map, the direct-map base); returns page 0.
vorix::page *data_arena();
// Local mappings taken and not yet released.
int kmap_local_depth();
// User pages pinned and not yet unpinned.
long pinned_pages();
// Pages handed out by the arena's page allocator and not yet freed.
long arena_pages_in_use();
} // namespace vorix_shim

namespace vorix_shim {
// The fake port space behind inb/outb on the host, and the count of port
// reads made.
extern unsigned char host_ports[0x10000];
extern unsigned long host_port_reads;
} // namespace vorix_shim
