// Host stand-in for the kernel log: printk formats through the kernel's own
// engine and appends to a string that tests inspect (printk.h).
// Host headers first: the kernel's compiler.h defines names they use.
#include "printk.h"
#include <vorix/printk.h>
#include <vorix/sprintf.h>

namespace vorix_shim {
std::string &printk_log()
{
	static std::string log;
	return log;
}
void printk_clear() { printk_log().clear(); }
} // namespace vorix_shim

namespace vorix {
int vprintk(const char *fmt, va_list args)
{
	char line[1024];
	int n = vscnprintf(line, sizeof(line), fmt, args);
	vorix_shim::printk_log().append(line, n);
	return n;
}

int printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vprintk(fmt, args);
	va_end(args);
	return n;
}
} // namespace vorix
