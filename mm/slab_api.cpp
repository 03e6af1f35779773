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
bool kmem_dump_obj(void *object) { return slab_dump_obj(object); }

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

// Start-up parameters of the object allocator.
#include <vorix/init.h>

namespace vorix {
namespace {
unsigned int parse_uint(const char *s)
{
	unsigned int v = 0;
	while (s && *s >= '0' && *s <= '9')
		v = v * 10 + (*s++ - '0');
	return v;
}
} // namespace

int __init setup_slub_min_order(char *arg)
{
	if (!arg)
		return -22;
	slub_min_order = parse_uint(arg);
	if (slub_min_order > MAX_ORDER)
		slub_min_order = MAX_ORDER;
	if (slub_max_order < slub_min_order)
		slub_max_order = slub_min_order;
	return 0;
}

int __init setup_slub_max_order(char *arg)
{
	if (!arg)
		return -22;
	slub_max_order = parse_uint(arg);
	if (slub_max_order > MAX_ORDER)
		slub_max_order = MAX_ORDER;
	if (slub_min_order > slub_max_order)
		slub_min_order = slub_max_order;
	return 0;
}

int __init setup_slub_min_objects(char *arg)
{
	if (!arg)
		return -22;
	slub_min_objects = parse_uint(arg);
	return 0;
}

int __init setup_slab_nomerge(char *) { return slab_merge_disabled = true, 0; }
int __init setup_slub_nomerge(char *) { return slab_merge_disabled = true, 0; }
int __init setup_slab_merge(char *) { return slab_merge_disabled = false, 0; }
int __init setup_slub_merge(char *) { return slab_merge_disabled = false, 0; }

early_param("slub_min_order", setup_slub_min_order);
early_param("slub_max_order", setup_slub_max_order);
early_param("slub_min_objects", setup_slub_min_objects);
early_param("slab_nomerge", setup_slab_nomerge);
early_param("slub_nomerge", setup_slub_nomerge);
early_param("slab_merge", setup_slab_merge);
early_param("slub_merge", setup_slub_merge);
} // namespace vorix
