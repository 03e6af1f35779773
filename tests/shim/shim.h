// Controls of the host shim that tests use.
#pragma once

namespace vorix_shim {
// When >= 0, the shim's allocator fails once this many more allocations
// have succeeded (fault injection for -ENOMEM paths).
extern int fail_allocations_after;
} // namespace vorix_shim

namespace vorix_shim {
// True when the next allocation must fail (consumes one step of the countdown).
bool allocation_should_fail();
} // namespace vorix_shim

namespace vorix {
struct kmem_cache;
}
namespace vorix_shim {
// Objects of a slab cache allocated and not yet freed.
long cache_live_objects(vorix::kmem_cache *s);
} // namespace vorix_shim
