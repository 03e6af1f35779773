// Until the object allocator is linked in, allocation fails and nothing is
// freed. These weak definitions give way to the allocator's own as soon as
// it is part of the image; callers already handle a failed allocation.
#include <vorix/slab.h>

namespace vorix {
__attribute__((weak)) void *kmalloc(size_t, gfp_t) { return nullptr; }
__attribute__((weak)) void *kzalloc(size_t, gfp_t) { return nullptr; }
__attribute__((weak)) void *kcalloc(size_t, size_t, gfp_t) { return nullptr; }
__attribute__((weak)) void *kmalloc_array(size_t, size_t, gfp_t) { return nullptr; }
__attribute__((weak)) void kfree(const void *) {}
} // namespace vorix
