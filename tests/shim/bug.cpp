// Host stand-ins for the warning and fatal traps: a warning is counted (and
// noted on stderr) so tests can check that one was raised; a fatal report
// aborts the test program.
#include <cstdio>
#include <cstdlib>
#include <vorix/bug.h>
#include "bug_shim.h"

namespace vorix_shim {
int warnings_raised;
} // namespace vorix_shim

namespace vorix {
void __warn_report(const char *file, int line)
{
	vorix_shim::warnings_raised++;
	std::fprintf(stderr, "WARNING: at %s:%d\n", file, line);
}

void __bug_report(const char *file, int line)
{
	std::fprintf(stderr, "kernel BUG at %s:%d!\n", file, line);
	std::abort();
}
} // namespace vorix
