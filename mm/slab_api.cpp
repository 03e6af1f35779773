// The kernel-facing names of the object allocator (vorix/slab.h). Host
// builds take these names from the test shim instead; the allocator's own
// host tests call the slab_* functions directly.
#include "slab.h"

namespace vorix {
void *kzalloc(size_t size, gfp_t flags) { return slab_kmalloc(size, flags | __GFP_ZERO); }
void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return slab_kmalloc(bytes, flags);
}
void *kcalloc(size_t n, size_t size, gfp_t flags) { return kmalloc_array(n, size, flags | __GFP_ZERO); }
void *krealloc(const void *p, size_t new_size, gfp_t flags) { return slab_krealloc(p, new_size, flags); }
void kfree_sensitive(const void *p)
{
	size_t ks = slab_ksize(p);
	if (ks) {
		__builtin_memset((void *)p, 0, ks);
		barrier();
	}
	slab_kfree(p);
}
size_t ksize(const void *p) { return slab_ksize(p); }
void *__kmalloc(size_t size, gfp_t flags) { return slab_kmalloc(size, flags); }
// One memory node: a node number changes nothing.
void *__kmalloc_node(size_t size, gfp_t flags, int node) { return slab_kmalloc(size, flags); }
void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller)
{
	return slab_kmalloc(size, flags);
}
void *kmalloc_large(size_t size, gfp_t flags) { return slab_kmalloc_large(size, flags); }
void *kmalloc_large_node(size_t size, gfp_t flags, int node) { return kmalloc_large(size, flags); }
void *kmem_cache_alloc_node(kmem_cache *s, gfp_t flags, int node) { return slab_cache_alloc(s, flags); }
int kmem_cache_shrink(kmem_cache *s) { return slab_cache_shrink(s); }
unsigned int kmem_cache_size(kmem_cache *s) { return s->object_size; }
bool slab_is_available() { return slab_boot_state >= 3; }

kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, unsigned int flags,
			      void (*ctor)(void *))
{
	return slab_cache_create(name, size, align, flags, ctor);
}
void kmem_cache_destroy(kmem_cache *s) { slab_cache_destroy(s); }
void *kmem_cache_alloc(kmem_cache *s, gfp_t flags) { return slab_cache_alloc(s, flags); }
void *kmem_cache_zalloc(kmem_cache *s, gfp_t flags) { return slab_cache_alloc(s, flags | __GFP_ZERO); }
void kmem_cache_free(kmem_cache *s, void *obj) { slab_cache_free(s, obj); }
int kmem_cache_alloc_bulk(kmem_cache *s, gfp_t flags, size_t nr, void **p)
{
	return slab_cache_alloc_bulk(s, flags, nr, p);
}
void kmem_cache_free_bulk(kmem_cache *s, size_t nr, void **p) { slab_cache_free_bulk(s, nr, p); }
} // namespace vorix
