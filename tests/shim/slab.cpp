// Host stand-ins for kmalloc and slab caches, over the C library's malloc.
// Allocation can be made to fail on demand (shim.h) to drive -ENOMEM paths.
#include <vorix/slab.h>
#include "shim.h"
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace vorix_shim {
bool allocation_should_fail()
{
	if (fail_allocations_after < 0)
		return false;
	if (fail_allocations_after == 0)
		return true;
	fail_allocations_after--;
	return false;
}
} // namespace vorix_shim

namespace vorix {
struct kmem_cache {
	const char *name;
	unsigned int size;
	unsigned int align;
	void (*ctor)(void *);
	long live;
};

void *kmalloc(size_t size, gfp_t flags)
{
	if (size == 0)
		return ZERO_SIZE_PTR;
	if (vorix_shim::allocation_should_fail())
		return nullptr;
	void *p = std::malloc(size);
	if (p && (flags & __GFP_ZERO))
		std::memset(p, 0, size);
	return p;
}

void *kzalloc(size_t size, gfp_t flags) { return kmalloc(size, flags | __GFP_ZERO); }

void *kmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;
	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kmalloc(bytes, flags);
}

void *kcalloc(size_t n, size_t size, gfp_t flags) { return kmalloc_array(n, size, flags | __GFP_ZERO); }

void kfree(const void *p)
{
	if (!ZERO_OR_NULL_PTR(p))
		std::free(const_cast<void *>(p));
}

size_t ksize(const void *p) { return ZERO_OR_NULL_PTR(p) ? 0 : malloc_usable_size(const_cast<void *>(p)); }

void kfree_sensitive(const void *p)
{
	if (ZERO_OR_NULL_PTR(p))
		return;
	std::memset(const_cast<void *>(p), 0, ksize(p));
	kfree(p);
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (new_size == 0) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}
	void *n = kmalloc(new_size, flags);
	if (!n)
		return nullptr;
	if (!ZERO_OR_NULL_PTR(p)) {
		size_t old = ksize(p);
		std::memcpy(n, p, old < new_size ? old : new_size);
		kfree(p);
	}
	return n;
}

kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
			      unsigned int flags, void (*ctor)(void *))
{
	auto *s = static_cast<kmem_cache *>(std::calloc(1, sizeof(kmem_cache)));
	s->name = name;
	s->size = size;
	s->align = align ? align : sizeof(void *);
	s->ctor = ctor;
	return s;
}

void kmem_cache_destroy(kmem_cache *s) { std::free(s); }

void *kmem_cache_alloc(kmem_cache *s, gfp_t flags)
{
	if (vorix_shim::allocation_should_fail())
		return nullptr;
	size_t align = s->align < sizeof(void *) ? sizeof(void *) : s->align;
	void *p = std::aligned_alloc(align, (s->size + align - 1) / align * align);
	if (!p)
		return nullptr;
	if (s->ctor)
		s->ctor(p);
	if (flags & __GFP_ZERO)
		std::memset(p, 0, s->size);
	s->live++;
	return p;
}

void *kmem_cache_zalloc(kmem_cache *s, gfp_t flags) { return kmem_cache_alloc(s, flags | __GFP_ZERO); }

void kmem_cache_free(kmem_cache *s, void *obj)
{
	if (!obj)
		return;
	s->live--;
	std::free(obj);
}

int kmem_cache_alloc_bulk(kmem_cache *s, gfp_t flags, size_t nr, void **p)
{
	for (size_t i = 0; i < nr; i++) {
		p[i] = kmem_cache_alloc(s, flags);
		if (!p[i]) {
			kmem_cache_free_bulk(s, i, p);
			return 0;
		}
	}
	return (int)nr;
}

void kmem_cache_free_bulk(kmem_cache *s, size_t nr, void **p)
{
	for (size_t i = 0; i < nr; i++)
		kmem_cache_free(s, p[i]);
}
} // namespace vorix

namespace vorix_shim {
long cache_live_objects(vorix::kmem_cache *s) { return s->live; }
} // namespace vorix_shim
