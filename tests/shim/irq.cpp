// Host stand-ins for what the interrupt-controller code calls: deferred
// printing goes to the captured log at once (there is no lock to avoid).
#include <vorix/printk.h>
#include <stdarg.h>

namespace vorix {
__attribute__((weak)) int printk_deferred_msg(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vprintk(fmt, args);
	va_end(args);
	return n;
}
} // namespace vorix
