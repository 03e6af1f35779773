// Host capture of printk output.
#pragma once
#include <string>

namespace vorix_shim {
// Everything printed since the last clear, level markers included.
std::string &printk_log();
void printk_clear();
// The same without the level and continuation markers.
std::string printk_log_plain();
} // namespace vorix_shim
