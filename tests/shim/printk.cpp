// Host stand-in for the kernel log: printk formats through the kernel's own
// engine and appends to a string that tests inspect (printk.h). Messages go
// to standard error as well, where a failing test's output and a death
// test's expectation can see them.
// Host headers first: the kernel's compiler.h defines names they use.
#include "printk.h"
#include <cstdio>
#include <vorix/printk.h>
#include <vorix/sprintf.h>

namespace vorix_shim {
std::string &printk_log()
{
	static std::string log;
	return log;
}
void printk_clear() { printk_log().clear(); }

std::string printk_log_plain()
{
	const std::string &raw = printk_log();
	std::string out;
	for (size_t i = 0; i < raw.size(); i++) {
		if (raw[i] == '\001') {
			i++; // the marker's letter
			continue;
		}
		out += raw[i];
	}
	return out;
}
} // namespace vorix_shim

namespace vorix {
int vprintk(const char *fmt, va_list args)
{
	char line[1024];
	int n = vscnprintf(line, sizeof(line), fmt, args);
	vorix_shim::printk_log().append(line, n);
	std::fwrite(line, 1, n, stderr);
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

// Deferred messages land in the log at once: nothing holds them back here.
int printk_deferred_msg(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vprintk(fmt, args);
	va_end(args);
	return n;
}
} // namespace vorix
