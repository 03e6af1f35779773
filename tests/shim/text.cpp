// Host stand-ins for what the text layer takes from the allocator: on the
// host no string lies in kernel read-only data, so every duplicate is a
// copy.
#include <vorix/slab.h>
#include <vorix/string.h>

namespace vorix {
const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	char *p = static_cast<char *>(kmalloc(len, gfp));
	if (p)
		memcpy(p, s, len);
	return p;
}

void kfree_const(const void *x) { kfree(x); }
} // namespace vorix
