// Counting the warnings that host tests provoke, from the captured log.
#include "containers.h"
#include "printk.h"
#include <string>

namespace vorix_shim {
// Warnings reported so far: each one ends its report with an end-trace line.
long warn_count()
{
	const std::string &log = printk_log();
	long n = 0;
	for (size_t at = log.find("---[ end trace"); at != std::string::npos; at = log.find("---[ end trace", at + 1))
		n++;
	return n;
}
} // namespace vorix_shim
