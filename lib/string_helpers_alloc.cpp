// Allocating string helpers: quoting duplicates, replaced copies and
// arrays of generated names. They allocate with the caller's flags.
#include <vorix/string_helpers.h>
#include <vorix/bug.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace vorix {
char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	const unsigned int flags = STR_ESC_HEX;
	const char esc[] = "\f\n\r\t\v\a\e\\\"";
	if (!src)
		return nullptr;
	size_t slen = strlen(src);
	size_t dlen = string_escape_mem(src, slen, nullptr, 0, flags, esc);
	char *dst = static_cast<char *>(kmalloc(dlen + 1, gfp));
	if (!dst)
		return nullptr;
	WARN_ON((size_t)string_escape_mem(src, slen, dst, dlen, flags, esc) != dlen);
	dst[dlen] = '\0';
	return dst;
}

char *kstrdup_and_replace(const char *src, char old, char new_, gfp_t gfp)
{
	if (!src)
		return nullptr;
	size_t len = strlen(src) + 1;
	char *dst = static_cast<char *>(kmalloc(len, gfp));
	if (!dst)
		return nullptr;
	memcpy(dst, src, len);
	return strreplace(dst, old, new_);
}

char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n)
{
	size_t slots;
	if (__builtin_add_overflow(n, 1, &slots))
		return nullptr;
	char **names = static_cast<char **>(kcalloc(slots, sizeof(char *), gfp));
	if (!names)
		return nullptr;
	for (size_t i = 0; i < n; i++) {
		names[i] = kasprintf(gfp, "%s-%zu", prefix, i);
		if (!names[i]) {
			kfree_strarray(names, i);
			return nullptr;
		}
	}
	return names;
}

void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;
	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}
} // namespace vorix
