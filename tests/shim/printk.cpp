// Host stand-in for the kernel log: printk formats with the host C library
// and appends to a string that tests inspect (printk.h).
#include <cstdarg>
#include <cstdio>
#include "printk.h"
#include <vorix/printk.h>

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
	int n = std::vsnprintf(line, sizeof(line), fmt, args);
	if (n > (int)sizeof(line) - 1)
		n = sizeof(line) - 1;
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
