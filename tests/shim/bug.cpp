// Host stand-ins for the warning and fatal traps: a warning is printed to
// the captured kernel log, as the kernel prints it; a fatal report aborts
// the test program.
#include <cstdio>
#include <cstdlib>
#include <vorix/bug.h>
#include <vorix/printk.h>

namespace vorix {
void __warn_report(const char *file, int line) { printk(KERN_WARNING "WARNING: at %s:%d\n", file, line); }

void __bug_report(const char *file, int line)
{
	std::fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	std::abort();
}
} // namespace vorix
