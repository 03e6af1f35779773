// Private kernel copies of path names. A name of up to 4080 bytes (NUL
// included) lives in one 4096-byte names_cache object beside its header;
// a longer one takes a whole object for the text and a small separate
// header, told apart by whether text points at the header's own area.
#include <vorix/bug.h>
#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/namei.h>
#include <vorix/slab.h>
#include <vorix/string.h>

namespace vorix {
static_assert(PATH_NAME_HEADER_SIZE == 16, "four header words");
static_assert(PATH_NAME_INLINE_MAX == 4080, "inline area fills the object");

kmem_cache *names_cachep;

static int __init names_cache_init(void)
{
	names_cachep = kmem_cache_create("names_cache", PATH_MAX, 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	return 0;
}
fs_initcall(names_cache_init);

#ifdef __VORIX_HOST__
static kmem_cache *names_cache()
{
	if (!names_cachep)
		names_cache_init();
	return names_cachep;
}
#else
static kmem_cache *names_cache() { return names_cachep; }
#endif

// The small header of the long shape: the header words plus one byte, so
// that its own inline area can never be where text points.
static constexpr size_t long_header_size = PATH_NAME_HEADER_SIZE + 1;

path_name *getname_user_flags(const char __user *filename, int flags, int *empty)
{
	path_name *result = static_cast<path_name *>(kmem_cache_alloc(names_cache(), GFP_KERNEL));
	if (unlikely(!result))
		return static_cast<path_name *>(ERR_PTR(-ENOMEM));
	char *kname = result->inline_text;
	result->text = kname;

	long len = strncpy_from_user(kname, filename, PATH_NAME_INLINE_MAX);
	if (unlikely(len < 0)) {
		kmem_cache_free(names_cache(), result);
		return static_cast<path_name *>(ERR_PTR(len));
	}

	// No NUL in the inline area: move the text into the whole object and
	// give it a header of its own.
	if (unlikely(len == (long)PATH_NAME_INLINE_MAX)) {
		kname = reinterpret_cast<char *>(result);
		result = static_cast<path_name *>(kzalloc(long_header_size, GFP_KERNEL));
		if (unlikely(!result)) {
			kmem_cache_free(names_cache(), kname);
			return static_cast<path_name *>(ERR_PTR(-ENOMEM));
		}
		result->text = kname;
		len = strncpy_from_user(kname, filename, PATH_MAX);
		if (unlikely(len < 0 || len == PATH_MAX)) {
			kmem_cache_free(names_cache(), kname);
			kfree(result);
			return static_cast<path_name *>(ERR_PTR(len < 0 ? len : -ENAMETOOLONG));
		}
	}

	atomic_set(&result->refcount, 1);
	if (unlikely(!len)) {
		if (empty)
			*empty = 1;
		if (!(flags & LOOKUP_EMPTY)) {
			putname(result);
			return static_cast<path_name *>(ERR_PTR(-ENOENT));
		}
	}
	result->user_origin = filename;
	result->audit_slot = nullptr;
	return result;
}

path_name *getname_user(const char __user *filename) { return getname_user_flags(filename, 0, nullptr); }

path_name *getname_user_atflags(const char __user *filename, int atflags)
{
	return getname_user_flags(filename, (atflags & AT_EMPTY_PATH) ? LOOKUP_EMPTY : 0, nullptr);
}

path_name *getname_kernel(const char *filename)
{
	size_t len = strlen(filename) + 1;
	path_name *result = static_cast<path_name *>(kmem_cache_alloc(names_cache(), GFP_KERNEL));
	if (unlikely(!result))
		return static_cast<path_name *>(ERR_PTR(-ENOMEM));

	if (len <= PATH_NAME_INLINE_MAX) {
		result->text = result->inline_text;
	} else if (len <= PATH_MAX) {
		path_name *tmp = static_cast<path_name *>(kmalloc(long_header_size, GFP_KERNEL));
		if (unlikely(!tmp)) {
			kmem_cache_free(names_cache(), result);
			return static_cast<path_name *>(ERR_PTR(-ENOMEM));
		}
		tmp->text = reinterpret_cast<char *>(result);
		result = tmp;
	} else {
		kmem_cache_free(names_cache(), result);
		return static_cast<path_name *>(ERR_PTR(-ENAMETOOLONG));
	}
	memcpy(const_cast<char *>(result->text), filename, len);
	result->user_origin = nullptr;
	result->audit_slot = nullptr;
	atomic_set(&result->refcount, 1);
	return result;
}

void putname(path_name *name)
{
	if (IS_ERR(name))
		return;
	if (WARN_ON_ONCE(!atomic_read(&name->refcount)))
		return;
	if (!atomic_dec_and_test(&name->refcount))
		return;
	if (name->text != name->inline_text) {
		kmem_cache_free(names_cache(), const_cast<char *>(name->text));
		kfree(name);
	} else {
		kmem_cache_free(names_cache(), name);
	}
}
} // namespace vorix
