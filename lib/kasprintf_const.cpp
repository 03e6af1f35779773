// kvasprintf_const: a format without conversions, or exactly "%s", needs
// no formatting; the result may then be constant data (kfree_const).
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace vorix {
const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s"))
		return kstrdup_const(va_arg(ap, const char *), gfp);
	return kvasprintf(gfp, fmt, ap);
}
} // namespace vorix
