// Stack depot: each distinct call stack stored once, named by a 32-bit handle.
#pragma once
#include <stddef.h>
#include <vorix/gfp.h>
#include <vorix/types.h>

namespace vorix {
// Bits 0-15 pool index, 16-25 offset in 16-byte units, 26 valid, 27-31 free
// for the caller. 0 names no stack.
using depot_stack_handle_t = u32;

#define DEPOT_HANDLE_BITS 32
#define DEPOT_POOL_INDEX_BITS 16
#define DEPOT_OFFSET_BITS 10
#define DEPOT_VALID_BITS 1
#define STACK_DEPOT_EXTRA_BITS 5
#define DEPOT_STACK_ALIGN 4 // log2 of the record alignment
#define DEPOT_POOL_ORDER 2
#define DEPOT_POOL_SIZE (4096u << DEPOT_POOL_ORDER)
#define DEPOT_POOL_LIMIT 8192

depot_stack_handle_t __stack_depot_save(unsigned long *entries, unsigned int nr_entries, gfp_t alloc_flags,
					bool can_alloc);
depot_stack_handle_t stack_depot_save(unsigned long *entries, unsigned int nr_entries, gfp_t alloc_flags);
unsigned int stack_depot_fetch(depot_stack_handle_t handle, unsigned long **entries);
void stack_depot_print(depot_stack_handle_t stack);
int stack_depot_snprint(depot_stack_handle_t handle, char *buf, size_t size, int spaces);
depot_stack_handle_t stack_depot_set_extra_bits(depot_stack_handle_t handle, unsigned int extra_bits);
unsigned int stack_depot_get_extra_bits(depot_stack_handle_t handle);

// Creates the hash table for users that come after start-up: 0 or -ENOMEM.
int stack_depot_init();
// Asks start-up to create the table early (before stack_depot_early_init).
void stack_depot_request_early_init();
// Start-up: creates the table when it was requested.
int stack_depot_early_init();
// The "stack_depot_disable" boot parameter.
int disable_stack_depot(char *str);

#ifdef __VORIX_HOST__
// Host tests: back to the state at boot (pools and table freed, enabled).
void stack_depot_test_reset();
// Host tests: pretend the pools below index are full and the current one is
// index, without their memory (the host cannot supply 128 MiB of pools).
void stack_depot_test_set_pool(unsigned int index, size_t offset);
#endif
} // namespace vorix
