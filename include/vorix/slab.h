// Object allocation: kmalloc and slab caches.
//
// On the host these come from the shim (tests/shim/slab.cpp), which can be
// told to fail allocations on demand.
#pragma once
#include <vorix/gfp.h>
#include <vorix/mm_util.h>
#include <vorix/types.h>

#define SLAB_HWCACHE_ALIGN 0x00002000u
#define SLAB_PANIC 0x00040000u
#define SLAB_TYPESAFE_BY_RCU 0x00080000u
#define SLAB_RECLAIM_ACCOUNT 0x00020000u
#define SLAB_ACCOUNT 0x04000000u

// kmalloc(0) returns this distinct non-null pointer that must not be used.
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

namespace vorix {
struct kmem_cache;

void *kmalloc(size_t size, gfp_t flags);
void *kzalloc(size_t size, gfp_t flags);
void *kcalloc(size_t n, size_t size, gfp_t flags);
void *kmalloc_array(size_t n, size_t size, gfp_t flags);
void *krealloc(const void *p, size_t new_size, gfp_t flags);
void kfree(const void *p);
void kfree_sensitive(const void *p);
size_t ksize(const void *p);
void *__kmalloc(size_t size, gfp_t flags);
void *__kmalloc_node(size_t size, gfp_t flags, int node);
void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller);
void *kmalloc_large(size_t size, gfp_t flags);
void *kmalloc_large_node(size_t size, gfp_t flags, int node);
inline void *kmalloc_node(size_t size, gfp_t flags, int node) { return __kmalloc_node(size, flags, node); }
inline void *kzalloc_node(size_t size, gfp_t flags, int node) { return __kmalloc_node(size, flags | __GFP_ZERO, node); }
size_t kmalloc_size_roundup(size_t size);
void *kmem_cache_alloc_node(kmem_cache *s, gfp_t flags, int node);
int kmem_cache_shrink(kmem_cache *s);
unsigned int kmem_cache_size(kmem_cache *s);
bool slab_is_available();
// Prints what is known of the slab object p points into (continuing the
// caller's line); false when p is no slab object.
bool kmem_dump_obj(void *object);

kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
			      unsigned int flags, void (*ctor)(void *));
void kmem_cache_destroy(kmem_cache *s);
void *kmem_cache_alloc(kmem_cache *s, gfp_t flags);
void *kmem_cache_zalloc(kmem_cache *s, gfp_t flags);
void kmem_cache_free(kmem_cache *s, void *obj);
int kmem_cache_alloc_bulk(kmem_cache *s, gfp_t flags, size_t nr, void **p);
void kmem_cache_free_bulk(kmem_cache *s, size_t nr, void **p);
} // namespace vorix
